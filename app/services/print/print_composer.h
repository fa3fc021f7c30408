#pragma once
// Turns one document and one print job into a print PDF: the chosen pages are rendered to
// rasters with the document's marks painted over them, then imposed on sheets. A page without
// marks is coded by the engine process that renders it; one with marks is painted on and coded
// here. However long the print, the rasters wait in a temporary file rather than in memory, and
// the PDF is written into another one as it is made.

#include "models/markup.h"
#include "models/pdf_signature.h"
#include "models/print_settings.h"
#include "models/text_edit.h"
#include "services/engine/program/pdf_engine.h"

#include <QByteArray>
#include <QFile>
#include <QImage>
#include <QList>
#include <QString>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

namespace tovrin {

// A composition that cannot go on; what() is "Bad state: " followed by the message.
class PrintStateError : public std::runtime_error {
 public:
  explicit PrintStateError(const QString& message);
  const QString& message() const { return message_; }

 private:
  QString message_;
};

// What is painted over one printed page, in stored order.
struct PrintPageMarks {
  QList<Markup> markups;
  QList<TextEdit> edits;
  QList<PdfSignature> signatures;
};

// Called before each entry of the page list is drawn: its 1-based position and the list's length.
using PrintProgress = std::function<void(int entry, int entries)>;

class PrintComposer {
 public:
  // The print PDF, in a temporary file (unnamed where the system allows) that goes when the last
  // holder lets it go. Fails with PrintStateError, the engine's error, the error of a mark that
  // cannot be painted or of a temporary file that cannot be written; the document is closed on
  // every path. A page that does not render is drawn once more in the document opened anew (its
  // engine process may have ended); when that fails too its entry is left out and its number
  // added to `leftOut`, once per entry.
  static QCoro::Task<std::shared_ptr<QFile>> build(QString path, PrintJobSettings settings, int pageCount, int currentPage,
                                       QList<Markup> markups, QList<TextEdit> edits,
                                       QList<PdfSignature> signatures, PrintProgress onProgress = {},
                                       QList<int>* leftOut = nullptr);

  // Page numbers in print order, repeats allowed.
  static QList<int> resolvePages(const PrintJobSettings& settings, int currentPage, int pageCount);

  // The page as PNG at dpi with its marks; none when it renders or encodes to nothing.
  static QCoro::Task<std::optional<QByteArray>> rasterPage(EnginePage page, double dpi, PrintPageMarks marks,
                                                           bool grayscale, bool markupsOnly, bool overprint);

  // The page drawn at dpi with its marks, opaque, before it is turned grey and encoded; null when
  // it renders to nothing.
  static QCoro::Task<QImage> drawPage(EnginePage page, double dpi, PrintPageMarks marks, bool markupsOnly,
                                      bool overprint);

  // Looks at one pixel in 18 on each axis; more than 10 non-white ones make a page not blank.
  static bool isMostlyBlank(const QByteArray& png);
};

}  // namespace tovrin
