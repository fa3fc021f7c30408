/*
 * Decodes stored JSON records field by field and writes and reads times as text. It throws
 * RecordDecodeError, with a message naming the key, when a field is missing or has the wrong type.
 * Required readers treat null as a wrong type, while optional readers treat null like a missing
 * key and return the fallback. The enum and time readers never throw and fall back instead.
 */
#include "models/record_json.h"

#include <QRegularExpression>

#include <limits>

namespace tovrin::recordjson {

namespace {

// For example, the key "page" with "is missing" gives: Stored record: "page" is missing.
[[noreturn]] void fail(const char* key, const char* what) {
  throw RecordDecodeError(std::string("Stored record: \"") + key + "\" " + what);
}

// Returns a pointer into json, or nullptr when the key is absent, so callers can tell a missing
// key from a null value.
const Json* find(const Json& json, const char* key) {
  auto it = json.find(key);
  return it == json.end() ? nullptr : &*it;
}

QString toQString(const Json& value) {
  return QString::fromStdString(value.get_ref<const std::string&>());
}

std::int64_t toInt(const Json& value, const char* key) {
  // Unsigned values above the int64 maximum fail. Floating-point values, even whole ones such as
  // 3.0, do not count as integers and fail.
  if (value.is_number_unsigned()) {
    const auto u = value.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) fail(key, "is out of range");
    return static_cast<std::int64_t>(u);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  fail(key, "must be an integer");
}

int toInt32(std::int64_t value, const char* key) {
  if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max()) fail(key, "is out of range");
  return static_cast<int>(value);
}

// Accepts values from the int32 minimum up to the quint32 maximum; a negative value wraps on the
// cast, so -1 becomes 0xFFFFFFFF.
quint32 toColor(std::int64_t value, const char* key) {
  // Colours from other writers may arrive as signed 32-bit values.
  if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<quint32>::max())
    fail(key, "is not a 32-bit colour");
  return static_cast<quint32>(value);
}

}  // namespace

const Json& object(const Json& json, const char* record) {
  if (!json.is_object()) throw RecordDecodeError(std::string("Stored ") + record + " is not a JSON object");
  return json;
}

QString requiredString(const Json& json, const char* key) {
  const Json* v = find(json, key);
  if (!v) fail(key, "is missing");
  // A null value fails here as not text, unlike in optionalString.
  if (!v->is_string()) fail(key, "must be text");
  return toQString(*v);
}

QString optionalString(const Json& json, const char* key, const QString& fallback) {
  const Json* v = find(json, key);
  if (!v || v->is_null()) return fallback;
  if (!v->is_string()) fail(key, "must be text");
  return toQString(*v);
}

std::optional<QString> nullableString(const Json& json, const char* key) {
  const Json* v = find(json, key);
  if (!v || v->is_null()) return std::nullopt;
  if (!v->is_string()) fail(key, "must be text or null");
  return toQString(*v);
}

std::int64_t requiredInt(const Json& json, const char* key) {
  const Json* v = find(json, key);
  if (!v) fail(key, "is missing");
  return toInt(*v, key);
}

std::int64_t optionalInt(const Json& json, const char* key, std::int64_t fallback) {
  const Json* v = find(json, key);
  if (!v || v->is_null()) return fallback;
  return toInt(*v, key);
}

int requiredInt32(const Json& json, const char* key) { return toInt32(requiredInt(json, key), key); }

// The fallback also goes through the int range check, so it must fit in an int.
int optionalInt32(const Json& json, const char* key, int fallback) {
  return toInt32(optionalInt(json, key, fallback), key);
}

quint32 requiredColor(const Json& json, const char* key) { return toColor(requiredInt(json, key), key); }

quint32 optionalColor(const Json& json, const char* key, quint32 fallback) {
  const Json* v = find(json, key);
  if (!v || v->is_null()) return fallback;
  return toColor(toInt(*v, key), key);
}

double requiredReal(const Json& json, const char* key) {
  const Json* v = find(json, key);
  if (!v) fail(key, "is missing");
  if (!v->is_number()) fail(key, "must be a number");
  return v->get<double>();
}

double optionalReal(const Json& json, const char* key, double fallback) {
  const Json* v = find(json, key);
  if (!v || v->is_null()) return fallback;
  if (!v->is_number()) fail(key, "must be a number");
  return v->get<double>();
}

bool optionalFlag(const Json& json, const char* key, bool fallback) {
  const Json* v = find(json, key);
  if (!v || v->is_null()) return fallback;
  if (!v->is_boolean()) fail(key, "must be true or false");
  return v->get<bool>();
}

int enumIndex(const Json& json, const char* key, std::span<const char* const> names) {
  const Json* v = find(json, key);
  // Never throws: a missing key, a non-text value or an unknown name all give index 0. With
  // kThemeNames, "dark" gives 2.
  if (!v || !v->is_string()) return 0;
  const auto& stored = v->get_ref<const std::string&>();
  int i = 0;
  for (const char* name : names) {
    if (stored == name) return i;
    ++i;
  }
  return 0;
}

QString formatTime(const QDateTime& time) {
  // Written in local time with milliseconds and no zone offset, which parseTime reads back as
  // local time.
  return time.toLocalTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
}

std::optional<QDateTime> parseTime(const QString& text) {
  // Accepts a signed year of 4 to 6 digits, an optional time with optional colons and a fraction
  // of 1 to 6 digits, then an optional Z or ±hh[:mm] zone.
  static const QRegularExpression pattern(QStringLiteral(
      R"(^([+-]?\d{4,6})-(\d{2})-(\d{2})(?:[T ](\d{2})(?::?(\d{2})(?::?(\d{2})(?:[.,](\d{1,6}))?)?)?)?)"
      R"( ?(Z|z|[+-]\d{2}(?::?\d{2})?)?$)"));
  const auto m = pattern.match(text.trimmed());
  if (!m.hasMatch()) return std::nullopt;
  const QDate date(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
  QString fraction = m.captured(7);
  // The fraction is padded and then cut to milliseconds: "5" gives 500 and "123456" gives 123.
  const int ms = fraction.isEmpty() ? 0 : (fraction + QStringLiteral("000")).left(3).toInt();
  // A missing hour, minute or second capture is empty and reads as 0.
  const QTime time(m.captured(4).toInt(), m.captured(5).toInt(), m.captured(6).toInt(), ms);
  // Out-of-range parts, such as month 13 or hour 24, give nullopt here.
  if (!date.isValid() || !time.isValid()) return std::nullopt;
  const QString zone = m.captured(8);
  if (zone.isEmpty()) return QDateTime(date, time, Qt::LocalTime);
  int offset = 0;
  if (zone != QLatin1String("Z") && zone != QLatin1String("z")) {
    const QString digits = QString(zone.mid(1)).remove(QLatin1Char(':'));
    const int hours = digits.left(2).toInt();
    const int minutes = digits.size() > 2 ? digits.mid(2, 2).toInt() : 0;
    if (hours > 23 || minutes > 59) return std::nullopt;
    // "+05:30" gives the digits "0530" and an offset of 19800 seconds; a minus sign negates it.
    offset = (hours * 60 + minutes) * 60 * (zone.startsWith(QLatin1Char('-')) ? -1 : 1);
  }
  // Zoned times are converted to local time, to match what formatTime writes.
  return QDateTime(date, time, Qt::OffsetFromUTC, offset).toLocalTime();
}

QDateTime optionalTime(const Json& json, const char* key, const QDateTime& fallback) {
  const Json* v = find(json, key);
  // Never throws: a non-text or unparsable value gives the fallback.
  if (!v || !v->is_string()) return fallback;
  return parseTime(toQString(*v)).value_or(fallback);
}

}  // namespace tovrin::recordjson
