/*
 * Builds the files, folders and process conditions the tests need. Small PDFs are assembled object
 * by object with a computed cross-reference table, and a set of unopenable PDFs is written into a
 * folder. Scoped guards lower the file-size limit, make a folder read-only or set aside
 * permission-overriding capabilities, and each undoes its change in its destructor.
 * underWriteFailure combines these guards: it first recreates the folder and its old file, then
 * runs the caller's action under one failure. A message handler collects warnings into shared,
 * mutex-guarded state while a WarningLog lives, and the remaining helpers read files, /proc
 * entries or the process list so the tests can inspect results.
 */
#include "test_support.h"

#include <QDir>
#include <QFile>
#include <QMutex>
#include <QRawFont>
#include <QStringList>
#include <QTemporaryFile>

#include <csignal>
#include <stdexcept>

#ifdef _WIN32
#include <windows.h>
#include <tlhelp32.h>
#endif

// The write failures are made with Linux's own means; the Windows build of the tests has none.
#ifndef _WIN32
#include <fcntl.h>
#include <linux/capability.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace tovrin::test {

QString fixturePath(const QString& name) {
  return QStringLiteral(TOVRIN_SOURCE_DIR "/tests/fixtures/") + name;
}

// Each object's byte offset is recorded just before it is appended, so the table row for object i
// + 1 points at its "N 0 obj" line; with two objects the table has three rows: the free entry 0
// and two in-use entries.
QByteArray assemblePdf(const QList<QByteArray>& objects, const QByteArray& trailerEntries) {
  QByteArray out = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
  QList<qsizetype> offsets;
  for (qsizetype i = 0; i < objects.size(); ++i) {
    offsets.append(out.size());
    out += QByteArray::number(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  // The table begins right after the last object, and startxref carries this offset so a reader
  // can find the table from the end of the file.
  const qsizetype xref = out.size();
  out += "xref\n0 " + QByteArray::number(objects.size() + 1) + "\n0000000000 65535 f \n";
  // Each offset is padded to ten digits, e.g. 42 becomes 0000000042, so every row of the table has
  // the same width.
  for (qsizetype offset : offsets) out += QByteArray::number(offset).rightJustified(10, '0') + " 00000 n \n";
  // /Size counts entry 0 too, hence objects.size() + 1; /Root always names object 1, so the first
  // object given must be the catalogue.
  out += "trailer\n<< /Size " + QByteArray::number(objects.size() + 1) + " /Root 1 0 R" + trailerEntries +
         " >>\nstartxref\n" + QByteArray::number(xref) + "\n%%EOF\n";
  return out;
}

// Scans every pixel of the window, clipped to the image, and unites a 1 x 1 rect for each pixel
// that passes test, which gives the tight bounding box; a null QRect when no pixel passes.
QRect inkBox(const QImage& image, QRect window, bool (*test)(QRgb), const QImage& plain) {
  // A pixel is dropped when it or any of its eight neighbours in the plain render is darker than
  // gray 250; neighbours outside plain's rect are skipped, and with no plain image nothing is
  // dropped.
  const auto nearPageInk = [&](int x, int y) {
    if (plain.isNull()) return false;
    for (int dy = -1; dy <= 1; ++dy) {
      for (int dx = -1; dx <= 1; ++dx) {
        const QPoint p(x + dx, y + dy);
        if (plain.rect().contains(p) && qGray(plain.pixel(p)) < 250) return true;
      }
    }
    return false;
  };
  QRect box;
  // Clipping first keeps every pixel() call inside the image, whatever window the caller passes.
  window = window.intersected(image.rect());
  for (int y = window.top(); y <= window.bottom(); ++y) {
    for (int x = window.left(); x <= window.right(); ++x) {
      if (test(image.pixel(x, y)) && !nearPageInk(x, y)) box = box.united(QRect(x, y, 1, 1));
    }
  }
  return box;
}

// The one-page document the damaged cases are cut or altered from: catalogue, page tree, one 200 x
// 200 page and a content stream that strokes a single line.
QByteArray unopenablePdfBase() {
  return assemblePdf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R >>",
                      "<< /Length 20 >>\nstream\n0 0 m 100 100 l S\nendstream"});
}

QList<UnopenablePdf> unopenablePdfs(const QString& folder) {
  const QString damaged = QStringLiteral("The file is damaged or is not a PDF.");
  const QByteArray base = unopenablePdfBase();
  // Offsets that point nowhere and a catalogue that cannot be found by scanning either.
  QByteArray badTable = base;
  // Every digit from just past the free entry's offset up to the trailer becomes 7, so the in-use
  // offsets read 7777777777 and point far beyond the end of the file.
  const qsizetype table = badTable.indexOf("xref\n");
  for (qsizetype i = badTable.indexOf("\n0000000000", table) + 12; i < badTable.indexOf("trailer"); ++i)
    if (badTable[i] >= '0' && badTable[i] <= '9') badTable[i] = '7';
  // Object 1 is the catalogue that the trailer's /Root names.
  badTable.replace("1 0 obj", "1 0 jbo");
  // A standard security handler whose empty user password does not fit.
  const QByteArray locked = assemblePdf(
      {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [] /Count 0 >>",
       "<< /Filter /Standard /V 1 /R 2 /Length 40 /P -4 "
       "/O <0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef> "
       "/U <fedcba9876543210fedcba9876543210fedcba9876543210fedcba9876543210> >>"},
      " /Encrypt 3 0 R /ID [<00112233445566778899aabbccddeeff> <00112233445566778899aabbccddeeff>]");
  struct Made {
    const char* what;
    const char* name;
    std::optional<QByteArray> bytes;  // none: no file at all
    bool needsPassword;
    QString reason;
  };
  // The truncated case keeps the first 60 percent, e.g. 500 bytes become 300 by integer division,
  // so the end of the file with startxref and %%EOF is gone.
  const Made made[] = {
      {"not a PDF", "bogus.pdf", QByteArray("These are notes, not a PDF.\n"), false, damaged},
      {"truncated", "truncated.pdf", base.left(base.size() * 6 / 10), false, damaged},
      {"damaged cross-reference", "damaged.pdf", badTable, false, damaged},
      {"empty", "empty.pdf", QByteArray(), false, QStringLiteral("The file is empty.")},
      {"encrypted", "locked.pdf", locked, true, QStringLiteral("It is protected by a password.")},
      {"missing", "missing.pdf", std::nullopt, false, QStringLiteral("The file does not exist.")},
  };
  QList<UnopenablePdf> rows;
  // Rows come out in the order of made; the missing case writes nothing, so its path does not
  // exist.
  for (const Made& m : made) {
    const QString path = QDir(folder).filePath(QString::fromLatin1(m.name));
    if (m.bytes) {
      QFile file(path);
      file.open(QIODevice::WriteOnly);
      file.write(*m.bytes);
    }
    rows.append({QString::fromLatin1(m.what), path, m.needsPassword, m.reason});
  }
  return rows;
}

#ifndef _WIN32
// Saves the current soft limit in soft_ and lowers only the soft limit, leaving the hard limit as
// it was so the destructor can raise the soft limit again without privileges.
FileSizeLimit::FileSizeLimit(qint64 bytes) {
  std::signal(SIGXFSZ, SIG_IGN);
  rlimit limit{};
  getrlimit(RLIMIT_FSIZE, &limit);
  soft_ = limit.rlim_cur;
  limit.rlim_cur = static_cast<rlim_t>(bytes);
  setrlimit(RLIMIT_FSIZE, &limit);
}

// Re-reads the limits so the hard value is current, then puts back only the saved soft value.
FileSizeLimit::~FileSizeLimit() {
  rlimit limit{};
  getrlimit(RLIMIT_FSIZE, &limit);
  limit.rlim_cur = static_cast<rlim_t>(soft_);
  setrlimit(RLIMIT_FSIZE, &limit);
}

namespace {

// Tests by doing: an O_EXCL creation of a probe file, removed again on success, so the answer
// reflects mounts, permission bits and capabilities together.
bool canCreateIn(const QString& folder) {
  const QByteArray probe = QFile::encodeName(folder + QStringLiteral("/.write-probe"));
  const int fd = ::open(probe.constData(), O_WRONLY | O_CREAT | O_EXCL, 0600);
  if (fd < 0) return false;
  ::close(fd);
  ::unlink(probe.constData());
  return true;
}

}  // namespace

// As root, binds the folder onto itself and then remounts that bind read-only; if the remount
// fails, the bind is detached so nothing stays mounted. Otherwise only the owner's write bit is
// dropped. active_ is then found by trying to create a file.
ReadOnlyFolder::ReadOnlyFolder(QString path) : path_(std::move(path)) {
  const QByteArray where = QFile::encodeName(path_);
  if (::geteuid() == 0) {
    mounted_ = ::mount(where.constData(), where.constData(), nullptr, MS_BIND, nullptr) == 0;
    if (mounted_ && ::mount(nullptr, where.constData(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
      ::umount2(where.constData(), MNT_DETACH);
      mounted_ = false;
    }
  } else {
    QFile::setPermissions(path_, QFile::ReadOwner | QFile::ExeOwner);
  }
  active_ = !canCreateIn(path_);
}

// Undoes whichever route the constructor took; in the permissions case the folder ends as owner
// read, write and execute.
ReadOnlyFolder::~ReadOnlyFolder() {
  if (mounted_) ::umount2(QFile::encodeName(path_).constData(), MNT_DETACH);
  else QFile::setPermissions(path_, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// These are the standard strerror texts for EROFS and EACCES, matching the route the constructor
// took.
QString ReadOnlyFolder::cause() const {
  return mounted_ ? QStringLiteral("Read-only file system") : QStringLiteral("Permission denied");
}

// Reads the thread's capability sets with capget (version 3 fills two data structs, the first for
// capabilities 0 to 31) and clears the two DAC bits from the effective set only; permitted is left
// intact, so the destructor can raise them again.
HeldToPermissions::HeldToPermissions() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2]{};
  // If capget fails, effective_ and changed_ stay 0 and false, so the destructor does nothing.
  if (::syscall(SYS_capget, &header, data) != 0) return;
  effective_ = data[0].effective;
  data[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
  changed_ = ::syscall(SYS_capset, &header, data) == 0;
}

// Restores the saved first effective word, and only when the constructor's capset succeeded.
HeldToPermissions::~HeldToPermissions() {
  if (!changed_) return;
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2]{};
  if (::syscall(SYS_capget, &header, data) != 0) return;
  data[0].effective = effective_;
  ::syscall(SYS_capset, &header, data);
}

// missingFolder breaks out to the shared return, which also covers any value outside the enum.
const char* nameOf(WriteFailure failure) {
  switch (failure) {
    case WriteFailure::fullDisk: return "full disk";
    case WriteFailure::readOnlyFolder: return "read-only folder";
    case WriteFailure::missingFolder: break;
  }
  return "missing folder";
}

// The folder is always deleted first. For a missing folder, act runs with none present. Otherwise
// the folder and oldFile holding old are recreated, then act runs while a 4096-byte limit or a
// read-only guard lives; the guard ends when the function returns. If no read-only folder could be
// made, act is not run and the result is empty.
QString underWriteFailure(WriteFailure failure, const QString& folder, const QString& oldFile, const QByteArray& old,
                          const std::function<void()>& act) {
  QDir(folder).removeRecursively();
  if (failure == WriteFailure::missingFolder) {
    act();
    return QStringLiteral("No such file or directory");
  }
  QDir().mkpath(folder);
  putFile(oldFile, old);
  if (failure == WriteFailure::fullDisk) {
    FileSizeLimit limit(4096);
    act();
    return FileSizeLimit::cause();
  }
  ReadOnlyFolder readOnly(folder);
  if (!readOnly.active()) return {};
  act();
  return readOnly.cause();
}

#endif

QByteArray fileBytes(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A short write also gives false, e.g. an 8000-byte write under a 4096-byte FileSizeLimit.
bool putFile(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

QStringList filesIn(const QString& folder) {
  // Hidden and System add dot files and special files; Dirs is absent, so subfolders never appear.
  // Sorting gives lists that compare in a fixed order.
  QStringList names = QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System);
  names.sort();
  return names;
}

namespace {
// State shared by the message handler and WarningLog; the handler can run on any thread that logs,
// hence the mutex.
QMutex gWarningsMutex;
QStringList gWarnings;
QtMessageHandler gPreviousHandler = nullptr;
// Only QtWarningMsg is kept, but every message is still passed on to the handler that was
// installed before.
void collectWarning(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (type == QtWarningMsg) {
    QMutexLocker lock(&gWarningsMutex);
    gWarnings.append(message);
  }
  if (gPreviousHandler) gPreviousHandler(type, context, message);
}
}  // namespace

// Clears earlier warnings and installs the collector, remembering the previous handler; the state
// is a single set of globals, so one WarningLog at a time.
WarningLog::WarningLog() {
  QMutexLocker lock(&gWarningsMutex);
  gWarnings.clear();
  gPreviousHandler = qInstallMessageHandler(collectWarning);
}

// Puts back the earlier handler; gWarnings keeps its text until the next WarningLog clears it.
WarningLog::~WarningLog() { qInstallMessageHandler(gPreviousHandler); }

QString WarningLog::text() const {
  QMutexLocker lock(&gWarningsMutex);
  return gWarnings.join(u'\n');
}

// On Linux, reads /proc/self/task/<tid>/children for every thread, since each thread lists the
// children it forked, and keeps those whose comm is tovrin_engine. On Windows, walks a process
// snapshot for direct children named tovrin_engine.exe, compared case-insensitively.
QList<qint64> engineProcesses() {
  QList<qint64> found;
#ifndef _WIN32
  const QDir tasks(QStringLiteral("/proc/self/task"));
  for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    for (const QByteArray& child : fileBytes(tasks.filePath(task + QStringLiteral("/children"))).split(' ')) {
      // Splitting on spaces can yield empty or newline-only pieces, which trimmed() turns empty so
      // they are skipped.
      if (child.trimmed().isEmpty()) continue;
      const QByteArray name = fileBytes(QStringLiteral("/proc/%1/comm").arg(QString::fromLatin1(child))).trimmed();
      if (name == "tovrin_engine") found << child.toLongLong();
    }
  }
#else
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return found;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
    if (entry.th32ParentProcessID == GetCurrentProcessId() &&
        QString::fromWCharArray(entry.szExeFile).compare(QStringLiteral("tovrin_engine.exe"), Qt::CaseInsensitive) == 0) {
      found << qint64(entry.th32ProcessID);
    }
  }
  CloseHandle(snapshot);
#endif
  return found;
}

qint64 residentBytes() {
#ifndef _WIN32
  // The second field of statm is resident pages, so times the page size gives bytes, e.g. 5000
  // pages of 4096 bytes is 20480000; 0 when the file cannot be read.
  const QList<QByteArray> fields = fileBytes(QStringLiteral("/proc/self/statm")).split(' ');
  return fields.size() > 1 ? fields[1].toLongLong() * ::sysconf(_SC_PAGESIZE) : 0;
#else
  return 0;
#endif
}

// Loads the font at 1000 pixels, so an advance in pixels equals a PDF width in thousandths of an
// em. One advance is read for each code 32 to 255, taking the Unicode character of that number,
// and 0 is used where none comes back. Returns the font dictionary, its descriptor and the file
// stream, numbered first, first + 1 and first + 2.
QList<QByteArray> embeddedFontObjects(const QString& baseFont, const QString& fontFile, int first) {
  QFile file(fontFile);
  if (!file.open(QIODevice::ReadOnly)) throw std::runtime_error("cannot read font " + fontFile.toStdString());
  const QByteArray data = file.readAll();
  const QRawFont raw(data, 1000);
  QByteArray widths;
  for (int c = 32; c <= 255; ++c) {
    const QList<QPointF> advances = raw.advancesForGlyphIndexes(raw.glyphIndexesForString(QString(QChar(c))));
    widths += QByteArray::number(advances.isEmpty() ? 0 : qRound(advances.first().x())) + ' ';
  }
  const QByteArray name = baseFont.toLatin1();
  return {"<< /Type /Font /Subtype /TrueType /BaseFont /" + name + " /FirstChar 32 /LastChar 255 /Widths [" +
              widths + "] /Encoding /WinAnsiEncoding /FontDescriptor " + QByteArray::number(first + 1) + " 0 R >>",
          "<< /Type /FontDescriptor /FontName /" + name +
              " /Flags 32 /FontBBox [-200 -300 1200 1000] /ItalicAngle 0 /Ascent 900 /Descent -250 /CapHeight 700"
              " /StemV 80 /FontFile2 " + QByteArray::number(first + 2) + " 0 R >>",
          "<< /Length " + QByteArray::number(data.size()) + " /Length1 " + QByteArray::number(data.size()) +
              " >>\nstream\n" + data + "\nendstream"};
}

// The file stays open and is rewound, so the caller reads from its start; any failed step throws.
// The shared_ptr owns the QTemporaryFile, which lasts while any copy does.
std::shared_ptr<QFile> fileHolding(const QByteArray& bytes) {
  auto file = std::make_shared<QTemporaryFile>();
  if (!file->open() || file->write(bytes) != bytes.size() || !file->flush() || !file->seek(0))
    throw std::runtime_error("could not write a temporary file");
  return file;
}

// Rewinds before and after reading, so repeated calls and later readers see the whole content; a
// null or unseekable file gives empty bytes.
QByteArray contentsOf(const std::shared_ptr<QFile>& file) {
  if (!file || !file->seek(0)) return {};
  QByteArray bytes = file->readAll();
  file->seek(0);
  return bytes;
}

}  // namespace tovrin::test
