// Every PDF written from existing PDFs comes out packed: its objects in object streams behind a
// cross-reference stream, no larger than its sources, with the pages, text and annotations kept.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <functional>

#include "engine_fixtures_support.h"
#include "pdf_tools_support.h"
#include "services/engine/program/pdf_engine.h"
#include "services/tools/pdf_tools_flatten.h"
#include "services/tools/pdf_tools_pages.h"
#include "services/writer/pdf_packer.h"
#include "test_support.h"

namespace tovrin {
namespace {

// Pages of text, each with a red square annotation drawn by its own appearance stream, the
// whole file packed the way the program writes (so that a loose copy of it would double it).
QByteArray annotatedSource(int pageCount) {
  test::PdfBuilder builder;
  const int appearance = builder.addStream("<< /Type /XObject /Subtype /Form /BBox [0 0 50 50]",
                                           "1 0 0 rg 0 0 50 50 re f");
  for (int i = 0; i < pageCount; ++i) {
    const int annot = builder.add("<< /Type /Annot /Subtype /Square /Rect [400 600 450 650] /C [1 0 0] /AP << /N " +
                                  QByteArray::number(appearance) + " 0 R >> >>");
    test::FixturePage page;
    page.texts = {{72, 720, 12, QStringLiteral("Words of page %1").arg(i + 1)}};
    page.extra = "/Annots [" + QByteArray::number(annot) + " 0 R]";
    builder.addPage(page);
  }
  return PdfPacker::packNow(builder.build());
}

struct Written {
  QList<QString> texts;   // per page; empty for a page made into a picture
  QList<int> annotations; // per page
  bool annotationShows;   // page 1 shows the red square
  test::PdfStorage storage;
};

class PackedOutput : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { test::await(PdfEngine::initialize()); }

  Written read(const QByteArray& pdf) {
    Written w;
    w.storage = test::storageOf(pdf);
    w.annotations = w.storage.annotations;
    const QString path = test::writeFile(dir, QStringLiteral("written.pdf"), pdf);
    EngineDocument doc = test::await(EngineDocument::open(path));
    for (const auto& page : doc.pages()) w.texts.append(test::await(page.loadText()).text.trimmed());
    const EnginePage first = doc.page(1);
    const QImage image = test::await(PdfTools::renderPageImage(first, qRound(first.width()), qRound(first.height())));
    const QRgb mid = image.pixel(425, 792 - 625);
    w.annotationShows = qRed(mid) > 200 && qGreen(mid) < 60 && qBlue(mid) < 60;
    test::await(doc.close());
    return w;
  }

  QTemporaryDir dir;
};

TEST_F(PackedOutput, EveryWriterOfExistingPdfsPacksAndKeepsPagesTextAndAnnotations) {
  const QByteArray threeBytes = annotatedSource(3);
  const QByteArray twoBytes = annotatedSource(2);
  const QString three = test::writeFile(dir, QStringLiteral("three.pdf"), threeBytes);
  const QString two = test::writeFile(dir, QStringLiteral("two.pdf"), twoBytes);
  TextEdit box;
  box.id = QStringLiteral("box");
  box.pageNumber = 2;
  box.freeform = true;
  box.left = 100;
  box.top = 300;
  box.right = 500;
  box.bottom = 240;
  box.text = QStringLiteral("Typed");
  PdfSignature signature;
  signature.id = QStringLiteral("sig");
  signature.pageNumber = 1;
  signature.left = 100;
  signature.top = 200;
  signature.right = 200;
  signature.bottom = 150;
  signature.signer = QStringLiteral("Ada Byron");
  QImage ink(40, 20, QImage::Format_ARGB32);
  ink.fill(Qt::black);
  signature.png = test::encodeImage(ink, "png");

  const QString p1 = QStringLiteral("Words of page 1"), p2 = QStringLiteral("Words of page 2"),
                p3 = QStringLiteral("Words of page 3");
  struct Case {
    const char* name;
    std::function<QByteArray()> write;
    qsizetype sourceBytes;  // what the result may grow to, with some room for a picture page
    QList<QString> texts;
    QList<int> annotations;
  };
  const Case cases[] = {
      {"merge", [&] { return test::await(PdfTools::merge({three, two})); }, threeBytes.size() + twoBytes.size(),
       {p1, p2, p3, p1, p2}, {1, 1, 1, 1, 1}},
      // Page 3 taken twice: each copy has an annotation of its own.
      {"extract", [&] { return test::await(PdfTools::extractPages(three, {3, 1, 3})); }, threeBytes.size() + 400,
       {p3, p1, p3}, {1, 1, 1}},
      {"split", [&] { return test::await(PdfTools::splitByRanges(three, {{1}, {2, 3}})).at(1).bytes(); },
       threeBytes.size(), {p2, p3}, {1, 1}},
      // Page 2 becomes a picture of itself (its annotation drawn in), the others are copied.
      {"export copy", [&] { return test::await(PdfTools::applyTextEdits(three, {box})); },
       threeBytes.size() + 200000, {p1, QString(), p3}, {1, 0, 1}},
      // Lock makes every page a picture; the bytes are what replaces the working file.
      {"lock", [&] { return test::await(PdfTools::flattenLocked({box}, QStringLiteral("Signed and locked · Ada"), three, {signature})); },
       threeBytes.size() + 3 * 400000, {QString(), QString(), QString()}, {0, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const QByteArray pdf = c.write();
    const Written w = read(pdf);
    EXPECT_EQ(w.texts, c.texts);
    EXPECT_EQ(w.annotations, c.annotations);
    EXPECT_TRUE(w.annotationShows) << "the annotation shows, drawn by the engine or burnt in";
    EXPECT_TRUE(w.storage.xrefStream);
    EXPECT_GT(w.storage.inObjectStreams, (w.storage.objects - w.storage.streams) / 2)
        << "objects are packed into object streams";
    EXPECT_LE(pdf.size(), c.sourceBytes);
  }
}

}  // namespace
}  // namespace tovrin
