// The GUI side of the engine: the handles the app holds and the tasks it awaits, each queueing
// one job of the worker side (pdf_engine_jobs.h).
#include "services/engine/pdf_engine.h"

#include "services/engine/pdf_engine_jobs.h"
#include "services/engine/pdf_engine_worker.h"
#include "services/engine/pdfium_api.h"
#include "services/system/large_buffers.h"
#include "state/regular_file.h"

#include <QCoreApplication>
#include <QCoro/QCoroFuture>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

#ifndef _WIN32
#include <dlfcn.h>
#endif

namespace tovrin {

namespace engine_detail {

// What pages and copies of a document share: its identity and whether it is still open.
struct DocumentState {
  DocumentState(int id, QString path) : id(id), path(std::move(path)) {}
  // The worker knows a document only by this id; 0 is never a live document's id, and the
  // accessors return it when there is no document.
  const int id;
  const QString path;
  // Cleared once, by exchange(false) in closeTask or ~DocumentShared. Whichever comes first posts
  // the close, and the other then does nothing.
  std::atomic<bool> open{true};
  // Counts page-list replacements. Each EnginePage keeps the value its list was made with and
  // hands it, with id and index, to every worker request.
  std::atomic<int> generation{0};
};

// What the copies of one EngineDocument share; the last copy going closes the document.
struct DocumentShared {
  // Shared with every page made from this document, so pages keep the id and open flag alive after
  // the document's copies go.
  std::shared_ptr<DocumentState> state;
  QList<EnginePage> pages;
  std::optional<QFuture<bool>> sizesRead;  // of the current page list, when its sizes are read in the background
  ~DocumentShared();
};

// The one place where worker results become EnginePage and EngineDocument fields, so the task
// functions below can read a page's state, generation and facts.
struct Access {
  static EnginePage makePage(const std::shared_ptr<DocumentState>& state, int generation, int number,
                             const PageInfo& info, const std::shared_ptr<PageFacts>& facts) {
    // Width and height are the sizes known when the list was made; width() and height() prefer a
    // size read later into `facts`.
    EnginePage page;
    page.doc_ = state;
    page.facts_ = facts;
    page.generation_ = generation;
    page.number_ = number;
    page.width_ = info.width;
    page.height_ = info.height;
    return page;
  }
  static void setPages(DocumentShared& shared, const PageList& list, int generation) {
    QList<EnginePage> pages;
    pages.reserve(static_cast<qsizetype>(list.infos.size()));
    for (size_t i = 0; i < list.infos.size(); ++i) {
      // Page numbers are 1-based: infos[0] becomes page 1. Every page of the list shares the one
      // PageFacts.
      pages.append(makePage(shared.state, generation, static_cast<int>(i) + 1, list.infos[i], list.facts));
    }
    shared.pages = std::move(pages);
    // The background size reading belongs to this list and is replaced along with it.
    shared.sizesRead = list.sizesRead;
  }
  static EngineDocument makeDocument(int id, const QString& path, const PageList& list) {
    EngineDocument doc;
    doc.shared_ = std::make_shared<DocumentShared>();
    doc.shared_->state = std::make_shared<DocumentState>(id, path);
    // A new document's first list carries generation 0, the value DocumentState's counter starts
    // at.
    setPages(*doc.shared_, list, 0);
    return doc;
  }
  static const std::shared_ptr<DocumentShared>& shared(const EngineDocument& doc) { return doc.shared_; }
  static const std::shared_ptr<DocumentState>& state(const EnginePage& page) { return page.doc_; }
  static int generation(const EnginePage& page) { return page.generation_; }
  static const std::shared_ptr<PageFacts>& facts(const EnginePage& page) { return page.facts_; }
};

}  // namespace engine_detail

namespace {

using namespace pdfium;
using engine_detail::Access;
using engine_detail::DocumentShared;
using engine_detail::DocumentState;
using engine_detail::fail;
using engine_detail::kClosed;
using engine_detail::OpenResult;
using engine_detail::PageFacts;
using engine_detail::PageList;
using engine_detail::PageRef;
using engine_detail::runOnWorker;

// Raised when the password callback yields no password.
const char* const kNoPassword = "PdfException: No password supplied by PasswordProvider.";

// Why a file did not open, in words for the user; the file itself is asked first, since the
// engine reports a missing and an unreadable file alike.
QString openFailureReason(const QString& path, unsigned long code) {
  // Only these codes can mean the file itself is at fault. For example, a zero-byte file reported
  // as FPDF_ERR_FORMAT gives "The file is empty.", and a readable, non-empty file reported as
  // FPDF_ERR_FILE gives "The file could not be read."
  if (code == FPDF_ERR_FILE || code == FPDF_ERR_FORMAT || code == FPDF_ERR_UNKNOWN) {
    QString reason;
    const std::unique_ptr<RegularFile> file = RegularFile::open(path, &reason);
    // RegularFile's own reason, such as a missing file, is more exact than the engine's code.
    if (!file) return reason;
    if (file->size() == 0) return QStringLiteral("The file is empty.");
    if (code == FPDF_ERR_FILE) return QStringLiteral("The file could not be read.");
  }
  if (code == FPDF_ERR_FORMAT || code == FPDF_ERR_UNKNOWN) return QStringLiteral("The file is damaged or is not a PDF.");
  return engine_detail::reasonFor(code);
}

std::mutex gOverrideMutex;
// Set by setLibraryPathOverride and read by libraryCandidates under gOverrideMutex. When set, it
// is the only candidate.
std::optional<QString> gOverride;

#ifndef _WIN32
// The app library's folder, found from the address of its own code.
QString appLibraryFolder() {
  Dl_info info{};
  // dladdr on a function of this library yields the file this code was loaded from. An empty
  // result means no folder, and the caller then skips that candidate.
  if (!dladdr(reinterpret_cast<void*>(&appLibraryFolder), &info) || !info.dli_fname || !*info.dli_fname) return {};
  return QFileInfo(QFile::decodeName(info.dli_fname)).absolutePath();
}
#endif

// Absolute paths only, so no loader's search order decides which library is taken: beside the
// program and, on Linux, in the program folder of the app library's own layout (the library sits
// in its data/ folder), which serves programs that live elsewhere, such as the tests. Every
// Windows program, the test programs too, has pdfium.dll beside it.
QStringList libraryCandidates() {
  {
    std::lock_guard lock(gOverrideMutex);
    if (gOverride) return {*gOverride};
  }
  const QString name = QLatin1String(kLibraryName);
  QStringList candidates;
  // applicationDirPath needs a QCoreApplication, so without one this candidate is left out.
  if (QCoreApplication::instance()) candidates << QDir(QCoreApplication::applicationDirPath()).filePath(name);
#ifndef _WIN32
  if (const QString folder = appLibraryFolder(); !folder.isEmpty()) {
    // For a library at /x/data/lib.so this gives /x/<name>; cleanPath removes the "..".
    candidates << QDir::cleanPath(QDir(folder).filePath(QStringLiteral("../") + name));
  }
#endif
  // Both rules can name the same file, which is then tried once.
  candidates.removeDuplicates();
  return candidates;
}

// Throws kClosed through fail, which does not return, for a missing or closed document. Otherwise
// it returns the state so callers can read ->id in one expression.
std::shared_ptr<DocumentState> requireOpen(const std::shared_ptr<DocumentState>& state) {
  if (!state || !state->open.load()) fail(kClosed);
  return state;
}

// Loads the page unless its rotation is known already (then it was loaded once).
QCoro::Task<> loadTask(std::shared_ptr<DocumentState> state, std::shared_ptr<PageFacts> facts,
                       int generation, int index) {
  // The open check comes before the known-rotation shortcut, so a closed document throws even for
  // a page already loaded.
  const int id = requireOpen(state)->id;
  if (facts && facts->rotation(index) >= 0) co_return;
  auto job = runOnWorker([=] { engine_detail::loadPageOnWorker(id, generation, index); });
  co_await job;
}

QCoro::Task<> unloadTask(std::shared_ptr<DocumentState> state, int generation, int index) {
  // Unlike the other tasks, a missing or closed document here is not an error; there is simply
  // nothing left to unload.
  if (!state || !state->open.load()) co_return;
  const int id = state->id;
  auto job = runOnWorker([=] { engine_detail::unloadPageOnWorker(id, generation, index); });
  co_await job;
}

QCoro::Task<PageBitmap> renderTask(std::shared_ptr<DocumentState> state, int generation, int index,
                                   PageRenderArgs args) {
  const int id = requireOpen(state)->id;
  // startRender queues its own work, on any thread, rather than going through runOnWorker like the
  // other tasks.
  auto job = engine_detail::startRender(id, generation, index, args);
  co_await job;
  // Taken out of the future, not copied: the pixels then have one owner and are drawn on in place.
  co_return job.takeResult();
}

QCoro::Task<PageText> structuredTextTask(std::shared_ptr<DocumentState> state, int generation, int index) {
  const int id = requireOpen(state)->id;
  // Only id, generation and index are copied into the job, so the worker never touches GUI-side
  // objects.
  auto job = runOnWorker([=] { return engine_detail::structuredTextOnWorker(id, generation, index); });
  co_return co_await job;
}

QCoro::Task<PagePlainText> plainTextTask(std::shared_ptr<DocumentState> state, int generation, int index) {
  const int id = requireOpen(state)->id;
  auto job = runOnWorker([=] { return engine_detail::plainTextOnWorker(id, generation, index); });
  co_return co_await job;
}

QCoro::Task<QString> textOnlyTask(std::shared_ptr<DocumentState> state, int generation, int index) {
  const int id = requireOpen(state)->id;
  auto job = runOnWorker([=] { return engine_detail::textOnlyOnWorker(id, generation, index); });
  co_return co_await job;
}

QCoro::Task<> replaceTask(std::shared_ptr<DocumentShared> shared, QList<EnginePage> pages) {
  // A null `shared` reaches requireOpen as nullptr and throws, so `shared` is not null from here
  // on.
  const int id = requireOpen(shared ? shared->state : nullptr)->id;
  std::vector<PageRef> refs;
  refs.reserve(static_cast<size_t>(pages.size()));
  for (const EnginePage& page : pages) {
    const auto& state = requireOpen(Access::state(page));
    // Each ref names the page's own document, which may be a different open document from this
    // one; index is number − 1.
    refs.push_back({state->id, Access::generation(page), page.number() - 1});
  }
  // From here the task holds only the plain refs, not the EnginePage copies, while it waits on the
  // worker.
  pages.clear();
  auto job = runOnWorker([id, refs] { return engine_detail::replaceOnWorker(id, refs); });
  const PageList list = co_await job;
  // fetch_add returns the old value. On the first replace 0 becomes 1, so the new pages carry 1
  // and any old page still held carries 0.
  const int generation = shared->state->generation.fetch_add(1) + 1;
  Access::setPages(*shared, list, generation);
}

QCoro::Task<QByteArray> saveTask(std::shared_ptr<DocumentShared> shared) {
  const int id = requireOpen(shared ? shared->state : nullptr)->id;
  auto job = runOnWorker([id] { return engine_detail::saveOnWorker(id); });
  co_return co_await job;
}

QCoro::Task<QList<OutlineEntry>> outlineTask(std::shared_ptr<DocumentShared> shared) {
  const int id = requireOpen(shared ? shared->state : nullptr)->id;
  auto job = runOnWorker([id] { return engine_detail::outlineOnWorker(id); });
  co_return co_await job;
}

QCoro::Task<> closeTask(std::shared_ptr<DocumentShared> shared) {
  // Only the caller that turns `open` from true to false queues the close; a second close, or one
  // after the destructor, returns at once.
  if (!shared || !shared->state->open.exchange(false)) co_return;
  const int id = shared->state->id;
  auto job = runOnWorker([id] { engine_detail::closeOnWorker(id); });
  co_await job;
}


}  // namespace

// ---- PageBitmap ----

PageBitmap::PageBitmap(int width, int height, QByteArray bgra) : width_(width), height_(height), bgra_(std::move(bgra)) {}

QImage PageBitmap::toImage() const {
  if (isNull()) return {};
  // copy() gives the image its own pixels, so it stays valid after the bitmap changes or goes.
  return QImage(reinterpret_cast<const uchar*>(bgra_.constData()), width_, height_, stride(), QImage::Format_ARGB32)
      .copy();
}

QImage PageBitmap::takeImage() {
  if (isNull()) return {};
  // The image draws in these bytes; they go back for reuse when it is done with them.
  auto* bytes = new QByteArray(std::move(bgra_));
  QImage image(reinterpret_cast<uchar*>(bytes->data()), width_, height_, stride(), QImage::Format_ARGB32,
               [](void* held) {
                 auto* b = static_cast<QByteArray*>(held);
                 LargeBuffers::giveBack(std::move(*b));
                 delete b;
               },
               bytes);
  // Leaves the bitmap with no bytes and a 0 × 0 size, since the bytes now belong to the image.
  release();
  return image;
}

void PageBitmap::release() {
  bgra_ = QByteArray();
  width_ = 0;
  height_ = 0;
}

// ---- EnginePage ----

QCoro::Task<> EnginePage::ensureLoaded() const { return loadTask(doc_, facts_, generation_, number_ - 1); }

QCoro::Task<> EnginePage::unload() const { return unloadTask(doc_, generation_, number_ - 1); }

// rotation() is -1 until the page has been loaded; this reports 0 in that case, and rotationKnown
// tells the two apart.
int EnginePage::rotation() const { return std::max(facts_ ? facts_->rotation(number_ - 1) : 0, 0); }

bool EnginePage::rotationKnown() const { return facts_ && facts_->rotation(number_ - 1) >= 0; }

// size() falls back to the size stored at list creation until a size has been read into `facts`.
double EnginePage::width() const { return facts_ ? facts_->size(number_ - 1, {width_, height_}).width : width_; }

double EnginePage::height() const { return facts_ ? facts_->size(number_ - 1, {width_, height_}).height : height_; }

QCoro::Task<PageBitmap> EnginePage::render(PageRenderArgs args) const {
  return renderTask(doc_, generation_, number_ - 1, args);
}

QCoro::Task<PagePlainText> EnginePage::loadText() const { return plainTextTask(doc_, generation_, number_ - 1); }

QCoro::Task<QString> EnginePage::loadTextOnly() const { return textOnlyTask(doc_, generation_, number_ - 1); }

QCoro::Task<PageText> EnginePage::loadStructuredText() const {
  return structuredTextTask(doc_, generation_, number_ - 1);
}

int EnginePage::documentId() const { return doc_ ? doc_->id : 0; }

// ---- EngineDocument ----

engine_detail::DocumentShared::~DocumentShared() {
  // Only when no closeTask ran first. A destructor cannot await, so the close is posted and left
  // to run on the worker.
  if (state && state->open.exchange(false)) {
    const int id = state->id;
    engine_detail::postToWorker([id] { engine_detail::closeOnWorker(id); });
  }
}

QCoro::Task<EngineDocument> EngineDocument::open(QString path, PasswordCallback passwordCallback, PageSizes sizes) {
  // With readInBackground the open returns before every page size is read; the reading is then
  // awaited through sizesRead().
  const bool sizesLater = sizes == PageSizes::readInBackground;
  co_await PdfEngine::initialize();
  std::optional<QString> password;  // none on the first try
  for (;;) {
    QByteArray secret;
    const bool withPassword = password.has_value();
    if (password) {
      secret = password->toUtf8();
      // The QString's characters are overwritten before it is dropped, so the plain password lives
      // on only as `secret`, which is moved into the job.
      password->fill(QChar(0));
      password.reset();
    }
    auto job = runOnWorker([path, withPassword, sizesLater, secret = std::move(secret)]() mutable {
      // A null pointer means "no password", which differs from an empty one.
      return engine_detail::openOnWorker(path, withPassword ? &secret : nullptr, sizesLater);
    });
    OpenResult result = co_await job;
    // Success is a nonzero id. A non-empty `refused` means the file never reached PDFium, and its
    // words are used as they stand.
    if (result.id) co_return Access::makeDocument(result.id, path, result.pages);
    if (!result.refused.isEmpty()) throw PdfOpenError(result.refused);
    if (result.error != FPDF_ERR_PASSWORD) throw PdfOpenError(openFailureReason(path, result.error));
    // Nobody to ask (the tools, copies, print): said as the other open failures are.
    if (!passwordCallback) throw PdfOpenError(QStringLiteral("It is protected by a password."));
    password = co_await passwordCallback();
    // A wrong password returns FPDF_ERR_PASSWORD again, so the loop asks the callback once more;
    // only a callback yielding nothing ends it.
    if (!password) fail(kNoPassword);
  }
}

QCoro::Task<EngineDocument> EngineDocument::createEmpty() {
  co_await PdfEngine::initialize();
  auto job = runOnWorker([] { return engine_detail::createEmptyOnWorker(); });
  const int id = co_await job;
  // Zero pages: no infos, PageFacts for 0 pages and no background size reading.
  co_return Access::makeDocument(id, QString(), PageList{{}, std::make_shared<PageFacts>(0), {}});
}

QCoro::Task<EngineDocument> EngineDocument::fromJpeg(QByteArray jpeg, QString name, double widthPt, double heightPt,
                                                     int quarterTurns) {
  co_await PdfEngine::initialize();
  auto job = runOnWorker(
      [jpeg, widthPt, heightPt, quarterTurns] { return engine_detail::fromJpegOnWorker(jpeg, widthPt, heightPt, quarterTurns); });
  OpenResult result = co_await job;
  // Like an opened document but with no path; its pages come from the worker's OpenResult.
  co_return Access::makeDocument(result.id, QString(), result.pages);
}

bool EngineDocument::isOpen() const { return shared_ && shared_->state->open.load(); }

int EngineDocument::id() const { return shared_ ? shared_->state->id : 0; }

QString EngineDocument::path() const { return shared_ ? shared_->state->path : QString(); }

const QList<EnginePage>& EngineDocument::pages() const {
  // Lets a default-constructed document return a reference that stays valid.
  static const QList<EnginePage> none;
  return shared_ ? shared_->pages : none;
}

// False when there is no background reading for the current list, or when that reading itself
// reports false.
QCoro::Task<bool> EngineDocument::sizesRead() const {
  if (!shared_ || !shared_->sizesRead) co_return false;
  // A copy of the future, so awaiting does not depend on the list being kept while the task waits.
  QFuture<bool> reading = *shared_->sizesRead;
  co_await qCoro(reading).waitForFinished();
  // Dropped unread when the worker stops at exit.
  co_return reading.resultCount() > 0 && reading.result();
}

QCoro::Task<> EngineDocument::replacePages(QList<EnginePage> pages) { return replaceTask(shared_, std::move(pages)); }

QCoro::Task<QByteArray> EngineDocument::savePdf() const { return saveTask(shared_); }
QCoro::Task<QList<OutlineEntry>> EngineDocument::outline() const { return outlineTask(shared_); }

QCoro::Task<> EngineDocument::close() { return closeTask(shared_); }

// ---- PdfEngine ----

QCoro::Task<> PdfEngine::initialize() {
  // Once the library is up this returns without a trip to the worker. A second concurrent call may
  // still queue ensureLibrary, which does nothing once the library is done.
  if (engine_detail::libraryInitialized()) co_return;
  // Candidates are worked out here, on the calling thread, and only the list crosses to the
  // worker.
  const QStringList candidates = libraryCandidates();
  auto job = runOnWorker([candidates] { engine_detail::ensureLibrary(candidates); });
  co_await job;
}

bool PdfEngine::isInitialized() { return engine_detail::libraryInitialized(); }

qint64 PdfEngine::pageLoads() { return engine_detail::pageLoadCount(); }

void PdfEngine::holdBackgroundWork(bool hold) { engine_detail::holdIdleWork(hold); }

void PdfEngine::setRenderWorkBound(std::chrono::milliseconds bound) {
  engine_detail::setRenderBound(bound);
}

void PdfEngine::setLibraryPathOverride(const QString& path) {
  std::lock_guard lock(gOverrideMutex);
  // Read only when candidates are next computed, so an override set after the library is
  // initialised has no effect.
  gOverride = path;
}

}  // namespace tovrin
