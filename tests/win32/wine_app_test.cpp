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

#include <algorithm>
#include <csignal>
#include <memory>
#include <optional>

#include "hostile_fixtures_support.h"
#include "models/record_json.h"
#include "services/engine/program/pdf_engine.h"
#include "test_support.h"
#include "theme/app_theme.h"
#include "wine_support.h"

namespace {

using namespace tovrin::test;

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

  // The Windows name of a file of the test: through Z:, or through the drive the test's folder
  // was given in place of it.
  QString windowsPath(const QString& unixPath) const {
    if (ownDrive_.isEmpty()) return wine::windowsPath(unixPath);
    return ownDrive_ + QString(unixPath.mid(dir_.path().size())).replace('/', '\\');
  }

  // The computer as the scan sees it: no Z: drive (the whole Linux file system), the test's
  // folder as Y:, and the user's folders as folders of their own rather than links to the home.
  void giveTheTestItsOwnDrive() {
    const QString devices = dir_.path() + "/prefix/dosdevices";
    ASSERT_TRUE(QFile::remove(devices + "/z:"));
    ASSERT_TRUE(QFile::link(dir_.path(), devices + "/y:"));
    ownDrive_ = QStringLiteral("Y:");
    const QString user = userFolder();
    for (const QString& name : QDir(user).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System)) {
      const QFileInfo entry(user + "/" + name);
      if (!entry.isSymLink()) continue;
      ASSERT_TRUE(QFile::remove(entry.filePath()));
      ASSERT_TRUE(QDir().mkpath(entry.filePath()));
    }
  }

  QString userFolder() const {
    QDir users(dir_.path() + "/prefix/drive_c/users");
    for (const QString& user : users.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
      if (user != QLatin1String("Public")) return users.filePath(user);
    }
    return {};
  }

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

  // The program's engine processes running now in this test's Wine session: their Linux ids.
  QList<qint64> engineProcessIds() const {
    const QByteArray prefix = "WINEPREFIX=" + QFile::encodeName(dir_.path() + "/prefix");
    QList<qint64> ids;
    for (const QString& pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
      if (!pid.front().isDigit()) continue;
      if (!fileBytes("/proc/" + pid + "/cmdline").contains("tovrin_engine.exe")) continue;
      if (fileBytes("/proc/" + pid + "/environ").split('\0').contains(prefix)) ids.append(pid.toLongLong());
    }
    return ids;
  }
  int engineProcesses() const { return int(engineProcessIds().size()); }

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
    QImage part = image.copy(region).scaled(region.size() * kScale, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    // Tesseract reads dark type on light; a dark window is read from its negative.
    qint64 light = 0;
    for (int y = 0; y < part.height(); y += 4)
      for (int x = 0; x < part.width(); x += 4) light += qGray(part.pixel(x, y));
    if (light * 16 / std::max<qint64>(1, qint64(part.width()) * part.height()) < 110) part.invertPixels();
    part.save(png);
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

  static std::optional<Word> findWord(const QList<Word>& words, const QString& text) {
    for (const Word& w : words) {
      if (w.text.compare(text, Qt::CaseInsensitive) == 0) return w;
    }
    return std::nullopt;
  }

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

  // Waits for the text in the region and clicks its middle; false when it never shows.
  bool clickText(const QString& text, std::function<QRect(const QImage&)> region, int timeoutMs = 30000) {
    const auto words = waitForTexts({text}, std::move(region), timeoutMs);
    if (!words) return false;
    click(find(*words, text)->box.center());
    return true;
  }

  static QRect whole(const QImage& image) { return image.rect(); }

  // The middle of the first filled accent-blue button below a line of the window (white type on
  // blue, which Tesseract reads poorly); none when there is none.
  static std::optional<QPoint> blueButtonBelow(const QImage& image, int y) {
    for (int row = std::max(0, y); row < image.height(); ++row) {
      int left = -1, right = -1;
      for (int x = 0; x < image.width(); ++x) {
        const QColor c = image.pixelColor(x, row);
        if (std::abs(c.red() - 0x00) < 24 && std::abs(c.green() - 0x71) < 24 && std::abs(c.blue() - 0xE3) < 24) {
          if (left < 0) left = x;
          right = x;
        }
      }
      if (left >= 0 && right - left > 40) return QPoint((left + right) / 2, row + 16);
    }
    return std::nullopt;
  }

  // How type in a box reads: its background (the box's most common colour) against the pixel
  // that differs from it most.
  static double typeContrast(const QImage& image, QRect box) {
    box &= image.rect();
    QHash<QRgb, int> counts;
    for (int y = box.top(); y <= box.bottom(); ++y)
      for (int x = box.left(); x <= box.right(); ++x) ++counts[image.pixel(x, y) & 0xFFFFFF];
    QRgb background = 0;
    int most = -1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
      if (it.value() > most) {
        most = it.value();
        background = it.key();
      }
    }
    double best = 1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
      best = std::max(best, tovrin::contrastRatio(QColor(background), QColor(it.key())));
    return best;
  }

  // The stored preferences of the program as JSON.
  tovrin::Json storedPreferences() const {
    const QByteArray bytes = fileBytes(appDataFolder() + "/preferences.json");
    if (bytes.isEmpty()) return tovrin::Json::object();
    return tovrin::Json::parse(bytes.toStdString());
  }

  // Settings in place before the first start, as a later start finds them.
  void presetSettings(const QString& settingsJson) {
    const QString folder = userFolder() + "/AppData/Roaming/Tovrin/Tovrin PDF Reader";
    ASSERT_TRUE(QDir().mkpath(folder));
    tovrin::Json prefs;
    prefs["tovrin.settings"] = settingsJson.toStdString();
    ASSERT_TRUE(putFile(folder + "/preferences.json", QByteArray::fromStdString(prefs.dump())));
  }

  // Whether the process ends within the time.
  static bool endsWithin(QProcess& process, int timeoutMs) {
    QElapsedTimer clock;
    clock.start();
    while (process.state() != QProcess::NotRunning && clock.elapsed() < timeoutMs) process.waitForFinished(200);
    return process.state() == QProcess::NotRunning;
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
  QString ownDrive_;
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

// Daily flows, each with its bound. A file chosen in the system's Open dialog (its path typed; Qt
// hands it back with slashes) shows at once without the mouse moving, takes a highlight, and
// opened again by argument (with backslashes) shows it, stored under one key.
// One file of each family made to stall or exhaust the engine, open and drawing.
class WineHostileFamily : public WineApp, public ::testing::WithParamInterface<int> {
 protected:
  // Resident memory of the processes of one program in this test's prefix.
  qint64 programBytes(const QByteArray& program) const {
    const QByteArray prefix = "WINEPREFIX=" + QFile::encodeName(dir_.path() + "/prefix");
    qint64 bytes = 0;
    for (const QString& pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
      if (!pid.front().isDigit()) continue;
      if (!fileBytes("/proc/" + pid + "/cmdline").contains(program)) continue;
      if (!fileBytes("/proc/" + pid + "/environ").split('\0').contains(prefix)) continue;
      for (const QByteArray& line : fileBytes("/proc/" + pid + "/status").split('\n'))
        if (line.startsWith("VmRSS:")) bytes += line.mid(6).trimmed().split(' ').value(0).toLongLong() * 1024;
    }
    return bytes;
  }
};

TEST_P(WineHostileFamily, WhileItsPageDrawsAForwardedFileShowsItsFirstPageAndTheProgramAnswersLater) {
  const tovrin::test::HostileFamily family = tovrin::test::hostileFamilies().at(GetParam());
  const QString hostile = dir_.path() + "/hostile.pdf";
  ASSERT_TRUE(putFile(hostile, family.bytes));
  const QString second = typesetCopy("second-manual.pdf");
  QElapsedTimer sinceStart;
  sinceStart.start();
  QProcess& running = start({windowsPath(hostile)});
  ASSERT_GE(waitForWindow(), 0) << windowFailure_.toStdString();
  const WineRun later = runWine({program_ + "/tovrin_pdf_reader.exe", windowsPath(second)});
  ASSERT_TRUE(later.inTime);
  EXPECT_EQ(later.exitCode, 0);
  clock_.start();
  const auto lines = waitForPageText(3, 30000);
  const qint64 drawn = clock_.elapsed();
  ASSERT_TRUE(lines) << family.name << ": the forwarded document shows no type";
  std::printf("Under Wine, %s: the forwarded document drawn %lld ms after its start ended\n", family.name, drawn);
  // Well before a hostile page's ten seconds are out (the time includes reading the screen).
  EXPECT_LT(drawn, 6000) << family.name;
  EXPECT_EQ(caption(), QStringLiteral("Tovrin PDF Reader \u2014 second-manual.pdf"));

  // 20 s on, the program still answers: Ctrl+W closes the forwarded tab and the hostile one is shown.
  while (sinceStart.elapsed() < 20000) QThread::msleep(500);
  // The program itself stays small. Its engine processes are bounded by their job's memory limit,
  // which Wine does not hold them to: until their deadline ends them (processor time, so late on a
  // busy machine) they may grow, and the test only says how far.
  const qint64 program = programBytes("tovrin_pdf_reader.exe");
  const qint64 engines = programBytes("tovrin_engine.exe");
  std::printf("Under Wine, %s: %lld MB for the program and %lld MB for its engine processes 20 s on\n", family.name,
              program / 1000000, engines / 1000000);
  EXPECT_LT(program, qint64(1) << 30) << family.name;
  desk({QStringLiteral("keys"), QStringLiteral("ctrl+w")});
  QElapsedTimer answered;
  answered.start();
  while (caption() != QStringLiteral("Tovrin PDF Reader \u2014 hostile.pdf") && answered.elapsed() < 5000)
    QThread::msleep(200);
  EXPECT_EQ(caption(), QStringLiteral("Tovrin PDF Reader \u2014 hostile.pdf")) << family.name;
  EXPECT_EQ(close(running), 0);
}

INSTANTIATE_TEST_SUITE_P(EachFamily, WineHostileFamily,
                         ::testing::Range(0, int(tovrin::test::hostileFamilies().size())),
                         [](const ::testing::TestParamInfo<int>& info) {
                           QString name = QString::fromLatin1(tovrin::test::hostileFamilies().at(info.param).name);
                           name.remove(QLatin1Char('-')).remove(QLatin1Char(' '));
                           return name.toStdString();
                         });

TEST_F(WineApp, DialogOpenedFileKeepsItsHighlightWhenOpenedByArgumentUnderOneKey) {
  const QString pdf = typesetCopy("tables.pdf");
  QProcess& running = start({});
  ASSERT_GE(waitForWindow(), 0) << windowFailure_.toStdString();
  // The Home section's open card ("Click here, or use the folder icon…").
  ASSERT_TRUE(clickText(QStringLiteral("Click"), &WineApp::whole)) << lastRead_.join(' ').toStdString();
  // The system's dialog, its name field focused.
  ASSERT_TRUE(waitForTexts({QStringLiteral("name")}, &WineApp::whole, 30000)) << lastRead_.join(' ').toStdString();
  desk({QStringLiteral("keys"), windowsPath(pdf)});
  desk({QStringLiteral("keys"), QStringLiteral("enter")});
  // The window draws the document when the dialog closes, the mouse untouched.
  QElapsedTimer drawn;
  drawn.start();
  while (caption() != QStringLiteral("Tovrin PDF Reader \u2014 tables.pdf") && drawn.elapsed() < 15000) QThread::msleep(200);
  ASSERT_EQ(caption(), QStringLiteral("Tovrin PDF Reader \u2014 tables.pdf"));
  std::optional<QList<QRect>> lines;
  while (!lines && drawn.elapsed() < 15000) {
    // The page's title lines (the reader's ribbon stands above them; the Home section has none so wide).
    const QList<QRect> found = inkLines(shot());
    if (found.size() >= 3 && waitForTexts({QStringLiteral("Hand")}, &WineApp::ribbon, 1)) lines = found;
    else QThread::msleep(200);
  }
  ASSERT_TRUE(lines) << "the page did not show after the dialog closed";

  // Across the first line of type on the page.
  const QRect box = lines->first();
  desk({QStringLiteral("drag"), QString::number(onScreen(box.topLeft()).x() - 3),
        QString::number(onScreen(box.center()).y()), QString::number(onScreen(box.topRight()).x() + 3),
        QString::number(onScreen(box.center()).y())});
  desk({QStringLiteral("keys"), QStringLiteral("ctrl+h")});
  // Stored in %APPDATA%\Tovrin\Tovrin PDF Reader\preferences.json under the document's key.
  const auto markupKeys = [&] {
    QStringList keys;
    const tovrin::Json prefs = storedPreferences();
    for (auto it = prefs.begin(); it != prefs.end(); ++it) {
      const QString key = QString::fromStdString(it.key());
      if (key.startsWith(QLatin1String("tovrin.markups."))) keys << key;
    }
    return keys;
  };
  QElapsedTimer clock;
  clock.start();
  while (markupKeys().isEmpty() && clock.elapsed() < 30000) QThread::msleep(200);
  // One native form: backslashes, whichever way the file came in.
  ASSERT_EQ(markupKeys(), QStringList{QStringLiteral("tovrin.markups.") + windowsPath(pdf)});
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
  QProcess& again = start({windowsPath(pdf)});
  ASSERT_GE(waitForWindow(), 0) << windowFailure_.toStdString();
  ASSERT_TRUE(waitForPageText());
  // The page may first show before its marks are painted over it.
  int seen = 0;
  QElapsedTimer painted;
  painted.start();
  while ((seen = tinted(shot())) <= box.width() * box.height() / 6 && painted.elapsed() < 30000) QThread::msleep(300);
  EXPECT_GT(seen, box.width() * box.height() / 6) << "the highlight is not on the page after the restart";
  EXPECT_EQ(close(again), 0);
  EXPECT_EQ(markupKeys().size(), 1);
  const tovrin::Json library = tovrin::Json::parse(storedPreferences()["tovrin.library"].get<std::string>());
  ASSERT_EQ(library.size(), 1u);
  EXPECT_EQ(QString::fromStdString(library[0]["path"].get<std::string>()), windowsPath(pdf));
}

// Tabs, Print and a scan of the disk, then Alt+F4: the active tab's label is bold; Print → OK
// with the system dialog answers within 10 s (Wine has no printer) and leaves the buttons live; a
// scan of a tree with links that loop ends and finds the PDFs around them; the program ends
// within 10 s of Alt+F4 and a new start shows its window.
TEST_F(WineApp, TabsPrintAndAScanThenAltF4EndsTheProgram) {
  giveTheTestItsOwnDrive();
  const QString first = typesetCopy("first.pdf");
  const QString second = typesetCopy("second.pdf");
  // A folder linked back up its own tree twice over, with PDFs beside and below the links.
  const QString tree = dir_.path() + "/library";
  ASSERT_TRUE(QDir().mkpath(tree + "/build/Release"));
  ASSERT_TRUE(QFile::link(tree, tree + "/build/Release/build"));
  ASSERT_TRUE(QFile::link(tree + "/build", tree + "/build/again"));
  ASSERT_TRUE(QDir().mkpath(tree + "/reports/2026"));
  ASSERT_TRUE(QFile::copy(first, tree + "/reports/2026/beyond.pdf"));
  ASSERT_TRUE(QFile::copy(first, tree + "/build/Release/inside.pdf"));

  QProcess& running = start({windowsPath(first), windowsPath(second)});
  ASSERT_GE(waitForWindow(), 0) << windowFailure_.toStdString();
  ASSERT_TRUE(waitForPageText());
  // Two chips; the active one's label (second.pdf) in bold: its strokes are wider (the dark runs
  // across each row of the word are longer). Drawn by GDI, the bold label was hardly wider.
  const auto chips = waitForTexts({QStringLiteral("first"), QStringLiteral("second")},
                                  [](const QImage& image) { return QRect(0, 0, image.width(), 70); });
  ASSERT_TRUE(chips) << lastRead_.join(' ').toStdString();
  const QImage strip = shot();
  const auto strokeWidth = [&](QRect box) {
    int dark = 0, runs = 0;
    for (int y = box.top(); y <= box.bottom(); ++y) {
      bool previous = false;
      for (int x = box.left(); x <= box.right(); ++x) {
        const bool isDark = qGray(strip.pixel(x, y)) < 128;
        dark += isDark;
        runs += isDark && !previous;
        previous = isDark;
      }
    }
    return double(dark) / std::max(1, runs);
  };
  EXPECT_GT(strokeWidth(find(*chips, "second")->box), strokeWidth(find(*chips, "first")->box) * 1.4);

  // Print, then OK with "System print dialog": an answer, and the buttons work. The wait is for
  // the answer, not a figure: one reading of the screen takes tens of seconds on a busy machine.
  click(QPoint(140, 88));
  const auto dialog = waitForTexts({QStringLiteral("Setting"), QStringLiteral("Cancel")}, &WineApp::whole);
  ASSERT_TRUE(dialog) << lastRead_.join(' ').toStdString();
  // OK is the filled button just right of Cancel (white on blue, which Tesseract reads poorly).
  const Word cancel = *find(*dialog, QStringLiteral("Cancel"));
  click(cancel.box.center() + QPoint(cancel.box.width() / 2 + 44, 0));
  const auto said = waitForTexts({QStringLiteral("printer")}, &WineApp::whole, 60000);
  ASSERT_TRUE(said) << "no answer to Print: " << lastRead_.join(' ').toStdString();
  QStringList saidWords;
  for (const Word& w : *said) saidWords << w.text;
  // "Could not print: No printer is installed. …" (or "Print cancelled." where a printer is).
  EXPECT_TRUE(find(*said, QStringLiteral("installed")) || find(*said, QStringLiteral("cancelled")))
      << saidWords.join(' ').toStdString();
  click(find(*said, QStringLiteral("Cancel"))->box.center());
  QElapsedTimer closing;
  closing.start();
  while (closing.elapsed() < 10000 && find(read(shot(), shot().rect()), QStringLiteral("Setting"))) QThread::msleep(300);
  EXPECT_FALSE(find(read(shot(), shot().rect()), QStringLiteral("Setting"))) << "Cancel did not close the print dialog";

  // Find PDF, Scan device: the scan ends and lists the PDFs of the looping tree.
  ASSERT_TRUE(clickText(QStringLiteral("Find"), &WineApp::ribbon)) << lastRead_.join(' ').toStdString();
  ASSERT_TRUE(clickText(QStringLiteral("Scan"), &WineApp::whole)) << lastRead_.join(' ').toStdString();
  QElapsedTimer scan;
  scan.start();
  // Over when the catalogue is stored as finished; it holds the files beyond the links and between them.
  while (!storedPreferences().contains("tovrin.foundPdfsAt") && scan.elapsed() < 60000) QThread::msleep(300);
  ASSERT_TRUE(storedPreferences().contains("tovrin.foundPdfsAt")) << "the scan did not end";
  QStringList found;
  for (const tovrin::Json& item : tovrin::Json::parse(fileBytes(appDataFolder() + "/found_pdfs.json").toStdString()))
    found << QString::fromStdString(item["path"].get<std::string>());
  EXPECT_TRUE(found.contains(windowsPath(tree + "/reports/2026/beyond.pdf"))) << found.join(' ').toStdString();
  EXPECT_TRUE(found.contains(windowsPath(tree + "/build/Release/inside.pdf"))) << found.join(' ').toStdString();
  RecordProperty("scan_ms", int(scan.elapsed()));

  // Alt+F4 as the user closes the window: the process is gone within 10 s.
  desk({QStringLiteral("keys"), QStringLiteral("alt+f4")});
  EXPECT_TRUE(endsWithin(running, 10000)) << "the program outlived its window";
  QProcess& later = start({});
  EXPECT_GE(waitForWindow(), 0) << windowFailure_.toStdString();
  EXPECT_EQ(close(later), 0);
}

// The dark theme as a Windows user sees it, and the answers that have no engine behind them under
// Wine: the Go to page dialog, the print dialog's drop-downs and fields and the tool screen's
// header read at 4.5:1 or more; Share and OCR answer in plain sentences.
TEST_F(WineApp, DarkThemeReadsAndShareAndOcrAnswerInPlainSentences) {
  presetSettings(QStringLiteral(R"({"themeMode":"dark","readingMode":"paper","layoutMode":"continuous","keepScreenOn":false})"));
  const QString pdf = typesetCopy("manual.pdf");
  QProcess& running = start({windowsPath(pdf)});
  ASSERT_GE(waitForWindow(), 0) << windowFailure_.toStdString();
  ASSERT_TRUE(waitForPageText());
  const auto readsWell = [&](const QList<Word>& words, const QString& text) {
    const auto word = find(words, text);
    if (!word) return std::string("\"") + text.toStdString() + "\" is not on screen";
    const double ratio = typeContrast(shot(), word->box.adjusted(-2, -2, 2, 2));
    return ratio >= 4.5 ? std::string() : text.toStdString() + " reads at " + std::to_string(ratio) + ":1";
  };

  // Go to page, from the page label at the ribbon's right.
  click(QPoint(1168, 88));
  const auto goTo = waitForTexts({QStringLiteral("page")}, [](const QImage& image) {
    return QRect(image.width() / 2 - 240, image.height() / 2 - 160, 480, 280);
  });
  ASSERT_TRUE(goTo) << lastRead_.join(' ').toStdString();
  EXPECT_EQ(readsWell(*goTo, QStringLiteral("page")), "");
  desk({QStringLiteral("keys"), QStringLiteral("escape")});

  // The print dialog's drop-downs and fields.
  QThread::msleep(500);
  click(QPoint(140, 88));
  const auto print = waitForTexts({QStringLiteral("System"), QStringLiteral("markups"), QStringLiteral("portrait"),
                                   QStringLiteral("Copies")},
                                  &WineApp::whole);
  ASSERT_TRUE(print) << lastRead_.join(' ').toStdString();
  for (const char* text : {"System", "markups", "portrait", "Copies"}) EXPECT_EQ(readsWell(*print, QString::fromLatin1(text)), "");
  desk({QStringLiteral("keys"), QStringLiteral("escape")});

  // Share: no share sheet under Wine, said plainly. Clicked once the print dialog has gone, which
  // on a busy machine is well after the key.
  QElapsedTimer closing;
  closing.start();
  while (closing.elapsed() < kStartTimeoutMs && find(read(shot(), shot().rect()), QStringLiteral("markups"))) QThread::msleep(300);
  click(QPoint(176, 88));
  const auto share = waitForTexts({QStringLiteral("share"), QStringLiteral("available")}, &WineApp::whole, 10000);
  ASSERT_TRUE(share) << lastRead_.join(' ').toStdString();
  EXPECT_FALSE(find(*share, QStringLiteral("Exception"))) << lastRead_.join(' ').toStdString();

  // The OCR tool: its header reads, back arrow included; a run says there is no OCR engine.
  ASSERT_TRUE(clickText(QStringLiteral("Tools"), &WineApp::ribbon)) << lastRead_.join(' ').toStdString();
  // OCR stands right of Extract, as far from it as half the way from Merge (Tesseract misses the
  // short white label on the dark ribbon now and then).
  const auto tools = waitForTexts({QStringLiteral("Merge"), QStringLiteral("Extract")}, &WineApp::ribbon);
  ASSERT_TRUE(tools) << lastRead_.join(' ').toStdString();
  const QPoint extract = find(*tools, QStringLiteral("Extract"))->box.center();
  const QPoint ocr = find(*tools, QStringLiteral("OCR"))
                         ? find(*tools, QStringLiteral("OCR"))->box.center()
                         : QPoint(extract.x() + (extract.x() - find(*tools, QStringLiteral("Merge"))->box.center().x()) / 2,
                                  extract.y());
  click(ocr - QPoint(0, 20));
  const auto tool = waitForTexts({QStringLiteral("Choose")}, &WineApp::whole);
  ASSERT_TRUE(tool) << lastRead_.join(' ').toStdString();
  const auto header = find(read(shot(), QRect(0, 50, 400, 90)), QStringLiteral("OCR"));
  ASSERT_TRUE(header) << "no tool header";
  EXPECT_EQ(readsWell({*header}, QStringLiteral("OCR")), "");
  EXPECT_GE(typeContrast(shot(), QRect(8, header->box.top() - 4, header->box.left() - 12, header->box.height() + 8)), 4.5)
      << "the back arrow does not read";
  click(find(*tool, QStringLiteral("Choose"))->box.center());
  ASSERT_TRUE(waitForTexts({QStringLiteral("name")}, &WineApp::whole, 30000)) << lastRead_.join(' ').toStdString();
  desk({QStringLiteral("keys"), windowsPath(pdf)});
  desk({QStringLiteral("keys"), QStringLiteral("enter")});
  const auto chosen = waitForTexts({QStringLiteral("selected"), QStringLiteral("Pages")}, &WineApp::whole);
  ASSERT_TRUE(chosen) << lastRead_.join(' ').toStdString();
  // Run, the filled button under the pages field.
  const auto run = blueButtonBelow(shot(), find(*chosen, QStringLiteral("Pages"))->box.bottom() + 60);
  ASSERT_TRUE(run) << "no Run button";
  click(*run);
  const auto answer = waitForTexts({QStringLiteral("language"), QStringLiteral("pack")}, &WineApp::whole, 30000);
  ASSERT_TRUE(answer) << lastRead_.join(' ').toStdString();
  EXPECT_FALSE(find(*answer, QStringLiteral("Exception"))) << lastRead_.join(' ').toStdString();
  EXPECT_EQ(close(running), 0);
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

// An engine process ended from outside in the middle of a render, as Windows ends a process
// (taskkill /F) or as a crash ends it (its Linux process killed): the cut render is tried again
// at once in a new process, rather than when the render's ten seconds are out, and the page
// then shows its picture or, once that render's bound has passed, its notice; the next page
// draws, and the program closes as usual.
struct WineAppEngineEnded : WineApp, ::testing::WithParamInterface<bool> {};

TEST_P(WineAppEngineEnded, InTheMiddleOfARenderCostsThatPageAndTheNextPageDraws) {
  const bool byTaskkill = GetParam();
  // The first page takes far longer to draw than the test waits; the second is a blue square near
  // its foot.
  const QString slow = dir_.path() + "/slow.pdf";
  ASSERT_TRUE(putFile(slow, tovrin::test::slowPagePdf(24, true)));
  QProcess& running = start({windowsPath(slow)});
  ASSERT_GE(waitForWindow(), 0) << windowFailure_.toStdString();
  const auto pageMiddle = [](const QImage& image) { return QPoint(image.width() / 2, image.height() / 2 + 40); };
  const auto isNotice = [](QRgb c) {
    return std::abs(qRed(c) - 0xFF) < 8 && std::abs(qGreen(c) - 0xF3) < 8 && std::abs(qBlue(c) - 0xCD) < 8;
  };
  // The blank page (white, unlike the grey around it) while it is being drawn.
  const auto isPaper = [](QRgb c) { return qRed(c) >= 252 && qGreen(c) >= 252 && qBlue(c) >= 252; };
  QImage drawing;
  while (clock_.elapsed() < kStartTimeoutMs) {
    drawing = shot();
    if (!drawing.isNull() && isPaper(drawing.pixel(pageMiddle(drawing))) && engineProcesses() > 0) break;
    QThread::msleep(200);
  }
  QThread::msleep(1000);
  drawing = shot();
  ASSERT_FALSE(drawing.isNull());
  const QRgb before = drawing.pixel(pageMiddle(drawing));
  ASSERT_TRUE(isPaper(before)) << "page 1 is not being drawn";
  const QList<qint64> ended = engineProcessIds();
  ASSERT_FALSE(ended.isEmpty());

  QElapsedTimer sinceEnded;
  sinceEnded.start();
  if (byTaskkill) {
    const WineRun taskkill = runWine({QStringLiteral("taskkill"), QStringLiteral("/F"), QStringLiteral("/IM"),
                                      QStringLiteral("tovrin_engine.exe")});
    ASSERT_TRUE(taskkill.inTime);
    ASSERT_EQ(taskkill.exitCode, 0) << taskkill.output.toStdString();
  } else {
    for (const qint64 pid : ended) ::kill(pid_t(pid), SIGKILL);
  }
  const auto started = [&] {
    const QList<qint64> now = engineProcessIds();
    return std::any_of(now.begin(), now.end(), [&](qint64 pid) { return !ended.contains(pid); });
  };
  QRgb after = before;
  const auto resolved = [&] {
    const QImage image = shot();
    after = image.isNull() ? before : image.pixel(pageMiddle(image));
    return isNotice(after) || qGray(after) < 200;
  };
  // Tried again, or given up at once where the process it went to was ended too.
  while (!started() && !resolved() && sinceEnded.elapsed() < 20000) QThread::msleep(100);
  // A cut render that went unnoticed would be tried again only when its engine call's ten
  // seconds are out.
  EXPECT_LT(sinceEnded.elapsed(), 5000) << "the cut render went unnoticed";
  while (!resolved() && sinceEnded.elapsed() < 90000) QThread::msleep(200);
  EXPECT_TRUE(isNotice(after) || qGray(after) < 200) << "page 1 shows neither its notice nor its picture";

  // The next page, with the bar's arrow at the bottom right, then down to its foot through the
  // scroll bar's trough.
  const QImage shown = shot();
  click(QPoint(shown.width() - 31, shown.height() - 25));
  QThread::msleep(500);
  for (int i = 0; i < 4; ++i) {
    click(QPoint(shown.width() - 12, shown.height() - 60));
    QThread::msleep(300);
  }
  const auto bluePixels = [](const QImage& image) {
    int count = 0;
    for (int y = 0; y < image.height(); y += 4)
      for (int x = 0; x < image.width(); x += 4) count += (image.pixel(x, y) & 0xFFFFFF) == 0x0000FF;
    return count;
  };
  QElapsedTimer clock;
  clock.start();
  int blue = 0;
  while (clock.elapsed() < 30000 && (blue = bluePixels(shot())) < 2000) QThread::msleep(300);
  EXPECT_GE(blue, 2000) << "page 2 is not drawn";
  const QList<qint64> now = engineProcessIds();
  EXPECT_FALSE(now.isEmpty());
  for (const qint64 pid : ended) EXPECT_FALSE(now.contains(pid)) << pid << " still runs";
  EXPECT_EQ(close(running), 0);
}

INSTANTIATE_TEST_SUITE_P(Ways, WineAppEngineEnded, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "ByTaskkill" : "ByItsLinuxProcessKilled");
                         });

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
