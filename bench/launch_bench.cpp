// `launch RUNS FILE...`: launch to legible as a user sees it. Starts the program beside this one
// on the X screen of DISPLAY (a virtual one: Xvfb) with each file in turn, RUNS rounds after one
// round not counted, each start with its own program process and the same fresh settings folder,
// and looks at the screen every few milliseconds from the start of the process: when its window
// first shows, and when page 1's text is there as it is once the screen has settled (or a few
// pixels from it, while the opening glide ends).
#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QProcess>
#include <QScreen>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <vector>

namespace {

// The window's place as the program sets it on a screen without a window manager, and the part
// of it that shows the text of page 1 in the continuous layout (below the ribbon, centred).
constexpr int kWindowX = 10, kWindowY = 10;
const QRect kPageArea(kWindowX + 200, kWindowY + 200, 880, 480);

struct Frame {
  qint64 ms = 0;
  std::vector<bool> dark;  // a pixel of ink
  QImage image;            // kept only to tell the window's first frame from the empty screen
};

Frame grab(QScreen* screen, qint64 ms) {
  Frame frame;
  frame.ms = ms;
  frame.image = screen->grabWindow(0, kPageArea.x(), kPageArea.y(), kPageArea.width(), kPageArea.height())
                    .toImage()
                    .convertToFormat(QImage::Format_RGB32);
  frame.dark.resize(static_cast<size_t>(frame.image.width()) * frame.image.height());
  size_t i = 0;
  for (int y = 0; y < frame.image.height(); ++y) {
    const auto* row = reinterpret_cast<const QRgb*>(frame.image.constScanLine(y));
    for (int x = 0; x < frame.image.width(); ++x) frame.dark[i++] = qGray(row[x]) < 128;
  }
  return frame;
}

constexpr long kLeastInk = 500;

long inkOf(const Frame& frame) { return long(std::count(frame.dark.begin(), frame.dark.end(), true)); }

// Page 1 is legible in a frame when its settled text is there, also while the opening glide still
// has a few pixels to go: at least 90 % of the settled ink, and little ink that is not its.
bool legibleAsSettled(const Frame& frame, const Frame& last, long ink) {
  constexpr int kStillMoving = 16;  // pixels, up or down
  const int width = frame.image.width(), height = frame.image.height();
  if (last.image.size() != frame.image.size()) return false;
  for (int dy = -kStillMoving; dy <= kStillMoving; ++dy) {
    long hit = 0, extra = 0;
    for (int y = 0; y < height; ++y) {
      const int settledY = y + dy;
      for (int x = 0; x < width; ++x) {
        if (!frame.dark[size_t(y) * width + x]) continue;
        const bool there = settledY >= 0 && settledY < height && last.dark[size_t(settledY) * width + x];
        (there ? hit : extra) += 1;
      }
    }
    if (hit >= ink * 9 / 10 && extra <= ink / 10) return true;
  }
  return false;
}

struct Launch {
  qint64 shownMs = -1;
  qint64 legibleMs = -1;
};

// One start of the program with the file, until its screen has not changed for 1.5 s.
Launch launchOnce(QScreen* screen, const QString& program, const QString& file, const QProcessEnvironment& env) {
  const Frame empty = grab(screen, 0);
  QProcess process;
  process.setProcessEnvironment(env);
  process.setWorkingDirectory(env.value(QStringLiteral("HOME")));
  process.setStandardOutputFile(QProcess::nullDevice());
  process.setStandardErrorFile(QProcess::nullDevice());
  std::vector<Frame> frames;
  QElapsedTimer clock;
  clock.start();
  process.start(program, {file});
  qint64 lastChange = 0;
  while (clock.elapsed() < 30000) {
    Frame frame = grab(screen, clock.elapsed());
    const QImage& before = frames.empty() ? empty.image : frames.back().image;
    if (frame.image != before) {
      lastChange = frame.ms;
      frames.push_back(std::move(frame));
    } else if (!frames.empty() && frame.ms - lastChange > 1500 && inkOf(frames.back()) >= kLeastInk) {
      // At rest with a page on screen (a loaded machine can keep a blank page still as long).
      break;
    }
    if (process.state() == QProcess::NotRunning) throw std::runtime_error("the program ended while starting");
    QThread::usleep(2000);
  }
  process.terminate();
  if (!process.waitForFinished(5000)) {
    process.kill();
    process.waitForFinished(5000);
  }
  if (frames.empty()) throw std::runtime_error("the window never showed");
  // Legible: at least 90 % of the settled page's ink is there, and little ink that is not its.
  const Frame& last = frames.back();
  const long ink = inkOf(last);
  if (ink < kLeastInk) throw std::runtime_error("the settled screen shows no page text");
  Launch launch;
  launch.shownMs = frames.front().ms;
  for (const Frame& frame : frames) {
    if (legibleAsSettled(frame, last, ink)) {
      launch.legibleMs = frame.ms;
      break;
    }
  }
  // Wait until the window has gone, so that the next start finds the screen empty.
  QElapsedTimer gone;
  gone.start();
  while (grab(screen, 0).image != empty.image && gone.elapsed() < 5000) QThread::msleep(20);
  return launch;
}

qint64 median(std::vector<qint64> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int runLaunchBench(const QStringList& args) {
  bool counted = false;
  const int runs = args.value(0).toInt(&counted);
  if (!counted || runs < 1 || args.size() < 2 || qEnvironmentVariableIsEmpty("DISPLAY")) {
    std::fprintf(stderr, "usage: DISPLAY=:N tovrin_bench launch RUNS FILE... (on an X screen such as Xvfb's)\n");
    return 2;
  }
  QScreen* screen = QGuiApplication::primaryScreen();
  if (!screen || QGuiApplication::platformName() != QLatin1String("xcb"))
    throw std::runtime_error("no X screen to look at");
  const QString program = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("tovrin_pdf_reader"));
  QTemporaryDir home;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.remove(QStringLiteral("QT_QPA_PLATFORM"));
  env.insert(QStringLiteral("HOME"), home.path());
  for (const auto& [name, folder] : {std::pair{"XDG_CONFIG_HOME", ".config"}, std::pair{"XDG_DATA_HOME", ".local/share"},
                                     std::pair{"XDG_CACHE_HOME", ".cache"}, std::pair{"XDG_RUNTIME_DIR", "run"}}) {
    const QString path = QDir(home.path()).filePath(QString::fromLatin1(folder));
    QDir().mkpath(path);
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    env.insert(QString::fromLatin1(name), path);
  }
  const QStringList files = args.mid(1);
  std::vector<std::vector<qint64>> shown(files.size()), legible(files.size());
  // Round 0 warms the caches and makes the settings; the files take turns in every round.
  for (int round = 0; round <= runs; ++round) {
    for (qsizetype f = 0; f < files.size(); ++f) {
      const Launch launch = launchOnce(screen, program, QFileInfo(files[f]).absoluteFilePath(), env);
      if (launch.legibleMs < 0) throw std::runtime_error("page 1 never showed legibly");
      if (round == 0) continue;
      shown[f].push_back(launch.shownMs);
      legible[f].push_back(launch.legibleMs);
    }
  }
  for (qsizetype f = 0; f < files.size(); ++f) {
    const auto [lo, hi] = std::minmax_element(legible[f].begin(), legible[f].end());
    std::printf("launch %s: window shown %lld ms, page 1 legible %lld ms (min %lld, max %lld) over %d runs\n",
                qPrintable(QFileInfo(files[f]).fileName()), static_cast<long long>(median(shown[f])),
                static_cast<long long>(median(legible[f])), static_cast<long long>(*lo),
                static_cast<long long>(*hi), runs);
  }
  if (files.size() > 1) {
    std::printf("launch legible, median %s / median %s: %.2f\n", qPrintable(QFileInfo(files.last()).fileName()),
                qPrintable(QFileInfo(files.first()).fileName()),
                static_cast<double>(median(legible.back())) / static_cast<double>(median(legible.front())));
  }
  return 0;
}
