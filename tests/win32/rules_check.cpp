// The strict UTF-16 conversion and the forwarded paths as the Windows program makes them,
// checked under Wine; prints each case that goes wrong and exits non-zero when one does.
#include <cstdio>

#include "rules_cases.h"
#include "wide_text.h"

int main() {
  int wrong = 0;
  const auto cases = tovrin::test::utf16Cases();
  for (const auto& c : cases) {
    const std::string got = tovrin::host::Utf16ToUtf8(c.text ? c.text->c_str() : nullptr);
    if (got != c.utf8) {
      printf("wrong: %s (%zu bytes)\n", c.name, got.size());
      ++wrong;
    }
  }
  printf("utf16 cases: %zu, wrong: %d\n", cases.size(), wrong);
  const auto paths = tovrin::test::wholePathCases();
  int wrongPaths = 0;
  for (const auto& c : paths) {
    if (tovrin::host::wholeArgument(c.argument, c.folder, c.rules) != c.whole) {
      printf("wrong: %s\n", c.name);
      ++wrongPaths;
    }
  }
  printf("path cases: %zu, wrong: %d\n", paths.size(), wrongPaths);
  return wrong == 0 && wrongPaths == 0 ? 0 : 1;
}
