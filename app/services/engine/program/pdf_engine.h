#pragma once
// The app's only road to PDFium. PDFium runs in engine processes of the program's own; inside
// each, one worker makes every call, one at a time, in the order queued, and the GUI side awaits
// tasks. PDFium handles never leave their process: the types here hold ids and plain values only.
// A call that works past its deadline, or whose process dies, fails (a page: "too complex")
// without holding back any other document or page.
// Where a task resumes: each "Resumes:" note below. "Its thread" is the thread that awaits it,
// the program's main thread for every view: the answer of an engine process is taken on a thread
// of the pool's and handed to the awaiting thread's event loop, which that thread must run.

#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QList>
#include <QRectF>
#include <QSizeF>
#include <QString>

#include <QCoro/QCoroTask>

#include "models/page_geometry.h"
#include "services/engine/wire/engine_values.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

namespace tovrin {

class EnginePage;

// Pixels of a render: BGRA rows, stride = width * 4, colours not premultiplied (as PDFium's
// renderer writes them; with the default opaque background every pixel is opaque anyway).
class PageBitmap {
 public:
  PageBitmap() = default;
  PageBitmap(int width, int height, QByteArray bgra);
  // Pixels in memory shared with an engine process, held by `keeper` until the bitmap or the
  // image taken from it lets them go.
  PageBitmap(int width, int height, std::shared_ptr<void> keeper, char* pixels);

  int width() const { return width_; }
  int height() const { return height_; }
  int stride() const { return width_ * 4; }
  // The pixels as bytes (copied out of shared memory the first time).
  const QByteArray& bgra() const;
  bool isNull() const { return bgra_.isEmpty() && !shared_; }
  // A deep copy as a QImage (Format_ARGB32 shares the BGRA byte order).
  QImage toImage() const;
  // The pixels as a QImage without a copy (Format_ARGB32); the bitmap is null afterwards.
  QImage takeImage();
  // Frees the pixels; the caller calls it once it has copied what it needs.
  void release();

 private:
  int width_ = 0;
  int height_ = 0;
  mutable QByteArray bgra_;
  mutable std::shared_ptr<void> keeper_;
  mutable char* shared_ = nullptr;
};

namespace engine_pool {
struct Document;
}
namespace engine_detail {
struct DocumentState;
struct DocumentShared;
struct PageFacts;
struct Access;
}

// One page of an open document. A cheap handle; valid while its document is open. Calls on a
// page of a closed document fail with PdfEngineError.
class EnginePage {
 public:
  EnginePage() = default;

  int number() const { return number_; }  // 1-based
  // Size in points as the engine reports it, rotation applied; known from the open on, except
  // for documents opened with PageSizes::readInBackground (see there).
  double width() const;
  double height() const;
  // Quarter turns clockwise, 0..3. PDFium tells a page's rotation only once the page is loaded
  // (its content parsed), which an open does not do: until a render, a text load or
  // ensureLoaded has loaded the page this gives 0 and rotationKnown() is false. Copies of the
  // handle learn it together.
  int rotation() const;
  bool rotationKnown() const;
  // The size was read from the page itself, not estimated from its neighbours: a render at it
  // needs no load first.
  bool sizeKnown() const;
  bool isValid() const { return static_cast<bool>(doc_); }

  // Completes once the page is loaded and so its size and rotation are known; nothing is done
  // when they are already. Rendering and reading text load the page themselves.
  QCoro::Task<> ensureLoaded() const;
  // Resumes: on its thread, at once when the size and rotation are known; else from its event
  // loop once the process answers.
  // Lets the loaded page go to free its parsed content (pages read once, one after another): it
  // is closed when the next page is let go, so that the fonts they share are parsed once. What
  // is known of it stays known and a later call loads it again.
  QCoro::Task<> unload() const;
  // Resumes: on its thread, at once (nothing is awaited).
  // Renders in steps: between steps other queued engine work runs, a cancelled render is
  // abandoned ("PdfException: The render was abandoned.") and one that has worked about ten
  // seconds of processor time ends with PdfPageTooComplexError.
  QCoro::Task<PageBitmap> render(PageRenderArgs args) const;
  // Resumes: on its thread, from its event loop once the process answers (a cancelled render too).
  // The same render as a print raster (services/engine/wire/print_raster.h), coded in the engine
  // process: only the raster crosses over, and the pixels stay in memory the process reuses.
  // Grey by the print weights with `grayscale`; empty when `skipBlank` finds it almost white.
  QCoro::Task<QByteArray> renderPrintRaster(PageRenderArgs args, bool grayscale, bool skipBlank) const;
  // Resumes: on its thread, from its event loop once the process answers.
  QCoro::Task<PagePlainText> loadText() const;
  // Resumes: on its thread, from its event loop once the process answers.
  // The text of loadText without the boxes, read in one call: for dumping whole documents. A
  // page that was not loaded before is released afterwards.
  QCoro::Task<QString> loadTextOnly() const;
  // Resumes: on its thread, from its event loop once the process answers.
  QCoro::Task<PageText> loadStructuredText() const;
  // Resumes: on its thread, from its event loop once the process answers.
  // Every place where the text stands on the page, in the page's order, read in the engine
  // process as a person reads the page: case, line breaks, a hyphen that ends a line and
  // ligatures do not count. A page that was not loaded before is released afterwards.
  QCoro::Task<QList<PageTextMatch>> findText(QString query) const;
  // Resumes: on its thread, from its event loop once the process answers.

  // Identifies the document this page belongs to (for replacePages and caches).
  int documentId() const;

 private:
  friend struct engine_detail::Access;
  // The page keeps the document's identity, not the document open.
  std::shared_ptr<engine_detail::DocumentState> doc_;
  std::shared_ptr<engine_detail::PageFacts> facts_;  // of the page list, filled in as pages load
  int generation_ = 0;  // page list this handle belongs to; replacePages starts a new one
  int number_ = 0;
  double width_ = 0;
  double height_ = 0;
};

// When an open reads the pages' sizes. readInBackground is for views that lay out as soon as
// the document opens: the first pages' sizes are read at once, the others take the last of those
// until the worker, when it has nothing else to do, has read them (a page loaded earlier knows
// its own at once); EngineDocument::sizesRead() says when and whether any differed.
// readInBackgroundCountAsClaimed is for the page view, which shows page 1 before anything else:
// as readInBackground, and the page count is the one the file claims (finding the last page would
// walk the whole page tree first), checked as the sizes are read; a tree that holds fewer pages
// shortens the page list when sizesRead() completes, which then gives true.
enum class PageSizes { readAtOpen, readInBackground, readInBackgroundCountAsClaimed };

// Asked after each failed open; gives the password to try next, or none to stop.
using PasswordCallback = std::function<QCoro::Task<std::optional<QString>>()>;

// An open document. Copies share one open document. The document is closed by close() or, at
// the latest, when the last copy goes (RAII on the worker). Each opener closes what it opened.
class EngineDocument {
 public:
  EngineDocument() = default;

  // Opens a file; returns once every page's width and height are known (the first pages' only,
  // with PageSizes::readInBackground), without loading any page. The first try has the password the
  // user gave for that document while the program runs (DocumentPasswords), else none;
  // while the engine reports that a password is needed or wrong, the callback is awaited and the
  // open retried with its text. When it gives none: "PdfException: No password supplied by
  // PasswordProvider."; without a callback a PdfOpenError "It is protected by a password.". Any
  // other failure throws PdfOpenError at once.
  static QCoro::Task<EngineDocument> open(QString path, PasswordCallback passwordCallback = {},
                                          PageSizes sizes = PageSizes::readAtOpen);
  // Resumes: on its thread, from its event loop once the process answers; the callback is awaited on it too.
  // A new document with no pages ("PdfException: Failed to load PDF document." on failure).
  static QCoro::Task<EngineDocument> createEmpty();
  // Resumes: on its thread, from its event loop once the first process has started (at once after).
  // One page of widthPt x heightPt (unturned) with the JPEG stretched over it, turned by
  // quarterTurns clockwise when shown.
  static QCoro::Task<EngineDocument> fromJpeg(QByteArray jpeg, QString name, double widthPt, double heightPt,
                                              int quarterTurns = 0);
  // Resumes: on its thread, from its event loop once the process answers.

  bool isOpen() const;
  int id() const;
  QString path() const;  // empty for documents made in memory
  int pageCount() const { return static_cast<int>(pages().size()); }
  const QList<EnginePage>& pages() const;
  const EnginePage& page(int number) const { return pages().at(number - 1); }

  // The page list becomes the given pages of open documents, in that order. Pages are copied
  // without being loaded; rotations known of the sources stay known.
  QCoro::Task<> replacePages(QList<EnginePage> pages);
  // Resumes: on its thread, from its event loop once every process concerned has answered.
  // Completes once every size of the page list opened with PageSizes::readInBackground is read
  // (at once for other lists); true when any differs from the size its page gave before, so that
  // a layout made from them must be made again.
  QCoro::Task<bool> sizesRead() const;
  // Resumes: on its thread, at once for lists read at the open; else from its event loop once the last size is read.
  // The whole document as bytes, not incremental.
  QCoro::Task<QByteArray> savePdf() const;
  // Resumes: on its thread, from its event loop once the process answers.
  // The document's outline, empty when it has none. The walk is bounded (OutlineLimits): an
  // outline whose entries lead back to themselves, or one too large or too deep, ends there.
  QCoro::Task<QList<OutlineEntry>> outline() const;
  // Resumes: on its thread, from its event loop once the process answers.
  QCoro::Task<> close();
  // Resumes: on its thread, at once: the processes are told, not awaited.
  // Lets calls on this document's pages be served by up to `processes` engine processes at once
  // (one by default): for work that goes over many pages with several in flight.
  void spreadOverProcesses(int processes) const;

 private:
  friend struct engine_detail::Access;
  // Shared by all copies, page list included, so that copies agree after replacePages.
  std::shared_ptr<engine_detail::DocumentShared> shared_;
};

class PdfEngine {
 public:
  // Starts the first engine process, which loads the library (beside the program first, then the
  // system's search path) and initialises it with a font mapper. A no-op after the first success.
  // Failure: "Failed to load PDFium module: " and the cause.
  static QCoro::Task<> initialize();
  // Resumes: on its thread, at once after the first success; else from its event loop once the
  // first process has loaded the library.
  // Starts that first process now without waiting for it, so that it loads while the window is
  // made; initialize() then waits for the same process, and tells its failure.
  static void startEarly();
  static bool isInitialized();
  // Pages loaded (content parsed) in every engine process since the start; for tests that check
  // what loads pages.
  static qint64 pageLoads();
  // Holds back the work done when an engine process has nothing else to do (sizes read in the
  // background); for tests that look at what is shown before it is done.
  static void holdBackgroundWork(bool hold);
  // How long a render may work before it ends with PdfPageTooComplexError: ten seconds of the
  // engine worker's processor time, so that a busy machine does not make a page too complex,
  // unless a test sets less to see what a page that takes longer does.
  static void setRenderWorkBound(std::chrono::milliseconds bound);
  // How long one engine call (a page load, a text load, one render step, an import, a save) may
  // run before its process is ended: ten seconds of the process's processor time (sixty by the
  // wall, for a process that waits), unless a test sets less.
  static void setCallDeadline(std::chrono::milliseconds deadline);
  // How much memory each engine process started from here on may take beyond what it needs to
  // start: 2 GB, unless a test sets less (0 sets the default again).
  static void setProcessMemoryLimit(qint64 bytes);
  // Engine processes ended past a deadline or for any other reason than having nothing to do.
  static int endedProcesses();
  // The engine keeps what it has parsed of a document until the document closes: once a process's
  // heap has grown by this much (by the second figure after a jump far from the page before), the
  // documents there that were read from their files are opened again in it, when it has nothing
  // else to do. After a jump back, what finding the pages further on kept counts as growth.
  // 12 MB and 4 MB unless a test sets less (0 sets the defaults again); reopenedDocuments()
  // counts them.
  static void setReopenAfter(qint64 bytes, qint64 afterJump);
  static int reopenedDocuments();
  // How many processes work that goes over many pages (printing, page images, the text dump) is
  // spread over: half the cores, one to four.
  static int processesForPageWork();
  // Where to look for the library instead of the default; for tests of a missing library. Only
  // effective before the first successful initialize().
  static void setLibraryPathOverride(const QString& path);
};

}  // namespace tovrin
