// Which PDFium the engine processes take: the one laid out with the app, found by its path.
#include "services/engine/program/pdf_engine.h"

#include "engine_fixtures_support.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QProcess>
#include <QTemporaryDir>

namespace tovrin {
namespace {

// The shared libraries named libpdfium.so that the process has mapped, by their real paths.
QStringList pdfiumsMappedBy(qint64 pid) {
  QStringList found;
  for (const QByteArray& line : test::fileBytes(QStringLiteral("/proc/%1/maps").arg(pid)).split('\n')) {
    const qsizetype at = line.indexOf('/');
    if (at < 0 || !line.endsWith("/libpdfium.so")) continue;
    const QString path = QFileInfo(QFile::decodeName(line.mid(at))).canonicalFilePath();
    if (!found.contains(path)) found << path;
  }
  return found;
}

// Also the child's side of the test below.
TEST(PdfiumLibrary, IsTheOneInTheAppsProgramFolder) {
  test::await(PdfEngine::initialize());
  ASSERT_TRUE(PdfEngine::isInitialized());
  QTemporaryDir dir;
  EngineDocument doc = test::await(EngineDocument::open(
      test::writeFixture(dir.path(), QStringLiteral("a.pdf"), test::makeLinesPdf({{QStringLiteral("A")}}))));
  // The tests live in tests/, the program and PDFium in bin/.
  const QString expected = QFileInfo(QCoreApplication::applicationDirPath() + "/../bin/libpdfium.so").canonicalFilePath();
  ASSERT_FALSE(expected.isEmpty());
  const QList<qint64> processes = test::engineProcesses();
  ASSERT_FALSE(processes.isEmpty());
  for (qint64 pid : processes) EXPECT_EQ(pdfiumsMappedBy(pid), QStringList{expected}) << pid;
  test::await(doc.close());
}

TEST(PdfiumLibrary, ALibraryOfTheSameNameOnTheLoadersSearchPathIsNeverTaken) {
  QTemporaryDir decoy;
  // A real shared library, without PDFium's functions.
  ASSERT_TRUE(QFile::copy(QLibraryInfo::path(QLibraryInfo::LibrariesPath) + "/libQt6Core.so.6",
                          decoy.filePath("libpdfium.so")));
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert("LD_LIBRARY_PATH", decoy.path());
  QProcess child;
  child.setProcessEnvironment(environment);
  child.setProcessChannelMode(QProcess::MergedChannels);
  child.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=PdfiumLibrary.IsTheOneInTheAppsProgramFolder"});
  ASSERT_TRUE(child.waitForFinished(120000));
  EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(child.exitCode(), 0) << child.readAll().toStdString();
}

}  // namespace
}  // namespace tovrin
