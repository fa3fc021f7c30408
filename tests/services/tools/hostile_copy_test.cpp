#include "services/engine/program/pdf_engine.h"
#include "services/tools/pdf_tools_pages.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>

#include "hostile_fixtures_support.h"
#include "pdf_tools_support.h"
#include "test_support.h"

namespace tovrin {
namespace {

// The most memory this process has held at once, in bytes, as the kernel counts it.
qint64 peakResident() {
  QFile status(QStringLiteral("/proc/self/status"));
  if (!status.open(QIODevice::ReadOnly)) return -1;
  for (const QByteArray& line : status.readAll().split('\n')) {
    if (line.startsWith("VmHWM:")) return line.mid(6).trimmed().split(' ').value(0).toLongLong() * 1024;
  }
  return -1;
}

// The copy parses its files in an engine process: one that exhausts it ends that process, and
// the merge fails as any engine call does, while the program's own memory stays where it was.
TEST(HostileCopy, APageListedFourHundredThousandTimesFailsInTheEngineAndTheProgramStaysSmall) {
  test::await(PdfEngine::initialize());
  QTemporaryDir dir;
  const QString good = test::writeFile(dir, QStringLiteral("good.pdf"), test::numberedPdf(2, 101));
  const QString hostile = test::writeFile(dir, QStringLiteral("repeated.pdf"), test::repeatedPagePdf(400000));
  const qint64 before = peakResident();
  ASSERT_GT(before, 0);
  QElapsedTimer timer;
  timer.start();
  QString message;
  try {
    test::await(PdfTools::merge({good, hostile}));
  } catch (const PdfEngineError& e) {
    message = QString::fromUtf8(e.what());
  }
  const qint64 grown = peakResident() - before;
  std::printf("hostile merge: %lld ms, program peak grew %lld MB, \"%s\"\n", static_cast<long long>(timer.elapsed()),
              static_cast<long long>(grown >> 20), qPrintable(message));
  EXPECT_FALSE(message.isEmpty()) << "the merge failed with the engine's error";
  EXPECT_LT(grown, qint64(300) << 20);
  // The pool is still there for the next copy.
  EXPECT_EQ(test::pageSizesOf(test::await(PdfTools::merge({good, good}))).size(), 4);
}

}  // namespace
}  // namespace tovrin
