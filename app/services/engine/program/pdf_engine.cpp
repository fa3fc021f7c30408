// The program's side of the engine: the handles the app holds and the tasks it awaits. Each
// call goes to an engine process through the pool (engine_pool.h); nothing here touches PDFium.
#include "services/engine/program/pdf_engine.h"

#include "services/engine/program/document_passwords.h"
#include "services/engine/program/engine_pool.h"
#include "services/engine/wire/engine_wire.h"
#include "services/system/large_buffers.h"
#include "state/regular_file.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QCoro/QCoroFuture>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <mutex>
#include <vector>

#ifndef _WIN32
#include <dlfcn.h>
#endif

namespace tovrin {

namespace engine_detail {

// What pages and copies of a document share: its identity and whether it is still open.
struct DocumentState {
  // The id is read through the constructor's parameter before that parameter is moved into the
  // document member; the members are initialised in their declared order (id, path, document), so
  // the move happens last.
  DocumentState(std::shared_ptr<engine_pool::Document> document, QString path)
      : id(engine_pool::documentId(*document)), path(std::move(path)), document(std::move(document)) {}
  const int id;
  const QString path;
  const std::shared_ptr<engine_pool::Document> document;
  // Goes false exactly once: closeTask and ~DocumentShared both use exchange(false), so whichever
  // runs first closes the pool document and the other does nothing.
  std::atomic<bool> open{true};
  // Set by replaceTask to the pool's generation after each replacement; sizesRead() trims the page
  // list only while this is still 0.
  std::atomic<int> generation{0};
};

// What the copies of one EngineDocument share; the last copy going closes the document.
struct DocumentShared {
  // Kept by every page handle as well, so a page outlives the shared block but not the identity it
  // checks.
  std::shared_ptr<DocumentState> state;
  // Rebuilt by setPages; every copy of the EngineDocument sees the new list because they hold this
  // one block.
  QList<EnginePage> pages;
  std::optional<QFuture<bool>> sizesRead;  // of the current page list, when its sizes are read in the background
  // Closes the document when the last copy goes, unless close() already did.
  ~DocumentShared();
};

// The one friend of EnginePage and EngineDocument: it builds their handles and reads their private
// parts for the code in this file.
struct Access {
  // The size at open is kept on the handle as the fallback; width() and height() prefer what the
  // shared facts later learn.
  static EnginePage makePage(const std::shared_ptr<DocumentState>& state, int generation, int number,
                             const PageInfo& info, const std::shared_ptr<PageFacts>& facts) {
    EnginePage page;
    page.doc_ = state;
    page.facts_ = facts;
    page.generation_ = generation;
    page.number_ = number;
    page.width_ = info.width;
    page.height_ = info.height;
    return page;
  }
  // Page numbers are 1-based from the list index, so infos[0] becomes page 1. All pages of one
  // list share one PageFacts, and the sizesRead future is replaced together with the list.
  static void setPages(DocumentShared& shared, const engine_pool::MadeList& list, int generation) {
    QList<EnginePage> pages;
    pages.reserve(static_cast<qsizetype>(list.infos.size()));
    for (size_t i = 0; i < list.infos.size(); ++i) {
      pages.append(makePage(shared.state, generation, static_cast<int>(i) + 1, list.infos[i], list.facts));
    }
    shared.pages = std::move(pages);
    shared.sizesRead = list.sizesRead;
  }
  // Pages made at open belong to generation 0.
  static EngineDocument makeDocument(const engine_pool::Opened& opened, const QString& path) {
    EngineDocument doc;
    doc.shared_ = std::make_shared<DocumentShared>();
    doc.shared_->state = std::make_shared<DocumentState>(opened.document, path);
    setPages(*doc.shared_, opened.list, 0);
    return doc;
  }
  static const std::shared_ptr<DocumentShared>& shared(const EngineDocument& doc) { return doc.shared_; }
  static const std::shared_ptr<DocumentState>& state(const EnginePage& page) { return page.doc_; }
  static int generation(const EnginePage& page) { return page.generation_; }
  static const std::shared_ptr<PageFacts>& facts(const EnginePage& page) { return page.facts_; }
};

}  // namespace engine_detail

namespace {

namespace OpenError = engine_wire::OpenError;
using engine_detail::Access;
using engine_detail::DocumentShared;
using engine_detail::DocumentState;
using engine_detail::PageFacts;

// Thrown when the password callback gives none.
const char* const kNoPassword = "PdfException: No password supplied by PasswordProvider.";

// Every engine failure here is thrown as PdfEngineError with this text.
[[noreturn]] void fail(const QString& text) { throw PdfEngineError(text.toStdString()); }

// Why a file did not open, in words for the user; the file itself is asked first, since the
// engine reports a missing and an unreadable file alike.
QString openFailureReason(const QString& path, unsigned long code) {
  // For these codes the file is asked first. For example, code file with a regular file of 100
  // bytes gives "could not be read". Code format with a readable, non-empty file falls through to
  // the damaged message.
  if (code == OpenError::file || code == OpenError::format || code == OpenError::unknown) {
    QString reason;
    const std::unique_ptr<RegularFile> file = RegularFile::open(path, &reason);
    if (!file) return reason;
    if (file->size() == 0) return QStringLiteral("The file is empty.");
    if (code == OpenError::file) return QStringLiteral("The file could not be read.");
  }
  // Every other code, the password code included, gets the wire's own wording.
  if (code == OpenError::format || code == OpenError::unknown) return QStringLiteral("The file is damaged or is not a PDF.");
  return engine_wire::reasonFor(code);
}

// Guards gOverride, which setLibraryPathOverride may write from another thread than the one that
// builds the candidates.
std::mutex gOverrideMutex;
std::optional<QString> gOverride;

#ifndef _WIN32
// The app library's folder, found from the address of its own code.
QString appLibraryFolder() {
  Dl_info info{};
  // No folder when dladdr fails or gives no file name; the candidate list then lacks that entry.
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
    // An override replaces every default candidate rather than being tried first.
    if (gOverride) return {*gOverride};
  }
  const QString name = QLatin1String(engine_wire::kPdfiumLibrary);
  QStringList candidates;
  // applicationDirPath needs an application object, so without one this candidate is left out.
  if (QCoreApplication::instance()) candidates << QDir(QCoreApplication::applicationDirPath()).filePath(name);
#ifndef _WIN32
  if (const QString folder = appLibraryFolder(); !folder.isEmpty()) {
    // The library's parent folder: a library in /x/data/ gives /x/ and the engine library's name
    // there, normalised by cleanPath.
    candidates << QDir::cleanPath(QDir(folder).filePath(QStringLiteral("../") + name));
  }
#endif
  // Both candidates can name the same file when the program itself sits in that folder.
  candidates.removeDuplicates();
  return candidates;
}

// Null state (a default handle) and a closed document both fail with the wire's closed message.
std::shared_ptr<DocumentState> requireOpen(const std::shared_ptr<DocumentState>& state) {
  if (!state || !state->open.load()) fail(QString::fromLatin1(engine_wire::kClosed));
  return state;
}

// Index is 0-based, one less than the page number; the generation lets the pool tell pages of a
// replaced list apart.
engine_pool::PageSource pageOf(const std::shared_ptr<DocumentState>& state, int generation, int index) {
  return {requireOpen(state)->document, generation, index};
}

// Loads the page unless its rotation is known already (then it was loaded once).
QCoro::Task<> loadTask(std::shared_ptr<DocumentState> state, std::shared_ptr<PageFacts> facts,
                       int generation, int index) {
  // Called before the rotation check so that a page of a closed document fails even when it was
  // loaded already.
  const engine_pool::PageSource page = pageOf(state, generation, index);
  // A rotation of 0 or more is known; below 0 means the page has not been loaded yet.
  if (facts && facts->rotation(index) >= 0) co_return;
  co_await engine_pool::load(page);
}

QCoro::Task<> unloadTask(std::shared_ptr<DocumentState> state, int generation, int index) {
  // Unlike the other tasks, a closed document or a null state is passed over silently instead of
  // throwing.
  if (state && state->open.load()) engine_pool::unload({state->document, generation, index});
  co_return;
}

QCoro::Task<PageBitmap> renderTask(std::shared_ptr<DocumentState> state, int generation, int index,
                                   PageRenderArgs args) {
  // The job is kept, not awaited inline, so that its result can be moved out after it finishes.
  auto job = engine_pool::render(pageOf(state, generation, index), args);
  co_await job;
  // Taken out of the future, not copied: the pixels then have one owner and are drawn on in place.
  co_return job.takeResult();
}

QCoro::Task<QByteArray> printRasterTask(std::shared_ptr<DocumentState> state, int generation, int index,
                                        PageRenderArgs args) {
  co_return co_await engine_pool::renderPrintRaster(pageOf(state, generation, index), args);
}

QCoro::Task<PageText> structuredTextTask(std::shared_ptr<DocumentState> state, int generation, int index) {
  co_return co_await engine_pool::structuredText(pageOf(state, generation, index));
}

QCoro::Task<PagePlainText> plainTextTask(std::shared_ptr<DocumentState> state, int generation, int index) {
  co_return co_await engine_pool::plainText(pageOf(state, generation, index));
}

QCoro::Task<QString> textOnlyTask(std::shared_ptr<DocumentState> state, int generation, int index) {
  co_return co_await engine_pool::textOnly(pageOf(state, generation, index));
}

QCoro::Task<QList<PageTextMatch>> findTask(std::shared_ptr<DocumentState> state, int generation, int index,
                                           QString query) {
  co_return co_await engine_pool::find(pageOf(state, generation, index), query);
}

QCoro::Task<> replaceTask(std::shared_ptr<DocumentShared> shared, QList<EnginePage> pages) {
  // The target must be open; each source page is then checked against its own document, which may
  // be another one.
  const std::shared_ptr<DocumentState> target = requireOpen(shared ? shared->state : nullptr);
  std::vector<engine_pool::PageSource> sources;
  sources.reserve(static_cast<size_t>(pages.size()));
  for (const EnginePage& page : pages) sources.push_back(pageOf(Access::state(page), Access::generation(page), page.number() - 1));
  // Emptied before the await, so the coroutine no longer holds the source handles while the pool
  // works.
  pages.clear();
  auto job = engine_pool::replace(target->document, std::move(sources));
  co_await job;
  engine_pool::MadeList list = job.takeResult();
  // The new generation comes from the pool after the replacement. Old handles keep their old
  // generation, and the new list is built with the new one.
  const int generation = engine_pool::generation(*target->document);
  target->generation.store(generation);
  Access::setPages(*shared, list, generation);
}

QCoro::Task<QByteArray> saveTask(std::shared_ptr<DocumentShared> shared) {
  const std::shared_ptr<DocumentState> state = requireOpen(shared ? shared->state : nullptr);
  co_return co_await engine_pool::save(state->document);
}

QCoro::Task<QList<OutlineEntry>> outlineTask(std::shared_ptr<DocumentShared> shared) {
  const std::shared_ptr<DocumentState> state = requireOpen(shared ? shared->state : nullptr);
  co_return co_await engine_pool::outline(state->document);
}

QCoro::Task<> closeTask(std::shared_ptr<DocumentShared> shared) {
  // exchange(false) lets only the first close reach the pool; later calls and the destructor do
  // nothing.
  if (!shared || !shared->state->open.exchange(false)) co_return;
  engine_pool::close(shared->state->document);
}

}  // namespace

// ---- PageBitmap ----

PageBitmap::PageBitmap(int width, int height, QByteArray bgra) : width_(width), height_(height), bgra_(std::move(bgra)) {}

// shared_ points into memory that keeper_ keeps alive; bgra_ stays empty until bgra() copies it
// out.
PageBitmap::PageBitmap(int width, int height, std::shared_ptr<void> keeper, char* pixels)
    : width_(width), height_(height), keeper_(std::move(keeper)), shared_(pixels) {}

// Const, yet it changes the members (they are mutable): the first call copies the shared pixels
// and lets the shared memory go.
const QByteArray& PageBitmap::bgra() const {
  if (shared_) {
    // Widened to qsizetype before multiplying: 30000 x 30000 x 4 is 3.6e9, past int.
    bgra_ = QByteArray(shared_, qsizetype(width_) * height_ * 4);
    shared_ = nullptr;
    keeper_.reset();
  }
  return bgra_;
}

QImage PageBitmap::toImage() const {
  if (isNull()) return {};
  // Reads whichever holds the pixels; copy() gives the image its own buffer, so the bitmap is left
  // as it was.
  const uchar* pixels = reinterpret_cast<const uchar*>(shared_ ? shared_ : bgra_.constData());
  return QImage(pixels, width_, height_, stride(), QImage::Format_ARGB32).copy();
}

QImage PageBitmap::takeImage() {
  if (isNull()) return {};
  if (shared_) {
    // The image draws in the shared pixels and lets them go when it is done with them.
    auto* keeper = new std::shared_ptr<void>(std::move(keeper_));
    QImage image(reinterpret_cast<uchar*>(shared_), width_, height_, stride(), QImage::Format_ARGB32,
                 [](void* held) { delete static_cast<std::shared_ptr<void>*>(held); }, keeper);
    // keeper_ was moved out already; release only makes the bitmap null.
    release();
    return image;
  }
  // The image draws in these bytes; they go back for reuse when it is done with them.
  auto* bytes = new QByteArray(std::move(bgra_));
  QImage image(reinterpret_cast<uchar*>(bytes->data()), width_, height_, stride(), QImage::Format_ARGB32,
               [](void* held) {
                 auto* b = static_cast<QByteArray*>(held);
                 // The buffer goes back to LargeBuffers rather than being freed.
                 LargeBuffers::giveBack(std::move(*b));
                 delete b;
               },
               bytes);
  release();
  return image;
}

// Drops both kinds of pixel storage and the size, so isNull() is true afterwards.
void PageBitmap::release() {
  bgra_ = QByteArray();
  keeper_.reset();
  shared_ = nullptr;
  width_ = 0;
  height_ = 0;
}

// ---- EnginePage ----

QCoro::Task<> EnginePage::ensureLoaded() const { return loadTask(doc_, facts_, generation_, number_ - 1); }

QCoro::Task<> EnginePage::unload() const { return unloadTask(doc_, generation_, number_ - 1); }

// A negative (unknown) rotation reads as 0; rotationKnown() tells the two apart.
int EnginePage::rotation() const { return std::max(facts_ ? facts_->rotation(number_ - 1) : 0, 0); }

bool EnginePage::rotationKnown() const { return facts_ && facts_->rotation(number_ - 1) >= 0; }

bool EnginePage::sizeKnown() const { return facts_ && facts_->sizeKnown(number_ - 1); }

// The open's size is the fallback the facts return until the page's own size has been read.
double EnginePage::width() const { return facts_ ? facts_->size(number_ - 1, {width_, height_}).width : width_; }

double EnginePage::height() const { return facts_ ? facts_->size(number_ - 1, {width_, height_}).height : height_; }

QCoro::Task<PageBitmap> EnginePage::render(PageRenderArgs args) const {
  return renderTask(doc_, generation_, number_ - 1, args);
}

QCoro::Task<QByteArray> EnginePage::renderPrintRaster(PageRenderArgs args, bool grayscale, bool skipBlank) const {
  // Replaces whatever flags args carried with the print-raster flags.
  args.flags = kRenderPrintRaster | (grayscale ? kRenderPrintGrey : 0) | (skipBlank ? kRenderSkipBlank : 0);
  return printRasterTask(doc_, generation_, number_ - 1, args);
}

QCoro::Task<PagePlainText> EnginePage::loadText() const { return plainTextTask(doc_, generation_, number_ - 1); }

QCoro::Task<QString> EnginePage::loadTextOnly() const { return textOnlyTask(doc_, generation_, number_ - 1); }

QCoro::Task<QList<PageTextMatch>> EnginePage::findText(QString query) const {
  return findTask(doc_, generation_, number_ - 1, std::move(query));
}

QCoro::Task<PageText> EnginePage::loadStructuredText() const {
  return structuredTextTask(doc_, generation_, number_ - 1);
}

// 0 for a default handle.
int EnginePage::documentId() const { return doc_ ? doc_->id : 0; }

// ---- EngineDocument ----

engine_detail::DocumentShared::~DocumentShared() {
  // Runs when the last copy of an EngineDocument goes.
  if (state && state->open.exchange(false)) engine_pool::close(state->document);
}

QCoro::Task<EngineDocument> EngineDocument::open(QString path, PasswordCallback passwordCallback, PageSizes sizes) {
  // The engine must be up before the file is handed to the pool.
  co_await PdfEngine::initialize();
  // The engine reads the file through a handle opened here: only a regular file is ever read,
  // and the engine process opens no path of its own.
  QString refused;
  std::shared_ptr<RegularFile> file = RegularFile::open(path, &refused);
  // The size must fit in unsigned long, as the pool takes it: where unsigned long is 32 bits, a
  // file over 4 GiB is refused here.
  if (file && quint64(file->size()) > std::numeric_limits<unsigned long>::max()) {
    file.reset();
    refused = QStringLiteral("The file is too large.");
  }
  if (!file) throw PdfOpenError(refused);
  // readAtOpen, and any other value, reads every size at open.
  const auto reading = sizes == PageSizes::readInBackground                 ? engine_pool::OpenSizes::firstPages
                       : sizes == PageSizes::readInBackgroundCountAsClaimed ? engine_pool::OpenSizes::firstPagesCountClaimed
                                                                            : engine_pool::OpenSizes::all;
  std::optional<QString> password;
  // The first try has the password the user gave for this document, when there is one.
  std::optional<QByteArray> known = DocumentPasswords::secretFor(path);
  for (;;) {
    QByteArray secret;
    // Worked out before the values are used up below: the first try has a password only when one
    // is remembered.
    const bool withPassword = password.has_value() || known.has_value();
    if (known) {
      // The remembered secret is tried once only; later tries use the callback's answers.
      secret = std::move(*known);
      known.reset();
    } else if (password) {
      secret = password->toUtf8();
      // The password text is overwritten in memory before the optional lets it go.
      password->fill(QChar(0));
      password.reset();
    }
    engine_pool::Opened opened = co_await engine_pool::open(file, std::move(secret), withPassword, reading);
    // A document wins; otherwise a refusal from the pool side comes first, then any failure other
    // than a password.
    if (opened.document) co_return Access::makeDocument(opened, path);
    if (!opened.refused.isEmpty()) throw PdfOpenError(opened.refused);
    if (opened.error != engine_wire::OpenError::password) throw PdfOpenError(openFailureReason(path, opened.error));
    // Nobody to ask (the tools, copies, print): said as the other open failures are.
    if (!passwordCallback) throw PdfOpenError(QStringLiteral("It is protected by a password."));
    password = co_await passwordCallback();
    // An empty answer from the callback ends the loop with kNoPassword; otherwise the loop retries
    // with the new text.
    if (!password) fail(QString::fromLatin1(kNoPassword));
  }
}

QCoro::Task<EngineDocument> EngineDocument::createEmpty() {
  co_await PdfEngine::initialize();
  co_return Access::makeDocument(engine_pool::createEmpty(), QString());
}

QCoro::Task<EngineDocument> EngineDocument::fromJpeg(QByteArray jpeg, QString name, double widthPt, double heightPt,
                                                     int quarterTurns) {
  co_await PdfEngine::initialize();
  // Written as a negated conjunction so that NaN, which fails every comparison, is refused too.
  if (!(std::isfinite(widthPt) && std::isfinite(heightPt) && widthPt > 0 && heightPt > 0)) {
    fail(QStringLiteral("PdfException: The page size is not valid."));
  }
  {
    // PDFium takes any bytes after a JPEG start marker; the header must at least read.
    QBuffer buffer;
    buffer.setData(jpeg);
    QImageReader reader(&buffer, "jpeg");
    // Only the header is checked (readable, valid size); the pixels are not decoded here.
    if (!reader.canRead() || !reader.size().isValid()) fail(QStringLiteral("PdfException: The image is not a JPEG."));
  }
  engine_pool::Opened opened = co_await engine_pool::fromJpeg(std::move(jpeg), widthPt, heightPt, quarterTurns);
  co_return Access::makeDocument(opened, QString());
}

bool EngineDocument::isOpen() const { return shared_ && shared_->state->open.load(); }

int EngineDocument::id() const { return shared_ ? shared_->state->id : 0; }

QString EngineDocument::path() const { return shared_ ? shared_->state->path : QString(); }

const QList<EnginePage>& EngineDocument::pages() const {
  // A default handle gets an empty list that outlives the call.
  static const QList<EnginePage> none;
  return shared_ ? shared_->pages : none;
}

QCoro::Task<bool> EngineDocument::sizesRead() const {
  // Lists read at open have no future, so the answer is false at once.
  if (!shared_ || !shared_->sizesRead) co_return false;
  // Held locally so the shared block outlives the await even if this handle goes meanwhile.
  const std::shared_ptr<DocumentShared> shared = shared_;
  QFuture<bool> reading = *shared->sizesRead;
  co_await qCoro(reading).waitForFinished();
  // A future that ended without a result counts as no difference.
  const bool differs = reading.resultCount() > 0 && reading.result();
  // The pages past the end of the tree go, for every copy at once (the list read them as claimed).
  const int held = engine_pool::heldPages(*shared->state->document);
  // Trims only a list that is still the one made at open. For example, a file that claims 10 pages
  // with a tree of 8 resizes the list to 8, for every copy at once.
  if (held >= 0 && held < shared->pages.size() && shared->state->generation.load() == 0 &&
      shared->pages.value(0).isValid() && Access::generation(shared->pages.first()) == 0) {
    shared->pages.resize(held);
  }
  co_return differs;
}

QCoro::Task<> EngineDocument::replacePages(QList<EnginePage> pages) { return replaceTask(shared_, std::move(pages)); }

QCoro::Task<QByteArray> EngineDocument::savePdf() const { return saveTask(shared_); }
QCoro::Task<QList<OutlineEntry>> EngineDocument::outline() const { return outlineTask(shared_); }

QCoro::Task<> EngineDocument::close() { return closeTask(shared_); }

void EngineDocument::spreadOverProcesses(int processes) const {
  if (shared_) engine_pool::spread(shared_->state->document, processes);
}

// ---- PdfEngine ----

QCoro::Task<> PdfEngine::initialize() {
  // Later calls return at once.
  if (engine_pool::initialized()) co_return;
  co_await engine_pool::initialize(libraryCandidates());
}

void PdfEngine::startEarly() {
  // The task is started and not awaited; a later initialize() waits on the same start.
  if (!engine_pool::initialized()) engine_pool::initialize(libraryCandidates());
}

bool PdfEngine::isInitialized() { return engine_pool::initialized(); }

qint64 PdfEngine::pageLoads() { return engine_pool::pageLoads(); }

void PdfEngine::holdBackgroundWork(bool hold) { engine_pool::holdBackgroundWork(hold); }

void PdfEngine::setRenderWorkBound(std::chrono::milliseconds bound) { engine_pool::setRenderBound(bound); }

void PdfEngine::setCallDeadline(std::chrono::milliseconds deadline) { engine_pool::setCallDeadline(deadline); }

void PdfEngine::setProcessMemoryLimit(qint64 bytes) { engine_pool::setProcessMemory(bytes); }

int PdfEngine::endedProcesses() { return engine_pool::endedProcesses(); }

void PdfEngine::setReopenAfter(qint64 bytes, qint64 afterJump) { engine_pool::setReopenAfter(bytes, afterJump); }

int PdfEngine::reopenedDocuments() { return engine_pool::reopenedDocuments(); }

// Half the ideal thread count, held to 1..4: 12 threads give 4, one thread gives 1.
int PdfEngine::processesForPageWork() { return std::clamp(QThread::idealThreadCount() / 2, 1, 4); }

void PdfEngine::setLibraryPathOverride(const QString& path) {
  // Read by libraryCandidates under the same mutex.
  std::lock_guard lock(gOverrideMutex);
  gOverride = path;
}

}  // namespace tovrin
