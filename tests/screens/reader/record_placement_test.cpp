// Every kind of record sits in an export copy, a locked file and a print raster where the reader
// shows it, on pages of every turn: the inked pixels of each record are found by their colour in
// the reader's page frame and in each target at the same scale, and their boxes compared.

#include "reader_fixtures_support.h"
#include "screens/print/print_dialog.h"
#include "screens/reader/reader_commands.h"
#include "services/system/dialog_service.h"
#include "services/print/print_imposition.h"
#include "services/engine/program/page_placement.h"
#include "services/engine/program/pdf_engine.h"
#include "services/tools/pdf_tools_flatten.h"
#include "services/tools/pdf_tools_pages.h"
#include "services/print/print_composer.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QPainter>

#include <gtest/gtest.h>

namespace tovrin {
namespace {

using test::inkBox;
using test::pngOf;
using test::waitUntil;

constexpr quint32 kMarkBlue = 0xFF1040E0;
constexpr quint32 kTypedRed = 0xFFD00000;
constexpr quint32 kEditPurple = 0xFF8000C0;

bool isBlue(QRgb c) { return qBlue(c) > 150 && qBlue(c) - qRed(c) > 30 && qBlue(c) - qGreen(c) > 20; }
bool isRed(QRgb c) { return qRed(c) > 150 && qRed(c) - qGreen(c) > 70 && qRed(c) - qBlue(c) > 70; }
bool isPurple(QRgb c) { return qBlue(c) > 110 && qRed(c) > 70 && qGreen(c) < qRed(c) - 50 && qGreen(c) < qBlue(c) - 50; }
bool isGreen(QRgb c) { return qGreen(c) > 100 && qGreen(c) - qRed(c) > 50 && qGreen(c) - qBlue(c) > 50; }

// The lines of the fixture, in the unturned page: the words that markups and the in-place edit
// sit on. The other records are laid out on the page as shown, around points of the unturned
// page far enough apart that no two meet whichever way the page is turned.
const QStringList kLines{QStringLiteral("Highlight these words"), QStringLiteral("Underline these words"),
                         QStringLiteral("Replace this word")};
constexpr double kLineY[3] = {700, 660, 620};
constexpr PagePoint kNoteAt{460, 100};
constexpr PagePoint kTypedAt{460, 470};
constexpr PagePoint kSignatureAt{460, 280};

// A record box of w x h points on the page as shown, centred on a point of the page.
PageRect shownBox(const PagePlacement& placement, PagePoint at, double w, double h) {
  const PagePoint c = placement.turned(at);
  return placement.unturned(PageRect{c.x - w / 2, c.y + h / 2, c.x + w / 2, c.y - h / 2});
}

QByteArray greenSignaturePng() {
  QImage picture(640, 200, QImage::Format_ARGB32);  // 480 x 150 points at its own size
  picture.fill(QColor(0, 150, 40));
  return pngOf(picture);
}

struct Records {
  QList<Markup> markups;
  QList<TextEdit> edits;
  QList<PdfSignature> signatures;
};

Markup markup(QString id, MarkupKind kind, const PageRect& r) {
  Markup m;
  m.id = std::move(id);
  m.kind = kind;
  m.color = kMarkBlue;
  m.left = r.left, m.top = r.top, m.right = r.right, m.bottom = r.bottom;
  return m;
}

Records recordsFor(const EnginePage& page, const PageText& text) {
  const PagePlacement placement = PagePlacement::onRaster(page, QSizeF(page.width(), page.height()));
  const auto rangeOf = [&](const QString& words) {
    const int start = static_cast<int>(text.text.indexOf(words));
    return PageTextRange::of(text, start, start + static_cast<int>(words.size()));
  };
  // The line a little below the words, clear of their ink.
  PageRect underlined = rangeOf(kLines[1]).bounds;
  underlined.bottom -= 4;
  Records r;
  r.markups = {markup(QStringLiteral("highlight"), MarkupKind::highlight, rangeOf(kLines[0]).bounds),
               markup(QStringLiteral("underline"), MarkupKind::underline, underlined),
               markup(QStringLiteral("note"), MarkupKind::note, shownBox(placement, kNoteAt, 120, 30))};
  r.markups[2].note = QStringLiteral("A comment");

  const PageTextRange old = rangeOf(QStringLiteral("Replace"));
  TextEdit edit;
  edit.id = QStringLiteral("in-place");
  edit.left = old.bounds.left, edit.top = old.bounds.top, edit.right = old.bounds.right;
  edit.bottom = old.bounds.bottom;
  edit.originalText = old.text;
  edit.text = QStringLiteral("Changed");
  edit.fontFamily = QStringLiteral("Helvetica");
  edit.fontSize = 18;
  edit.color = kEditPurple;
  edit.covers = {{old.bounds.left, old.bounds.top, old.bounds.right, old.bounds.bottom}};
  for (int i = old.start; i < old.end; ++i) {
    const PageRect& b = text.boxes[i];
    edit.glyphs.append({b.left, b.top, b.right, b.bottom});
  }
  TextEdit typed;
  typed.id = QStringLiteral("typed");
  typed.freeform = true;
  typed.text = QStringLiteral("ROT NOTE");
  typed.fontSize = 20;
  typed.color = kTypedRed;
  const PageRect box = shownBox(placement, kTypedAt, 150, 24);
  typed.left = box.left, typed.top = box.top, typed.right = box.right, typed.bottom = box.bottom;
  r.edits = {edit, typed};

  PdfSignature signature;
  signature.id = QStringLiteral("signature");
  const PageRect signed_ = shownBox(placement, kSignatureAt, 160, 50);
  signature.left = signed_.left, signature.top = signed_.top, signature.right = signed_.right;
  signature.bottom = signed_.bottom;
  signature.png = greenSignaturePng();
  signature.signer = QStringLiteral("Ada Byron");
  signature.signedAt = QDateTime(QDate(2026, 3, 5), QTime(12, 0));
  signature.opacity = 1;
  signature.contrast = 1;
  r.signatures = {signature};
  return r;
}

struct Kind {
  const char* name;
  bool (*ink)(QRgb);
  bool burnt;  // painted into flattened pages; markups stay records over them
};
const Kind kKinds[] = {{"highlight", isBlue, false}, {"underline", isBlue, false}, {"note", isBlue, false},
                       {"typed box", isRed, true},   {"signature", isGreen, true},  {"in-place edit", isPurple, true}};

struct RecordPlacement : test::ReaderFixture {
  static void SetUpTestSuite() { test::await(PdfEngine::initialize()); }

  // The reader on file with the records stored for it, and its first page frame as shown.
  QImage screenOf(const QString& file, const Records& records) {
    for (const Markup& m : records.markups) test::await(app->addMarkup(file, m));
    for (const TextEdit& e : records.edits) test::await(app->upsertTextEdit(file, e));
    for (const PdfSignature& s : records.signatures) test::await(app->upsertSignature(file, s));
    openFile(file, 1, QSize(1000, 1500));
    QWidget* frame = nullptr;
    const bool shown = waitUntil([&] {
      PdfRasterViewState* key = reader->loaded() ? reader->rasterKey() : nullptr;
      frame = key ? key->pageFrame(1) : nullptr;
      return frame && !key->pageImage(1).isNull();
    });
    if (!shown) return {};
    test::settle(600);  // overlays and the in-place edit's glyph bank
    return frame->grab().toImage().convertToFormat(QImage::Format_ARGB32);
  }

  QString write(const QString& name, const QByteArray& bytes) {
    const QString file = dir.filePath(name);
    EXPECT_TRUE(test::putFile(file, bytes));
    return file;
  }
};

TEST_F(RecordPlacement, EveryRecordSitsInExportLockAndPrintWhereTheScreenShowsIt) {
  for (int q : {0, 1, 2, 3}) {
    SCOPED_TRACE(QStringLiteral("rotation %1").arg(90 * q).toStdString());
    test::ViewPage fixture{612, 792, 90 * q, {}};
    for (int i = 0; i < 3; ++i) fixture.lines.append(test::ViewLine{72, kLineY[i], 18, kLines[i]});
    const QString path = test::writeFixturePdf(dir.path(), QStringLiteral("turned%1.pdf").arg(q), {fixture});
    EngineDocument doc = test::await(EngineDocument::open(path));
    const EnginePage page = doc.page(1);
    const Records records = recordsFor(page, test::await(page.loadStructuredText()));

    const QImage screen = screenOf(path, records);
    ASSERT_FALSE(screen.isNull());
    // The targets at the screen's scale.
    const QByteArray exported =
        test::await(PdfTools::flattenLocked(records.edits, QString(), path, records.signatures));
    const QByteArray locked = test::await(
        PdfTools::flattenLocked(records.edits, QStringLiteral("Signed and locked \u00B7 Ada Byron"), path,
                                records.signatures));
    const double dpi = 72 * (screen.width() + 0.01) / page.width();
    const std::optional<QByteArray> print = test::await(PrintComposer::rasterPage(
        page, dpi, {records.markups, records.edits, records.signatures}, false, false, false));
    ASSERT_TRUE(print);
    const QImage plain = test::await(PdfTools::renderPageImage(page, screen.width(), screen.height()));
    test::await(doc.close());
    // Markups stay records over flattened pages: the reader draws them over the new file.
    const Records markupsOnly{records.markups, {}, {}};
    struct Target {
      const char* name;
      QImage image;
    };
    const QList<Target> targets{
        {"export copy", screenOf(write(QStringLiteral("copy%1.pdf").arg(q), exported), markupsOnly)},
        {"lock", screenOf(write(QStringLiteral("locked%1.pdf").arg(q), locked), markupsOnly)},
        {"print raster", QImage::fromData(*print, "PNG").convertToFormat(QImage::Format_ARGB32)},
    };

    const QList<QRect> seen = [&] {
      // The record boxes on screen, in kind order.
      const PagePlacement placement = PagePlacement::inFrame(page, QRectF(QPointF(0, 0), screen.size()));
      QList<QRect> boxes;
      for (const Markup& m : records.markups) boxes.append(placement.rect({m.left, m.top, m.right, m.bottom}).toRect());
      boxes.append(placement.rect({records.edits[1].left, records.edits[1].top, records.edits[1].right,
                                   records.edits[1].bottom}).toRect());
      const PdfSignature& s = records.signatures[0];
      boxes.append(placement.rect({s.left, s.top, s.right, s.bottom}).toRect());
      const TextEdit& e = records.edits[0];
      boxes.append(placement.rect({e.left, e.top, e.right, e.bottom}).toRect());
      return boxes;
    }();
    for (int k = 0; k < 6; ++k) {
      const Kind& kind = kKinds[k];
      SCOPED_TRACE(kind.name);
      // The typed box's text runs on to the right of its box as shown; the window allows it.
      const QRect window = seen[k].adjusted(-14, -14, k == 3 ? 160 : 14, 14);
      const QImage& mask = kind.burnt ? QImage() : plain;
      const QRect onScreen = inkBox(screen, window, kind.ink, mask);
      ASSERT_FALSE(onScreen.isEmpty()) << "shown on screen";
      for (const Target& target : targets) {
        SCOPED_TRACE(target.name);
        ASSERT_FALSE(target.image.isNull());
        EXPECT_LE(std::abs(target.image.width() - screen.width()), 1);
        const QRect there = inkBox(target.image, window, kind.ink, mask);
        ASSERT_FALSE(there.isEmpty());
        const auto text = [](QRect r) {
          return QStringLiteral("(%1, %2)-(%3, %4)").arg(r.left()).arg(r.top()).arg(r.right()).arg(r.bottom()).toStdString();
        };
        SCOPED_TRACE("screen " + text(onScreen) + ", target " + text(there));
        EXPECT_LE(std::abs(there.left() - onScreen.left()), 2);
        EXPECT_LE(std::abs(there.top() - onScreen.top()), 2);
        EXPECT_LE(std::abs(there.right() - onScreen.right()), 2);
        EXPECT_LE(std::abs(there.bottom() - onScreen.bottom()), 2);
      }
    }
    reader.reset();
  }
}

bool isOrange(QRgb c) { return qRed(c) > 200 && qGreen(c) > 90 && qGreen(c) < 190 && qBlue(c) < 90; }

// qpdf's structure check when qpdf is installed; none when it is not.
std::optional<QString> qpdfCheck(const QString& file) {
  const QString qpdf = QStringLiteral("/usr/bin/qpdf");
  if (!QFileInfo::exists(qpdf)) return std::nullopt;
  QProcess process;
  process.start(qpdf, {QStringLiteral("--check"), file});
  process.waitForFinished(30000);
  return process.exitCode() == 0 ? QString() : QString::fromUtf8(process.readAllStandardOutput());
}

TEST_F(RecordPlacement, ATurnedPageExportedLockedAndPrintedToPdfKeepsEveryRecordWhereTheScreenShowedIt) {
  auto dialogs = std::make_shared<ScriptedDialogService>();
  DialogService::install(dialogs);
  struct Uninstall {
    ~Uninstall() { DialogService::install(nullptr); }
  } uninstall;

  test::ViewPage fixture{612, 792, 90, {}};
  for (int i = 0; i < 3; ++i) fixture.lines.append(test::ViewLine{72, kLineY[i], 18, kLines[i]});
  path = test::writeFixturePdf(dir.path(), QStringLiteral("rotated.pdf"), {fixture});
  EngineDocument doc = test::await(EngineDocument::open(path));
  const EnginePage page = doc.page(1);
  Records records = recordsFor(page, test::await(page.loadStructuredText()));
  test::await(doc.close());
  const PagePlacement points = PagePlacement::of(page);
  // A highlight, the in-place edit and the typed box from the table; a typed signature as the
  // pad makes it (2400 x 840, larger than any box) and a small uploaded picture, which keeps
  // its own size inside its box.
  records.markups = {records.markups[0]};
  records.signatures[0].png = pngOf([] {
    QImage small(150, 50, QImage::Format_ARGB32);
    small.fill(QColor(0, 150, 40));
    return small;
  }());
  PdfSignature typedSignature = records.signatures[0];
  typedSignature.id = QStringLiteral("typed-signature");
  const PageRect typedBox = shownBox(points, kNoteAt, 180, 63);
  typedSignature.left = typedBox.left, typedSignature.top = typedBox.top;
  typedSignature.right = typedBox.right, typedSignature.bottom = typedBox.bottom;
  QImage pad(2400, 840, QImage::Format_ARGB32);
  pad.fill(Qt::transparent);
  {
    QPainter ink(&pad);
    ink.fillRect(QRect(200, 200, 2000, 440), QColor(255, 140, 0));
  }
  typedSignature.png = pngOf(pad);
  records.signatures.append(typedSignature);

  const QImage screen = screenOf(path, records);
  ASSERT_FALSE(screen.isNull());
  const PagePlacement shown = PagePlacement::inFrame(page, QRectF(QPointF(0, 0), screen.size()));
  const auto boxOn = [&](double l, double t, double r, double b) { return shown.rect({l, t, r, b}).toRect(); };
  struct Item {
    const char* name;
    QRect box;
    bool (*ink)(QRgb);
  };
  const Markup& h = records.markups[0];
  const TextEdit& e = records.edits[0];
  const TextEdit& t = records.edits[1];
  const PdfSignature& u = records.signatures[0];
  const QList<Item> items{
      {"highlight", boxOn(h.left, h.top, h.right, h.bottom), isBlue},
      {"in-place edit", boxOn(e.left, e.top, e.right, e.bottom), isPurple},
      {"typed box", boxOn(t.left, t.top, t.right, t.bottom).adjusted(0, 0, 160, 0), isRed},
      {"uploaded signature", boxOn(u.left, u.top, u.right, u.bottom), isGreen},
      {"typed signature", boxOn(typedBox.left, typedBox.top, typedBox.right, typedBox.bottom), isOrange},
  };
  const QImage plain = [&] {
    EngineDocument again = test::await(EngineDocument::open(path));
    QImage image = test::await(PdfTools::renderPageImage(again.page(1), screen.width(), screen.height()));
    test::await(again.close());
    return image;
  }();
  QList<QRect> seen;
  for (const Item& item : items) {
    seen.append(inkBox(screen, item.box.adjusted(-14, -14, 14, 14), item.ink, item.ink == isBlue ? plain : QImage()));
    ASSERT_FALSE(seen.last().isEmpty()) << item.name;
  }
  // The uploaded picture is smaller than its box on screen.
  EXPECT_LT(seen[3].width(), 0.8 * items[3].box.width());

  // Export copy, Print to PDF, then Lock, as the user runs them.
  const QString copy = dir.filePath(QStringLiteral("rotated - edited.pdf"));
  dialogs->answerSave(copy);
  ASSERT_TRUE(reader->commands().trigger(ReaderCommandId::exportCopy));
  ASSERT_TRUE(waitUntil([&] { return QFileInfo(copy).size() > 0; }, 30000));
  test::settle(200);

  const QString printed = dir.filePath(QStringLiteral("rotated-print.pdf"));
  dialogs->answerSave(printed);
  ASSERT_TRUE(reader->commands().trigger(ReaderCommandId::print));
  PrintDialog* print = nullptr;
  ASSERT_TRUE(waitUntil([&] { return (print = qobject_cast<PrintDialog*>(test::shownDialog(QStringLiteral("Print")))); }));
  ASSERT_TRUE(waitUntil([&] { return print->loaded(); }, 30000));
  QAbstractButton* toPdf = test::buttonWithText(print, QStringLiteral("Print to PDF"));
  ASSERT_TRUE(toPdf);
  toPdf->click();
  ASSERT_TRUE(waitUntil([&] { return print->status() == QStringLiteral("Saved rotated-print.pdf"); }, 60000));
  const PrintJobSettings settings = print->settings();
  print->reject();
  ASSERT_TRUE(waitUntil([] { return !test::shownDialog(QStringLiteral("Print")); }));

  const QString lockedCopy = dir.filePath(QStringLiteral("locked-before-reload.pdf"));
  ASSERT_TRUE(reader->commands().trigger(ReaderCommandId::lock));
  ASSERT_TRUE(waitUntil([&] { return reader->document().locked() && reader->document().signatures().isEmpty(); }, 30000));
  ASSERT_TRUE(QFile::copy(path, lockedCopy));

  // Each file passes qpdf's check when it is installed, and opens through the engine with the
  // page's size and turn (the print sheet is the paper the dialog chose).
  for (const QString& file : {copy, printed, lockedCopy}) {
    SCOPED_TRACE(file.toStdString());
    if (const std::optional<QString> problems = qpdfCheck(file)) EXPECT_EQ(*problems, QString());
    EngineDocument opened = test::await(EngineDocument::open(file));
    ASSERT_EQ(opened.pageCount(), 1);
    if (file != printed) {
      EXPECT_DOUBLE_EQ(opened.page(1).width(), page.width());
      EXPECT_DOUBLE_EQ(opened.page(1).height(), page.height());
      test::await(opened.page(1).ensureLoaded());  // the rotation is known once the page is loaded
      EXPECT_EQ(opened.page(1).rotation(), 1);
    }
    test::await(opened.close());
  }

  // The pages as the reader shows them again (the highlight stays a record over them), and the
  // printed page cut from its sheet at the screen's scale.
  const Records highlightOnly{records.markups, {}, {}};
  const QImage lockedShown = screenOf(path, {});
  const QImage exportedShown = screenOf(copy, highlightOnly);
  const QImage printedShown = [&] {
    const QList<Sheet> sheets = imposition::impose({PageRaster{{}, page.width(), page.height()}}, settings);
    QRectF box;
    for (const SheetElement& child : sheets.value(0).children)
      if (const auto* image = std::get_if<SheetImage>(&child)) box = image->box;
    const double k = screen.width() / box.width();
    EngineDocument sheet = test::await(EngineDocument::open(printed));
    const EnginePage p = sheet.page(1);
    const QImage whole = test::await(PdfTools::renderPageImage(p, qRound(p.width() * k), qRound(p.height() * k)));
    test::await(sheet.close());
    return whole.copy(QRectF(box.topLeft() * k, screen.size()).toRect()).convertToFormat(QImage::Format_ARGB32);
  }();
  const QList<std::pair<const char*, QImage>> targets{
      {"export copy", exportedShown}, {"lock", lockedShown}, {"print to PDF", printedShown}};
  for (const auto& [name, image] : targets) {
    SCOPED_TRACE(name);
    ASSERT_FALSE(image.isNull());
    for (int i = 0; i < items.size(); ++i) {
      SCOPED_TRACE(items[i].name);
      const QRect there =
          inkBox(image, items[i].box.adjusted(-14, -14, 14, 14), items[i].ink, items[i].ink == isBlue ? plain : QImage());
      ASSERT_FALSE(there.isEmpty());
      EXPECT_LE(std::abs(there.left() - seen[i].left()), 2);
      EXPECT_LE(std::abs(there.top() - seen[i].top()), 2);
      EXPECT_LE(std::abs(there.right() - seen[i].right()), 2);
      EXPECT_LE(std::abs(there.bottom() - seen[i].bottom()), 2);
    }
  }
  // After the lock the highlight is still a record, and still over the same words.
  EXPECT_EQ(test::await(app->markupsFor(path)).size(), 1);
}

}  // namespace
}  // namespace tovrin
