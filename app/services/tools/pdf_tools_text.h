#pragma once
// Document operations that turn pages into pictures or text. They write nothing.

#include <QList>
#include <QString>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

#include "services/tools/pdf_tools_pages.h"

namespace tovrin::PdfTools {

// Called before each page with its 1-based position and the number of pages to go through.
using PageProgress = std::function<void(int done, int total)>;
using OcrProgress = PageProgress;

// Every page as a 300-dpi PNG named "page-N.png"; pages that do not render are left out. A few
// pages render at once while earlier ones are encoded on a few threads; only a few raw pages
// exist at a time, the rest are kept encoded.
// A page that cannot be drawn, also when tried once more in a fresh engine process, gives no
// record; its number is added to `leftOut`.
QCoro::Task<QList<NamedBytes>> exportImages(QString path, PageProgress onProgress = {}, QList<int>* leftOut = nullptr);
// The page images as JPEGs of quality 95 named "page-N.jpg".
QCoro::Task<QList<NamedBytes>> exportJpegs(QString path, PageProgress onProgress = {}, QList<int>* leftOut = nullptr);
// One block per page: "--- Page N ---", the page's text, an empty line. Pages are loaded one at
// a time and released after their text is read.
QCoro::Task<QString> extractText(QString path, PageProgress onProgress = {});
// The recognised text of the pages (all when none or empty; numbers outside the document are
// skipped), in the dump form of extractText. Each page goes to the host's OCR engine through
// OcrService::recognizePng, one after the other, while the next few render; a recognition error
// ends the run.
// A page that cannot be drawn, also once more in a fresh engine process, reads "(Could not read
// this page.)" and its number is added to `leftOut`.
QCoro::Task<QString> ocr(QString path, OcrProgress onProgress, std::optional<QList<int>> pages = std::nullopt,
                         QList<int>* leftOut = nullptr);

}  // namespace tovrin::PdfTools
