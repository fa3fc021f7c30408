// Its own program: PDFium, once loaded, stays loaded for the life of the process.
#include "services/engine/program/pdf_engine.h"

#include "test_support.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

namespace tovrin {
namespace {

// Awaits the task and returns the text of a PdfEngineError. An empty string means the task
// finished without that error, so a prefix check on it fails instead of passing. Any other
// exception type leaves the test.
std::string errorOf(QCoro::Task<> task) {
  try {
    test::await(std::move(task));
  } catch (const PdfEngineError& e) {
    return e.what();
  }
  return {};
}

TEST(PdfEngineMissingLibrary, LoadFailureGivesTheExactTextAndNoCrash) {
  QTemporaryDir dir;
  // The file has the library's name but holds plain text, so it exists yet cannot be loaded. The
  // second path's folder does not exist at all.
  const QString notALibrary = dir.path() + "/libpdfium.so";
  QFile file(notALibrary);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write("not a shared object");
  file.close();
  const QString missing = dir.path() + "/nowhere/libpdfium.so";

  // Each path is set as the override before its own initialize. The second attempt depends on the
  // first failure leaving the engine uninitialized.
  for (const QString& path : {missing, notALibrary}) {
    SCOPED_TRACE(path.toStdString());
    PdfEngine::setLibraryPathOverride(path);
    const std::string error = errorOf(PdfEngine::initialize());
    const std::string prefix = "Failed to load PDFium module: " + path.toStdString() + ": ";
    // rfind(prefix, 0) == 0 is a starts-with check. The size check below also demands a reason
    // after the final ": ".
    EXPECT_EQ(error.rfind(prefix, 0), 0u) << error;
    EXPECT_GT(error.size(), prefix.size());
    EXPECT_FALSE(PdfEngine::isInitialized());
  }
  // Every engine call fails the same way instead of reaching PDFium.
  const std::string opened = [&] {
    try {
      test::await(EngineDocument::open(dir.path() + "/any.pdf"));
    } catch (const PdfEngineError& e) {
      return std::string(e.what());
    }
    return std::string();
  }();
  EXPECT_EQ(opened.rfind("Failed to load PDFium module: ", 0), 0u) << opened;
}

}  // namespace
}  // namespace tovrin
