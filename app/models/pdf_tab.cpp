#include "models/pdf_tab.h"

namespace tovrin {

QString PdfTab::name() const {
  // lastIndexOf gives -1 when a separator is absent, so a path with no separators is returned
  // whole.
  const qsizetype slash = std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
  return slash < 0 ? path : path.mid(slash + 1);
}

}  // namespace tovrin
