#pragma once
#include <QString>

namespace tovrin {

// One open tab, in memory only.
struct PdfTab {
  QString path;  // as it was opened
  int page = 1;  // where the tab's reader opens: the page its last reader was at

  // The text after the last slash or backslash; empty when the path ends in a separator.
  QString name() const;
};

}  // namespace tovrin
