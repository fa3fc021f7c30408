#pragma once
// Burning text edits, signatures and the lock label into a new PDF: the pages that carry any of
// them become high-resolution JPEG pages, every other page is copied as it is. The result is
// bytes; nothing is written and the source file is only read.

#include <QByteArray>
#include <QList>
#include <QString>

#include <QCoro/QCoroTask>

#include <stdexcept>

#include "models/pdf_signature.h"
#include "models/text_edit.h"

namespace tovrin {
namespace PdfTools {

// A signature picture that does not decode, a page that cannot be drawn, or a page picture that
// does not encode.
class FlattenError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The pages that were to be drawn anew, and those of them that could not be drawn, also when
// tried once more in a fresh engine process.
struct NotFlattened {
  int asked = 0;
  QList<int> pages;
};

// With a lock label every page is rasterised and carries the label; without one only the pages
// with a changed edit or a signature. A page that cannot be drawn fails the call with
// FlattenError ("Pages 57 and 301 could not be drawn."), unless `notFlattened` is given: the page
// is then copied as it is, without what was to be burnt into it, and named there.
QCoro::Task<QByteArray> flattenLocked(QList<TextEdit> textEdits, QString lockLabel, QString path,
                                      QList<PdfSignature> signatures, NotFlattened* notFlattened = nullptr);
// Only the pages with a changed edit are rasterised; no signatures, no label. Pages that cannot
// be drawn as flattenLocked.
QCoro::Task<QByteArray> applyTextEdits(QString path, QList<TextEdit> textEdits, NotFlattened* notFlattened = nullptr);

}  // namespace PdfTools
}  // namespace tovrin
