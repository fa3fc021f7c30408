#include "forwarding_rules.h"

namespace tovrin::host {

bool isForwardedArgument(std::u16string_view argument) {
  constexpr std::u16string_view suffix = u".pdf";
  if (argument.size() < suffix.size()) return false;
  const std::u16string_view tail = argument.substr(argument.size() - suffix.size());
  for (std::size_t i = 0; i < suffix.size(); ++i) {
    char16_t unit = tail[i];
    // Only ASCII letters lower-case to the letters of ".pdf".
    if (unit >= u'A' && unit <= u'Z') unit = char16_t(unit + (u'a' - u'A'));
    if (unit != suffix[i]) return false;
  }
  return true;
}

std::optional<std::u16string> forwardedPath(std::uint64_t tag, const void* data, std::size_t byteCount) {
  if (tag != kForwardingTag || data == nullptr || byteCount < 2) return std::nullopt;
  const auto* bytes = static_cast<const unsigned char*>(data);
  const std::size_t units = byteCount / 2 - 1;
  std::u16string path(units, u'\0');
  for (std::size_t i = 0; i < units; ++i) path[i] = char16_t(bytes[2 * i] | (bytes[2 * i + 1] << 8));
  return path;
}

}  // namespace tovrin::host
