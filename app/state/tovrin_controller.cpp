/*
 * Holds all application state in memory and persists it through a PreferencesStore, plus a
 * catalogue file written by a SerialFileWriter. load() must run first: it opens the store, decodes
 * each key on its own, reads the catalogue, then merges stored path forms. Each persisting
 * coroutine changes memory first, awaits the write, and checks a QPointer before notify(), since
 * the controller may be destroyed during the await. Tab and shell state stays in memory and
 * notifies at once. The per-document record lists are DocumentRecords objects whose writes come
 * back through this controller's writeString and removeKey.
 */
#include "state/tovrin_controller.h"

#include "state/atomic_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTimer>
#include <QWidget>

#include <QCoro/QCoroFuture>

#include "state/path_rules.h"

namespace tovrin {

namespace {

// Fixed preference keys; the per-document record keys are instead a prefix from markupsKey,
// editsKey or signsKey followed by the path.
constexpr const char* kLibraryKey = "tovrin.library";
constexpr const char* kSettingsKey = "tovrin.settings";
constexpr const char* kLockedKey = "tovrin.locked";
constexpr const char* kSavedSignPngKey = "tovrin.savedSignPng";
constexpr const char* kSavedSignNameKey = "tovrin.savedSignName";
constexpr const char* kFoundPdfsKey = "tovrin.foundPdfs";
constexpr const char* kFoundPdfsAtKey = "tovrin.foundPdfsAt";

QString key(const char* name) { return QString::fromLatin1(name); }

// isFile is false for a missing path and for a folder, so existingOnly drops both.
bool fileExists(const QString& path) { return QFileInfo(path).isFile(); }

template <typename Record>
QList<Record> existingOnly(QList<Record> list) {
  // Keeps order and drops each record whose path is no longer a plain file; a list of three where
  // one file was deleted comes back with two.
  list.removeIf([](const Record& r) { return !fileExists(r.path); });
  return list;
}

}  // namespace

// The per-document lists write through the controller's own store access.
template <typename Record>
typename DocumentRecords<Record>::Store TovrinController::recordStore() {
  // Built during construction, before load() opens prefs_; until then writeString and removeKey
  // return at once without writing, and the record lists' changes still emit changed() through
  // notify().
  return {prefs_, [this](QString k, QString text) { return writeString(std::move(k), std::move(text)); },
          [this](QString k) { return removeKey(std::move(k)); }, [this] { notify(); }};
}

// An empty appFolder falls back to the per-user AppDataLocation. Each record list starts with its
// key prefix for an empty path, which is the bare prefix.
TovrinController::TovrinController(QString appFolder, QObject* parent)
    : QObject(parent),
      appFolder_(appFolder.isEmpty() ? QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)
                                     : std::move(appFolder)),
      markups_(markupsKey(QString()), recordStore<Markup>()),
      textEdits_(editsKey(QString()), recordStore<TextEdit>()),
      signatures_(signsKey(QString()), recordStore<PdfSignature>()),
      searchNotifier_(new ChangeNotifier(this)) {}

TovrinController::~TovrinController() {
  // Queued catalogue writes finish before members are destroyed; the store is then flushed, so a
  // change left to commitSoon by updateProgress is written at exit.
  catalogueWriter_.waitForDone();
  if (prefs_) prefs_->flushNow();
}

std::optional<QString> TovrinController::preferencesProblem() const {
  return prefs_ ? prefs_->unsavableReason() : std::nullopt;
}

std::optional<QString> TovrinController::preferencesKeptAside() const {
  return prefs_ ? prefs_->keptAsideAs() : std::nullopt;
}

std::optional<LibraryItem> TovrinController::continueReading() const {
  if (library_.isEmpty()) return std::nullopt;
  // recordOpened puts each opened document first, so the first item is the most recent one.
  return library_.first();
}

// ---- store access -------------------------------------------------------------------------
// A write resumes its caller once the file work is done, when the controller may be gone (its
// owner closed meanwhile): the steps after each await ask first.

QCoro::Task<> TovrinController::writeString(QString k, QString value) {
  // Before load() there is no store: the caller's in-memory change stands, but nothing is written.
  if (!prefs_) co_return;
  prefs_->setString(k, value);
  co_await prefs_->commit();
}

QCoro::Task<> TovrinController::writeStringList(QString k, QStringList value) {
  if (!prefs_) co_return;
  prefs_->setStringList(k, value);
  co_await prefs_->commit();
}

QCoro::Task<> TovrinController::removeKey(QString k) {
  if (!prefs_) co_return;
  prefs_->remove(k);
  co_await prefs_->commit();
}

QCoro::Task<> TovrinController::saveLibrary() {
  co_await writeString(key(kLibraryKey), QString::fromStdString(recordlist::encode(library_)));
}

QString TovrinController::cataloguePath() const {
  return QDir(appFolder_).filePath(QString::fromLatin1(kCatalogueFileName));
}

// ---- load ---------------------------------------------------------------------------------

QCoro::Task<> TovrinController::load() {
  // Guards the steps after each await, as the controller can be destroyed while a write completes.
  QPointer<TovrinController> self(this);
  prefs_ = PreferencesStore::open(appFolder_);
  // The store's notSaved signal is forwarded as this object's preferencesNotSaved.
  connect(prefs_.get(), &PreferencesStore::notSaved, this, &TovrinController::preferencesNotSaved);

  // Each key is read on its own: one value that does not decode leaves its state at the default
  // and its stored text untouched, and the others still load.
  if (prefs_->contains(key(kLibraryKey))) {
    try {
      const auto text = prefs_->string(key(kLibraryKey));
      if (!text) throw RecordDecodeError("Stored library is not text");
      // A decode error or a non-text value lands in the catch, and library_ keeps its empty
      // default.
      library_ = existingOnly(recordlist::decode<LibraryItem>(text->toStdString()));
    } catch (const std::exception& e) {
      qWarning("The stored recent list does not decode and is ignored: %s", e.what());
    }
  }

  if (prefs_->contains(key(kSettingsKey))) {
    std::optional<AppSettings> stored;
    try {
      const auto text = prefs_->string(key(kSettingsKey));
      if (!text) throw RecordDecodeError("Stored settings are not text");
      stored = AppSettings::fromJson(recordlist::parse(text->toStdString()));
    } catch (const std::exception& e) {
      qWarning("The stored settings do not decode and are ignored: %s", e.what());
    }
    if (stored) {
      // Every start opens in the continuous layout.
      stored->layoutMode = PageLayoutMode::continuous;
      settings_ = *stored;
      // The stored settings are rewritten with the forced layout, so the next read already has it.
      co_await writeString(key(kSettingsKey), QString::fromStdString(settings_.toJson().dump()));
      if (!self) co_return;
    }
  }

  // A missing key gives an empty list; duplicates in the stored list are dropped, keeping first
  // occurrences.
  for (const QString& path : prefs_->stringList(key(kLockedKey)).value_or(QStringList())) {
    if (!lockedPaths_.contains(path)) lockedPaths_.append(path);
  }

  // An empty stored string counts as no saved signature, so savedSignaturePng_ stays unset.
  if (const auto png = prefs_->string(key(kSavedSignPngKey)); png && !png->isEmpty()) {
    // AbortOnBase64DecodingErrors rejects any character outside Base64 instead of skipping it, so
    // a damaged value is ignored as a whole.
    auto decoded = QByteArray::fromBase64Encoding(png->toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (decoded) {
      savedSignaturePng_ = *decoded;
    } else {
      qWarning("The stored personal signature is not Base64 and is ignored");
    }
  }
  savedSignatureName_ = prefs_->string(key(kSavedSignNameKey)).value_or(QString());

  // Prefers the catalogue file and falls back to the bounded copy in the preferences; both drop
  // entries whose files are gone.
  foundPdfs_ = readCatalogue();

  if (const auto at = prefs_->string(key(kFoundPdfsAtKey))) foundPdfsAt_ = recordjson::parseTime(*at);

  // Runs after every key is loaded, because it rewrites library_, lockedPaths_, foundPdfs_ and the
  // record keys together.
  co_await mergeDocumentForms();
  notify();
}

QCoro::Task<> TovrinController::mergeDocumentForms() {
  // The recent list first: its forms are the ones the user opened last.
  forms_ = DocumentPathForms();
  // forms_ is reset first, so the forms adopted below build up in this order: recent list, locked
  // paths, record keys, catalogue.
  const QList<LibraryItem> library = mergeLibrary(library_, forms_);
  // Change is detected by comparing encoded text, so a merge that yields the same records causes
  // no write.
  const bool libraryMoved = recordlist::encode(library) != recordlist::encode(library_);
  library_ = library;
  const QStringList locked = mergePathSet(lockedPaths_, forms_);
  const bool lockedMoved = locked != lockedPaths_;
  lockedPaths_ = locked;
  QList<std::pair<QString, QString>> stored;
  // Only keys holding text are collected for the record-key merge; other values are skipped.
  for (const QString& k : prefs_->keys()) {
    if (const auto text = prefs_->string(k)) stored.append({k, *text});
  }
  const RecordKeyMerge records =
      mergeRecordKeys(stored, {markupsKey(QString()), editsKey(QString()), signsKey(QString())}, forms_);
  const QList<FoundPdf> found = mergeFound(foundPdfs_, forms_);
  const bool foundMoved = recordlist::encode(found) != recordlist::encode(foundPdfs_);
  foundPdfs_ = found;
  if (foundMoved) {
    // The encoding runs on the catalogue writer's thread, queued behind any earlier catalogue
    // write.
    QFuture<QString> fileWrite = catalogueWriter_.write(
        cataloguePath(), [found] { return QByteArray::fromStdString(recordlist::encode(found)); }, std::nullopt);
    co_await fileWrite;
  }
  // When nothing moved, no commit is made at all.
  if (!libraryMoved && !lockedMoved && records.isEmpty()) co_return;
  if (libraryMoved) prefs_->setString(key(kLibraryKey), QString::fromStdString(recordlist::encode(library_)));
  if (lockedMoved) prefs_->setStringList(key(kLockedKey), lockedPaths_);
  // All merged keys are staged in the store first, then one commit writes them together.
  for (auto it = records.writes.cbegin(); it != records.writes.cend(); ++it) prefs_->setString(it.key(), it.value());
  for (const QString& gone : records.removals) prefs_->remove(gone);
  co_await prefs_->commit();
}

QString TovrinController::documentPath(const QString& path) {
  QString whole = path;
  // A relative path from the command line means the same file from any later folder.
  if (pathrules::kNativeStyle == pathrules::PathStyle::windows && !path.isEmpty() && QFileInfo(path).isRelative())
    whole = QFileInfo(path).absoluteFilePath();
  return forms_.adopt(whole);
}

// A catalogue file that is missing, cannot be opened, or does not decode falls through to the
// preferences copy. That copy exists only after a failed file write in rememberFoundPdfs, and
// holds at most kMaxFoundPdfsInPrefs entries.
QList<FoundPdf> TovrinController::readCatalogue() const {
  try {
    QFile file(cataloguePath());
    if (file.exists()) {
      if (!file.open(QIODevice::ReadOnly)) throw std::runtime_error("catalogue file can't be read");
      const QByteArray bytes = file.readAll();
      return existingOnly(recordlist::decode<FoundPdf>(bytes.toStdString()));
    }
  } catch (const std::exception&) {
    // Falls back to the copy in the preferences.
  }
  try {
    const auto text = prefs_ ? prefs_->string(key(kFoundPdfsKey)) : std::nullopt;
    if (!text || text->isEmpty()) return {};
    return existingOnly(recordlist::decode<FoundPdf>(text->toStdString()));
  } catch (const std::exception&) {
    return {};
  }
}

// ---- recent list --------------------------------------------------------------------------

QCoro::Task<LibraryItem> TovrinController::rememberOpened(QString path, std::optional<int> page) {
  // recordOpened is synchronous, so library_ already holds the new order before the write is
  // awaited.
  const LibraryItem item = recordOpened(std::move(path), page);
  QPointer<TovrinController> self(this);
  co_await saveLibrary();
  if (self) notify();
  co_return item;
}

QCoro::Task<> TovrinController::writeRecent() { return saveLibrary(); }

LibraryItem TovrinController::recordOpened(QString path, std::optional<int> page) {
  // Normalised first, so the match below and the stored item use the kept form of the path.
  path = documentPath(path);
  const LibraryItem* existing = nullptr;
  for (const LibraryItem& item : library_) {
    if (item.path == path) {
      existing = &item;
      break;
    }
  }
  LibraryItem item;
  item.path = path;
  item.name = pathrules::baseNameNative(path);
  item.lastOpened = QDateTime::currentDateTime();
  // An explicit page wins, then the page last kept, then 1: reopening with no page a document left
  // at page 12 gives 12, and a new one gives 1.
  item.page = page ? *page : existing ? existing->page : 1;
  item.pageCount = existing ? existing->pageCount : 0;
  // A file whose size can't be read (gone, or not a plain file) keeps the size last seen.
  const QFileInfo info(path);
  item.sizeBytes = info.isFile() ? info.size() : existing ? existing->sizeBytes : 0;
  item.favorite = existing ? existing->favorite : false;
  // A replacement of this document that was cut off (the program was killed) left its temporary
  // file beside it; the document itself is whole, the leftover is of no use.
  AtomicFile::removeStaleTemp(path);

  // Moves the item to the front and keeps the others in order, capped at kMaxRecent. A document
  // already at index 5 moves to index 0; with 40 stored items and a new path, the oldest item is
  // dropped.
  QList<LibraryItem> next;
  next.reserve(kMaxRecent);
  next.append(item);
  for (const LibraryItem& other : library_) {
    if (next.size() >= kMaxRecent) break;
    if (other.path != path) next.append(other);
  }
  library_ = std::move(next);
  return item;
}

QCoro::Task<> TovrinController::remove(QString path) {
  QList<LibraryItem> next = library_;
  // Matches the path exactly as given, without documentPath, so the caller passes the stored form.
  next.removeIf([&](const LibraryItem& i) { return i.path == path; });
  library_ = std::move(next);
  QPointer<TovrinController> self(this);
  // The document's markups and text edits are forgotten one after the other, and the list is
  // written last.
  co_await markups_.forget(path);
  if (!self) co_return;
  co_await textEdits_.forget(path);
  if (!self) co_return;
  co_await saveLibrary();
  if (self) notify();
}

QCoro::Task<> TovrinController::toggleFavorite(QString path) {
  QList<LibraryItem> next = library_;
  for (LibraryItem& i : next) {
    // Every entry with that path flips; copyWith leaves the other fields as they were.
    if (i.path == path) i = i.copyWith({.favorite = !i.favorite});
  }
  library_ = std::move(next);
  QPointer<TovrinController> self(this);
  co_await saveLibrary();
  if (self) notify();
}

QCoro::Task<> TovrinController::updateProgress(QString path, int page, int pageCount) {
  QList<LibraryItem> next = library_;
  for (LibraryItem& i : next) {
    if (i.path == path) i = i.copyWith({.page = page, .pageCount = pageCount});
  }
  library_ = std::move(next);
  // Without a store the in-memory progress is kept and nothing is written.
  if (!prefs_) co_return;
  // Memory is authoritative; paging through a document writes once, soon after, and at exit.
  prefs_->setString(key(kLibraryKey), QString::fromStdString(recordlist::encode(library_)));
  prefs_->commitSoon();
}

QCoro::Task<> TovrinController::updateSettings(AppSettings settings) {
  settings_ = settings;
  QPointer<TovrinController> self(this);
  co_await writeString(key(kSettingsKey), QString::fromStdString(settings_.toJson().dump()));
  if (self) notify();
}

// ---- locked documents and the personal signature ------------------------------------------

QCoro::Task<> TovrinController::markLocked(QString path) {
  // lockedPaths_ works as an ordered set: a path already there is not added twice, but the list is
  // still written.
  if (!lockedPaths_.contains(path)) lockedPaths_.append(path);
  QPointer<TovrinController> self(this);
  co_await writeStringList(key(kLockedKey), lockedPaths_);
  if (self) notify();
}

QCoro::Task<> TovrinController::unlock(QString path) {
  // An unknown path changes nothing, so there is no write and no notification.
  if (!lockedPaths_.removeOne(path)) co_return;
  QPointer<TovrinController> self(this);
  co_await writeStringList(key(kLockedKey), lockedPaths_);
  if (self) notify();
}

QCoro::Task<> TovrinController::savePersonalSignature(QByteArray png, QString name) {
  savedSignaturePng_ = png;
  savedSignatureName_ = name;
  QPointer<TovrinController> self(this);
  // The PNG is stored as Base64 text; load() decodes it strictly.
  co_await writeString(key(kSavedSignPngKey), QString::fromLatin1(png.toBase64()));
  if (!self) co_return;
  co_await writeString(key(kSavedSignNameKey), name);
  if (self) notify();
}

// ---- scan catalogue -----------------------------------------------------------------------

QCoro::Task<> TovrinController::rememberFoundPdfs(QList<FoundPdf> items, bool finished) {
  // The write is queued before any await, so catalogue writes land in the order of the calls, even
  // when an earlier call is still awaiting its timestamp write.
  foundPdfs_ = items;
  // Issued now, so that catalogue writes land in the order of the calls.
  QFuture<QString> fileWrite =
      catalogueWriter_.write(cataloguePath(), [items] { return QByteArray::fromStdString(recordlist::encode(items)); },
                             std::nullopt);
  QPointer<TovrinController> self(this);
  if (finished) {
    // The scan time is taken only when the scan finished; partial lists keep the previous time.
    foundPdfsAt_ = QDateTime::currentDateTime();
    co_await writeString(key(kFoundPdfsAtKey), recordjson::formatTime(*foundPdfsAt_));
  }
  const QString error = co_await fileWrite;
  if (!self) co_return;
  if (!error.isEmpty()) {
    qWarning("The scan catalogue file was not written (%s); keeping its first entries in the preferences",
             qPrintable(error));
    // With the file unwritten, only the first kMaxFoundPdfsInPrefs entries (400) go to the
    // preferences, and readCatalogue falls back to them.
    co_await writeString(key(kFoundPdfsKey), QString::fromStdString(recordlist::encode(items.mid(0, kMaxFoundPdfsInPrefs))));
    if (!self) co_return;
  }
  notify();
}

// ---- tabs and the shell -------------------------------------------------------------------

void TovrinController::addOrFocusTab(const QString& openedPath, int page) {
  // Tabs are matched with samePath, so two spellings of one path that the platform treats as equal
  // focus the same tab; the page argument is used only for a new tab.
  const QString path = documentPath(openedPath);
  qsizetype found = -1;
  for (qsizetype i = 0; i < tabs_.size(); ++i) {
    if (samePath(tabs_[i].path, path)) {
      found = i;
      break;
    }
  }
  if (found >= 0) {
    activeTabIndex_ = static_cast<int>(found);
  } else {
    tabs_.append(PdfTab{path, page});
    activeTabIndex_ = static_cast<int>(tabs_.size() - 1);
  }
  showingLibrary_ = false;
  // setDocumentTitle notifies only when the title changes, so the notify below covers a tab switch
  // with an unchanged title.
  setDocumentTitle(tabs_[activeTabIndex_].name());
  notify();
}

void TovrinController::activateTab(int index) {
  if (index < 0 || index >= tabs_.size()) return;
  activeTabIndex_ = index;
  setDocumentTitle(tabs_[index].name());
  notify();
}

void TovrinController::keepTabPage(const QString& path, int page) {
  // Pages below 1 are ignored; every tab whose path matches is updated.
  if (page < 1) return;
  for (PdfTab& tab : tabs_)
    if (samePath(tab.path, path)) tab.page = page;
}

void TovrinController::closeTab(int index) {
  if (index < 0 || index >= tabs_.size()) return;
  tabs_.removeAt(index);
  if (!tabs_.isEmpty()) {
    // Closing a tab before the active one shifts it left; the clamp covers closing the last tab
    // while it is active. With four tabs and the active one at 3, closing 3 gives 2; closing 1
    // while 2 is active gives 1.
    if (index < activeTabIndex_) --activeTabIndex_;
    activeTabIndex_ = std::clamp(activeTabIndex_, 0, static_cast<int>(tabs_.size() - 1));
    setDocumentTitle(tabs_[activeTabIndex_].name());
  } else {
    // With no tabs left, the search session is dropped and the library flag is cleared.
    activeTabIndex_ = 0;
    setDocumentTitle(std::nullopt);
    readerSearch_.reset();
    showingLibrary_ = false;
  }
  notify();
}

void TovrinController::reorderTab(int from, int to) {
  const int count = static_cast<int>(tabs_.size());
  if (count < 2 || from < 0 || from >= count) return;
  // The target is clamped into range; moving a tab onto itself does nothing.
  to = std::clamp(to, 0, count - 1);
  if (to == from) return;
  tabs_.move(from, to);
  const int active = activeTabIndex_;
  // The active tab follows its document. With four tabs and tab 2 active, moving 0 to 3 shifts it
  // to 1; moving 3 to 0 shifts it to 3.
  if (from == active) {
    activeTabIndex_ = to;
  } else if (from < active && active <= to) {
    activeTabIndex_ = active - 1;
  } else if (to <= active && active < from) {
    activeTabIndex_ = active + 1;
  }
  notify();
}

void TovrinController::openLibrary() {
  homeSection_ = 1;
  showingLibrary_ = true;
  notify();
}

void TovrinController::returnToReader() {
  // With no tab open there is no reader to return to, so the library stays shown.
  if (tabs_.isEmpty()) return;
  showingLibrary_ = false;
  notify();
}

void TovrinController::setDocumentTitle(const std::optional<QString>& title) {
  if (title == documentTitle_) return;
  documentTitle_ = title;
  notify();
  // After the current step, as the window manager's caption call is asynchronous.
  QTimer::singleShot(0, this, [this, caption = captionFor(title)] {
    if (window_) window_->setWindowTitle(caption);
  });
}

void TovrinController::setReaderSearch(std::shared_ptr<ReaderSearchSession> search) {
  readerSearch_ = std::move(search);
  // Search changes use their own notifier, so views that listen only on changed() are not rebuilt.
  searchNotifier_->notify();
}

void TovrinController::attachWindow(QWidget* window) { window_ = window; }

QString TovrinController::captionFor(const std::optional<QString>& title) {
  const QString app = QString::fromLatin1(kAppTitle);
  if (!title || title->isEmpty()) return app;
  // For a title "a.pdf", gives kAppTitle followed by an em dash and "a.pdf"; no title or an empty
  // one gives kAppTitle alone.
  return app + QStringLiteral(" \u2014 ") + *title;
}

bool TovrinController::samePath(const QString& a, const QString& b) { return pathrules::samePathNative(a, b); }

namespace {

QString resolvedPath(const QString& path) {
  const QFileInfo info(path);
  // canonicalFilePath is empty for a path that does not exist.
  if (const QString whole = info.canonicalFilePath(); !whole.isEmpty()) return whole;
  // Not there (yet): its folder may still be reached through a link.
  const QString folder = QFileInfo(info.absolutePath()).canonicalFilePath();
  // If the folder resolves, the file name is joined to it: "/x/link/new.pdf", where link points to
  // "/data" and the file is missing, gives "/data/new.pdf". Otherwise the cleaned absolute path is
  // used.
  return folder.isEmpty() ? QDir::cleanPath(info.absoluteFilePath()) : QDir(folder).filePath(info.fileName());
}

}  // namespace

bool TovrinController::sameFile(const QString& a, const QString& b) {
  // The plain rule is checked first, and link resolution happens only when it fails.
  return samePath(a, b) || samePath(resolvedPath(a), resolvedPath(b));
}

}  // namespace tovrin
