/*
 * Builds updated copies of a recent-list entry and converts it to and from JSON, writing times in
 * local time without a zone.
 */
#include "models/library_item.h"

namespace tovrin {

// Only the fields set in changes replace values in the copy; path, name, lastOpened and size
// always stay.
LibraryItem LibraryItem::copyWith(const Changes& changes) const {
  LibraryItem copy = *this;
  if (changes.favorite) copy.favorite = *changes.favorite;
  if (changes.page) copy.page = *changes.page;
  if (changes.pageCount) copy.pageCount = *changes.pageCount;
  return copy;
}

Json LibraryItem::toJson() const {
  Json json = Json::object();
  json["path"] = recordjson::text(path);
  json["name"] = recordjson::text(name);
  json["lastOpened"] = recordjson::text(recordjson::formatTime(lastOpened));
  json["page"] = page;
  json["pageCount"] = pageCount;
  json["sizeBytes"] = sizeBytes;
  json["favorite"] = favorite;
  return json;
}

LibraryItem LibraryItem::fromJson(const Json& json) {
  using namespace recordjson;
  object(json, "recent item");
  LibraryItem item;
  item.path = requiredString(json, "path");
  item.name = requiredString(json, "name");
  // A missing or unreadable time counts as the moment of decoding. The page defaults to 1, and a
  // pageCount of 0 stands for unknown.
  item.lastOpened = optionalTime(json, "lastOpened", QDateTime::currentDateTime());
  item.page = optionalInt32(json, "page", 1);
  item.pageCount = optionalInt32(json, "pageCount", 0);
  item.sizeBytes = optionalInt(json, "sizeBytes", 0);
  item.favorite = optionalFlag(json, "favorite", false);
  return item;
}

}  // namespace tovrin
