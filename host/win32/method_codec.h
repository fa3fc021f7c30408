#pragma once
// The standard method codec of the channels between the Windows program and the app: values,
// method calls and replies as bytes, in plain C++ so both sides and the tests share one codec.
//
// A value is a type byte and its content, numbers little-endian:
//   0 null, 1 true, 2 false, 3 int32, 4 int64, 6 float64, 7 UTF-8 string, 8 byte list,
//   12 list, 13 map (key, value, key, value, ...).
// Strings, byte lists, lists and maps begin with their size: one byte below 254, else 254 and a
// uint16, or 255 and a uint32.
// A method call is the method name (a string value) and its argument (a value).
// A reply is 0 and the value (success), or 1, the code, the message (string or null) and the
// details (error). An empty reply means "not implemented".
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace tovrin::host::codec {

struct Value;
using Bytes = std::vector<std::uint8_t>;
using List = std::vector<Value>;
using Map = std::vector<std::pair<Value, Value>>;

struct Value {
  std::variant<std::monostate, bool, std::int64_t, double, std::string, Bytes, List, Map> data;

  Value() = default;
  Value(bool b) : data(b) {}
  Value(std::int64_t i) : data(i) {}
  Value(int i) : data(std::int64_t(i)) {}
  Value(double d) : data(d) {}
  Value(std::string s) : data(std::move(s)) {}
  Value(const char* s) : data(std::string(s)) {}
  Value(Bytes b) : data(std::move(b)) {}
  Value(List l) : data(std::move(l)) {}
  Value(Map m) : data(std::move(m)) {}

  bool isNull() const { return std::holds_alternative<std::monostate>(data); }
  const std::string* string() const { return std::get_if<std::string>(&data); }
  const Bytes* bytes() const { return std::get_if<Bytes>(&data); }
  bool operator==(const Value& other) const = default;
};

struct MethodCall {
  std::string method;
  Value argument;
};

struct Reply {
  enum class Kind { success, error, notImplemented };
  Kind kind = Kind::notImplemented;
  Value value;  // success
  std::string code;  // error
  std::string message;
  Value details;

  static Reply success(Value value = {}) { return {Kind::success, std::move(value), {}, {}, {}}; }
  static Reply error(std::string code, std::string message) {
    return {Kind::error, {}, std::move(code), std::move(message), {}};
  }
  static Reply notImplemented() { return {}; }
};

Bytes encodeMethodCall(const MethodCall& call);
// Nothing when the bytes are not exactly one method call.
std::optional<MethodCall> decodeMethodCall(const std::uint8_t* bytes, std::size_t size);

Bytes encodeReply(const Reply& reply);
std::optional<Reply> decodeReply(const std::uint8_t* bytes, std::size_t size);

}  // namespace tovrin::host::codec
