#include "services/tools/pdf_tools_flatten.h"

#include <QBuffer>
#include <QHash>
#include <QImageReader>
#include <QPainter>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroFuture>

#include <algorithm>
#include <exception>

#include "services/editing/edit_overlay.h"
#include "services/editing/glyph_bank.h"
#include "services/engine/program/close_quietly.h"
#include "services/engine/program/document_passwords.h"
#include "services/engine/program/page_placement.h"
#include "services/engine/program/pdf_engine.h"
#include "services/tools/pdf_tools_pages.h"
#include "services/editing/signature_caption.h"
#include "services/writer/pdf_packer.h"
#include "services/editing/signature_image.h"
#include "services/editing/text_measure.h"
#include "theme/theme_colors.h"

namespace tovrin::PdfTools {
namespace {

constexpr QRgb kLabelInk = ThemeColor::brandGreen;
constexpr QRgb kLabelPaper = 0xE6FFFFFF;
constexpr int kJpegQuality = 96;

// The first frame, at its own size.
QImage decodeNow(const QByteArray& bytes) {
  QBuffer buffer;
  buffer.setData(bytes);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer);
  return reader.read();
}

QCoro::Task<QImage> decodePng(QByteArray bytes) {
  QFuture<QImage> work = QtConcurrent::run(&decodeNow, std::move(bytes));
  co_return co_await work;
}

EditTextStyle labelStyle(double size, int weight, double lineHeight) {
  EditTextStyle style;
  style.family = QStringLiteral("Inter");
  style.fontSize = size;
  style.color = kLabelInk;
  style.weight = weight;
  style.lineHeight = lineHeight;
  return style;
}

void paintSignature(QPainter& canvas, const QImage& picture, const QRectF& box, const PdfSignature& signature,
                    double scale, int lines) {
  if (picture.isNull() || box.width() <= 0 || box.height() <= 0) return;
  const QImage filtered =
      SignatureImage::applyFilter(picture, SignatureImage::lookFilter(signature.contrast, signature.opacity));
  // A shown caption takes the bottom of the box, as on screen.
  const QRectF area = signature.showCaption ? SignatureCaption::layout(box, scale, lines).picture : box;
  SignatureImage::paintInBox(canvas, filtered, area, scale);
}

void paintLockLabel(QPainter& canvas, const QString& label, double height, double sx, double sy) {
  const EditTextStyle style = labelStyle(8 * sy, 600, 1.0);
  const LineMetrics metrics = TextMeasure::measureLine(style, label);
  canvas.setPen(Qt::NoPen);
  canvas.setBrush(QColor::fromRgba(kLabelPaper));
  canvas.drawRoundedRect(QRectF(QPointF(8 * sx, height - 18 * sy), QPointF(16 * sx + metrics.width, height - 6 * sy)),
                         6, 6);
  canvas.setBrush(Qt::NoBrush);
  TextMeasure::paintLine(canvas, style, label, QPointF(12 * sx, height - 16 * sy + metrics.ascent));
}

struct FlattenJob {
  QList<TextEdit> edits;
  QList<PdfSignature> signatures;
  QString lockLabel;
  QString pageNamePrefix;
};

// The page with its edits, signatures and label burnt in, as a JPEG of the page unturned; none
// when the page does not render, also once more in the file opened anew.
QCoro::Task<PdfPacker::PagePicture> burnIn(const FlattenJob& job, const QHash<QString, QImage>& pictures, EnginePage page,
                               QString path, const QList<TextEdit>& edits, const QList<PdfSignature>& signatures) {
  const QSizeF pixels = hdPixels(page);
  auto rendering =
      renderPageOrAgain(page, std::move(path), static_cast<int>(pixels.width()), static_cast<int>(pixels.height()));
  QImage image = co_await rendering;
  if (image.isNull()) co_return PdfPacker::PagePicture{};
  // Everything is painted on the page as the reader shows it, turned; the picture is turned
  // back afterwards so that the new page keeps the old one's size and rotation.
  const PagePlacement placement = PagePlacement::onRaster(page, image.size());
  const double sx = placement.scaleX();
  const double sy = placement.scaleY();
  {
    QPainter canvas(&image);
    canvas.setRenderHint(QPainter::Antialiasing);
    canvas.setRenderHint(QPainter::SmoothPixmapTransform);
    canvas.setRenderHint(QPainter::TextAntialiasing);
    for (const auto& edit : edits) {
      if (edit.freeform) {
        EditOverlay::paint(canvas, edit, placement.recordRect(edit), sy);
      } else {
        co_await GlyphBank::paintOnRenderedPage(canvas, edit, page, sx, sy);
      }
    }
    for (const auto& signature : signatures) {
      const QRectF box = placement.recordRect(signature);
      const bool locked = !job.lockLabel.isEmpty();
      paintSignature(canvas, pictures.value(signature.id), box, signature, sy, locked ? 4 : 3);
      if (signature.showCaption) SignatureCaption::paint(canvas, box, signature, sy, locked);
    }
    if (!job.lockLabel.isEmpty()) paintLockLabel(canvas, job.lockLabel, image.height(), sx, sy);
  }
  if (placement.quarterTurns() != 0) image = image.transformed(QTransform().rotate(-90.0 * placement.quarterTurns()));
  const QSize size = image.size();
  QByteArray format("jpg");
  QByteArray jpeg = co_await encodePicture(std::move(image), std::move(format), kJpegQuality);
  if (jpeg.isEmpty()) {
    throw FlattenError(QStringLiteral("Page %1 could not be encoded.").arg(page.number()).toStdString());
  }
  co_return PdfPacker::PagePicture{std::move(jpeg), size.width(), size.height()};
}

// The same document through the engine alone, for a file the packer cannot read: the pictures as
// pages of their own, the other pages copied.
QCoro::Task<QByteArray> flattenThroughEngine(EngineDocument source, const FlattenJob& job,
                                             const QList<std::optional<PdfPacker::PagePicture>>& pictures) {
  QList<EngineDocument> opened{source};
  QList<EnginePage> output;
  std::exception_ptr failure;
  try {
    for (const auto& page : source.pages()) {
      const auto& picture = pictures[page.number() - 1];
      if (!picture) {
        output.append(page);
        continue;
      }
      QString name = job.pageNamePrefix + QString::number(page.number()) + QStringLiteral(".jpg");
      // The unturned size and the rotation, so that records kept in the store still fit.
      const PagePlacement placement = PagePlacement::of(page);
      EngineDocument single = co_await EngineDocument::fromJpeg(picture->jpeg, std::move(name), placement.unturnedWidth(),
                                                                placement.unturnedHeight(), page.rotation());
      opened.append(single);
      output.append(single.page(1));
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    auto closing = closeQuietly(opened);
    co_await closing;
    std::rethrow_exception(failure);
  }
  auto copying = pagesToPdf(std::move(output), opened);
  co_return co_await copying;
}

QCoro::Task<QByteArray> flatten(QString path, FlattenJob job, NotFlattened* notFlattened) {
  EngineDocument source = co_await EngineDocument::open(path);
  NotFlattened missed;
  std::exception_ptr failure;
  QList<std::optional<PdfPacker::PagePicture>> burnt;
  QList<PdfPacker::PageOf> plan;
  try {
    QHash<QString, QImage> pictures;
    for (const auto& signature : job.signatures) {
      QByteArray png = signature.png;
      QImage picture = co_await decodePng(std::move(png));
      if (picture.isNull()) {
        throw FlattenError(QStringLiteral("The picture of the signature by %1 could not be read.")
                               .arg(signature.signer)
                               .toStdString());
      }
      pictures.insert(signature.id, std::move(picture));
    }
    for (const auto& page : source.pages()) {
      QList<TextEdit> edits;
      for (const auto& edit : job.edits) {
        if (edit.pageNumber == page.number() && edit.changed()) edits.append(edit);
      }
      QList<PdfSignature> signatures;
      for (const auto& signature : job.signatures) {
        if (signature.pageNumber == page.number()) signatures.append(signature);
      }
      std::optional<PdfPacker::PagePicture> picture;
      if (!edits.isEmpty() || !signatures.isEmpty() || !job.lockLabel.isEmpty()) {
        ++missed.asked;
        auto burning = burnIn(job, pictures, page, path, edits, signatures);
        PdfPacker::PagePicture made = co_await burning;
        if (!made.jpeg.isEmpty()) picture = std::move(made);
        else missed.pages.append(page.number());
      }
      plan.append({0, page.number() - 1, picture});
      burnt.append(std::move(picture));
    }
    // A page left as it was would pass for finished (for a lock, a page left live): only a caller
    // that says so takes the copy with it.
    if (!missed.pages.isEmpty() && !notFlattened) {
      QString named = pagesNamed(missed.pages);
      named[0] = named[0].toUpper();
      throw FlattenError((named + QStringLiteral(" could not be drawn.")).toStdString());
    }
  } catch (...) {
    failure = std::current_exception();
  }
  // Named lists: GCC 12 mishandles braced temporaries in a coroutine.
  const QList<EngineDocument> opened{source};
  if (failure) {
    auto closing = closeQuietly(opened);
    co_await closing;
    std::rethrow_exception(failure);
  }
  const int pageCount = source.pageCount();
  const QStringList files{path};
  const QList<int> counts{pageCount};
  QByteArray bytes;
  try {
    // The copy keeps what the pages need (fields, layers, links, the outline) and the document's
    // protection: a copy of a protected file is no less protected.
    PdfPacker::Keep keep;
    keep.outline = PdfPacker::Keep::Outline::whole;
    keep.protection = true;
    auto assembling = PdfPacker::assemble(files, plan, keep);
    PdfPacker::Assembled made = co_await assembling;
    if (made.pageCounts == counts) bytes = std::move(made.bytes);
  } catch (const PdfPackError&) {
    // Made through the engine below.
  }
  // A copy that lost a page the packer could not parse is made through the engine instead.
  if (!bytes.isEmpty()) {
    try {
      auto checking = PdfPacker::checkPages(bytes, pageCount, path);
      co_await checking;
    } catch (const PdfPackError&) {
      bytes.clear();
    }
  }
  // The engine's copy is never protected.
  const bool refused = bytes.isEmpty() && DocumentPasswords::knows(path);
  if (!bytes.isEmpty() || refused) {
    auto closing = closeQuietly(opened);
    co_await closing;
    if (refused) throw FlattenError("The copy could not keep the document's password, so it was not written.");
  } else {
    auto making = flattenThroughEngine(source, job, burnt);
    bytes = co_await making;
    auto checking = PdfPacker::checkPages(bytes, pageCount);
    co_await checking;
  }
  if (notFlattened) *notFlattened = std::move(missed);
  co_return bytes;
}

}  // namespace

QCoro::Task<QByteArray> flattenLocked(QList<TextEdit> textEdits, QString lockLabel, QString path,
                                      QList<PdfSignature> signatures, NotFlattened* notFlattened) {
  FlattenJob job{std::move(textEdits), std::move(signatures), std::move(lockLabel), QStringLiteral("locked-page-")};
  co_return co_await flatten(std::move(path), std::move(job), notFlattened);
}

QCoro::Task<QByteArray> applyTextEdits(QString path, QList<TextEdit> textEdits, NotFlattened* notFlattened) {
  FlattenJob job{std::move(textEdits), {}, QString(), QStringLiteral("edit-page-")};
  co_return co_await flatten(std::move(path), std::move(job), notFlattened);
}

}  // namespace tovrin::PdfTools
