// Every PDF written from existing PDFs keeps what its pages need to look and work as in the
// source: form fields with their parents, hidden layers, links that lead where they led (named
// destinations included) and the outline entries into kept pages; a copy that would miss a page
// fails instead.
#define POINTERHOLDER_TRANSITION 4
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFAcroFormDocumentHelper.hh>
#include <qpdf/QPDFOutlineDocumentHelper.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

#include <functional>
#include <map>

#include "engine_fixtures_support.h"
#include "pdf_tools_support.h"
#include "services/engine/program/pdf_engine.h"
#include "services/tools/pdf_tools_flatten.h"
#include "services/tools/pdf_tools_pages.h"
#include "services/writer/pdf_packer.h"
#include "test_support.h"

namespace tovrin {
namespace {

// Four Letter pages: page 1 links to the named destination "chapter3" (page 3); page 2 holds the
// text field group.name under a field of its own; page 3 draws a black square in a layer that is
// hidden; the outline is Part (1) > Chapter (2) > Section ("chapter3"), then Appendix (4).
QByteArray structuredPdf() {
  test::PdfBuilder b;
  const int ocg = b.add("<< /Type /OCG /Name (Note for old viewers) >>");
  const int link = b.add("<< /Type /Annot /Subtype /Link /Rect [72 700 300 730] /Border [0 0 0] /Dest (chapter3) >>");
  const int appearance = b.addStream("<< /Type /XObject /Subtype /Form /BBox [0 0 200 30]", "0 0 1 rg 0 0 200 30 re f");
  const int group = b.reserve();
  const int field = b.reserve();
  const int widget = b.reserve();
  b.set(group, "<< /T (group) /Kids [" + QByteArray::number(field) + " 0 R] >>");
  b.set(field, "<< /T (name) /FT /Tx /V (Ada) /Parent " + QByteArray::number(group) + " 0 R /Kids [" +
                   QByteArray::number(widget) + " 0 R] >>");
  b.set(widget, "<< /Type /Annot /Subtype /Widget /F 4 /Rect [100 600 300 630] /Parent " + QByteArray::number(field) +
                    " 0 R /AP << /N " + QByteArray::number(appearance) + " 0 R >> >>");
  QList<int> pages;
  for (int n = 1; n <= 4; ++n) {
    test::FixturePage page;
    page.texts = {{72, 740, 12, QStringLiteral("Page %1").arg(n)}};
    if (n == 1) page.extra = "/Annots [" + QByteArray::number(link) + " 0 R]";
    if (n == 2) page.extra = "/Annots [" + QByteArray::number(widget) + " 0 R]";
    if (n == 3) {
      page.content = "/OC /L0 BDC 0 0 0 rg 200 200 200 200 re f EMC";
      page.resources = "/Properties << /L0 " + QByteArray::number(ocg) + " 0 R >>";
    }
    pages.append(b.addPage(page));
  }
  const auto ref = [](int n) { return QByteArray::number(n) + " 0 R"; };
  const int outlines = b.reserve(), part = b.reserve(), chapter = b.reserve(), section = b.reserve(),
            appendix = b.reserve();
  b.set(outlines, "<< /Type /Outlines /First " + ref(part) + " /Last " + ref(appendix) + " /Count 4 >>");
  b.set(part, "<< /Title (Part) /Parent " + ref(outlines) + " /Next " + ref(appendix) + " /First " + ref(chapter) +
                  " /Last " + ref(chapter) + " /Count 2 /Dest [" + ref(pages[0]) + " /Fit] >>");
  b.set(chapter, "<< /Title (Chapter) /Parent " + ref(part) + " /First " + ref(section) + " /Last " + ref(section) +
                     " /Count 1 /Dest [" + ref(pages[1]) + " /Fit] >>");
  b.set(section, "<< /Title (Section) /Parent " + ref(chapter) + " /A << /S /GoTo /D (chapter3) >> >>");
  b.set(appendix, "<< /Title (Appendix) /Parent " + ref(outlines) + " /Prev " + ref(part) + " /Dest [" +
                      ref(pages[3]) + " /Fit] >>");
  b.setCatalogEntries("/Outlines " + ref(outlines) + " /Names << /Dests << /Names [(chapter3) << /D [" + ref(pages[2]) +
                      " /XYZ 0 792 0] >>] >> >> /AcroForm << /Fields [" + ref(group) +
                      "] /DA (/Helv 0 Tf 0 g) >> /OCProperties << /OCGs [" + ref(ocg) + "] /D << /OFF [" + ref(ocg) +
                      "] /Order [" + ref(ocg) + "] >> >>");
  return b.build();
}

// What a written file keeps, read back with qpdf and the engine.
struct Kept {
  int pages = 0;
  QStringList fields;         // "page:full name:type" of every widget
  QStringList links;          // "page>target page" of every internal link; target 0 when it leads nowhere
  QStringList outline;        // "depth title page"
  QList<int> squareShows;     // pages on which the hidden layer's black square shows
};

class KeptStructure : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { test::await(PdfEngine::initialize()); }

  Kept read(const QByteArray& pdf) {
    Kept kept;
    QPDF q;
    q.setSuppressWarnings(true);
    q.processMemoryFile("written", pdf.constData(), size_t(pdf.size()));
    QPDFOutlineDocumentHelper outlines(q);
    std::map<QPDFObjGen, int> numbers;
    const std::vector<QPDFPageObjectHelper> pages = QPDFPageDocumentHelper(q).getAllPages();
    for (size_t i = 0; i < pages.size(); ++i) numbers[pages[i].getObjectHandle().getObjGen()] = int(i) + 1;
    kept.pages = int(pages.size());
    const auto pageOf = [&](QPDFObjectHandle dest) {
      if (dest.isName() || dest.isString()) dest = outlines.resolveNamedDest(dest);
      if (dest.isDictionary()) dest = dest.getKey("/D");
      if (!dest.isArray() || dest.getArrayNItems() == 0) return 0;
      const auto found = numbers.find(dest.getArrayItem(0).getObjGen());
      return found == numbers.end() ? 0 : found->second;
    };
    QPDFAcroFormDocumentHelper form(q);
    for (size_t i = 0; i < pages.size(); ++i) {
      QPDFPageObjectHelper page = pages[i];
      for (auto& widget : form.getWidgetAnnotationsForPage(page)) {
        QPDFFormFieldObjectHelper field = form.getFieldForAnnotation(widget);
        kept.fields << QStringLiteral("%1:%2:%3").arg(i + 1).arg(QString::fromStdString(field.getFullyQualifiedName()),
                                                                  QString::fromStdString(field.getFieldType()));
      }
      for (auto& link : page.getAnnotations("/Link")) {
        QPDFObjectHandle annot = link.getObjectHandle();
        QPDFObjectHandle dest = annot.getKey("/Dest");
        if (dest.isNull() && annot.getKey("/A").isDictionary()) dest = annot.getKey("/A").getKey("/D");
        kept.links << QStringLiteral("%1>%2").arg(i + 1).arg(pageOf(dest));
      }
    }
    std::function<void(std::vector<QPDFOutlineObjectHelper>, int)> walk = [&](auto items, int depth) {
      for (auto& item : items) {
        kept.outline << QStringLiteral("%1 %2 %3").arg(depth).arg(QString::fromStdString(item.getTitle())).arg(pageOf(item.getDest()));
        walk(item.getKids(), depth + 1);
      }
    };
    walk(outlines.getTopLevelOutlines(), 0);
    // The layer's square covers 200..400 in both directions: its middle is black when it shows.
    const QString path = test::writeFile(dir, QStringLiteral("written.pdf"), pdf);
    EngineDocument doc = test::await(EngineDocument::open(path));
    for (const EnginePage& page : doc.pages()) {
      const QImage image = test::await(PdfTools::renderPageImage(page, 612, 792));
      if (qGray(image.pixel(300, 792 - 300)) < 80) kept.squareShows << page.number();
    }
    test::await(doc.close());
    return kept;
  }

  QTemporaryDir dir;
};

TEST_F(KeptStructure, CopiesKeepFieldsLayersLinksAndOutlineEntriesIntoKeptPages) {
  const QString source = test::writeFile(dir, QStringLiteral("guide.pdf"), structuredPdf());
  const QString other = test::writeFile(dir, QStringLiteral("notes.pdf"), structuredPdf());
  TextEdit box;  // a typed box on page 1: that page of the export copy becomes a picture
  box.id = QStringLiteral("box");
  box.pageNumber = 1;
  box.freeform = true;
  box.left = 100;
  box.top = 500;
  box.right = 400;
  box.bottom = 460;
  box.text = QStringLiteral("Typed");
  const QStringList whole{"0 Part 1", "1 Chapter 2", "2 Section 3", "0 Appendix 4"};
  struct Case {
    const char* name;
    std::function<QByteArray()> write;
    Kept expected;
  };
  const Case cases[] = {
      // The picture of page 1 keeps its link; page 2 is copied with its field.
      {"export copy", [&] { return test::await(PdfTools::applyTextEdits(source, {box})); },
       {4, {"2:group.name:/Tx"}, {"1>3"}, whole, {}}},
      // Every page a picture: the field is in the picture, the links and outline stay.
      {"lock", [&] { return test::await(PdfTools::flattenLocked({}, QStringLiteral("Signed and locked · Ada"), source, {})); },
       {4, {}, {"1>3"}, whole, {}}},
      // One entry per file, named after it, over the file's own entries; each file's links lead
      // into its own pages, though both name their destination "chapter3". The second file's
      // field is renamed: two fields of one name would share one value.
      {"merge", [&] { return test::await(PdfTools::merge({source, other})); },
       {8, {"2:group.name:/Tx", "6:group+1.name:/Tx"}, {"1>3", "5>7"},
        {"0 guide 1", "1 Part 1", "2 Chapter 2", "3 Section 3", "1 Appendix 4", "0 notes 5", "1 Part 5", "2 Chapter 6",
         "3 Section 7", "1 Appendix 8"},
        {}}},
      // Page 1 is left out: its link goes, and Part leads to the first of its kept entries.
      {"extract", [&] { return test::await(PdfTools::extractPages(source, {2, 3})); },
       {2, {"1:group.name:/Tx"}, {}, {"0 Part 1", "1 Chapter 1", "2 Section 2"}, {}}},
      // The link leads to page 3's copy; Chapter's page is left out and leads to Section's.
      {"split", [&] { return test::await(PdfTools::splitByRanges(source, {{1, 3}, {4}})).at(0).bytes(); },
       {2, {}, {"1>2"}, {"0 Part 1", "1 Chapter 2", "2 Section 2"}, {}}},
      {"split, second part", [&] { return test::await(PdfTools::splitByRanges(source, {{1, 3}, {4}})).at(1).bytes(); },
       {1, {}, {}, {"0 Appendix 1"}, {}}},
      // A link into a page left out is dropped rather than kept leading nowhere.
      {"extract without the link's page", [&] { return test::await(PdfTools::extractPages(source, {1})); },
       {1, {}, {}, {"0 Part 1"}, {}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Kept kept = read(c.write());
    EXPECT_EQ(kept.pages, c.expected.pages);
    EXPECT_EQ(kept.fields, c.expected.fields);
    EXPECT_EQ(kept.links, c.expected.links);
    EXPECT_EQ(kept.outline, c.expected.outline);
    EXPECT_EQ(kept.squareShows, c.expected.squareShows) << "the hidden layer stays hidden";
  }
}

// The engine's own copy, used where the packer cannot read a file, copies no field dictionary:
// a widget it copies must not be left naming, as its field, whatever object has that number in
// the copy. The widget keeps its look.
TEST_F(KeptStructure, TheEnginesOwnCopyLeavesNoWidgetUnderAnObjectThatIsNotItsField) {
  const QString source = test::writeFile(dir, QStringLiteral("guide.pdf"), structuredPdf());
  EngineDocument doc = test::await(EngineDocument::open(source));
  const QByteArray copy = test::await(PdfTools::pagesToPdf(doc.pages(), {doc}));
  QPDF q;
  q.setSuppressWarnings(true);
  q.processMemoryFile("copy", copy.constData(), size_t(copy.size()));
  int widgets = 0;
  for (QPDFPageObjectHelper& page : QPDFPageDocumentHelper(q).getAllPages()) {
    for (QPDFAnnotationObjectHelper& widget : page.getAnnotations("/Widget")) {
      ++widgets;
      QPDFObjectHandle annot = widget.getObjectHandle();
      EXPECT_TRUE(annot.getKey("/AP").getKey("/N").isStream());
      if (!annot.hasKey("/Parent")) continue;
      QPDFObjectHandle kids = annot.getKey("/Parent").getKey("/Kids");
      bool listed = false;
      if (kids.isArray()) {
        for (QPDFObjectHandle kid : kids.aitems()) listed = listed || kid.getObjGen() == annot.getObjGen();
      }
      EXPECT_TRUE(listed) << "the widget's /Parent is " << annot.getKey("/Parent").unparseResolved();
    }
  }
  EXPECT_EQ(widgets, 1);
}

// Every copy is read back before it is handed on: one that misses a page, or holds something
// that is no page where a page should be, is a clear failure and nothing is written.
TEST(WrittenPages, AFileThatMissesAPageOrHoldsANullPageIsRefused) {
  const QByteArray two = test::simplePdf({{612, 792, QStringLiteral("One")}, {612, 792, QStringLiteral("Two")}});
  EXPECT_NO_THROW(PdfPacker::checkPagesNow(two, 2));
  try {
    PdfPacker::checkPagesNow(two, 3);
    ADD_FAILURE() << "a file one page short passed";
  } catch (const PdfPackError& e) {
    EXPECT_STREQ(e.what(), "The new PDF has 2 of the 3 pages it should have, so it was not written.");
  }
  // The second kid's number, one digit, becomes 9 (no such object): the offsets stay right.
  QByteArray holed = two;
  const qsizetype kids = holed.indexOf("/Kids [");
  const qsizetype second = holed.indexOf(" 0 R", holed.indexOf(" 0 R", kids) + 4);
  ASSERT_FALSE(holed[second - 2] >= '0' && holed[second - 2] <= '9');
  holed[second - 1] = '9';
  try {
    PdfPacker::checkPagesNow(holed, 2);
    ADD_FAILURE() << "a null page passed";
  } catch (const PdfPackError& e) {
    EXPECT_STREQ(e.what(), "The new PDF holds something that is no page, so it was not written.");
  }
  EXPECT_THROW(PdfPacker::checkPagesNow("not a pdf", 1), PdfPackError);

  // A print is checked where it lies, with the same check.
  QTemporaryDir dir;
  const auto written = [&](const QString& name, const QByteArray& bytes) {
    const QString path = dir.filePath(name);
    QFile out(path);
    EXPECT_TRUE(out.open(QIODevice::WriteOnly) && out.write(bytes) == bytes.size());
    return path;
  };
  EXPECT_NO_THROW(test::await(PdfPacker::checkPagesOfFile(written("two.pdf", two), 2)));
  EXPECT_THROW(test::await(PdfPacker::checkPagesOfFile(dir.filePath("two.pdf"), 3)), PdfPackError);
  EXPECT_THROW(test::await(PdfPacker::checkPagesOfFile(written("holed.pdf", holed), 2)), PdfPackError);
  EXPECT_THROW(test::await(PdfPacker::checkPagesOfFile(dir.filePath("missing.pdf"), 1)), PdfPackError);
}

}  // namespace
}  // namespace tovrin
