// The Windows program itself, cross-built into build-win/, run under Wine on a private X
// server with a stand-in app library that logs what the program hands it.
#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <functional>
#include <memory>

#include "wine_support.h"

namespace {

constexpr int kStartTimeoutMs = 60000;
constexpr int kRunTimeoutMs = 60000;

using wine::stopProcess;
using wine::windowsBuildDir;
using wine::windowsPath;
using wine::wineProgram;

struct Finished {
  bool inTime = false;
  int exitCode = -1;
  QString output;
};

class WineHost : public ::testing::Test {
 protected:
  void SetUp() override {
    const QString build = windowsBuildDir();
    wine_ = wineProgram();
    const bool built = QFileInfo::exists(build + "/bin/tovrin_pdf_reader.exe");
    if (!built || wine_.isEmpty()) {
      const std::string why = !built ? "build-win/bin/tovrin_pdf_reader.exe is missing (run scripts/build-windows)"
                                     : "wine64 is missing (run scripts/setup)";
      if (qEnvironmentVariableIsSet("CI")) FAIL() << why;
      GTEST_SKIP() << why;
    }
    ASSERT_TRUE(dir_.isValid());
    // The program folder as it ships: the program, and the app library in "data".
    program_ = dir_.path() + "/program";
    ASSERT_TRUE(QDir().mkpath(program_ + "/data"));
    for (const auto& [from, to] : {std::pair{build + "/bin/tovrin_pdf_reader.exe", program_ + "/tovrin_pdf_reader.exe"},
                                   std::pair{build + "/tests/app.dll", program_ + "/data/app.dll"},
                                   std::pair{build + "/tests/dwmapi.dll", program_ + "/dwmapi.dll"},
                                   std::pair{build + "/tests/copydata_sender.exe", program_ + "/copydata_sender.exe"},
                                   std::pair{build + "/tests/rules_check.exe", program_ + "/rules_check.exe"},
                                   std::pair{build + "/tests/desk_tool.exe", program_ + "/desk_tool.exe"},
                                   std::pair{build + "/tests/fake_ocr.dll", dir_.path() + "/fake_ocr.dll"}}) {
      ASSERT_TRUE(QFile::copy(from, to)) << from.toStdString();
    }
    log_ = dir_.path() + "/app.log";
    startDisplay();
    ASSERT_FALSE(display_.isEmpty()) << "no X server could be started";
    // A fresh prefix for every test; Mono and Gecko are never asked for.
    const Finished boot = runWine({QStringLiteral("wineboot"), QStringLiteral("-i")});
    ASSERT_TRUE(boot.inTime) << "wineboot did not finish";
    // Relay traces of these calls only, to see what the program asks of the system.
    setRegistry({R"([HKEY_CURRENT_USER\Software\Wine\Debug])",
                 R"("RelayInclude"="SetCurrentProcessExplicitAppUserModelID;CoInitializeEx;SHChangeNotify;RoGetActivationFactory;EnableNonClientDpiScaling;UnregisterClassW")"});
  }

  void TearDown() override {
    for (auto& process : running_) stopProcess(*process);
    if (!wine_.isEmpty() && dir_.isValid()) {
      QProcess server;
      server.setProcessEnvironment(environment());
      server.start(QFileInfo(wine_).dir().filePath("wineserver"), {QStringLiteral("-k")});
      server.waitForFinished(10000);
    }
    if (xvfb_) stopProcess(*xvfb_);
  }

  void startDisplay() {
    wine::Display display = wine::startDisplay(QStringLiteral("2560x1600x24"));
    display_ = display.name;
    xvfb_ = std::move(display.server);
  }

  // Traced runs print the calls named in the prefix's RelayInclude list on standard error.
  QProcessEnvironment environment(bool traced = false) const {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("WINEPREFIX", dir_.path() + "/prefix");
    env.insert("WINEDEBUG", traced ? "-all,+relay" : "-all");
    // No Mono or Gecko prompt; the test's dwmapi.dll beside the program before the system's.
    env.insert("WINEDLLOVERRIDES", "mscoree,mshtml=;dwmapi=n,b");
    env.insert("DISPLAY", display_);
    env.insert("TOVRIN_TEST_LOG", windowsPath(log_));
    env.insert("TOVRIN_TEST_SCRIPT", windowsPath(dir_.path() + "/script.txt"));
    env.remove("WAYLAND_DISPLAY");
    return env;
  }

  Finished runWine(const QStringList& arguments, int timeoutMs = kRunTimeoutMs, const QString& workingFolder = {}) {
    QProcess process;
    process.setProcessEnvironment(environment());
    if (!workingFolder.isEmpty()) process.setWorkingDirectory(workingFolder);
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(wine_, arguments);
    Finished result;
    result.inTime = process.waitForFinished(timeoutMs);
    if (!result.inTime) stopProcess(process);
    result.exitCode = process.exitCode();
    result.output = QString::fromUtf8(process.readAllStandardOutput());
    return result;
  }

  // Values written into the prefix's registry before the program starts.
  void setRegistry(const QStringList& lines) {
    const QString path = dir_.path() + "/settings.reg";
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(("Windows Registry Editor Version 5.00\r\n\r\n" + lines.join("\r\n") + "\r\n").toUtf8());
    file.close();
    ASSERT_TRUE(runWine({QStringLiteral("regedit"), QStringLiteral("/S"), windowsPath(path)}).inTime);
  }

  void writeScript(const QStringList& steps) {
    QFile file(dir_.path() + "/script.txt");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write((steps.join('\n') + '\n').toUtf8());
  }

  QStringList log() const {
    QFile file(log_);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
  }

  QStringList logLinesStarting(const QString& prefix) const {
    QStringList lines;
    for (const QString& line : log()) {
      if (line.startsWith(prefix)) lines.append(line);
    }
    return lines;
  }

  bool waitForLog(const QString& line, int timeoutMs = kStartTimeoutMs) const {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < timeoutMs) {
      if (log().contains(line)) return true;
      QThread::msleep(50);
    }
    return false;
  }

  // Starts the first instance and waits until it shows its window.
  QProcess& startFirst(const QStringList& arguments) {
    auto process = std::make_unique<QProcess>();
    process->setProcessEnvironment(environment(true));
    process->setStandardInputFile(QProcess::nullDevice());
    process->setStandardErrorFile(dir_.path() + "/relay.txt");
    process->start(wine_, QStringList{program_ + "/tovrin_pdf_reader.exe"} + arguments);
    running_.push_back(std::move(process));
    EXPECT_TRUE(waitForLog("after-frame parent-visible=1")) << log().join('\n').toStdString();
    return *running_.back();
  }

  // Asks the stand-in app to close the window; the program's exit code, or -1 when it hangs.
  int stopFirst(QProcess& process) {
    QFile(log_ + ".stop").open(QIODevice::WriteOnly);
    if (!process.waitForFinished(kRunTimeoutMs)) {
      stopProcess(process);
      return -1;
    }
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
  }

  // The relay trace's calls of one function on one thread (hex id as Wine prints it).
  QStringList relayCalls(const QString& function) const {
    QFile file(dir_.path() + "/relay.txt");
    if (!file.open(QIODevice::ReadOnly)) return {};
    QStringList calls;
    const QRegularExpression call(QStringLiteral("^([0-9a-f]+):Call [a-z0-9_]+\\.%1\\((.*)\\) ret=").arg(function));
    for (const QString& line : QString::fromUtf8(file.readAll()).split('\n')) {
      if (const auto match = call.match(line); match.hasMatch()) calls.append(match.captured(1) + " " + match.captured(2));
    }
    return calls;
  }

  // Whether one of the calls was made on the thread and has the text among its arguments.
  static bool calledOn(const QStringList& calls, const QString& thread, const QString& text) {
    return std::any_of(calls.begin(), calls.end(),
                       [&](const QString& c) { return c.startsWith(thread + " ") && c.contains(text); });
  }

  QString uiThread() const {
    const QStringList lines = logLinesStarting("ui-thread ");
    return lines.isEmpty() ? QString() : lines.first().mid(10);
  }

  QTemporaryDir dir_;
  QString wine_;
  QString program_;
  QString log_;
  QString display_;
  std::unique_ptr<QProcess> xvfb_;
  std::vector<std::unique_ptr<QProcess>> running_;
};

TEST_F(WineHost, FirstStartCarriesItsIdentityShowsOnTheFirstFrameAndHandsTheAppItsArguments) {
  writeScript({"fontchange", "geometry"});
  QProcess& first = startFirst({"-x", "file:///C:/a.pdf", "C:\\b.PDF", "Ünï 文書.pdf"});
  ASSERT_TRUE(waitForLog("script-done"));
  const QStringList lines = log();
  // Every argument after the program name, unchanged and in order.
  EXPECT_EQ(logLinesStarting("arg "),
            (QStringList{"arg -x", "arg file:///C:/a.pdf", "arg C:\\b.PDF", "arg Ünï 文書.pdf"}));
  EXPECT_EQ(logLinesStarting("data "), QStringList{"data " + windowsPath(program_) + "\\data"});
  EXPECT_TRUE(lines.contains("title Tovrin PDF Reader"));
  EXPECT_TRUE(lines.contains("class-name TOVRIN_PDF_READER"));
  // CS_HREDRAW | CS_VREDRAW, the arrow, icon 101, COLOR_WINDOW + 1, no menu, no extra bytes.
  EXPECT_TRUE(lines.contains("class style=0x3 cursor=arrow icon=set brush=6 menu=none extra=0,0 proc=set"))
      << lines.join('\n').toStdString();
  // At 96 DPI: (10, 10), 1280 x 720.
  EXPECT_TRUE(lines.contains("rect 10 10 1290 730")) << lines.join('\n').toStdString();
  // Hidden until the app's first frame; the frame callback shows it.
  EXPECT_TRUE(lines.contains("parent-visible 0"));
  EXPECT_TRUE(lines.contains("frame-callback parent-visible=0 child-parent=1")) << lines.join('\n').toStdString();
  EXPECT_LT(lines.indexOf("frame-callback parent-visible=0 child-parent=1"), lines.indexOf("redraw"));
  EXPECT_TRUE(lines.contains("frame parent-visible=0"));
  EXPECT_TRUE(lines.contains("child-fills-client 1")) << lines.join('\n').toStdString();
  // The OCR channel is handed over before the open-files channel.
  EXPECT_EQ(logLinesStarting("channel "), (QStringList{"channel tovrin/ocr", "channel tovrin/open_files"}));
  EXPECT_TRUE(lines.contains("apartment sta"));
  // The app sees the message first, then the program has the fonts reloaded.
  EXPECT_LT(lines.indexOf("hook fontchange"), lines.indexOf("fonts-reloaded"));
  EXPECT_GE(lines.indexOf("hook fontchange"), 0);
  EXPECT_TRUE(lines.contains("after-dpi-change 100 120 900 720"));
  EXPECT_TRUE(lines.contains("after-resize child-fills-client 1"));
  EXPECT_TRUE(lines.contains("after-activate focus-on-view 1"));
  // No theme value in a fresh prefix: the title bar is left alone.
  EXPECT_TRUE(logLinesStarting("dwm ").isEmpty());

  // Process identity, asked of the system on the UI thread.
  const QString ui = uiThread();
  ASSERT_FALSE(ui.isEmpty());
  EXPECT_TRUE(calledOn(relayCalls("SetCurrentProcessExplicitAppUserModelID"), ui, R"(L"Tovrin.PDFReader")"))
      << relayCalls("SetCurrentProcessExplicitAppUserModelID").join('\n').toStdString();
  // The named mutex exists and the UI thread holds it.
  EXPECT_TRUE(lines.contains("mutex exists=1 held-elsewhere=1")) << lines.join('\n').toStdString();
  // COINIT_APARTMENTTHREADED is 2.
  EXPECT_TRUE(relayCalls("CoInitializeEx").contains(ui + " 00000000,00000002")) << relayCalls("CoInitializeEx").join('\n').toStdString();
  // Icon group 101 at every size in 32 bits, the manifest and the version block.
  EXPECT_TRUE(lines.contains("icons 16x32 20x32 24x32 32x32 40x32 48x32 64x32 128x32 256x32")) << lines.join('\n').toStdString();
  EXPECT_TRUE(lines.contains("manifest asInvoker=1 permonitorv2=1 windows10=1"));
  EXPECT_EQ(logLinesStarting("version "),
            (QStringList{"version CompanyName=Tovrin", "version FileDescription=Tovrin PDF Reader",
                         "version FileVersion=1.0.0+1", "version InternalName=tovrin_pdf_reader",
                         "version OriginalFilename=tovrin_pdf_reader.exe", "version ProductName=Tovrin PDF Reader",
                         "version ProductVersion=1.0.0+1"}));

  // Non-client scaling is looked up at run time and asked for the new window.
  EXPECT_EQ(relayCalls("EnableNonClientDpiScaling").size(), 1);
  EXPECT_TRUE(relayCalls("EnableNonClientDpiScaling").value(0).startsWith(ui + " "));

  EXPECT_EQ(stopFirst(first), 0);
  EXPECT_EQ(log().last(), "release");
  // The class goes with the last window object.
  EXPECT_TRUE(calledOn(relayCalls("UnregisterClassW"), ui, R"(L"TOVRIN_PDF_READER")"))
      << relayCalls("UnregisterClassW").join('\n').toStdString();
}

// A start that cannot go on says why in a message box once its window has gone, and ends with 1
// when the user closes the box.
TEST_F(WineHost, AFailedStartSaysWhyAndExitsWithOne) {
  const QString library = program_ + "/data/app.dll";
  const QString prefix = "text Tovrin PDF Reader could not start.||";
  struct Case {
    const char* what;
    std::function<void()> arrange;
    QString says;  // the box's text after the first line, up to the system's own words
  };
  const Case cases[] = {
      {"no app library", [&] { QFile::remove(library); },
       "The app library " + windowsPath(library) + " could not be loaded: "},
      {"another library in its place",
       [&] {
         QFile::remove(library);
         QFile::copy(windowsBuildDir() + "/tests/dwmapi.dll", library);
       },
       windowsPath(library) + " is not the app library: it has no entry TovrinAppGetInterface."},
      {"no view", [&] { writeScript({"no-view"}); }, "The app could not make its view."},
      {"the app gives up", [&] { writeScript({"give-up Failed to load PDFium module: pdfium.dll: not found"}); },
       "Failed to load PDFium module: pdfium.dll: not found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QFile::remove(library);
    ASSERT_TRUE(QFile::copy(windowsBuildDir() + "/tests/app.dll", library));
    writeScript({});
    c.arrange();
    QProcess program;
    program.setProcessEnvironment(environment());
    program.setStandardInputFile(QProcess::nullDevice());
    program.start(wine_, {program_ + "/tovrin_pdf_reader.exe", "a.pdf"});
    QElapsedTimer clock;
    clock.start();
    Finished box;
    while (clock.elapsed() < kStartTimeoutMs && program.state() != QProcess::NotRunning) {
      box = runWine({program_ + "/desk_tool.exe", "message"});
      if (box.exitCode == 0) break;
      QThread::msleep(100);
    }
    ASSERT_EQ(box.exitCode, 0) << "no message box; the program " << (program.state() == QProcess::NotRunning ? "ended" : "runs");
    QStringList lines = box.output.split('\n', Qt::SkipEmptyParts);
    for (QString& line : lines) line = line.trimmed();  // the console ends lines with CR LF
    EXPECT_TRUE(lines.contains("caption Tovrin PDF Reader")) << box.output.toStdString();
    const QStringList texts = lines.filter(QRegularExpression("^text "));
    ASSERT_EQ(texts.size(), 1) << box.output.toStdString();
    if (c.says.endsWith(": ")) {  // the system's own words follow
      EXPECT_TRUE(texts[0].startsWith(prefix + c.says) && texts[0].size() > (prefix + c.says).size())
          << texts[0].toStdString();
    } else {
      EXPECT_EQ(texts[0].toStdString(), (prefix + c.says).toStdString());
    }
    // While it shows, nothing is left that a later start could forward to.
    EXPECT_EQ(runWine({program_ + "/copydata_sender.exe"}).exitCode, 2);
    EXPECT_EQ(runWine({program_ + "/desk_tool.exe", "message", "ok"}).exitCode, 0);
    ASSERT_TRUE(program.waitForFinished(kRunTimeoutMs));
    EXPECT_EQ(program.exitCode(), 1);
  }
}

TEST_F(WineHost, LaterStartForwardsItsPdfArgumentsToTheRunningWindowAndExits) {
  writeScript({"minimize"});
  QProcess& first = startFirst({});
  ASSERT_TRUE(waitForLog("script-done"));
  ASSERT_TRUE(log().contains("minimized iconic=1"));

  // Started from another folder: its relative paths are made whole against that folder, as the
  // running window's own folder is another one.
  const QString folder = dir_.path() + "/docs";
  ASSERT_TRUE(QDir().mkpath(folder));
  const QString w = windowsPath(folder);
  const Finished second = runWine({program_ + "/tovrin_pdf_reader.exe", "a.PDF", "notes.txt", "sub\\b.pdf",
                                   "Z:\\abs\\c.pdf", "\\rooted.pdf"},
                                  kRunTimeoutMs, folder);
  ASSERT_TRUE(second.inTime);
  EXPECT_EQ(second.exitCode, 0);
  const QStringList firstOpens = {"open " + w + "\\a.PDF", "open " + w + "\\sub\\b.pdf", "open Z:\\abs\\c.pdf",
                                  "open Z:\\rooted.pdf"};
  EXPECT_EQ(logLinesStarting("open "), firstOpens);

  // Four units are enough; three are not.
  const Finished third = runWine({program_ + "/tovrin_pdf_reader.exe", ".pdf", "x.pd", " c.Pdf"}, kRunTimeoutMs, folder);
  ASSERT_TRUE(third.inTime);
  EXPECT_EQ(third.exitCode, 0);
  EXPECT_EQ(logLinesStarting("open "), (firstOpens + QStringList{"open " + w + "\\.pdf", "open " + w + "\\ c.Pdf"}));

  // Later starts never made a view of their own, and accepted records never reach the app's hook.
  EXPECT_EQ(logLinesStarting("create ").size(), 1);
  EXPECT_TRUE(logLinesStarting("hook copydata").isEmpty());
  EXPECT_EQ(stopFirst(first), 0);
  // The running window was restored from its minimised state.
  EXPECT_TRUE(log().contains("final iconic=0 visible=1")) << log().join('\n').toStdString();
}

TEST_F(WineHost, AProgramWhoseWindowWentEndsAndItsLockIsNoRunningInstance) {
  writeScript({"hang-on-release"});
  QProcess& first = startFirst({});
  ASSERT_TRUE(waitForLog("script-done"));
  // The window is closed and the app never lets go of it.
  QFile(log_ + ".stop").open(QIODevice::WriteOnly);
  ASSERT_TRUE(waitForLog("release hangs"));
  QElapsedTimer clock;
  clock.start();
  QFile::remove(log_ + ".stop");

  // A start meanwhile finds the lock held and no window that answers: it runs as the first instance.
  auto second = std::make_unique<QProcess>();
  second->setProcessEnvironment(environment());
  second->setStandardInputFile(QProcess::nullDevice());
  second->start(wine_, {program_ + "/tovrin_pdf_reader.exe", "c.pdf"});
  running_.push_back(std::move(second));
  QProcess& later = *running_.back();
  EXPECT_TRUE(first.waitForFinished(10000)) << "the program outlived its window";
  EXPECT_LT(clock.elapsed(), 10000);
  QElapsedTimer shown;
  shown.start();
  while (logLinesStarting("after-frame parent-visible=1").size() < 2 && shown.elapsed() < 20000) QThread::msleep(100);
  EXPECT_EQ(logLinesStarting("after-frame parent-visible=1").size(), 2) << log().join('\n').toStdString();
  EXPECT_TRUE(log().contains("arg c.pdf"));
  EXPECT_EQ(stopFirst(later), 0);
}

TEST_F(WineHost, RunningWindowTakesOnlyForwardingRecords) {
  writeScript({});
  QProcess& first = startFirst({});
  struct Case {
    const char* record;  // TAG:HEX bytes, or TAG:- for no data
    int result;
    const char* opens;  // the "open" it sends, or "" for none
    bool reachesApp;  // not taken: the app's hook sees the message
  };
  const Case cases[] = {
      {"5456524E:61002e00700064006600" "0000", 1, "a.pdf", false},  // 12 bytes: a.pdf and its NUL
      {"5456524F:61002e00700064006600" "0000", 0, "", true},        // another tag
      {"15456524E:61002e00700064006600" "0000", 0, "", true},       // the upper 32 bits set
      {"5456524E:-", 0, "", true},                                  // no data
      {"5456524E:61", 0, "", true},                                 // one byte
      {"5456524E:0000", 1, "", false},                              // only the NUL: taken, nothing sent
      {"5456524E:62002e0070006400660000" "0078", 1, "b.pdf", false},  // an odd last byte is ignored
      {"5456524E:64002e007000640066000000" "6a0075006e006b000000", 1, "d.pdf", false},  // a NUL in the middle
      {"5456524E:780000d82e0070006400660000" "00", 1, "x\xef\xbf\xbd.pdf", false},  // an unpaired surrogate
  };
  QStringList specs;
  for (const Case& c : cases) specs.append(QString::fromLatin1(c.record));
  const Finished sent = runWine(QStringList{program_ + "/copydata_sender.exe"} + specs);
  ASSERT_TRUE(sent.inTime);
  ASSERT_EQ(sent.exitCode, 0) << sent.output.toStdString();
  const QStringList results = sent.output.split('\n', Qt::SkipEmptyParts);
  ASSERT_EQ(results.size(), qsizetype(std::size(cases))) << sent.output.toStdString();
  QStringList opens;
  int hooked = 0;
  for (qsizetype i = 0; i < results.size(); ++i) {
    EXPECT_EQ(results[i].trimmed(), QStringLiteral("result %1").arg(cases[i].result)) << cases[i].record;
    if (*cases[i].opens) opens.append(QStringLiteral("open ") + QString::fromUtf8(cases[i].opens));
    hooked += cases[i].reachesApp;
  }
  EXPECT_EQ(logLinesStarting("open "), opens);
  EXPECT_EQ(logLinesStarting("hook copydata").size(), hooked);
  EXPECT_EQ(stopFirst(first), 0);
}

TEST_F(WineHost, ChannelsAnswerTheAppOnItsUiThread) {
  writeScript({
      "call tovrin/ocr recognize none",
      "call tovrin/ocr recognize emptybytes",
      "call tovrin/ocr recognize list",
      "call tovrin/ocr Recognize bytes 89504e47",
      "call tovrin/ocr recognize bytes 89504e470d0a1a0a",
      "call tovrin/open_files refreshAssociations none",
      "call tovrin/open_files refresh none",
      "call tovrin/open_files open string C:\\a.pdf",
  });
  QProcess& first = startFirst({});
  ASSERT_TRUE(waitForLog("script-done"));
  const QString badArgs = "error bad_args | PNG image bytes are required. | null";
  EXPECT_EQ(logLinesStarting("reply "),
            (QStringList{
                "reply tovrin/ocr recognize none thread=ui " + badArgs,
                "reply tovrin/ocr recognize emptybytes thread=ui " + badArgs,
                "reply tovrin/ocr recognize list thread=ui " + badArgs,
                "reply tovrin/ocr Recognize bytes thread=ui notimplemented",
                // Wine has no OCR engine class: no engine, as without an OCR language.
                "reply tovrin/ocr recognize bytes thread=ui error ocr_failed | Windows OCR is not available. Install an "
                "English language pack that includes OCR. | null",
                "reply tovrin/open_files refreshAssociations none thread=ui success null",
                "reply tovrin/open_files refresh none thread=ui notimplemented",
                "reply tovrin/open_files open string thread=ui notimplemented",
            }));
  const QString ui = uiThread();
  // SHCNE_ASSOCCHANGED with SHCNF_IDLIST and no items.
  EXPECT_EQ(relayCalls("SHChangeNotify"), QStringList{ui + " 08000000,00000000,00000000,00000000"});
  // The one recognition ran on a thread of its own, in the multithreaded apartment.
  const QStringList activations = relayCalls("RoGetActivationFactory");
  ASSERT_EQ(activations.size(), 1) << activations.join('\n').toStdString();
  const QString worker = activations.first().section(' ', 0, 0);
  EXPECT_NE(worker, ui);
  EXPECT_TRUE(relayCalls("CoInitializeEx").contains(worker + " 00000000,00000000"));
  EXPECT_EQ(stopFirst(first), 0);
}

TEST_F(WineHost, WindowScalesWithTheDpiAndFollowsTheDarkThemeSetting) {
  setRegistry({R"([HKEY_CURRENT_USER\Control Panel\Desktop])", R"("LogPixels"=dword:00000090)", "",
               R"([HKEY_CURRENT_USER\Software\Microsoft\Windows\CurrentVersion\Themes\Personalize])",
               R"("AppsUseLightTheme"=dword:00000000)"});
  writeScript({"theme 1", "theme 0"});
  QProcess& first = startFirst({});
  ASSERT_TRUE(waitForLog("script-done"));
  const QStringList lines = log();
  // 144 DPI is a scale of 1.5: (15, 15), 1920 x 1080.
  EXPECT_TRUE(lines.contains("rect 15 15 1935 1095")) << lines.join('\n').toStdString();
  // Dark at creation, light and dark again at each colourisation change.
  EXPECT_EQ(logLinesStarting("dwm "), (QStringList{"dwm attribute=20 value=1 size=4", "dwm attribute=20 value=0 size=4",
                                                   "dwm attribute=20 value=1 size=4"}));
  // The theme is applied to the new window before the app starts in it.
  const auto created = std::find_if(lines.begin(), lines.end(), [](const QString& l) { return l.startsWith("create "); });
  EXPECT_LT(lines.indexOf("dwm attribute=20 value=1 size=4"), created - lines.begin());
  EXPECT_EQ(stopFirst(first), 0);
}

TEST_F(WineHost, OcrBridgeTriesEachLanguageOnAThreadPerRequest) {
  // An OCR engine class that can be activated but makes no engine for any language.
  const QString dll = windowsPath(dir_.path() + "/fake_ocr.dll").replace("\\", "\\\\");
  QStringList registry;
  for (const char* name : {"Windows.Media.Ocr.OcrEngine", "Windows.Globalization.Language"}) {
    registry << QStringLiteral(R"([HKEY_LOCAL_MACHINE\Software\Microsoft\WindowsRuntime\ActivatableClassId\%1])").arg(name)
             << QStringLiteral(R"("DllPath"="%1")").arg(dll) << R"("ActivationType"=dword:00000000)"
             << R"("Threading"=dword:00000002)" << "";
  }
  setRegistry(registry);
  writeScript({"call tovrin/ocr recognize bytes 89504e47", "together 3 tovrin/ocr recognize bytes 89504e47"});
  QProcess& first = startFirst({});
  ASSERT_TRUE(waitForLog("script-done"));
  const QString unavailable =
      "reply tovrin/ocr recognize bytes thread=ui error ocr_failed | Windows OCR is not available. Install an English "
      "language pack that includes OCR. | null";
  EXPECT_EQ(logLinesStarting("reply "), QStringList(4, unavailable));

  // Per request: the user's languages, then en-US, then en, each on the request's own thread.
  QMap<QString, QStringList> byThread;
  QMap<QString, qsizetype> beganAt, endedAt;
  const QStringList lines = log();
  for (qsizetype i = 0; i < lines.size(); ++i) {
    if (!lines[i].startsWith("engine ") && !lines[i].startsWith("language ")) continue;
    const QString call = lines[i].section(" thread=", 0, 0);
    const QString thread = lines[i].section(" thread=", 1);
    byThread[thread].append(call);
    if (call == "engine from-user-profile begin") beganAt[thread] = i;
    if (call == "engine from-user-profile end") endedAt[thread] = i;
  }
  ASSERT_EQ(byThread.size(), 4) << lines.join('\n').toStdString();
  EXPECT_FALSE(byThread.contains(uiThread()));
  for (const QStringList& calls : byThread) {
    EXPECT_EQ(calls, (QStringList{"engine from-user-profile begin", "engine from-user-profile end", "language en-US",
                                  "engine from-language en-US", "language en", "engine from-language en"}));
  }
  // The three calls sent together were all recognising before the first of them finished.
  QList<qsizetype> begins = beganAt.values(), ends = endedAt.values();
  std::sort(begins.begin(), begins.end());
  std::sort(ends.begin(), ends.end());
  EXPECT_LT(begins.last(), ends[1]) << lines.join('\n').toStdString();
  EXPECT_EQ(stopFirst(first), 0);
}

TEST_F(WineHost, StrictUtf16ConversionAndWholePathsUnderWindows) {
  const Finished check = runWine({program_ + "/rules_check.exe"});
  ASSERT_TRUE(check.inTime);
  EXPECT_EQ(check.exitCode, 0) << check.output.toStdString();
  EXPECT_TRUE(check.output.contains("wrong: 0")) << check.output.toStdString();
}

}  // namespace
