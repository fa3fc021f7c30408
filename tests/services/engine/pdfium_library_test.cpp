// Which PDFium the engine takes: the one laid out with the app, found by its path.
#include "services/engine/pdf_engine.h"
#include "services/engine/pdfium_api.h"

#include "test_support.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <dlfcn.h>

namespace tovrin {
namespace {

// Also the child's side of the test below.
TEST(PdfiumLibrary, IsTheOneInTheAppsProgramFolder) {
  test::await(PdfEngine::initialize());
  ASSERT_TRUE(PdfEngine::isInitialized());
  Dl_info info{};
  ASSERT_NE(dladdr(reinterpret_cast<void*>(pdfium::api().FPDF_InitLibraryWithConfig), &info), 0);
  // The tests live in tests/, the program and PDFium in bin/.
  const QString expected = QFileInfo(QCoreApplication::applicationDirPath() + "/../bin/libpdfium.so").canonicalFilePath();
  ASSERT_FALSE(expected.isEmpty());
  EXPECT_EQ(QFileInfo(QFile::decodeName(info.dli_fname)).canonicalFilePath(), expected);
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
