/*
 * Writes and reads one disk-scan catalogue entry as JSON; the path is required and every other
 * field falls back when it is missing.
 */
#include "models/found_pdf.h"

namespace tovrin {

Json FoundPdf::toJson() const {
  Json json = Json::object();
  json["path"] = recordjson::text(path);
  json["name"] = recordjson::text(name);
  json["sizeBytes"] = sizeBytes;
  json["modified"] = recordjson::text(recordjson::formatTime(modified));
  return json;
}

FoundPdf FoundPdf::fromJson(const Json& json) {
  using namespace recordjson;
  object(json, "found PDF");
  FoundPdf found;
  found.path = requiredString(json, "path");
  found.name = optionalString(json, "name", found.path);
  found.sizeBytes = optionalInt(json, "sizeBytes", 0);
  // An absent or unparsable time gives the epoch in UTC rather than failing the record.
  found.modified = optionalTime(json, "modified", QDateTime::fromSecsSinceEpoch(0, Qt::UTC));
  return found;
}

}  // namespace tovrin
