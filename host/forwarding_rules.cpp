/*
 * Plain C++ text rules with no Qt: the ".pdf" test, making a relative argument whole under POSIX
 * or Windows path rules, and reading little-endian record bytes back into a path. Nothing here
 * touches the file system, so every result is worked out from the text alone.
 */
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

namespace {

bool isSeparator(char16_t unit, PathRules rules) {
  return unit == u'/' || (rules == PathRules::windows && unit == u'\\');
}

bool isLetter(char16_t unit) { return (unit >= u'a' && unit <= u'z') || (unit >= u'A' && unit <= u'Z'); }

char16_t upper(char16_t unit) { return unit >= u'a' && unit <= u'z' ? char16_t(unit - (u'a' - u'A')) : unit; }

bool isBlank(std::u16string_view text) {
  for (const char16_t unit : text)
    if (unit != u' ' && unit != u'\t' && unit != u'\r' && unit != u'\n') return false;
  return true;
}

bool startsWithFileScheme(std::u16string_view text) {
  constexpr std::u16string_view scheme = u"file:";
  if (text.size() < scheme.size()) return false;
  for (std::size_t i = 0; i < scheme.size(); ++i) {
    char16_t unit = text[i];
    if (unit >= u'A' && unit <= u'Z') unit = char16_t(unit + (u'a' - u'A'));
    if (unit != scheme[i]) return false;
  }
  return true;
}

bool hasDrive(std::u16string_view path) { return path.size() >= 2 && isLetter(path[0]) && path[1] == u':'; }

std::u16string joined(std::u16string_view folder, std::u16string_view name, PathRules rules) {
  std::u16string out(folder);
  const char16_t separator = rules == PathRules::windows ? u'\\' : u'/';
  // A separator is added only when the folder does not already end in one, so "/home/u/" and
  // "/home/u" both give "/home/u/a.pdf".
  if (out.empty() || !isSeparator(out.back(), rules)) out.push_back(separator);
  out.append(name);
  return out;
}

// The drive ("C:") or UNC share (\\server\share) a Windows folder lies on; empty when it has neither.
std::u16string_view windowsRoot(std::u16string_view folder) {
  if (hasDrive(folder)) return folder.substr(0, 2);
  if (folder.size() >= 2 && isSeparator(folder[0], PathRules::windows) && isSeparator(folder[1], PathRules::windows)) {
    std::size_t at = 2;
    int parts = 0;
    // Counts separators after the leading pair and stops at the second one, so \\srv\share\docs
    // gives \\srv\share; with no second separator the whole folder is the root.
    while (at < folder.size()) {
      if (isSeparator(folder[at], PathRules::windows) && ++parts == 2) break;
      ++at;
    }
    return folder.substr(0, at);
  }
  return {};
}

}  // namespace

std::u16string wholeArgument(std::u16string_view argument, std::u16string_view workingFolder, PathRules rules) {
  const std::u16string kept(argument);
  // An empty argument counts as blank, so every later front() sees at least one unit.
  if (isBlank(argument) || startsWithFileScheme(argument) || workingFolder.empty()) return kept;
  if (rules == PathRules::posix) {
    // On POSIX a leading "-" marks an option, so "-x" stays as it is, and "docs/a.pdf" under
    // "/home/u" becomes "/home/u/docs/a.pdf".
    if (argument.front() == u'-' || argument.front() == u'/') return kept;
    return joined(workingFolder, argument, rules);
  }
  if (hasDrive(argument)) {
    // "D:\x.pdf" is already whole.
    if (argument.size() >= 3 && isSeparator(argument[2], rules)) return kept;
    const std::u16string_view rest = argument.substr(2);
    // Drive letters compare without regard to case: "d:x.pdf" under "D:\work" gives
    // "D:\work\x.pdf", while under "C:\work" it gives "d:\x.pdf" at that drive's root.
    if (hasDrive(workingFolder) && upper(workingFolder[0]) == upper(argument[0])) return joined(workingFolder, rest, rules);
    return joined(argument.substr(0, 2), rest, rules);
  }
  if (isSeparator(argument.front(), rules)) {
    // \\server\share\x.pdf is whole; \x.pdf lies on the working folder's drive.
    if (argument.size() >= 2 && isSeparator(argument[1], rules)) return kept;
    // "\x.pdf" under "C:\work" gives "C:\x.pdf"; a working folder with neither a drive nor a share
    // leaves the argument as it was.
    std::u16string out(windowsRoot(workingFolder));
    out.append(argument);
    return out;
  }
  return joined(workingFolder, argument, rules);
}

std::optional<std::u16string> forwardedPath(std::uint64_t tag, const void* data, std::size_t byteCount) {
  if (tag != kForwardingTag || data == nullptr || byteCount < 2) return std::nullopt;
  const auto* bytes = static_cast<const unsigned char*>(data);
  // Two bytes is the smallest accepted record and yields an empty path; 7 bytes give 3 - 1 = 2
  // units, with the odd byte and the final unit dropped.
  const std::size_t units = byteCount / 2 - 1;
  std::u16string path(units, u'\0');
  for (std::size_t i = 0; i < units; ++i) path[i] = char16_t(bytes[2 * i] | (bytes[2 * i + 1] << 8));
  return path;
}

}  // namespace tovrin::host
