// The Windows program with the real app library, as it ships in build-win/bin/, copied alone to
// a new folder and run under Wine on a private X server. The tests look at the window's pixels
// (read back by desk_tool.exe inside the Wine session, and read with Tesseract) and drive it
// with the mouse and keys as a user does.
#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <memory>
#include <optional>

#include "hostile_fixtures_support.h"
#include "services/engine/pdf_engine.h"
#include "test_support.h"
#include "wine_support.h"

namespace {

using namespace tovrin::test;
using wine::windowsPath;

constexpr int kStartTimeoutMs = 90000;
// A typeset manual (TeX, embedded Type 1 fonts) that scripts/setup installs.
constexpr const char* kTypesetPdf = "/usr/share/doc/fonts-lmodern/lm-info.pdf";

struct Word {
  QString text;
  QRect box;  // in the window's pixels
};

struct WineRun {
  bool inTime = false;
  int exitCode = -1;
  QString output;
};

class WineApp : public ::testing::Test {
 protected:
  void SetUp() override {
    const QString bin = wine::windowsBuildDir() + "/bin";
    wine_ = wine::wineProgram();
    const bool built = QFileInfo::exists(bin + "/data/app.dll") && QFileInfo::exists(bin + "/tovrin_pdf_reader.exe");
    if (!built || wine_.isEmpty()) {
      const std::string why = !built ? "build-win/bin/ has no program and app library (run scripts/build-windows)"
                                     : "wine64 is missing (run scripts/setup)";
      if (qEnvironmentVariableIsSet("CI")) FAIL() << why;
      GTEST_SKIP() << why;
    }
    ASSERT_TRUE(dir_.isValid());
    // The program folder copied alone: nothing of the build tree is reachable from it.
    program_ = dir_.path() + "/Tovrin PDF Reader";
    QDirIterator files(bin, QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext()) {
      const QString from = files.next();
      const QString to = program_ + from.mid(bin.size());
      ASSERT_TRUE(QDir().mkpath(QFileInfo(to).absolutePath()));
      ASSERT_TRUE(QFile::copy(from, to)) << from.toStdString();
    }
    ASSERT_TRUE(QFile::copy(wine::windowsBuildDir() + "/tests/desk_tool.exe", dir_.path() + "/desk_tool.exe"));
    wine::Display display = wine::startDisplay(QStringLiteral("1600x1000x24"));
    display_ = display.name;
    xvfb_ = std::move(display.server);
    ASSERT_FALSE(display_.isEmpty()) << "no X server could be started";
    ASSERT_TRUE(runWine({QStringLiteral("wineboot"), QStringLiteral("-i")}, 120000).inTime) << "wineboot did not finish";
  }

  void TearDown() override {
    for (auto& process : running_) wine::stopProcess(*process);
    if (!wine_.isEmpty() && dir_.isValid()) {
      QProcess server;
      server.setProcessEnvironment(environment());
      server.start(QFileInfo(wine_).dir().filePath("wineserver"), {QStringLiteral("-k")});
      server.waitForFinished(10000);
    }
    if (xvfb_) wine::stopProcess(*xvfb_);
  }

  QProcessEnvironment environment() const {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("WINEPREFIX", dir_.path() + "/prefix");
    env.insert("WINEDEBUG", "-all");
    env.insert("WINEDLLOVERRIDES", "mscoree,mshtml=");
    env.insert("DISPLAY", display_);
    env.remove("WAYLAND_DISPLAY");
    env.remove("QT_QPA_PLATFORM");
    return env;
  }

  WineRun runWine(const QStringList& arguments, int timeoutMs = 60000) {
    QProcess process;
    process.setProcessEnvironment(environment());
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(wine_, arguments);
    WineRun result;
    result.inTime = process.waitForFinished(timeoutMs);
    if (!result.inTime) wine::stopProcess(process);
    result.exitCode = process.exitCode();
    result.output = QString::fromUtf8(process.readAllStandardOutput());
    return result;
  }

  WineRun desk(const QStringList& arguments) { return runWine(QStringList{dir_.path() + "/desk_tool.exe"} + arguments); }

  // Starts the program; the clock runs from here.
  QProcess& start(const QStringList& arguments) {
    auto process = std::make_unique<QProcess>();
    process->setProcessEnvironment(environment());
    process->setStandardInputFile(QProcess::nullDevice());
    // To a file: nobody reads a pipe while the test waits, and a full one would stall the program.
    process->setStandardOutputFile(outputPath(), QIODevice::Append);
    process->setProcessChannelMode(QProcess::MergedChannels);
    clock_.start();
    process->start(wine_, QStringList{program_ + "/tovrin_pdf_reader.exe"} + arguments);
    running_.push_back(std::move(process));
    return *running_.back();
  }

  // Waits until the program's window is on screen; the milliseconds since start, or -1 with the
  // reason in windowFailure_.
  qint64 waitForWindow() {
    QProcess& program = *running_.back();
    int lastTitleCode = -1;
    while (clock_.elapsed() < kStartTimeoutMs) {
      const WineRun title = desk({QStringLiteral("title")});
      if (title.exitCode == 0) return clock_.elapsed();
      lastTitleCode = title.exitCode;
      if (program.state() == QProcess::NotRunning) break;
      QThread::msleep(200);
    }
    windowFailure_ = program.state() == QProcess::NotRunning
                         ? QStringLiteral("the program ended with %1").arg(program.exitCode())
                         : QStringLiteral("still running, desk_tool title answers %1").arg(lastTitleCode);
    windowFailure_ += QStringLiteral("; its output: ") + QString::fromLocal8Bit(fileBytes(outputPath())).right(2000);
    return -1;
  }

  QString outputPath() const { return dir_.path() + "/program-output.txt"; }

  // The program's engine processes running now in this test's Wine session.
  int engineProcesses() const {
    const QByteArray prefix = "WINEPREFIX=" + QFile::encodeName(dir_.path() + "/prefix");
    int count = 0;
    for (const QString& pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
      if (!pid.front().isDigit()) continue;
      if (!fileBytes("/proc/" + pid + "/cmdline").contains("tovrin_engine.exe")) continue;
      count += fileBytes("/proc/" + pid + "/environ").split('\0').contains(prefix);
    }
    return count;
  }

  QString caption() { return desk({QStringLiteral("title")}).output.trimmed(); }

  QImage shot() {
    const QString path = dir_.path() + "/shot.bmp";
    QFile::remove(path);
    const WineRun run = desk({QStringLiteral("shot"), windowsPath(path)});
    if (run.exitCode != 0) return {};
    const QStringList rect = run.output.trimmed().split(' ');
    if (rect.size() == 5) windowOrigin_ = QPoint(rect[1].toInt(), rect[2].toInt());
    QImage image(path);
    // TOVRIN_WINE_SHOTS keeps the last picture of each test there, to look at.
    if (const QString keep = qEnvironmentVariable("TOVRIN_WINE_SHOTS"); !keep.isEmpty()) {
      const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
      image.save(QDir(keep).filePath(QString::fromLatin1(info->name()) + ".png"));
    }
    return image.convertToFormat(QImage::Format_RGB32);
  }

  // The words Tesseract reads in a region of the window, with their boxes in the window.
  QList<Word> read(const QImage& image, QRect region) {
    const QString png = dir_.path() + "/read.png";
    region &= image.rect();
    // Three times the size: the interface's small type reads far better.
    constexpr int kScale = 3;
    image.copy(region).scaled(region.size() * kScale, Qt::IgnoreAspectRatio, Qt::SmoothTransformation).save(png);
    QProcess ocr;
    // One thread: several tests read at once, and Tesseract's own threads only contend then.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("OMP_THREAD_LIMIT", "1");
    ocr.setProcessEnvironment(env);
    ocr.start(QStringLiteral("/usr/bin/tesseract"), {png, QStringLiteral("-"), QStringLiteral("tsv")});
    ocr.waitForFinished(60000);
    QList<Word> words;
    for (const QString& line : QString::fromUtf8(ocr.readAllStandardOutput()).split('\n')) {
      const QStringList f = line.split('\t');
      if (f.size() < 12 || f[0] != "5" || f[11].trimmed().isEmpty()) continue;
      words.append({f[11].trimmed(), QRect(region.left() + f[6].toInt() / kScale, region.top() + f[7].toInt() / kScale,
                                           f[8].toInt() / kScale, f[9].toInt() / kScale)});
    }
    return words;
  }
  static QRect ribbon(const QImage& image) { return QRect(0, 0, image.width(), 190); }

  static std::optional<Word> find(const QList<Word>& words, const QString& text) {
    for (const Word& w : words) {
      if (w.text.contains(text, Qt::CaseInsensitive)) return w;
    }
    return std::nullopt;
  }

  // Waits until the region of the window shows every one of the texts; their words, or none in time.
  std::optional<QList<Word>> waitForTexts(const QStringList& texts, std::function<QRect(const QImage&)> region,
                                          int timeoutMs = kStartTimeoutMs) {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < timeoutMs) {
      const QImage image = shot();
      const QList<Word> words = image.isNull() ? QList<Word>() : read(image, region(image));
      if (std::all_of(texts.begin(), texts.end(), [&](const QString& t) { return find(words, t).has_value(); }))
        return words;
      lastRead_.clear();
      for (const Word& w : words) lastRead_ << w.text;
      QThread::msleep(300);
    }
    return std::nullopt;
  }

  // The lines of dark type on the page below the ribbon: their boxes in the window.
  static QList<QRect> inkLines(const QImage& image) {
    QList<QRect> lines;
    if (image.isNull()) return lines;
    const QRect page(40, 200, image.width() - 100, image.height() - 260);
    QRect current;
    for (int y = page.top(); y <= page.bottom(); ++y) {
      int left = -1, right = -1;
      for (int x = page.left(); x <= page.right(); ++x) {
        if (qGray(image.pixel(x, y)) < 96) {
          if (left < 0) left = x;
          right = x;
        }
      }
      if (left >= 0) {
        current = current.isNull() ? QRect(left, y, right - left + 1, 1) : current.united(QRect(left, y, right - left + 1, 1));
      } else if (!current.isNull()) {
        lines.append(current);
        current = QRect();
      }
    }
    if (!current.isNull()) lines.append(current);
    return lines;
  }

  // Waits until the page shows at least `count` lines of type; them, or none in time.
  std::optional<QList<QRect>> waitForPageText(int count = 3, int timeoutMs = kStartTimeoutMs) {
    while (clock_.elapsed() < timeoutMs) {
      const QList<QRect> lines = inkLines(shot());
      if (lines.size() >= count) return lines;
      QThread::msleep(200);
    }
    return std::nullopt;
  }

  void click(QPoint inWindow) {
    const QPoint p = onScreen(inWindow);
    desk({QStringLiteral("click"), QString::number(p.x()), QString::number(p.y())});
  }

  QPoint onScreen(QPoint inWindow) const { return windowOrigin_ + inWindow; }

  // Closes the window as the user does and waits for the program to end.
  int close(QProcess& process) {
    // Asked again while it runs on: under load a request can come before the window takes it.
    QElapsedTimer clock;
    clock.start();
    // waitForFinished() answers false once the process has ended, so the state is what is asked.
    while (process.state() != QProcess::NotRunning && clock.elapsed() < 90000) {
      desk({QStringLiteral("close")});
      process.waitForFinished(5000);
    }
    if (process.state() != QProcess::NotRunning) return -1;
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
  }

  QString typesetCopy(const QString& name) {
    const QString path = dir_.path() + "/" + name;
    EXPECT_TRUE(QFile::copy(QString::fromLatin1(kTypesetPdf), path));
    return path;
  }

  // The app's files in the Windows per-user application data folder of the prefix.
  QString appDataFolder() const {
    QDir users(dir_.path() + "/prefix/drive_c/users");
    for (const QString& user : users.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
      const QString folder = users.filePath(user + "/AppData/Roaming/Tovrin/Tovrin PDF Reader");
      if (QFileInfo::exists(folder)) return folder;
    }
    return {};
  }

  QTemporaryDir dir_;
  QString wine_;
  QString program_;
  QString display_;
  std::unique_ptr<QProcess> xvfb_;
  std::vector<std::unique_ptr<QProcess>> running_;
  QElapsedTimer clock_;
  QString windowFailure_;
  QPoint windowOrigin_;
  QStringList lastRead_;
};


TEST_F(WineApp, TypesetPdfOpensAndItsFirstPageIsDrawn) {
  const QString pdf = typesetCopy("lm-info.pdf");
  start({windowsPath(pdf)});
  const qint64 shown = waitForWindow();
  ASSERT_GE(shown, 0) << windowFailure_.toStdString();
  const auto lines = waitForPageText();
  const qint64 drawn = clock_.elapsed();
  ASSERT_TRUE(lines) << "page 1 shows no type";
  // The title page's first lines of type, each one line high.
  EXPECT_LT(lines->at(0).height(), 40);
  EXPECT_LT(lines->at(1).height(), 40);
  EXPECT_EQ(caption(), QStringLiteral("Tovrin PDF Reader \u2014 lm-info.pdf"));
  // The ribbon reads in the app's interface font.
  EXPECT_TRUE(waitForTexts({QStringLiteral("Hand"), QStringLiteral("Copy"), QStringLiteral("Sign")}, &WineApp::ribbon))
      << lastRead_.join(' ').toStdString();
  RecordProperty("first_start_ms", int(shown));
  RecordProperty("page_one_ms", int(drawn));
  std::printf("Under Wine: window after %lld ms, page 1 drawn after %lld ms\n", shown, drawn);
  EXPECT_LT(drawn, 30000);
}

TEST_F(WineApp, SecondStartForwardsAFileThatOpensAsATab) {
  const QString first = typesetCopy("lm-info.pdf");
  const QString second = typesetCopy("second-manual.pdf");
  QProcess& running = start({windowsPath(first)});
  ASSERT_GE(waitForWindow(), 0) << windowFailure_.toStdString();
  ASSERT_TRUE(waitForPageText());
  const WineRun later = runWine({program_ + "/tovrin_pdf_reader.exe", windowsPath(second)});
  ASSERT_TRUE(later.inTime);
  EXPECT_EQ(later.exitCode, 0);
  // Both documents are tabs; the forwarded one is the active tab.
  QElapsedTimer clock;
  clock.start();
  while (clock.elapsed() < 30000 && caption() != QStringLiteral("Tovrin PDF Reader \u2014 second-manual.pdf"))
    QThread::msleep(200);
  EXPECT_EQ(caption(), QStringLiteral("Tovrin PDF Reader \u2014 second-manual.pdf"));
  EXPECT_TRUE(waitForTexts({QStringLiteral("second-manual"), QStringLiteral("info")}, [](const QImage& image) {
    return QRect(0, 0, image.width(), 70);
  })) << lastRead_.join(' ').toStdString();
  EXPECT_EQ(close(running), 0);
}

TEST_F(WineApp, WhileAPageLoadsWithoutEndAForwardedFileShowsItsFirstPage) {
  // Forms that fan out: the page's load never returns on its own, so its engine process is ended.
  const QString hostile = dir_.path() + "/hostile.pdf";
  ASSERT_TRUE(putFile(hostile, tovrin::test::fanOutFormsPdf(32)));
  const QString second = typesetCopy("second-manual.pdf");
  QProcess& running = start({windowsPath(hostile)});
  ASSERT_GE(waitForWindow(), 0) << windowFailure_.toStdString();
  const WineRun later = runWine({program_ + "/tovrin_pdf_reader.exe", windowsPath(second)});
  ASSERT_TRUE(later.inTime);
  EXPECT_EQ(later.exitCode, 0);
  clock_.start();
  const auto lines = waitForPageText(3, 30000);
  const qint64 drawn = clock_.elapsed();
  ASSERT_TRUE(lines) << "the forwarded document shows no type";
  // The hostile page's process and the one that drew the forwarded document.
  const int engines = engineProcesses();
  std::printf("Under Wine, with a page loading without end: the forwarded document drawn %lld ms after its start "
              "ended\n", drawn);
  // Well before the hostile page's ten seconds are out (the time includes reading the screen).
  EXPECT_LT(drawn, 6000);
  EXPECT_GE(engines, 2);
  EXPECT_EQ(caption(), QStringLiteral("Tovrin PDF Reader \u2014 second-manual.pdf"));
  EXPECT_EQ(close(running), 0);
}

TEST_F(WineApp, HighlightWithCtrlHIsStoredInTheWindowsSettingsAndSurvivesARestart) {
  const QString pdf = typesetCopy("lm-info.pdf");
  QProcess& running = start({windowsPath(pdf)});
  ASSERT_GE(waitForWindow(), 0) << windowFailure_.toStdString();
  const auto lines = waitForPageText();
  ASSERT_TRUE(lines);
  // Across the first line of type on the page.
  const QRect box = lines->first();
  desk({QStringLiteral("drag"), QString::number(onScreen(box.topLeft()).x() - 3),
        QString::number(onScreen(box.center()).y()), QString::number(onScreen(box.topRight()).x() + 3),
        QString::number(onScreen(box.center()).y())});
  desk({QStringLiteral("keys"), QStringLiteral("ctrl+h")});

  // Stored in %APPDATA%\Tovrin\Tovrin PDF Reader\preferences.json under the document's key.
  QElapsedTimer clock;
  clock.start();
  QByteArray stored;
  while (clock.elapsed() < 30000) {
    stored = fileBytes(appDataFolder() + "/preferences.json");
    if (stored.contains("tovrin.markups.")) break;
    QThread::msleep(200);
  }
  ASSERT_TRUE(stored.contains("tovrin.markups.")) << stored.toStdString();
  EXPECT_TRUE(stored.contains("highlight")) << stored.toStdString();
  EXPECT_EQ(close(running), 0);

  // A tinted word: the highlight is painted under it.
  auto tinted = [&](const QImage& image) {
    int count = 0;
    for (int y = box.top(); y <= box.bottom(); ++y)
      for (int x = box.left(); x <= box.right(); ++x) {
        const QColor c = image.pixelColor(x, y);
        count += c.blue() < c.red() - 40 && c.green() > 120;
      }
    return count;
  };
  start({windowsPath(pdf)});
  ASSERT_GE(waitForWindow(), 0) << windowFailure_.toStdString();
  ASSERT_TRUE(waitForPageText());
  // The page may first show before its marks are painted over it.
  int seen = 0;
  QElapsedTimer painted;
  painted.start();
  while ((seen = tinted(shot())) <= box.width() * box.height() / 6 && painted.elapsed() < 30000) QThread::msleep(300);
  EXPECT_GT(seen, box.width() * box.height() / 6) << "the highlight is not on the page after the restart";
}

TEST_F(WineApp, ExportCopyWritesAFilePdfiumOpens) {
  const QString pdf = typesetCopy("lm-info.pdf");
  QProcess& running = start({windowsPath(pdf)});
  ASSERT_GE(waitForWindow(), 0) << windowFailure_.toStdString();
  ASSERT_TRUE(waitForPageText());
  // The ribbon's Edit tab, then its Export copy.
  const auto tabs = waitForTexts({QStringLiteral("Edit")}, &WineApp::ribbon);
  ASSERT_TRUE(tabs) << lastRead_.join(' ').toStdString();
  click(find(*tabs, QStringLiteral("Edit"))->box.center());
  // The ribbon's small labels are read as "Expor" now and then.
  const auto buttons = waitForTexts({QStringLiteral("Expor")}, &WineApp::ribbon);
  ASSERT_TRUE(buttons) << lastRead_.join(' ').toStdString();
  click(find(*buttons, QStringLiteral("Expor"))->box.center());
  // The system's save dialog: a full name typed over the suggested one.
  QThread::msleep(3000);
  const QString target = dir_.path() + "/exported.pdf";
  desk({QStringLiteral("keys"), QStringLiteral("select-line")});
  desk({QStringLiteral("keys"), windowsPath(target)});
  desk({QStringLiteral("keys"), QStringLiteral("enter")});
  QElapsedTimer clock;
  clock.start();
  while (clock.elapsed() < 30000 && !QFileInfo::exists(target)) QThread::msleep(200);
  ASSERT_TRUE(QFileInfo::exists(target));
  QThread::msleep(500);
  await(tovrin::PdfEngine::initialize());
  const tovrin::EngineDocument copy = await(tovrin::EngineDocument::open(target));
  const tovrin::EngineDocument original = await(tovrin::EngineDocument::open(pdf));
  EXPECT_EQ(copy.pageCount(), original.pageCount());
  EXPECT_EQ(close(running), 0);
}

TEST_F(WineApp, DamagedFileShowsItsClearError) {
  const QString damaged = dir_.path() + "/damaged.pdf";
  QByteArray bytes = unopenablePdfBase();
  bytes.truncate(bytes.size() / 3);
  ASSERT_TRUE(putFile(damaged, bytes));
  start({windowsPath(damaged)});
  ASSERT_GE(waitForWindow(), 0) << windowFailure_.toStdString();
  EXPECT_TRUE(waitForTexts({QStringLiteral("could"), QStringLiteral("opened")},
                           [](const QImage& image) { return image.rect(); }))
      << "no error shown: " << lastRead_.join(' ').toStdString();
}

// The app gives up its start without PDFium: the program tells why in a message box, with no
// window of its own left, and ends with 1 once the box is closed.
TEST_F(WineApp, WithoutPdfiumTheProgramSaysWhyAndEndsWithOne) {
  ASSERT_TRUE(QFile::remove(program_ + "/pdfium.dll"));
  QProcess& running = start({});
  WineRun box;
  while (clock_.elapsed() < 90000 && running.state() != QProcess::NotRunning) {
    box = desk({QStringLiteral("message")});
    if (box.exitCode == 0) break;
    QThread::msleep(200);
  }
  ASSERT_EQ(box.exitCode, 0) << "no message box; the program " << (running.state() == QProcess::NotRunning ? "ended" : "runs");
  EXPECT_TRUE(box.output.contains("text Tovrin PDF Reader could not start.||Failed to load PDFium module: "))
      << box.output.toStdString();
  EXPECT_EQ(desk({QStringLiteral("title")}).exitCode, 2);  // the program's window has gone
  EXPECT_EQ(desk({QStringLiteral("message"), QStringLiteral("ok")}).exitCode, 0);
  ASSERT_TRUE(running.waitForFinished(60000));
  EXPECT_EQ(running.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(running.exitCode(), 1);
}

}  // namespace
