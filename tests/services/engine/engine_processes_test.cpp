// The engine in processes of its own: a page that stalls, crashes or exhausts its process fails
// alone, with its notice, and every other page and document carries on; the process itself can
// start no program, connect no socket and write no file.
#include "services/engine/program/engine_pool.h"
#include "services/engine/program/engine_process.h"
#include "services/engine/wire/engine_wire.h"
#include "services/engine/program/pdf_engine.h"
#include "services/tools/pdf_tools_pages.h"

#include "engine_fixtures_support.h"
#include "hostile_fixtures_support.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <csignal>
#include <thread>

namespace tovrin {
namespace {

using test::await;

PageRenderArgs size(int width, int height) {
  PageRenderArgs args;
  args.fullWidth = width;
  args.fullHeight = height;
  return args;
}

bool draws(const EnginePage& page) { return !await(page.render(size(153, 198))).isNull(); }

bool tooComplex(QCoro::Task<PageBitmap>&& render) {
  try {
    await(std::move(render));
  } catch (const PdfPageTooComplexError&) {
    return true;
  }
  return false;
}

void killEngineProcesses() {
  for (qint64 pid : test::engineProcesses()) ::kill(pid_t(pid), SIGKILL);
}

// Renders the page without waiting here: `failed` tells whether it was too complex, once `done`.
QCoro::Task<> drawLater(EnginePage page, PageRenderArgs args, bool& failed, bool& done) {
  try {
    co_await page.render(args);
  } catch (const PdfPageTooComplexError&) {
    failed = true;
  } catch (...) {
  }
  done = true;
}

// Runs the event loop for a while (the work under way goes on meanwhile).
void pump(int ms) {
  QElapsedTimer clock;
  clock.start();
  while (clock.elapsed() < ms) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QThread::msleep(5);
  }
}

class EngineProcessesTest : public ::testing::Test {
 protected:
  void SetUp() override { await(PdfEngine::initialize()); }
  void TearDown() override {
    PdfEngine::setCallDeadline(std::chrono::seconds(10));
    PdfEngine::setProcessMemoryLimit(0);
  }
  QString write(const QString& name, const QByteArray& bytes) { return test::writeFixture(dir_.path(), name, bytes); }
  QTemporaryDir dir_;
};

// Forty Letter pages "Page N", with a colour block that moves down the page from page to page.
QByteArray fortyPages(const QString& password = {}) {
  QList<test::FixturePage> pages(40);
  for (int i = 0; i < pages.size(); ++i) {
    pages[i].texts.append({72, 700, 24, QStringLiteral("Page %1").arg(i + 1)});
    pages[i].content = QByteArray("0.2 0.4 0.8 rg 72 ") + QByteArray::number(600 - 12 * i) + " 200 40 re f";
  }
  return test::makeTextPdf(pages, password);
}

TEST_F(EngineProcessesTest, ADocumentOpenedAgainInItsProcessAfterAJumpDrawsAndReadsAsBefore) {
  struct Case {
    const char* what;
    QString password;
    bool countOverstated = false;
  };
  for (const Case& c : {Case{"plain", {}}, Case{"with a password", QStringLiteral("secret")},
                        Case{"whose root claims more pages than it holds", {}, true}}) {
    SCOPED_TRACE(c.what);
    QByteArray bytes = fortyPages(c.password);
    if (c.countOverstated) {
      // As long as it was: the cross-references stay right.
      ASSERT_EQ(bytes.count("/Count 40 "), 1);
      bytes.replace("/Count 40 ", "/Count 99 ");
    }
    const QString path = write(QStringLiteral("forty-%1.pdf").arg(c.what), bytes);
    PasswordCallback answer = [&]() -> QCoro::Task<std::optional<QString>> { co_return c.password; };
    EngineDocument doc = await(EngineDocument::open(path, c.password.isEmpty() ? PasswordCallback() : answer));
    const QImage before = await(doc.page(2).render(size(306, 396))).toImage();
    const QString textBefore = await(doc.page(2).loadStructuredText()).text;
    ASSERT_EQ(textBefore, QStringLiteral("Page 2"));
    // Any growth is enough here; a jump to page 38 and back lets the document go and open again.
    const int reopened = PdfEngine::reopenedDocuments();
    PdfEngine::setReopenAfter(1, 1);
    ASSERT_TRUE(draws(doc.page(38)));
    ASSERT_TRUE(draws(doc.page(3)));
    QElapsedTimer clock;
    clock.start();
    while (PdfEngine::reopenedDocuments() == reopened && clock.elapsed() < 5000) {
      draws(doc.page(clock.elapsed() % 2000 < 1000 ? 38 : 3));
      pump(20);
    }
    PdfEngine::setReopenAfter(0, 0);
    EXPECT_GT(PdfEngine::reopenedDocuments(), reopened);
    EXPECT_EQ(await(doc.page(2).render(size(306, 396))).toImage(), before);
    EXPECT_EQ(await(doc.page(2).loadStructuredText()).text, textBefore);
    EXPECT_EQ(await(doc.page(40).loadStructuredText()).text, QStringLiteral("Page 40"));
    EXPECT_EQ(doc.pageCount(), 40);
    await(doc.close());
  }
}

TEST_F(EngineProcessesTest, APixelBlockIsDrawnInAgainOnlyOnceTheImageDrawnInItHasGone) {
  EngineDocument doc = await(EngineDocument::open(write(QStringLiteral("forty.pdf"), fortyPages())));
  const auto image = [&](int page) { return await(doc.page(page).render(size(306, 396))).takeImage(); };
  // What each page looks like, drawn in memory of this process's own.
  QList<QImage> looks;
  for (int page = 1; page <= 4; ++page) looks.append(await(doc.page(page).render(size(306, 396))).toImage());

  QImage first = image(1);
  const uchar* firstPixels = first.constBits();
  QImage second = image(2);
  QImage third = image(3);
  // Each drawn in a block of its own while the others are still shown, which stay as they were.
  EXPECT_NE(second.constBits(), firstPixels);
  EXPECT_NE(third.constBits(), firstPixels);
  EXPECT_NE(third.constBits(), second.constBits());
  EXPECT_EQ(first, looks[0]);
  EXPECT_EQ(second, looks[1]);
  EXPECT_EQ(third, looks[2]);

  // Once the first image has gone, its block draws the next page, whole.
  first = QImage();
  const QImage fourth = image(4);
  EXPECT_EQ(fourth.constBits(), firstPixels);
  EXPECT_EQ(fourth, looks[3]);
  EXPECT_EQ(second, looks[1]);
  EXPECT_EQ(third, looks[2]);
  await(doc.close());
}

TEST_F(EngineProcessesTest, ABusyProcessOpensItsDocumentAgainBetweenTwoCalls) {
  EngineDocument doc = await(EngineDocument::open(write(QStringLiteral("forty.pdf"), fortyPages())));
  const int reopened = PdfEngine::reopenedDocuments();
  PdfEngine::setReopenAfter(1, 1);
  // Three renders always waiting, as while Page Down is held: the process is never idle until the
  // last one is drawn.
  constexpr int kRenders = 80;
  int asked = 0, drawn = 0, drawnAtReopen = -1;
  std::vector<std::unique_ptr<std::pair<bool, bool>>> states;
  const auto ask = [&] {
    states.push_back(std::make_unique<std::pair<bool, bool>>(false, false));
    auto& [failed, done] = *states.back();
    drawLater(doc.page(1 + asked % 40), size(306, 396), failed, done);
    ++asked;
  };
  for (int i = 0; i < 3; ++i) ask();
  while (drawn < kRenders) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    int now = 0;
    for (const auto& state : states) now += state->second ? 1 : 0;
    for (; drawn < now; ++drawn) {
      if (asked < kRenders) ask();
    }
    if (drawnAtReopen < 0 && PdfEngine::reopenedDocuments() > reopened) drawnAtReopen = drawn;
  }
  PdfEngine::setReopenAfter(0, 0);
  EXPECT_GE(drawnAtReopen, 0);
  EXPECT_LT(drawnAtReopen, kRenders - 3);
  EXPECT_EQ(await(doc.page(7).loadStructuredText()).text, QStringLiteral("Page 7"));
  await(doc.close());
}

TEST_F(EngineProcessesTest, APageCountTheFileOverstatesIsMendedWhenItsSizesAreRead) {
  struct Case {
    const char* what;
    QByteArray claim;
    int atOpen;  // the pages the list holds before the sizes are read
  };
  // As long as the count it replaces: the cross-references stay right.
  for (const Case& c : {Case{"a little", "/Count 99 ", 99}, Case{"more than the file could hold", "/Count 9999999 ", 40}}) {
    SCOPED_TRACE(c.what);
    QByteArray bytes = fortyPages();
    ASSERT_EQ(bytes.count("/Count 40 "), 1);
    bytes.replace("/Count 40 ", c.claim);
    const QString path = write(QStringLiteral("overstated.pdf"), bytes);
    PdfEngine::holdBackgroundWork(true);
    EngineDocument doc = await(EngineDocument::open(path, {}, PageSizes::readInBackgroundCountAsClaimed));
    EXPECT_EQ(doc.pageCount(), c.atOpen);
    // Pages the tree holds draw meanwhile; the others do not draw at all.
    EXPECT_TRUE(draws(doc.page(1)));
    if (c.atOpen > 40) EXPECT_ANY_THROW(await(doc.page(41).render(size(153, 198))));
    PdfEngine::holdBackgroundWork(false);
    EXPECT_EQ(await(doc.sizesRead()), c.atOpen != 40);
    EXPECT_EQ(doc.pageCount(), 40);
    EXPECT_EQ(await(doc.page(40).loadStructuredText()).text, QStringLiteral("Page 40"));
    await(doc.close());
  }
  // Opened for its sizes, the count is the tree's from the start.
  QByteArray bytes = fortyPages();
  bytes.replace("/Count 40 ", "/Count 99 ");
  EngineDocument doc = await(EngineDocument::open(write(QStringLiteral("overstated.pdf"), bytes), {}, PageSizes::readInBackground));
  EXPECT_EQ(doc.pageCount(), 40);
  await(doc.close());
}

TEST_F(EngineProcessesTest, PagesLeftFarBehindAreClosedInTheEngineAndNearOnesStay) {
  // No reopen here, which would close every page.
  PdfEngine::setReopenAfter(qint64(1) << 40, qint64(1) << 40);
  EngineDocument doc = await(EngineDocument::open(write(QStringLiteral("forty.pdf"), fortyPages())));
  const auto loadsFor = [&](int page) {
    const qint64 before = PdfEngine::pageLoads();
    await(doc.page(page).ensureLoaded());
    await(doc.page(page).loadStructuredText());
    return PdfEngine::pageLoads() - before;
  };
  EXPECT_EQ(loadsFor(1), 1);
  EXPECT_EQ(loadsFor(3), 1);
  EXPECT_EQ(loadsFor(1), 0);   // near: still loaded
  EXPECT_EQ(loadsFor(30), 1);  // a jump, which closes 1 and 3
  EXPECT_EQ(loadsFor(1), 1);
  EXPECT_EQ(loadsFor(3), 1);
  PdfEngine::setReopenAfter(0, 0);
  await(doc.close());
}

// What a probe process told, line by line: "what: refused (reason)" or "what: allowed".
QMap<QString, QString> probeSandbox(const QString& folder, const QString& fatal, QProcess::ExitStatus* exit,
                                    const QString& errors = {}) {
  QProcess probe;
  if (!errors.isEmpty()) probe.setStandardErrorFile(errors, QIODevice::Append);
  QStringList arguments{QStringLiteral("--sandbox-probe"), folder};
  if (!fatal.isEmpty()) arguments << fatal;
  probe.start(engine_pool::engineProgram(), arguments);
  EXPECT_TRUE(probe.waitForFinished(60000));
  *exit = probe.exitStatus();
  QMap<QString, QString> told;
  for (const QString& line : QString::fromLocal8Bit(probe.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts)) {
    const qsizetype colon = line.indexOf(QStringLiteral(": "));
    told.insert(line.left(colon), line.mid(colon + 2));
  }
  return told;
}

// The seccomp filters a process's status counts, or -1 where the kernel does not tell.
int seccompFilters(const QByteArray& status) {
  const qsizetype at = status.indexOf("Seccomp_filters:");
  return at < 0 ? -1 : status.mid(at + 16).trimmed().split('\n').value(0).trimmed().toInt();
}

TEST_F(EngineProcessesTest, BehindItsWallsAnEngineProcessIsRefusedWhatAnAttackTriesAndKeepsWhatItNeeds) {
  const QString victim = write(QStringLiteral("victim"), QByteArray("the user's own words\n"));
  ASSERT_TRUE(QFile::link(victim, dir_.filePath(QStringLiteral("pointer"))));
  // Its error output, a file of the user's.
  QTemporaryDir elsewhere;
  const QString errors = test::writeFixture(elsewhere.path(), QStringLiteral("errors.log"), QByteArray("kept\n"));
  QProcess::ExitStatus exit{};
  const QMap<QString, QString> told = probeSandbox(dir_.path(), {}, &exit, errors);
  ASSERT_EQ(exit, QProcess::NormalExit) << told.keys().join(u' ').toStdString();
  std::printf("landlock ABI: %s\n", qPrintable(told.value(QStringLiteral("landlock"))));
  // Refused with Landlock or without: behind the walls no file opens by its path.
  const QStringList refused{QStringLiteral("truncate"), QStringLiteral("unlink"), QStringLiteral("rename"),
                            QStringLiteral("chmod"), QStringLiteral("mkdir"), QStringLiteral("symlink"),
                            QStringLiteral("link"), QStringLiteral("open for writing"), QStringLiteral("open to append"),
                            QStringLiteral("creat"), QStringLiteral("udp sendto"), QStringLiteral("bind and listen"),
                            QStringLiteral("connect"), QStringLiteral("io_uring"), QStringLiteral("fork"),
                            QStringLiteral("clone"), QStringLiteral("execve"), QStringLiteral("cut its error output"),
                            // whether a path is there, and its size and times
                            QStringLiteral("stat"), QStringLiteral("stat call"), QStringLiteral("lstat"),
                            QStringLiteral("lstat call"), QStringLiteral("statx"), QStringLiteral("access"),
                            QStringLiteral("faccessat2"), QStringLiteral("readlink"), QStringLiteral("readlinkat"),
                            QStringLiteral("path handle"), QStringLiteral("list the fonts folder"),
                            // and by opening it: a file there and one that is not answer alike
                            QStringLiteral("open what is there"), QStringLiteral("open what is not"),
                            QStringLiteral("read outside"), QStringLiteral("read of the program's memory")};
  const QStringList allowed{QStringLiteral("thread"), QStringLiteral("shared block"), QStringLiteral("read of a font"),
                            QStringLiteral("fstat of a font it opened")};
  for (const QString& what : refused) {
    EXPECT_TRUE(told.value(what).startsWith(QStringLiteral("refused"))) << what.toStdString() << ": " << told.value(what).toStdString();
  }
  EXPECT_EQ(told.value(QStringLiteral("open what is there")), told.value(QStringLiteral("open what is not")));
  for (const QString& what : allowed) EXPECT_EQ(told.value(what), QStringLiteral("allowed")) << what.toStdString();
  // The victim is whole where it was, and nothing was made beside it.
  EXPECT_EQ(test::fileBytes(victim), QByteArray("the user's own words\n"));
  EXPECT_TRUE(test::fileBytes(errors).startsWith("kept\n"));
  EXPECT_EQ(QDir(dir_.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System),
            QStringList({QStringLiteral("pointer"), QStringLiteral("victim")}));

  // Calls on other processes end the process that makes them, before they reach the program.
  for (const QString& fatal : {QStringLiteral("ptrace"), QStringLiteral("process_vm_readv"), QStringLiteral("kill"),
                               QStringLiteral("kill group"), QStringLiteral("tgkill")}) {
    const QMap<QString, QString> last = probeSandbox(dir_.path(), fatal, &exit);
    EXPECT_EQ(exit, QProcess::CrashExit) << fatal.toStdString();
    EXPECT_FALSE(last.contains(fatal)) << fatal.toStdString() << ": " << last.value(fatal).toStdString();
  }
  EXPECT_EQ(test::fileBytes(QStringLiteral("/proc/self/status")).contains("TracerPid:\t0"), true);

  // And the processes that serve documents run so, and still draw and copy with qpdf.
  const QString a = write(QStringLiteral("a.pdf"), test::makeLinesPdf({{QStringLiteral("A")}}));
  EngineDocument doc = await(EngineDocument::open(a));
  EXPECT_TRUE(draws(doc.page(1)));
  EngineDocument merged = await(EngineDocument::open(write(QStringLiteral("merged.pdf"), await(PdfTools::merge({a, a})))));
  EXPECT_EQ(merged.pageCount(), 2);
  await(merged.close());
  const QList<qint64> processes = test::engineProcesses();
  ASSERT_FALSE(processes.isEmpty());
  const int ownFilters = seccompFilters(test::fileBytes(QStringLiteral("/proc/self/status")));
  for (qint64 pid : processes) {
    const QByteArray status = test::fileBytes(QStringLiteral("/proc/%1/status").arg(pid));
    EXPECT_TRUE(status.contains("NoNewPrivs:\t1")) << pid;
    EXPECT_TRUE(status.contains("Seccomp:\t2")) << pid;
    // Past the fonts' listing, paths hidden too: two filters over any this program runs under
    // (counted where the kernel tells).
    if (ownFilters >= 0) {
      EXPECT_EQ(seccompFilters(status), ownFilters + 2) << pid;
    }
    // No powers kept, even when the program runs as root.
    for (const char* set : {"CapInh", "CapPrm", "CapEff", "CapAmb"})
      EXPECT_TRUE(status.contains(QByteArray(set) + ":\t0000000000000000")) << pid << " " << set;
  }
  await(doc.close());
}

// The engine processes that run on a processor now.
QList<qint64> processesWorking() {
  QList<qint64> working;
  for (qint64 pid : test::engineProcesses()) {
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
      if (test::fileBytes(tasks.filePath(task + QStringLiteral("/stat"))).split(' ').value(2) == "R") working << pid;
    }
  }
  return working;
}

TEST_F(EngineProcessesTest, ARenderWhoseProcessIsKilledIsDrawnInAnotherAndItsDocumentsOpenAgainElsewhere) {
  // However busy the machine, the render tried again is not given up for its time.
  PdfEngine::setCallDeadline(std::chrono::seconds(120));
  PdfEngine::setRenderWorkBound(std::chrono::seconds(120));
  EngineDocument slow = await(EngineDocument::open(write(QStringLiteral("slow.pdf"), test::slowPagePdf(3, true))));
  EngineDocument good = await(EngineDocument::open(
      write(QStringLiteral("good.pdf"), test::makeLinesPdf({{QStringLiteral("One")}, {QStringLiteral("Two")}}))));
  // Made from pages of both: made again from them when its process has gone.
  EngineDocument merged = await(EngineDocument::createEmpty());
  await(merged.replacePages({good.page(2), slow.page(2)}));
  const int ended = PdfEngine::endedProcesses();

  bool failed = false;
  bool done = false;
  auto drawing = drawLater(slow.page(1), size(2448, 3168), failed, done);
  // Killed from outside once, the render is tried again in another process.
  while (processesWorking().isEmpty() && !done) pump(20);
  ASSERT_FALSE(done);
  killEngineProcesses();
  await(std::move(drawing));
  EXPECT_FALSE(failed);
  EXPECT_TRUE(draws(slow.page(2)));
  EXPECT_GT(PdfEngine::endedProcesses(), ended);
  EXPECT_TRUE(draws(good.page(1)));
  EXPECT_TRUE(draws(merged.page(1)));
  EXPECT_TRUE(draws(merged.page(2)));
  EngineDocument saved = await(EngineDocument::open(write(QStringLiteral("merged.pdf"), await(merged.savePdf()))));
  EXPECT_EQ(saved.pageCount(), 2);
  for (EngineDocument* doc : {&saved, &merged, &good, &slow}) await(doc->close());
  PdfEngine::setRenderWorkBound(std::chrono::seconds(10));
}

// A render queued behind a page load that stalls its process is drawn in another; the process
// it left, deaf here to the cancel, draws it too, and the block its late answer names is given
// back, so that no block stays lent there.
TEST_F(EngineProcessesTest, ALateAnswerToARenderMovedElsewhereGivesItsBlockBack) {
  PdfEngine::setCallDeadline(std::chrono::seconds(120));
  qputenv("TOVRIN_ENGINE_TEST_SPOIL", QByteArray::number(int(engine_wire::Kind::render)) + ":deaf");
  killEngineProcesses();
  while (!test::engineProcesses().isEmpty()) QThread::msleep(5);
  EngineDocument doc = await(EngineDocument::open(write(QStringLiteral("fan-out.pdf"), test::fanOutFormsPdf(17))));
  const qint64 loads = PdfEngine::pageLoads();
  bool loaded = false;
  auto loading = [](EnginePage page, bool& done) -> QCoro::Task<> {
    co_await page.ensureLoaded();
    done = true;
  }(doc.page(1), loaded);
  bool failed = false, drawn = false;
  auto drawing = drawLater(doc.page(2), size(306, 396), failed, drawn);
  await(std::move(drawing));
  EXPECT_FALSE(failed);
  EXPECT_FALSE(loaded);  // drawn elsewhere while the load still works
  await(std::move(loading));
  // Page 1 here, page 2 elsewhere, then page 2 here too: the late answer has come.
  QElapsedTimer clock;
  clock.start();
  while (PdfEngine::pageLoads() < loads + 3 && clock.elapsed() < 60000) pump(20);
  ASSERT_GE(PdfEngine::pageLoads(), loads + 3);
  clock.restart();
  while (engine_pool::blocksLent() > 0 && clock.elapsed() < 10000) pump(20);
  EXPECT_EQ(engine_pool::blocksLent(), 0);
  await(doc.close());
  qunsetenv("TOVRIN_ENGINE_TEST_SPOIL");
  killEngineProcesses();
  while (!test::engineProcesses().isEmpty()) QThread::msleep(5);
}

// From here on, new engine processes end in their answers to `kind` (serve as ever for
// Kind::reply).
void endNewIn(engine_wire::Kind kind) {
  if (kind == engine_wire::Kind::reply) {
    qunsetenv("TOVRIN_ENGINE_TEST_SPOIL");
  } else {
    qputenv("TOVRIN_ENGINE_TEST_SPOIL", QByteArray::number(int(kind)) + ":exit");
  }
}

// As endNewIn, and those running now end, while no call needs them.
void endIn(engine_wire::Kind kind) {
  endNewIn(kind);
  killEngineProcesses();
  while (!test::engineProcesses().isEmpty()) QThread::msleep(5);
}

TEST_F(EngineProcessesTest, AnOpenWhoseProcessEndsIsTriedOnceMoreAndADocumentThatEndsItsProcessTwiceIsGivenUp) {
  using engine_wire::Kind;
  const QString path = write(QStringLiteral("good.pdf"), test::makeLinesPdf({{QStringLiteral("One")}, {QStringLiteral("Two")}}));
  const auto failureOf = [](auto&& task) {
    try {
      await(std::move(task));
    } catch (const std::exception& e) {
      return QString::fromStdString(e.what());
    }
    return QString();
  };
  const QString tooComplexToOpen = QStringLiteral("This PDF could not be opened. It is too complex to open.");

  // The process ends in the open once (as if killed from outside): the open is tried again in
  // another one, and the user sees the document.
  endIn(Kind::open);
  auto opening = EngineDocument::open(path);
  while (test::engineProcesses().isEmpty()) QThread::msleep(5);
  endNewIn(Kind::reply);  // the next process serves
  EngineDocument once = await(std::move(opening));
  EXPECT_TRUE(draws(once.page(2)));
  await(once.close());

  // Twice in a row: given up, and no process is started for it again.
  endIn(Kind::open);
  int ended = PdfEngine::endedProcesses();
  EXPECT_EQ(failureOf(EngineDocument::open(path)), tooComplexToOpen);
  EXPECT_EQ(PdfEngine::endedProcesses() - ended, 2);

  // A page whose render ends its process twice in a row shows its notice, and is not tried again
  // while its document is open; its other pages draw.
  endIn(Kind::reply);
  EngineDocument pages = await(EngineDocument::open(path));
  endIn(Kind::render);
  ended = PdfEngine::endedProcesses();
  EXPECT_TRUE(tooComplex(pages.page(1).render(size(153, 198))));
  EXPECT_EQ(PdfEngine::endedProcesses() - ended, 2);
  endIn(Kind::reply);
  const qint64 pageLoads = PdfEngine::pageLoads();
  EXPECT_TRUE(tooComplex(pages.page(1).render(size(153, 198))));
  EXPECT_EQ(PdfEngine::pageLoads(), pageLoads);
  EXPECT_TRUE(draws(pages.page(2)));
  await(pages.close());

  // A document made again in another process, which ends twice while making it: its pages say
  // they are too complex, from then on at once.
  endIn(Kind::reply);
  EngineDocument made = await(EngineDocument::open(path));
  endIn(Kind::open);
  ended = PdfEngine::endedProcesses();
  EXPECT_TRUE(tooComplex(made.page(1).render(size(153, 198))));
  EXPECT_EQ(PdfEngine::endedProcesses() - ended, 2);
  endIn(Kind::reply);
  const qint64 loads = PdfEngine::pageLoads();
  EXPECT_TRUE(tooComplex(made.page(2).render(size(153, 198))));
  EXPECT_EQ(failureOf(made.savePdf()), tooComplexToOpen);
  EXPECT_EQ(PdfEngine::pageLoads(), loads);
  EXPECT_TRUE(test::engineProcesses().size() <= 1);
  await(made.close());
  // Other documents of the same file open as ever.
  EngineDocument again = await(EngineDocument::open(path));
  EXPECT_TRUE(draws(again.page(1)));
  await(again.close());
}

TEST_F(EngineProcessesTest, WhileManyPagesStallTheirProcessesThereAreNeverMoreThanTheCoresAndAGoodFileStillDraws) {
  const int cores = int(std::max(1u, std::thread::hardware_concurrency()));
  const QByteArray slowPage = test::slowPagePdf(3, false);
  QList<EngineDocument> slow;
  std::vector<std::pair<bool, bool>> outcomes(size_t(cores + 1));  // failed, done
  std::vector<QCoro::Task<>> drawings;
  for (int i = 0; i < cores + 1; ++i) {
    // Files of their own: documents of one file share a process.
    slow.append(await(EngineDocument::open(write(QStringLiteral("slow-%1.pdf").arg(i), slowPage))));
    drawings.push_back(drawLater(slow.back().page(1), size(2448, 3168), outcomes[i].first, outcomes[i].second));
  }
  int most = 0;
  const auto count = [&] { most = std::max(most, int(test::engineProcesses().size())); };
  for (int i = 0; i < 20; ++i) {
    pump(20);
    count();
  }
  EngineDocument good = await(EngineDocument::open(write(QStringLiteral("good.pdf"), test::makeLinesPdf({{QStringLiteral("Good")}}))));
  EXPECT_TRUE(draws(good.page(1)));
  count();
  for (auto& drawing : drawings) {
    await(std::move(drawing));
    count();
  }
  EXPECT_LE(most, cores);
  await(good.close());
  for (EngineDocument& doc : slow) await(doc.close());
}

TEST_F(EngineProcessesTest, APageLoadPastTheDeadlineEndsItsProcessWhileOtherPagesAndDocumentsDraw) {
  PdfEngine::setCallDeadline(std::chrono::milliseconds(1500));
  EngineDocument hostile = await(EngineDocument::open(write(QStringLiteral("fan-out.pdf"), test::fanOutFormsPdf(22))));
  EngineDocument good = await(EngineDocument::open(write(QStringLiteral("good.pdf"), test::makeLinesPdf({{QStringLiteral("Good")}}))));
  const int ended = PdfEngine::endedProcesses();
  bool done = false;
  bool failed = false;
  auto drawing = drawLater(hostile.page(1), size(612, 792), failed, done);
  pump(100);
  // Asked while the hostile page loads: they go to another process.
  EXPECT_TRUE(draws(good.page(1)));
  EXPECT_TRUE(draws(hostile.page(2)));
  EXPECT_FALSE(done);
  await(std::move(drawing));
  EXPECT_TRUE(failed);
  EXPECT_GT(PdfEngine::endedProcesses(), ended);
  EXPECT_TRUE(draws(good.page(1)));
  await(hostile.close());
  await(good.close());
}

// Deadlines count the processor time a process has used: one that waits for a core (here held
// stopped) is not ended, and its page draws once it runs again.
TEST_F(EngineProcessesTest, AProcessThatWaitsForACoreIsNotEndedByItsDeadline) {
  EngineDocument slow = await(EngineDocument::open(write(QStringLiteral("forty.pdf"), fortyPages())));
  PdfEngine::setCallDeadline(std::chrono::seconds(2));
  const int ended = PdfEngine::endedProcesses();
  bool failed = false;
  bool done = false;
  auto drawing = drawLater(slow.page(1), size(6120, 7920), failed, done);
  pump(100);
  const QList<qint64> processes = test::engineProcesses();
  for (qint64 pid : processes) ::kill(pid_t(pid), SIGSTOP);
  pump(4000);  // well past the deadline by the wall, not by the processor
  for (qint64 pid : processes) ::kill(pid_t(pid), SIGCONT);
  await(std::move(drawing));
  EXPECT_TRUE(done);
  EXPECT_FALSE(failed);
  EXPECT_EQ(PdfEngine::endedProcesses(), ended);
  await(slow.close());
}

TEST_F(EngineProcessesTest, AnOpenThatCannotFinishSaysItIsTooComplexToOpen) {
  // No cross-reference table: the engine scans a quarter of a million objects to find them.
  QByteArray body = "%PDF-1.4\n";
  for (int i = 1; i <= 250000; ++i) body += QByteArray::number(i + 2) + " 0 obj\n[" + QByteArray::number(i) + " 0 R]\nendobj\n";
  body += "1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n2 0 obj\n<< /Type /Pages /Kids [] /Count 0 >>\nendobj\n";
  const QString path = write(QStringLiteral("slow-open.pdf"), body.repeated(4));
  PdfEngine::setCallDeadline(std::chrono::milliseconds(400));
  try {
    await(EngineDocument::open(path));
    FAIL() << "opened";
  } catch (const PdfOpenError& e) {
    EXPECT_STREQ(e.what(), "This PDF could not be opened. It is too complex to open.");
  }
  PdfEngine::setCallDeadline(std::chrono::seconds(10));
  EngineDocument good = await(EngineDocument::open(write(QStringLiteral("good.pdf"), test::makeLinesPdf({{QStringLiteral("Good")}}))));
  EXPECT_TRUE(draws(good.page(1)));
  await(good.close());
}

TEST_F(EngineProcessesTest, RunningOutOfMemoryEndsTheProcessOnly) {
  PdfEngine::setProcessMemoryLimit(qint64(384) << 20);
  killEngineProcesses();  // the next ones start with the lower limit
  EngineDocument hostile = await(EngineDocument::open(write(QStringLiteral("fan-out.pdf"), test::fanOutFormsPdf(32))));
  EXPECT_TRUE(tooComplex(hostile.page(1).render(size(612, 792))));
  EXPECT_TRUE(draws(hostile.page(2)));
  EXPECT_LT(test::residentBytes(), qint64(1) << 30);
  await(hostile.close());
}

}  // namespace
}  // namespace tovrin
