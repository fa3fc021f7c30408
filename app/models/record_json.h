#pragma once
// Shared rules of the stored JSON form: strict integers and flags, reals that accept integers,
// local ISO-8601 time text, enums by value name.
#include <QDateTime>
#include <QString>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>

namespace tovrin {

using Json = nlohmann::ordered_json;

// A stored record that does not decode: a required key missing or a key of the wrong type.
class RecordDecodeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

namespace recordjson {

// The object itself; anything else fails.
const Json& object(const Json& json, const char* record);

QString requiredString(const Json& json, const char* key);
QString optionalString(const Json& json, const char* key, const QString& fallback);
// Absent or JSON null gives no value; another non-text fails.
std::optional<QString> nullableString(const Json& json, const char* key);

std::int64_t requiredInt(const Json& json, const char* key);
std::int64_t optionalInt(const Json& json, const char* key, std::int64_t fallback);
// The same for keys held as int (pages, weights); a value outside int fails.
int requiredInt32(const Json& json, const char* key);
int optionalInt32(const Json& json, const char* key, int fallback);
// An integer key holding a 32-bit ARGB colour.
quint32 requiredColor(const Json& json, const char* key);
quint32 optionalColor(const Json& json, const char* key, quint32 fallback);

double requiredReal(const Json& json, const char* key);
double optionalReal(const Json& json, const char* key, double fallback);

bool optionalFlag(const Json& json, const char* key, bool fallback);

// Index of the stored name among names; 0 for a missing key, another type or an unknown name.
int enumIndex(const Json& json, const char* key, std::span<const char* const> names);

// The time text the system writes: local time, milliseconds, no zone suffix.
QString formatTime(const QDateTime& time);
// Reads the system's own text and ISO-8601 texts with a zone suffix; no value when unreadable.
std::optional<QDateTime> parseTime(const QString& text);
// A time key: the fallback when missing, not text or unreadable.
QDateTime optionalTime(const Json& json, const char* key, const QDateTime& fallback);

inline Json text(const QString& value) { return value.toStdString(); }

// The box keys of a record, in the stored order left, top, right, bottom.
template <typename Record>
void writeBox(Json& json, const Record& r) {
  json["left"] = r.left;
  json["top"] = r.top;
  json["right"] = r.right;
  json["bottom"] = r.bottom;
}
template <typename Record>
void readBox(const Json& json, Record& r) {
  r.left = requiredReal(json, "left");
  r.top = requiredReal(json, "top");
  r.right = requiredReal(json, "right");
  r.bottom = requiredReal(json, "bottom");
}

}  // namespace recordjson
}  // namespace tovrin
