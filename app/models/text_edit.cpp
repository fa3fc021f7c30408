/*
 * Turns one text edit into its stored JSON object and back, and derives a changed copy and a short
 * style label. toJson writes its keys in a fixed order, because the ordered JSON type keeps
 * insertion order. fromJson needs only id, pageNumber and the four box edges, and takes the
 * struct's own defaults for the rest. Both box lists pass through the two local helpers, which
 * keep every inner list as written.
 */
#include "models/text_edit.h"

#include <cmath>

namespace tovrin {

namespace {

// Each box becomes a JSON array of its numbers, whatever its length, so a round trip keeps every
// box as it was.
Json boxesToJson(const BoxList& boxes) {
  Json list = Json::array();
  for (const auto& box : boxes) {
    Json numbers = Json::array();
    for (double v : box) numbers.push_back(v);
    list.push_back(std::move(numbers));
  }
  return list;
}

BoxList boxesFromJson(const Json& json, const char* key) {
  auto it = json.find(key);
  // A missing or null key reads as an empty list, not as an error.
  if (it == json.end() || it->is_null()) return {};
  const auto fail = [key](const char* what) {
    throw RecordDecodeError(std::string("Stored record: \"") + key + "\" " + what);
  };
  // Any other shape throws RecordDecodeError naming the key; for example, text under covers gives:
  // Stored record: "covers" must be a list of number lists.
  if (!it->is_array()) fail("must be a list of number lists");
  BoxList boxes;
  boxes.reserve(static_cast<qsizetype>(it->size()));
  for (const auto& element : *it) {
    if (!element.is_array()) fail("must be a list of number lists");
    QList<double> box;
    box.reserve(static_cast<qsizetype>(element.size()));
    for (const auto& n : element) {
      // Integers pass is_number and are read as doubles, so [1, 2, 3, 4] loads as 1.0 to 4.0, and
      // an empty inner list is kept.
      if (!n.is_number()) fail("must hold numbers only");
      box.append(n.get<double>());
    }
    boxes.append(std::move(box));
  }
  return boxes;
}

}  // namespace

TextEdit TextEdit::copyWith(const Changes& c) const {
  // The copy starts full, so id, pageNumber and freeform, which Changes lacks, always carry over,
  // and each unset optional leaves its field alone.
  TextEdit copy = *this;
  if (c.left) copy.left = *c.left;
  if (c.top) copy.top = *c.top;
  if (c.right) copy.right = *c.right;
  if (c.bottom) copy.bottom = *c.bottom;
  if (c.text) copy.text = *c.text;
  if (c.fontFamily) copy.fontFamily = *c.fontFamily;
  if (c.fontSize) copy.fontSize = *c.fontSize;
  if (c.color) copy.color = *c.color;
  if (c.originalText) copy.originalText = *c.originalText;
  if (c.letterSpacing) copy.letterSpacing = *c.letterSpacing;
  if (c.fontWeight) copy.fontWeight = *c.fontWeight;
  if (c.covers) copy.covers = *c.covers;
  if (c.italic) copy.italic = *c.italic;
  if (c.paperColor) copy.paperColor = *c.paperColor;
  if (c.glyphs) copy.glyphs = *c.glyphs;
  return copy;
}

QString TextEdit::label() const {
  // std::round takes halves away from zero.
  const auto size = static_cast<long long>(std::round(fontSize));
  // For example, fontSize 11.5 rounds to 12 and 12.4 to 12; a weight of 700 or more adds the Bold
  // prefix, and 600 does not.
  return (fontWeight >= 700 ? QStringLiteral("Bold ") : QString()) + fontFamily + QLatin1Char(' ') +
         QString::number(size) + QStringLiteral(" pt");
}

Json TextEdit::toJson() const {
  Json json = Json::object();
  json["id"] = recordjson::text(id);
  json["pageNumber"] = pageNumber;
  recordjson::writeBox(json, *this);
  json["text"] = recordjson::text(text);
  json["fontFamily"] = recordjson::text(fontFamily);
  json["fontSize"] = fontSize;
  json["color"] = color;
  json["originalText"] = recordjson::text(originalText);
  json["letterSpacing"] = letterSpacing;
  json["fontWeight"] = fontWeight;
  json["covers"] = boxesToJson(covers);
  json["freeform"] = freeform;
  json["italic"] = italic;
  json["paperColor"] = paperColor;
  json["glyphs"] = boxesToJson(glyphs);
  return json;
}

TextEdit TextEdit::fromJson(const Json& json) {
  using namespace recordjson;
  // Called only for its check: a non-object throws before any key is read.
  object(json, "text edit");
  TextEdit edit;
  edit.id = requiredString(json, "id");
  // The page number and box edges are required like id, and a page number outside int throws.
  edit.pageNumber = requiredInt32(json, "pageNumber");
  readBox(json, edit);
  edit.text = optionalString(json, "text", QString());
  edit.fontFamily = optionalString(json, "fontFamily", QStringLiteral("Arial"));
  edit.fontSize = optionalReal(json, "fontSize", 12);
  edit.color = optionalColor(json, "color", 0xFF000000);
  edit.originalText = optionalString(json, "originalText", QString());
  edit.letterSpacing = optionalReal(json, "letterSpacing", 0);
  edit.fontWeight = optionalInt32(json, "fontWeight", 400);
  edit.covers = boxesFromJson(json, "covers");
  edit.freeform = optionalFlag(json, "freeform", false);
  edit.italic = optionalFlag(json, "italic", false);
  edit.paperColor = optionalColor(json, "paperColor", 0xFFFFFFFF);
  edit.glyphs = boxesFromJson(json, "glyphs");
  return edit;
}

}  // namespace tovrin
