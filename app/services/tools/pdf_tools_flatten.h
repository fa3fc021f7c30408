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

// A signature picture that does not decode, or a page picture that does not encode.
class FlattenError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// With a lock label every page is rasterised and carries the label; without one only the pages
// with a changed edit or a signature.
QCoro::Task<QByteArray> flattenLocked(QList<TextEdit> textEdits, QString lockLabel, QString path,
                                      QList<PdfSignature> signatures);
// Only the pages with a changed edit are rasterised; no signatures, no label.
QCoro::Task<QByteArray> applyTextEdits(QString path, QList<TextEdit> textEdits);

}  // namespace PdfTools
}  // namespace tovrin
