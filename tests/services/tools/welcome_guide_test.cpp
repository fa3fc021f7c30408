/*
 * Tests the welcome guide PDF: ensureWelcomeFile writes it into Documents under HOME and rewrites
 * it on each call, and the guide read back through the engine has ten A4 pages, each with its
 * title, the shared header and tagline, and the header set after the logo when a logo is found.
 * readGuide opens a PDF and gathers the page count, sizes, text and where "TOVRIN" starts on each
 * page. squeeze drops all whitespace, so words laid out in separate runs still match.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "services/engine/program/pdf_engine.h"
#include "services/tools/pdf_tools.h"
#include "test_support.h"
#include "theme/app_assets.h"

namespace tovrin {
namespace {

using test::await;

struct GuideText {
  int pages = 0;
  QList<QSizeF> sizes;
  QStringList texts;
  QList<double> headerLeft;  // left edge of "TOVRIN" on each page
};

QCoro::Task<GuideText> readGuide(QString path) {
  // Started here too, since these tests have no fixture that starts the engine.
  co_await PdfEngine::initialize();
  EngineDocument doc = co_await EngineDocument::open(path);
  GuideText out;
  out.pages = doc.pageCount();
  for (const EnginePage& page : doc.pages()) {
    out.sizes << QSizeF(page.width(), page.height());
    const PagePlainText text = co_await page.loadText();
    out.texts << text.text;
    const qsizetype at = text.text.indexOf(QString::fromLatin1("TOVRIN"));
    // -1 when the header is missing or its first character has no box.
    out.headerLeft << (at >= 0 && at < text.boxes.size() ? text.boxes.at(at).left : -1);
  }
  co_await doc.close();
  co_return out;
}

// simplified() turns each run of whitespace into one space and then every space is removed, so
// "TOVRIN PDF READER" matches "TOVRINPDFREADER".
QString squeeze(QString text) { return text.simplified().remove(QLatin1Char(' ')); }

TEST(WelcomeGuideTest, TenA4PagesWithTitlesInOrderRewrittenOnEveryCall) {
  QTemporaryDir dir;
  const QByteArray home = qgetenv("HOME");
  // HOME points into the temporary folder so the guide is not written to the real home.
  qputenv("HOME", dir.filePath(QStringLiteral("home")).toUtf8());
  const QString first = await(PdfTools::ensureWelcomeFile());
  QFile::resize(first, 10);  // spoil it; the next call writes it whole again
  const QString second = await(PdfTools::ensureWelcomeFile());
  // Restored before any ASSERT below can end the test early.
  qputenv("HOME", home);

  EXPECT_EQ(first, second);
  EXPECT_EQ(first, dir.filePath(QStringLiteral("home/Documents/Tovrin Welcome.pdf")));
  const GuideText guide = await(readGuide(second));
  ASSERT_EQ(guide.pages, 10);
  const auto& pages = PdfTools::welcomeGuidePages();
  for (int i = 0; i < 10; ++i) {
    // A4 is 595.28 x 841.89 points.
    EXPECT_NEAR(guide.sizes[i].width(), 595.28, 0.5);
    EXPECT_NEAR(guide.sizes[i].height(), 841.89, 0.5);
    const QString text = squeeze(guide.texts[i]);
    EXPECT_TRUE(text.contains(squeeze(pages[i].title))) << i;
    EXPECT_TRUE(text.contains(QStringLiteral("TOVRINPDFREADER"))) << i;
    EXPECT_TRUE(text.contains(squeeze(QStringLiteral("Simple on the surface. Ready when you need more.")))) << i;
    // Further right than the 48-point start used when no logo is drawn.
    EXPECT_GT(guide.headerLeft[i], 48 + 56);  // after the logo
  }
  EXPECT_EQ(pages.first().title, QStringLiteral("Welcome to Tovrin"));
  EXPECT_EQ(pages.last().title, QStringLiteral("Private by design"));
}

// A missing logo, and a logo file that opens but holds no picture: the guide drops the logo.
TEST(WelcomeGuideTest, WithoutTheLogoTheHeaderStartsAtTheMargin) {
  // false: no logo file in the asset root; true: a file with the PNG signature and nothing
  // decodable after it.
  for (const bool spoiled : {false, true}) {
    SCOPED_TRACE(spoiled ? "undecodable logo" : "missing logo");
    QTemporaryDir dir;
    if (spoiled) {
      ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("images")));
      QFile logo(dir.filePath(QString::fromLatin1(AppAssets::kLogo)));
      ASSERT_TRUE(logo.open(QIODevice::WriteOnly));
      logo.write("\x89PNG\r\n\x1a\n not really a picture");
    }
    // Assets are read from the temporary folder until the override is cleared right after the
    // build.
    AppAssets::setRootOverride(dir.path());
    QByteArray bytes;
    // Building must not throw in either case.
    EXPECT_NO_THROW(bytes = await(PdfTools::welcomeGuide()));
    AppAssets::setRootOverride(QString());
    const QString path = dir.filePath(QStringLiteral("guide.pdf"));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    f.close();
    const GuideText guide = await(readGuide(path));
    ASSERT_EQ(guide.pages, 10);
    // Within 2 points of the 48-point margin.
    EXPECT_NEAR(guide.headerLeft[0], 48, 2);
  }
}

}  // namespace
}  // namespace tovrin
