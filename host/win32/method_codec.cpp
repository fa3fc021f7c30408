/*
 * Encodes and decodes the values, method calls and replies laid out in method_codec.h. Encoding
 * appends a type byte and its content to a growing byte vector, and put recurses through lists and
 * maps. Decoding walks a Reader cursor over a borrowed byte range. Every read checks how many
 * bytes are left and yields nothing when they run short, so a truncated or malformed message
 * becomes an empty optional instead of a read past the end. Method calls and replies must use up
 * their whole input.
 */
#include "method_codec.h"

#include <cstring>

namespace tovrin::host::codec {

namespace {

// Type bytes on the wire. Codes in the gaps (5, 9 to 11) are never written, and the reader refuses
// them like any other unknown byte.
enum Type : std::uint8_t {
  kNull = 0, kTrue = 1, kFalse = 2, kInt32 = 3, kInt64 = 4, kFloat64 = 6,
  kString = 7, kBytes = 8, kList = 12, kMap = 13,
};

// Nesting deeper than this is refused rather than followed down the stack.
constexpr int kMaxDepth = 64;

// Writes the low sizeof(T) bytes of value, least significant first: uint16 0x1234 appends 0x34
// then 0x12. Widening through uint64 lets one shift serve every width.
template <typename T>
void putLittle(Bytes& out, T value) {
  for (std::size_t i = 0; i < sizeof(T); ++i) out.push_back(std::uint8_t(std::uint64_t(value) >> (8 * i)));
}

// Sizes 0 to 253 take one byte, and 254 and 255 are markers. For example, 300 becomes 254, 0x2C,
// 0x01, and 70000 becomes 255 followed by four bytes.
void putSize(Bytes& out, std::size_t size) {
  if (size < 254) {
    out.push_back(std::uint8_t(size));
  } else if (size <= 0xFFFF) {
    out.push_back(254);
    putLittle<std::uint16_t>(out, std::uint16_t(size));
  } else {
    out.push_back(255);
    putLittle<std::uint32_t>(out, std::uint32_t(size));
  }
}

void put(Bytes& out, const Value& value) {
  struct Visitor {
    Bytes& out;
    void operator()(std::monostate) { out.push_back(kNull); }
    void operator()(bool b) { out.push_back(b ? kTrue : kFalse); }
    // Integers that fit in 32 bits use the shorter form: -1 becomes type 3 and FF FF FF FF, while
    // 2^31 needs type 4 and eight bytes. The reader returns an int64 either way.
    void operator()(std::int64_t i) {
      if (i >= INT32_MIN && i <= INT32_MAX) {
        out.push_back(kInt32);
        putLittle<std::uint32_t>(out, std::uint32_t(std::int32_t(i)));
      } else {
        out.push_back(kInt64);
        putLittle<std::uint64_t>(out, std::uint64_t(i));
      }
    }
    // The double's bit pattern is copied, not converted, so signed zero and NaN payloads come back
    // unchanged.
    void operator()(double d) {
      out.push_back(kFloat64);
      std::uint64_t bits;
      std::memcpy(&bits, &d, sizeof bits);
      putLittle(out, bits);
    }
    void operator()(const std::string& s) {
      out.push_back(kString);
      putSize(out, s.size());
      out.insert(out.end(), s.begin(), s.end());
    }
    void operator()(const Bytes& b) {
      out.push_back(kBytes);
      putSize(out, b.size());
      out.insert(out.end(), b.begin(), b.end());
    }
    void operator()(const List& l) {
      out.push_back(kList);
      putSize(out, l.size());
      for (const Value& v : l) put(out, v);
    }
    // Entries are written in the vector's order with no check for duplicate keys, and the reader
    // rebuilds them in the same order.
    void operator()(const Map& m) {
      out.push_back(kMap);
      putSize(out, m.size());
      for (const auto& [k, v] : m) {
        put(out, k);
        put(out, v);
      }
    }
  };
  std::visit(Visitor{out}, value.data);
}

// A cursor over bytes it does not own: p_ moves forward only on a successful read and never passes
// end_.
class Reader {
 public:
  // A null pointer is read as an empty range, whatever size says, so every later read fails
  // instead of touching memory.
  Reader(const std::uint8_t* bytes, std::size_t size) : p_(bytes), end_(bytes + (bytes ? size : 0)) {}
  bool atEnd() const { return p_ == end_; }

  template <typename T>
  std::optional<T> little() {
    // When fewer than sizeof(T) bytes remain, it returns nothing and leaves the cursor where it
    // was.
    if (std::size_t(end_ - p_) < sizeof(T)) return std::nullopt;
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i) v |= std::uint64_t(p_[i]) << (8 * i);
    p_ += sizeof(T);
    return T(v);
  }

  // The reverse of putSize: the first byte alone if it is below 254, else a uint16 after 254 or a
  // uint32 after 255.
  std::optional<std::size_t> size() {
    const auto first = little<std::uint8_t>();
    if (!first) return std::nullopt;
    if (*first < 254) return *first;
    if (*first == 254) {
      const auto s = little<std::uint16_t>();
      return s ? std::optional<std::size_t>(*s) : std::nullopt;
    }
    const auto s = little<std::uint32_t>();
    return s ? std::optional<std::size_t>(*s) : std::nullopt;
  }

  // depth counts the enclosing lists and maps. Going past kMaxDepth fails the whole decode, so
  // input cannot drive the recursion arbitrarily deep.
  std::optional<Value> value(int depth = 0) {
    if (depth > kMaxDepth) return std::nullopt;
    const auto type = little<std::uint8_t>();
    if (!type) return std::nullopt;
    switch (*type) {
      case kNull: return Value();
      case kTrue: return Value(true);
      case kFalse: return Value(false);
      case kInt32: {
        const auto v = little<std::uint32_t>();
        if (!v) return std::nullopt;
        // The uint32 is reinterpreted as int32 before widening, so FF FF FF FF reads back as -1,
        // not 4294967295.
        return Value(std::int64_t(std::int32_t(*v)));
      }
      case kInt64: {
        const auto v = little<std::uint64_t>();
        if (!v) return std::nullopt;
        return Value(std::int64_t(*v));
      }
      case kFloat64: {
        const auto v = little<std::uint64_t>();
        if (!v) return std::nullopt;
        double d;
        std::memcpy(&d, &*v, sizeof d);
        return Value(d);
      }
      case kString:
      case kBytes: {
        const auto n = size();
        // The declared length must fit in the remaining bytes before anything is copied.
        if (!n || std::size_t(end_ - p_) < *n) return std::nullopt;
        const std::uint8_t* start = p_;
        p_ += *n;
        if (*type == kString) return Value(std::string(reinterpret_cast<const char*>(start), *n));
        return Value(Bytes(start, start + *n));
      }
      case kList: {
        const auto n = size();
        // Every element takes at least one byte.
        if (!n || std::size_t(end_ - p_) < *n) return std::nullopt;
        List list;
        list.reserve(*n);
        for (std::size_t i = 0; i < *n; ++i) {
          auto v = value(depth + 1);
          if (!v) return std::nullopt;
          list.push_back(std::move(*v));
        }
        return Value(std::move(list));
      }
      case kMap: {
        const auto n = size();
        // Each entry needs a key and a value of at least one byte each, so a count above half the
        // remaining bytes cannot be met. For example, with 10 bytes left, a map that claims 6
        // entries is refused before reserve allocates anything.
        if (!n || std::size_t(end_ - p_) / 2 < *n) return std::nullopt;
        Map map;
        map.reserve(*n);
        for (std::size_t i = 0; i < *n; ++i) {
          auto k = value(depth + 1);
          if (!k) return std::nullopt;
          auto v = value(depth + 1);
          if (!v) return std::nullopt;
          map.emplace_back(std::move(*k), std::move(*v));
        }
        return Value(std::move(map));
      }
      default:
        return std::nullopt;
    }
  }

 private:
  const std::uint8_t* p_;
  const std::uint8_t* end_;
};

}  // namespace

Bytes encodeMethodCall(const MethodCall& call) {
  Bytes out;
  put(out, Value(call.method));
  put(out, call.argument);
  return out;
}

// The first value must decode as a string. Any other type, a missing argument or trailing bytes
// gives nothing.
std::optional<MethodCall> decodeMethodCall(const std::uint8_t* bytes, std::size_t size) {
  Reader reader(bytes, size);
  auto method = reader.value();
  if (!method || !method->string()) return std::nullopt;
  auto argument = reader.value();
  if (!argument || !reader.atEnd()) return std::nullopt;
  return MethodCall{*method->string(), std::move(*argument)};
}

// A not-implemented reply writes no bytes at all, and decodeReply turns empty input back into that
// kind.
Bytes encodeReply(const Reply& reply) {
  Bytes out;
  switch (reply.kind) {
    case Reply::Kind::success:
      out.push_back(0);
      put(out, reply.value);
      break;
    case Reply::Kind::error:
      out.push_back(1);
      put(out, Value(reply.code));
      put(out, Value(reply.message));
      put(out, reply.details);
      break;
    case Reply::Kind::notImplemented:
      break;
  }
  return out;
}

std::optional<Reply> decodeReply(const std::uint8_t* bytes, std::size_t size) {
  // Empty or null input counts as not implemented, not as a failure. Past this point size is at
  // least one, so the kind byte read next is always present.
  if (bytes == nullptr || size == 0) return Reply::notImplemented();
  Reader reader(bytes, size);
  const auto kind = reader.little<std::uint8_t>();
  Reply reply;
  if (*kind == 0) {
    auto value = reader.value();
    if (!value) return std::nullopt;
    reply = Reply::success(std::move(*value));
  } else if (*kind == 1) {
    // Each part is read only if the one before it decoded, so a failure anywhere leaves details
    // empty and the single check below refuses the reply. The code must be a string, and a null
    // message becomes an empty one.
    auto code = reader.value();
    auto message = code ? reader.value() : std::nullopt;
    auto details = message ? reader.value() : std::nullopt;
    if (!details || !code->string() || !(message->string() || message->isNull())) return std::nullopt;
    reply = Reply::error(*code->string(), message->string() ? *message->string() : std::string());
    reply.details = std::move(*details);
  } else {
    return std::nullopt;
  }
  // Bytes left after a complete reply mean the input was not exactly one reply.
  if (!reader.atEnd()) return std::nullopt;
  return reply;
}

}  // namespace tovrin::host::codec
