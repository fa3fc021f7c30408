/*
 * Converts one markup to and from JSON. The kind is stored by name, and an absent note or text is
 * written as null, so reading gives them back as empty optionals.
 */
#include "models/markup.h"

namespace tovrin {

namespace {

constexpr const char* kKindNames[] = {"highlight", "underline", "strike", "note"};

Json textOrNull(const std::optional<QString>& value) {
  return value ? recordjson::text(*value) : Json(nullptr);
}

}  // namespace

const char* nameOf(MarkupKind value) { return kKindNames[static_cast<int>(value)]; }

Json Markup::toJson() const {
  Json json = Json::object();
  json["id"] = recordjson::text(id);
  json["pageNumber"] = pageNumber;
  json["kind"] = nameOf(kind);
  json["color"] = color;
  recordjson::writeBox(json, *this);
  json["note"] = textOrNull(note);
  json["text"] = textOrNull(text);
  return json;
}

Markup Markup::fromJson(const Json& json) {
  using namespace recordjson;
  object(json, "markup");
  Markup markup;
  markup.id = requiredString(json, "id");
  markup.pageNumber = requiredInt32(json, "pageNumber");
  // A missing or unknown kind name decodes as highlight, the first name in kKindNames; a missing
  // colour or page number throws.
  markup.kind = static_cast<MarkupKind>(enumIndex(json, "kind", kKindNames));
  markup.color = requiredColor(json, "color");
  readBox(json, markup);
  markup.note = nullableString(json, "note");
  markup.text = nullableString(json, "text");
  return markup;
}

}  // namespace tovrin
