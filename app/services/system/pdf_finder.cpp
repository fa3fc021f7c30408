#include "services/system/pdf_finder.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroFuture>

#include "state/path_rules.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

namespace tovrin {

namespace fs = std::filesystem;

namespace {

const QSet<QString>& skippedNames() {
  static const QSet<QString> names{
      QStringLiteral("windows"),       QStringLiteral("windows.old"),
      QStringLiteral("program files"), QStringLiteral("program files (x86)"),
      QStringLiteral("programdata"),   QStringLiteral("$recycle.bin"),
      QStringLiteral("system volume information"),
      QStringLiteral("node_modules"),  QStringLiteral(".git"),
      QStringLiteral(".svn"),          QStringLiteral("appdata"),
      QStringLiteral("application data"),
      QStringLiteral("temp"),          QStringLiteral("tmp"),
      QStringLiteral("cache"),         QStringLiteral("intel"),
      QStringLiteral("msocache"),      QStringLiteral("recovery"),
      QStringLiteral("perflogs"),      QStringLiteral("winsxs"),
      QStringLiteral("windowsapps"),
  };
  return names;
}

QString lastSegment(const QString& path) {
  QString trimmed = path;
  while (trimmed.size() > 1 && (trimmed.endsWith(u'/') || trimmed.endsWith(u'\\'))) trimmed.chop(1);
  const qsizetype cut = std::max(trimmed.lastIndexOf(u'/'), trimmed.lastIndexOf(u'\\'));
  return trimmed.mid(cut + 1);
}

// A name that is only ".pdf" has no extension: its stem is ".pdf".
bool hasPdfExtension(const fs::path& name) {
  const fs::path::string_type ext = name.extension().native();
  if (ext.size() != 4 || ext[0] != '.') return false;
  auto lower = [](auto c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; };
  return lower(ext[1]) == 'p' && lower(ext[2]) == 'd' && lower(ext[3]) == 'f';
}

// Paths in the file system's own width: on Windows the narrow form is the ANSI code page, which
// loses every character outside it.
fs::path toFsPath(const QString& path) {
#ifdef _WIN32
  return fs::path(path.toStdWString());
#else
  return fs::path(path.toStdString());
#endif
}

QString fromFsPath(const fs::path& path) {
#ifdef _WIN32
  return QString::fromStdWString(path.native());
#else
  return QString::fromStdString(path.native());
#endif
}

bool isFolder(const QString& path) {
  std::error_code ec;
  return fs::is_directory(toFsPath(path), ec);
}

// What a folder is, whatever path reached it: its volume and its file number there. A link or
// junction reaches the identity of its target.
struct FolderId {
  std::uint64_t volume = 0;
  std::uint64_t index = 0;
  friend bool operator==(const FolderId&, const FolderId&) = default;
};

struct FolderIdHash {
  std::size_t operator()(const FolderId& id) const { return std::hash<std::uint64_t>()(id.volume * 1000003u ^ id.index); }
};

std::optional<FolderId> folderId(const fs::path& path) {
#ifdef _WIN32
  const HANDLE handle = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION info{};
  const bool read = GetFileInformationByHandle(handle, &info);
  CloseHandle(handle);
  if (!read) return std::nullopt;
  return FolderId{info.dwVolumeSerialNumber, (std::uint64_t(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
#else
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FolderId{std::uint64_t(st.st_dev), std::uint64_t(st.st_ino)};
#endif
}

// Whether the entry is itself a link (a symbolic link or, on Windows, a junction).
bool isLink(const fs::directory_entry& entry) {
#ifdef _WIN32
  const DWORD attributes = GetFileAttributesW(entry.path().c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
#else
  std::error_code ec;
  return entry.is_symlink(ec);
#endif
}

// The folders above a folder of the walk, by identity, so that a link back to one of them is not
// taken however it is spelled.
struct Lineage {
  std::optional<FolderId> id;
  std::shared_ptr<const Lineage> parent;

  bool contains(const FolderId& folder) const {
    for (const Lineage* l = this; l; l = l->parent.get()) {
      if (l->id == folder) return true;
    }
    return false;
  }
};

struct PendingFolder {
  fs::path path;
  std::shared_ptr<const Lineage> lineage;
};

struct WalkState {
  std::shared_ptr<PdfScanJob> job;
  std::atomic<bool> abandoned{false};
  QStringList roots;
  int nextRoot = 0;
  std::vector<PendingFolder> stack;
  QHash<QString, FoundPdf> found;
  int folders = 0;
  qint64 lastSnapshotMs = 0;  // the epoch, so that the first folder already sends a snapshot

  bool stopped() const { return job->cancelled.load() || abandoned.load(); }

  PdfScanUpdate snapshot(const QString& current, bool done) const {
    PdfScanUpdate update;
    update.items = found.values();
    std::sort(update.items.begin(), update.items.end(),
              [](const FoundPdf& a, const FoundPdf& b) { return a.modified > b.modified; });
    update.folders = folders;
    update.current = current;
    update.done = done;
    return update;
  }

  // Folders walked or waiting to be, by identity: a link to one of them is not taken, so links
  // that lead into one tree from many places cost one walk of it.
  std::unordered_set<FolderId, FolderIdHash> reached;

  void addFile(const fs::directory_entry& entry) {
    FoundPdf pdf;
#ifdef _WIN32
    // Wide names throughout: the narrow ones lose every character outside the code page.
    struct _stat64 st {};
    if (::_wstat64(entry.path().c_str(), &st) != 0) return;  // a file whose size and time can't be read is dropped
    // Kept as every other path of a document is: backslashes, the drive letter in capitals.
    pdf.path = pathrules::documentPathWindows(QString::fromStdWString(entry.path().wstring()));
    pdf.name = QString::fromStdWString(entry.path().filename().wstring());
    pdf.modified = QDateTime::fromSecsSinceEpoch(static_cast<qint64>(st.st_mtime));
#else
    const std::string native = entry.path().string();
    struct stat st {};
    if (::stat(native.c_str(), &st) != 0) return;  // a file whose size and time can't be read is dropped
    pdf.path = QString::fromStdString(native);
    pdf.name = QString::fromStdString(entry.path().filename().string());
    pdf.modified = QDateTime::fromMSecsSinceEpoch(
        static_cast<qint64>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000);
#endif
    pdf.sizeBytes = static_cast<qint64>(st.st_size);
    found.insert(PdfFinder::scanKey(pdf.path), std::move(pdf));
  }

  void listFolder(const PendingFolder& folder) {
    std::error_code ec;
    fs::directory_iterator it(folder.path, ec);
    if (ec) return;
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
      if (ec || stopped()) return;
      const fs::directory_entry& entry = *it;
      std::error_code kindError;
      if (entry.is_directory(kindError)) {
        const QString path = fromFsPath(entry.path());
        if (PdfFinder::skipDirectory(path)) continue;
        const std::optional<FolderId> id = folderId(entry.path());
        if (id) {
          if (folder.lineage->contains(*id)) continue;  // back up its own tree: a loop
          if (reached.contains(*id) && isLink(entry)) continue;
          reached.insert(*id);
        }
        stack.push_back({entry.path(), std::make_shared<const Lineage>(Lineage{id, folder.lineage})});
      } else if (!kindError && entry.is_regular_file(kindError) && hasPdfExtension(entry.path().filename())) {
        addFile(entry);
      }
    }
  }

  // Walks until a snapshot is due or the walk is over; runs on a worker, one step at a time.
  PdfScanUpdate step() {
    for (;;) {
      if (stopped()) break;
      if (stack.empty()) {
        if (nextRoot >= roots.size()) break;
        const QString root = roots.at(nextRoot++);
        if (!isFolder(root)) continue;
        const fs::path path = toFsPath(root);
        const std::optional<FolderId> id = folderId(path);
        if (id) reached.insert(*id);
        stack.push_back({path, std::make_shared<const Lineage>(Lineage{id, nullptr})});
        continue;
      }
      PendingFolder folder = std::move(stack.back());
      stack.pop_back();
      listFolder(folder);
      ++folders;
      const qint64 now = QDateTime::currentMSecsSinceEpoch();
      if (now - lastSnapshotMs > PdfFinder::kSnapshotIntervalMs) {
        lastSnapshotMs = now;
        return snapshot(fromFsPath(folder.path), false);
      }
    }
    return snapshot(QString(), true);
  }
};

// Marks the walk abandoned when the consumer drops the stream, so a step in flight ends soon.
struct AbandonOnExit {
  std::shared_ptr<WalkState> state;
  ~AbandonOnExit() { state->abandoned = true; }
};

}  // namespace

LinuxScanPlaces LinuxScanPlaces::system() {
  LinuxScanPlaces places;
  places.home = QDir::homePath();
  places.usersFolder = QStringLiteral("/home");
  const QString user = QString::fromLocal8Bit(qgetenv("USER"));
  if (!user.isEmpty()) {
    places.mountParents << QStringLiteral("/media/") + user << QStringLiteral("/run/media/") + user;
  }
  places.mountParents << QStringLiteral("/mnt");
  return places;
}

QStringList PdfFinder::windowsRoots(const std::function<QString(const char*)>& env,
                                    const std::function<bool(const QString&)>& isFolderFn) {
  QStringList roots;
  const QString profile = env("USERPROFILE");
  if (!profile.isEmpty()) {
    for (const char* sub : {"Desktop", "Documents", "Downloads", "Pictures", "OneDrive", "Dropbox", "Google Drive"}) {
      const QString folder = profile + u'\\' + QString::fromLatin1(sub);
      if (isFolderFn(folder)) roots << folder;
    }
  }
  const QString users = QStringLiteral("C:\\Users");
  if (isFolderFn(users)) roots << users;
  const QString pub = env("PUBLIC");
  if (!pub.isEmpty()) roots << pub;
  for (char letter = 'D'; letter <= 'Z'; ++letter) {
    const QString drive = QString(QChar::fromLatin1(letter)) + QStringLiteral(":\\");
    if (isFolderFn(drive)) roots << drive;
  }
  return roots;
}

QStringList PdfFinder::linuxRoots(const LinuxScanPlaces& places) {
  QStringList roots;
  if (!places.home.isEmpty()) {
    for (const char* sub : {"Desktop", "Documents", "Downloads", "Pictures"}) {
      const QString folder = QDir(places.home).filePath(QString::fromLatin1(sub));
      if (isFolder(folder)) roots << folder;
    }
  }
  if (!places.usersFolder.isEmpty() && isFolder(places.usersFolder)) roots << places.usersFolder;
  for (const QString& parent : places.mountParents) {
    const QDir dir(parent);
    if (!dir.exists()) continue;
    for (const QString& name : dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
      roots << dir.filePath(name);
    }
  }
  return roots;
}

QStringList PdfFinder::roots() {
#ifdef Q_OS_WIN
  return windowsRoots([](const char* name) { return qEnvironmentVariable(name); }, isFolder);
#else
  return linuxRoots(LinuxScanPlaces::system());
#endif
}

bool PdfFinder::skipDirectory(const QString& path) {
  const QString name = lastSegment(path);
  if (name.startsWith(u'.')) return true;
  if (skippedNames().contains(name.toLower())) return true;
  QString windowsForm = path;
  windowsForm.replace(u'/', u'\\');
  windowsForm = windowsForm.toLower();
  if (windowsForm.size() >= 2 && windowsForm.at(0) >= u'a' && windowsForm.at(0) <= u'z' && windowsForm.at(1) == u':') {
    const QStringView rest = QStringView(windowsForm).mid(2);
    for (const auto prefix : {u"\\windows", u"\\program files", u"\\programdata"}) {
      if (rest.startsWith(QStringView(prefix))) return true;
    }
  }
  return false;
}

QString PdfFinder::scanKey(const QString& path) {
#ifdef Q_OS_WIN
  return QDir::toNativeSeparators(QDir::cleanPath(path)).toLower();
#else
  return QDir::cleanPath(path);  // case matters on Linux: Doc.pdf and doc.pdf are two files
#endif
}

QCoro::AsyncGenerator<PdfScanUpdate> PdfFinder::scanDevice(std::shared_ptr<PdfScanJob> job) {
  return scanRoots(std::move(job), roots());
}

QCoro::AsyncGenerator<PdfScanUpdate> PdfFinder::scanRoots(std::shared_ptr<PdfScanJob> job, QStringList roots) {
  auto state = std::make_shared<WalkState>();
  state->job = std::move(job);
  state->roots = std::move(roots);
  AbandonOnExit guard{state};
  for (;;) {
    // Kept out of the co_await expression: GCC 12 destroys a lambda's captures there one time too
    // many, which freed the walk state while the worker still used it.
    QFuture<PdfScanUpdate> stepping = QtConcurrent::run([state] { return state->step(); });
    PdfScanUpdate update = co_await qCoro(stepping).waitForFinished();
    const bool done = update.done;
    co_yield std::move(update);
    if (done) co_return;
  }
}

}  // namespace tovrin
