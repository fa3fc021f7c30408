// The reader in the app as appMain assembles it: the real factories, the visible ribbon buttons
// clicked and keys sent to the window as a user does, with stored records and the page's pixels
// checked.
#include "app_main.h"
#include "services/engine/program/page_placement.h"
#include "reader_fixtures_support.h"
#include "screens/shell/app_root.h"
#include "widgets/page_stack.h"
#include "screens/tools/conversion_screen.h"
#include "screens/reader/reader_ribbon.h"
#include "screens/reader/reader_scrubber.h"
#include "screens/reader/reader_side_pane.h"
#include "screens/tools/tool_workbench_screen.h"
#include "screens/shell/tovrin_app.h"
#include "services/system/dialog_service.h"
#include "state/tovrin_scope.h"
#include "widgets/icon_button.h"
#include "widgets/page_thumbnail_view.h"
#include "widgets/pdf_raster_view_p.h"
#include "widgets/run_detached.h"
#include "widgets/transient_bar.h"

#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>

namespace tovrin {
namespace {

using test::settle;
using test::waitUntil;

constexpr const char* kPhrase = "Tovrin marks this phrase";

struct AssembledReader : ::testing::Test {
  QTemporaryDir dir;
  std::unique_ptr<QMainWindow> window;
  std::shared_ptr<ScriptedDialogService> dialogs;
  QString doc;

  virtual int pageCount() const { return 3; }

  void SetUp() override {
    dialogs = std::make_shared<ScriptedDialogService>();
    DialogService::install(dialogs);
    QList<test::ViewPage> pages;
    pages << test::ViewPage{612, 792, 0, {test::ViewLine{72, 700, 24, QString::fromLatin1(kPhrase)}}};
    for (int i = 2; i <= pageCount(); ++i)
      pages << test::ViewPage{612, 792, 0, {test::ViewLine{72, 700, 24, QStringLiteral("Page %1").arg(i)}}};
    doc = test::writeFixturePdf(dir.path(), QStringLiteral("guide.pdf"), pages);
    window = std::make_unique<QMainWindow>();
    window->resize(1200, 900);
    ASSERT_TRUE(test::await(appMain(window.get(), {doc}, dir.filePath(QStringLiteral("app")))));
    window->show();
    window->activateWindow();
    QApplication::setActiveWindow(window.get());
    ASSERT_TRUE(waitUntil([&] {
      ReaderScreen* r = reader();
      return r && r->loaded() && r->state().pageCount == pageCount() && r->rasterKey()->pageFrame(1);
    }));
    settle(150);
  }
  void TearDown() override {
    window.reset();
    settle();
    DialogService::install(nullptr);
  }

  // The shown reader: one being replaced may linger until its deferred deletion.
  ReaderScreen* reader() const {
    for (ReaderScreen* r : window->findChildren<ReaderScreen*>())
      if (r->isVisible()) return r;
    return nullptr;
  }
  TovrinController& controller() const { return *qobject_cast<TovrinApp*>(window->centralWidget())->controller(); }
  QString bar() const { return TransientBars::hostFor(reader())->currentText(); }

  // A visible button of the ribbon, found again on every call: the ribbon rebuilds its panel.
  QAbstractButton* ribbonButton(const QString& label) const {
    for (auto* b : reader()->ribbon()->findChildren<QAbstractButton*>()) {
      if (b->isVisibleTo(window.get()) && (b->text() == label || b->toolTip() == label || b->accessibleName() == label))
        return b;
    }
    return nullptr;
  }
  void click(QWidget* w) {
    ASSERT_TRUE(w);
    QTest::mouseClick(w, Qt::LeftButton, Qt::NoModifier, w->rect().center());
    settle(30);
  }
  void clickRibbon(const QString& label) {
    // The ribbon follows a change in the next rebuild, which a busy machine may take a moment to run.
    QAbstractButton* b = nullptr;
    waitUntil([&] { return (b = ribbonButton(label)) && b->isEnabled(); }, 5000);
    ASSERT_TRUE(b) << label.toStdString();
    ASSERT_TRUE(b->isEnabled()) << label.toStdString();
    click(b);
  }
  void showTab(const QString& tab) { clickRibbon(tab); }
  // Keys as the window system delivers them: to the window's focus widget.
  void key(int k, Qt::KeyboardModifiers mods = Qt::NoModifier) {
    QWidget* target = QApplication::focusWidget();
    QTest::keyClick(target ? target : window.get(), static_cast<Qt::Key>(k), mods);
    settle(30);
  }

  PageFrame* frame(int n) const { return static_cast<PageFrame*>(reader()->rasterKey()->pageFrame(n)); }
  // What the window shows of the page now, as flushed to the screen (not painted anew).
  QImage shownPage(int n) const {
    PageFrame* f = frame(n);
    const QPoint at = f->mapTo(window.get(), QPoint());
    return window->screen()->grabWindow(window->winId(), at.x(), at.y(), f->width(), f->height()).toImage();
  }
  // One round of the event loop: what a repaint scheduled by the change needs to reach the screen.
  static void nextFrame() {
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
  }

  // Drags across the first characters of page 1 with the mouse.
  void selectPhrase(int chars = 13) {
    PdfRasterViewState* view = reader()->rasterKey();
    const std::optional<EnginePage> page = view->pageAt(1);
    ASSERT_TRUE(page);
    const std::shared_ptr<const PageText> text = test::await(view->textFor(*page));
    ASSERT_TRUE(text && text->boxes.size() > chars);
    QWidget* layer = frame(1)->pointerLayer();
    const auto centre = [&](int i) { return toViewRect(text->boxes[i], *page, frame(1)->size()).center().toPoint(); };
    const auto send = [&](QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons held) {
      QMouseEvent e(type, QPointF(at), layer->mapTo(window.get(), QPointF(at)), layer->mapToGlobal(QPointF(at)),
                    button, held, Qt::NoModifier);
      QApplication::sendEvent(layer, &e);
      settle(10);
    };
    send(QEvent::MouseButtonPress, centre(0), Qt::LeftButton, Qt::LeftButton);
    send(QEvent::MouseMove, centre(chars / 2), Qt::NoButton, Qt::LeftButton);
    send(QEvent::MouseMove, centre(chars - 1), Qt::NoButton, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, centre(chars - 1), Qt::LeftButton, Qt::NoButton);
    ASSERT_TRUE(waitUntil([&] { return !reader()->document().selections().isEmpty(); }));
    settle(80);
  }
  QList<Markup> stored() { return test::await(controller().markupsFor(doc)); }
  int pinCount() const {
    int n = 0;
    for (QWidget* w : frame(1)->findChildren<QWidget*>(QStringLiteral("notePin")))
      if (w->isVisible()) ++n;
    return n;
  }
  QWidget* topPage() const { return qobject_cast<TovrinApp*>(window->centralWidget())->root()->topPage(); }
  void closeTopPage() {
    if (QWidget* p = topPage()) PageStack::pop(p);
    settle(60);
  }
  QDialog* awaitDialog(const QString& title) {
    QDialog* d = nullptr;
    waitUntil([&] { return (d = test::shownDialog(title)) != nullptr; }, 5000);
    return d;
  }
};

// Page Down works before any click: the reader holds the keyboard once the document is shown.
TEST_F(AssembledReader, PageDownRightAfterTheOpenMovesToPageTwo) {
  ASSERT_EQ(reader()->state().currentPage, 1);
  key(Qt::Key_PageDown);
  EXPECT_TRUE(waitUntil([&] { return reader()->state().currentPage == 2; }));
  key(Qt::Key_End, Qt::ControlModifier);
  EXPECT_TRUE(waitUntil([&] { return reader()->state().currentPage == 3; }));
  // The two page labels agree once the view rests.
  EXPECT_TRUE(waitUntil([&] {
    const QAbstractButton* pill = ribbonButton(QStringLiteral("Go to page"));
    return pill && pill->text() == QStringLiteral("3 / 3") && reader()->scrubber()->pageLabel()->text() == pill->text();
  }));
}

// A page turn relabels the pills in place; what else the bars show still follows the next change.
TEST_F(AssembledReader, PillsFollowPageTurnsAndTheBarsStillFollowOtherChanges) {
  const auto pill = [&](QWidget* bar) { return bar->findChild<QAbstractButton*>(QStringLiteral("pagePill"))->text(); };
  key(Qt::Key_PageDown);
  EXPECT_TRUE(waitUntil([&] { return pill(reader()->ribbon()) == QStringLiteral("2 / 3"); }));
  showTab(QStringLiteral("View"));
  EXPECT_TRUE(waitUntil([&] { return ribbonButton(QStringLiteral("Night")) != nullptr; }));
  EXPECT_EQ(pill(reader()->ribbon()), QStringLiteral("2 / 3"));
  reader()->commands().trigger(ReaderCommandId::toggleMenus);
  ASSERT_TRUE(waitUntil([&] { return reader()->peekBar()->isVisible(); }));
  EXPECT_EQ(pill(reader()->peekBar()), QStringLiteral("2 / 3"));
  key(Qt::Key_PageDown);
  EXPECT_TRUE(waitUntil([&] { return pill(reader()->peekBar()) == QStringLiteral("3 / 3"); }));
  reader()->commands().trigger(ReaderCommandId::toggleMenus);
  ASSERT_TRUE(waitUntil([&] { return reader()->ribbon()->isVisible(); }));
  EXPECT_EQ(pill(reader()->ribbon()), QStringLiteral("3 / 3"));
  EXPECT_TRUE(ribbonButton(QStringLiteral("Night")));
}

struct LongAssembledReader : AssembledReader {
  int pageCount() const override { return 60; }
};

// Ctrl+End in a long document shows the last page drawn, and none of the pages it passes is drawn.
TEST_F(LongAssembledReader, CtrlEndShowsTheLastPageWithoutDrawingThePagesBetween) {
  PdfRasterViewState* view = reader()->rasterKey();
  ASSERT_TRUE(waitUntil([&] { return view->rendersIdle() && !view->jumping(); }));
  QList<int> started;
  QObject::connect(view, &PdfRasterViewState::renderStarted, [&](int page) { started.append(page); });
  key(Qt::Key_End, Qt::ControlModifier);
  ASSERT_TRUE(waitUntil([&] {
    return reader()->state().currentPage == 60 && frame(60) && !view->pageImage(60).isNull() && view->rendersIdle();
  }));
  nextFrame();
  // The page's own text shows: ink on the page, not the white of a page still waiting.
  const QImage shown = shownPage(60);
  int ink = 0;
  for (int y = 0; y < shown.height() / 4; ++y)
    for (int x = 0; x < shown.width(); ++x)
      if (qGray(shown.pixel(x, y)) < 100) ++ink;
  EXPECT_GT(ink, 50);
  ASSERT_FALSE(started.isEmpty());
  EXPECT_EQ(started.first(), 60);
  for (int page : started) EXPECT_GE(page, 57) << "page " << page << " was passed on the way";
}

// Pixels of the highlight's yellow and of the selection's blue.
int tintPixels(const QImage& image, bool yellow) {
  int n = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) {
      const QColor c = image.pixelColor(x, y);
      if (yellow ? (c.red() > 200 && c.green() > 170 && c.blue() < c.red() - 25) : (c.blue() > c.red() + 25)) ++n;
    }
  return n;
}

// Marking, undoing and redoing change what the page shows at once, without a scroll.
TEST_F(AssembledReader, MarkUndoAndRedoRepaintThePageInTheSameFrame) {
  showTab(QStringLiteral("Comment"));
  EXPECT_EQ(tintPixels(shownPage(1), true), 0);
  selectPhrase();
  EXPECT_GT(tintPixels(shownPage(1), false), 100);  // the selection tint
  clickRibbon(QStringLiteral("Highlight"));
  ASSERT_TRUE(waitUntil([&] { return reader()->document().markups().size() == 1; }));
  nextFrame();
  const QImage marked = shownPage(1);
  EXPECT_GT(tintPixels(marked, true), 100);  // the highlight is there...
  EXPECT_EQ(tintPixels(marked, false), 0);   // ...and the selection tint gone
  EXPECT_TRUE(reader()->document().selections().isEmpty());
  ASSERT_EQ(stored().size(), 1);
  EXPECT_EQ(stored()[0].kind, MarkupKind::highlight);
  EXPECT_EQ(stored()[0].text, QStringLiteral("Tovrin marks"));

  key(Qt::Key_Z, Qt::ControlModifier);
  ASSERT_TRUE(waitUntil([&] { return reader()->document().markups().isEmpty(); }));
  nextFrame();
  EXPECT_EQ(tintPixels(shownPage(1), true), 0);
  EXPECT_TRUE(stored().isEmpty());

  clickRibbon(QStringLiteral("Redo"));
  ASSERT_TRUE(waitUntil([&] { return reader()->document().markups().size() == 1; }));
  nextFrame();
  EXPECT_GT(tintPixels(shownPage(1), true), 100);
}

// A new note's pin is on the page within a frame, and gone after undo.
TEST_F(AssembledReader, ANotesPinComesAndGoesWithTheNote) {
  selectPhrase();
  key(Qt::Key_N, Qt::ControlModifier);
  QDialog* ask = awaitDialog(QStringLiteral("Note"));
  ASSERT_TRUE(ask);
  auto* field = ask->findChild<QPlainTextEdit*>(QStringLiteral("noteField"));
  QTest::keyClicks(field, QStringLiteral("Check this"));
  click(test::buttonWithText(ask, QStringLiteral("Save")));
  ASSERT_TRUE(waitUntil([&] { return reader()->document().markups().size() == 1; }));
  nextFrame();
  EXPECT_EQ(pinCount(), 1);
  EXPECT_EQ(stored()[0].note, QStringLiteral("Check this"));
  // The keyboard is the reader's again once the dialog has closed.
  EXPECT_EQ(window->focusWidget(), reader());

  key(Qt::Key_Z, Qt::ControlModifier);
  ASSERT_TRUE(waitUntil([&] { return reader()->document().markups().isEmpty(); }));
  nextFrame();
  EXPECT_EQ(pinCount(), 0);
}

// Every entry of the ribbon does what its row says. One reader walks the table in order.
TEST_F(AssembledReader, EveryRibbonEntryDoesWhatItsRowSays) {
  ReaderScreen* r = reader();
  const ReaderScreenState& s = r->state();
  const ReaderDocument& d = r->document();
  const QString exported = dir.filePath(QStringLiteral("copy.pdf"));
  struct Row {
    const char* tab;
    const char* label;
    std::function<void()> before;
    std::function<bool()> done;
    std::function<void()> after;
  };
  const auto none = [] {};
  double zoom = 0;
  const auto noMode = [&] { return !d.inEditMode(); };
  const auto markWith = [&](MarkupKind kind) {
    return [&, kind] {
      const QList<Markup> list = stored();
      return !list.isEmpty() && list.last().kind == kind && d.selections().isEmpty();
    };
  };
  const auto workbench = [&](PdfToolKind kind) {
    return [&, kind] {
      auto* page = qobject_cast<ToolWorkbenchScreen*>(topPage());
      return page && page->kind() == kind;
    };
  };
  const auto closePage = [&] { closeTopPage(); };
  const QList<Row> rows{
      {"Home", "Edit text", none, [&] { return d.is(ReaderMode::edit) && bar() == "Tap the words on the page to change them."; }, none},
      {"Home", "Hand", none, noMode, none},
      {"Home", "Write", none, [&] { return d.is(ReaderMode::write); }, [&] { clickRibbon(QStringLiteral("Writing")); }},
      {"Home", "Sign", none, [&] { return test::shownDialog(QStringLiteral("Sign this PDF")) != nullptr; },
       [&] { test::shownDialog(QStringLiteral("Sign this PDF"))->reject(); }},
      {"Home", "Lock", none, [&] { return bar() == "Add a signature first, then lock the PDF."; }, none},
      {"Home", "In", [&] { zoom = r->rasterKey()->zoom(); }, [&] { return r->rasterKey()->zoom() > zoom; }, none},
      {"Home", "Out", [&] { zoom = r->rasterKey()->zoom(); }, [&] { return r->rasterKey()->zoom() < zoom; }, none},
      {"Home", "Fit", none, [&] { return std::abs(r->rasterKey()->zoom() - 1.0) < 1e-9; }, none},
      {"Home", "Go to", none, [&] { return test::shownDialog(QStringLiteral("Go to page")) != nullptr; },
       [&] {
         QDialog* d = test::shownDialog(QStringLiteral("Go to page"));
         auto* field = d->findChild<QLineEdit*>();
         field->selectAll();
         QTest::keyClicks(field, QStringLiteral("3"));
         QTest::keyClick(field, Qt::Key_Return);
         ASSERT_TRUE(waitUntil([&] { return s.currentPage == 3; }));
       }},
      {"Home", "Pages", none, [&] { return r->sidePane() && r->sidePane()->isVisible(); },
       [&] {
         // Its Pages list: a thumbnail goes to its page; Escape closes the pane.
         click(test::buttonWithText(r->sidePane(), QStringLiteral("Pages")));
         QWidget* entry = nullptr;
         ASSERT_TRUE(waitUntil([&] {
           const auto entries = r->sidePane()->findChildren<QWidget*>(QStringLiteral("pageEntry"));
           entry = entries.size() == 3 ? entries[1] : nullptr;
           return entry != nullptr;
         }));
         click(entry);
         ASSERT_TRUE(waitUntil([&] { return s.currentPage == 2; }));
         key(Qt::Key_Escape);
         ASSERT_TRUE(waitUntil([&] { return !r->sidePane(); }));
         // The keyboard stays with the reader when the pane that held it goes.
         settle(50);
         QWidget* focus = QApplication::focusWidget();
         EXPECT_TRUE(focus && (focus == r || r->isAncestorOf(focus)));
       }},
      {"Comment", "Copy", [&] { selectPhrase(); },
       [&] { return QApplication::clipboard()->text() == QStringLiteral("Tovrin marks"); }, none},
      {"Comment", "Highlight", none, markWith(MarkupKind::highlight), none},
      {"Comment", "Underline", [&] { selectPhrase(); }, markWith(MarkupKind::underline), none},
      {"Comment", "Strike", [&] { selectPhrase(); }, markWith(MarkupKind::strike), none},
      {"Comment", "Undo", none, [&] { return stored().size() == 2; }, none},
      {"Comment", "Redo", none, [&] { return stored().size() == 3; }, none},
      {"Comment", "#ff8bd17c", none, [&] { return s.markupColor == 0xFF8BD17C; }, none},
      {"Comment", "Note", [&] { r->document().clearSelection(); },
       [&] { return bar() == "Select text first, then mark it."; }, none},
      {"Edit", "Save", none,
       [&] { return bar() == "Changes saved. Continue editing, or use Export copy for a finished PDF."; }, none},
      {"Edit", "Export copy", [&] { dialogs->answerSave(exported); }, [&] { return QFile::exists(exported); }, none},
      {"View", "Night", none, [&] { return controller().settings().readingMode == ReadingMode::night; }, none},
      {"View", "White", none, [&] { return controller().settings().readingMode == ReadingMode::paper; }, none},
      {"View", "Sideways", none, [&] { return controller().settings().layoutMode == PageLayoutMode::horizontal; }, none},
      {"View", "Scroll", none, [&] { return controller().settings().layoutMode == PageLayoutMode::continuous; }, none},
      {"View", "Hide", none, [&] { return s.menusHidden && r->peekBar()->isVisible(); },
       [&] { click(r->peekBar()->findChildren<IconButton*>().at(1)); }},
      {"Tools", "Merge", none, workbench(PdfToolKind::merge), closePage},
      {"Tools", "Split", none, workbench(PdfToolKind::split), closePage},
      {"Tools", "Extract", none, workbench(PdfToolKind::extract), closePage},
      {"Tools", "OCR", none, workbench(PdfToolKind::ocr), closePage},
      {"Tools", "Text", none, workbench(PdfToolKind::text), closePage},
      {"Tools", "Images", none, workbench(PdfToolKind::images), closePage},
      {"Tools", "Compress", none, workbench(PdfToolKind::compress), closePage},
      {"Tools", "Resize", none, workbench(PdfToolKind::resize), closePage},
      {"Tools", "Convert", none, [&] { return qobject_cast<ConversionScreen*>(topPage()) != nullptr; }, closePage},
      {"Tools", "Print", none, [&] { return test::shownDialog(QStringLiteral("Print")) != nullptr; },
       [&] { test::shownDialog(QStringLiteral("Print"))->reject(); }},
      {"Tools", "Markup", none, [&] { return s.menuTab == ReaderMenuTab::comment; }, none},
      // Last: the shell shows over the tabs, and the reader goes.
      {"Tools", "Find PDF", none, [&] { return controller().showingLibrary(); }, none},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.tab) + " / " + row.label);
    showTab(QString::fromLatin1(row.tab));
    row.before();
    clickRibbon(QString::fromLatin1(row.label));
    EXPECT_TRUE(waitUntil(row.done, 5000));
    row.after();
    settle(30);
  }
}

// The file cluster and its keys: Open and Ctrl+O through the open dialog, Save PDF, Share through
// the mail composer, Back closes the tab.
TEST_F(AssembledReader, FileClusterAndKeysReachTheirActions) {
  const QString other = test::writeFixturePdf(dir.path(), QStringLiteral("other.pdf"), test::fixturePages(1));
  key(Qt::Key_O, Qt::ControlModifier);
  ASSERT_TRUE(waitUntil([&] { return dialogs->requests().size() == 1; }));  // cancelled: nothing opens
  EXPECT_EQ(controller().tabs().size(), 1);

  clickRibbon(QStringLiteral("Save PDF"));
  EXPECT_TRUE(waitUntil([&] { return bar() == QStringLiteral("guide.pdf is up to date"); }));

  // Share: the document handed to xdg-email by absolute path; a missing route says so.
  QTemporaryDir bin;
  const QString log = bin.filePath(QStringLiteral("args"));
  {
    QFile script(bin.filePath(QStringLiteral("xdg-email")));
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    script.write(QStringLiteral("#!/bin/sh\nprintf '%s\\n' \"$@\" > '%1'\n").arg(log).toUtf8());
    script.close();
    script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  }
  const QByteArray path = qgetenv("PATH");
  qputenv("PATH", bin.path().toUtf8());
  clickRibbon(QStringLiteral("Share"));
  ASSERT_TRUE(waitUntil([&] { return QFile::exists(log); }));
  QFile args(log);
  ASSERT_TRUE(waitUntil([&] { return args.open(QIODevice::ReadOnly) && args.size() > 0; }));
  EXPECT_EQ(QString::fromUtf8(args.readAll()), QStringLiteral("--attach\n%1\n").arg(QFileInfo(doc).absoluteFilePath()));
  // Without a mail program (xdg-email ends with 3), or without xdg-email, the bar says so plainly.
  {
    QFile script(bin.filePath(QStringLiteral("xdg-email")));
    ASSERT_TRUE(script.open(QIODevice::WriteOnly | QIODevice::Truncate));
    script.write("#!/bin/sh\necho 'xdg-email: no method available for opening' >&2\nexit 3\n");
  }
  clickRibbon(QStringLiteral("Share"));
  EXPECT_TRUE(waitUntil([&] { return bar() == QStringLiteral("Could not share: no mail program is set up."); }));
  TransientBars::hostFor(reader())->dismiss();
  ASSERT_TRUE(waitUntil([&] { return bar().isEmpty(); }));
  QTemporaryDir empty;
  qputenv("PATH", empty.path().toUtf8());
  clickRibbon(QStringLiteral("Share"));
  EXPECT_TRUE(waitUntil([&] { return bar() == QStringLiteral("Could not share: no mail program is set up."); }));
  qputenv("PATH", path);

  dialogs->answerOpen({other});
  clickRibbon(QStringLiteral("Open"));
  ASSERT_TRUE(waitUntil([&] { return controller().tabs().size() == 2 && reader() && reader()->path() == other; }));
  ASSERT_TRUE(waitUntil([&] { return reader()->loaded(); }));
  settle(100);
  clickRibbon(QStringLiteral("Back"));
  EXPECT_TRUE(waitUntil([&] { return controller().tabs().size() == 1; }));
}

// Night shows the pages dark with their text light, on a dark background; White brings them
// back as printed. The page images kept for everything else are the document's own.
TEST_F(AssembledReader, NightShowsThePagesDarkWithTheirTextLight) {
  struct Look {
    double pageGray = 0;   // mean over the page frame
    int lightInk = 0;      // light pixels: in Night the text
    int darkInk = 0;       // dark pixels: by day the text
    double around = 0;     // mean over the view outside the frames
  };
  const auto look = [&] {
    Look l;
    // What shows of the page: the view's bottom edge may cut it.
    const QImage page = shownPage(1).copy(frame(1)->visibleRegion().boundingRect());
    qint64 sum = 0;
    for (int y = 0; y < page.height(); ++y)
      for (int x = 0; x < page.width(); ++x) {
        const int g = qGray(page.pixel(x, y));
        sum += g;
        l.lightInk += g > 150;
        l.darkInk += g < 100;
      }
    l.pageGray = double(sum) / std::max(1, int(page.width() * page.height()));
    QWidget* viewport = frame(1)->parentWidget();
    const QPoint at = viewport->mapTo(window.get(), QPoint());
    const QImage shown =
        window->screen()->grabWindow(window->winId(), at.x(), at.y(), viewport->width(), viewport->height()).toImage();
    QRegion frames;
    for (auto* f : viewport->findChildren<PageFrame*>(Qt::FindDirectChildrenOnly))
      if (f->isVisible()) frames += f->geometry().adjusted(-8, -8, 8, 8);
    qint64 outside = 0, count = 0;
    for (int y = 0; y < shown.height(); y += 3)
      for (int x = 0; x < shown.width(); x += 3)
        if (!frames.contains(QPoint(x, y))) {
          outside += qGray(shown.pixel(x, y));
          ++count;
        }
    l.around = count ? double(outside) / count : -1;
    return l;
  };
  // The Pages thumbnails follow the pages: the mean grey of the first one as shown.
  clickRibbon(QStringLiteral("Pages"));
  ASSERT_TRUE(waitUntil([&] { return reader()->sidePane() && reader()->sidePane()->isVisible(); }));
  QTest::mouseClick(test::buttonWithText(reader()->sidePane(), QStringLiteral("Pages")), Qt::LeftButton);
  ASSERT_TRUE(waitUntil([&] { return reader()->sidePane()->hasThumbnail(1); }));
  const auto thumbGray = [&] {
    auto* thumb = reader()->sidePane()->pageEntry(1)->findChild<PageThumbnailView*>();
    const QImage shown = thumb->grab(thumb->pageRect().toAlignedRect().adjusted(1, 1, -1, -1)).toImage();
    qint64 sum = 0;
    for (int y = 0; y < shown.height(); ++y)
      for (int x = 0; x < shown.width(); ++x) sum += qGray(shown.pixel(x, y));
    return double(sum) / std::max(1, int(shown.width() * shown.height()));
  };
  EXPECT_GT(thumbGray(), 200);

  Look white;
  ASSERT_TRUE(waitUntil([&] { return (white = look()).darkInk > 100; }));
  EXPECT_GT(white.pageGray, 200);
  EXPECT_GT(white.around, 200);

  showTab(QStringLiteral("View"));
  clickRibbon(QStringLiteral("Night"));
  ASSERT_EQ(controller().settings().readingMode, ReadingMode::night);
  Look night;
  EXPECT_TRUE(waitUntil([&] { return (night = look()).pageGray < 60; }));
  EXPECT_GE(night.around, 0);
  EXPECT_LT(night.around, 40);
  // The dark ink became light: about as many light pixels as the white page had dark ones.
  EXPECT_GT(night.lightInk, white.darkInk / 2);
  EXPECT_LT(night.lightInk, white.darkInk * 2);
  const QImage kept = reader()->rasterKey()->pageImage(1);
  ASSERT_FALSE(kept.isNull());
  EXPECT_GT(qGray(kept.pixel(kept.width() / 2, kept.height() - 4)), 240);
  EXPECT_LT(thumbGray(), 60);
  // Thumbnails drawn anew in Night are dark too: the pane closed and opened again.
  showTab(QStringLiteral("Home"));
  clickRibbon(QStringLiteral("Pages"));
  ASSERT_TRUE(waitUntil([&] { return !reader()->sidePane(); }));
  clickRibbon(QStringLiteral("Pages"));
  ASSERT_TRUE(waitUntil([&] { return reader()->sidePane() && reader()->sidePane()->hasThumbnail(1); }));
  EXPECT_LT(thumbGray(), 60);

  showTab(QStringLiteral("View"));
  clickRibbon(QStringLiteral("White"));
  EXPECT_TRUE(waitUntil([&] { return look().pageGray > 200; }));
  EXPECT_GT(look().around, 200);
  EXPECT_GT(thumbGray(), 200);
}

// In Spread the pages stand in pairs: Page Down and Page Up move by a pair, so every press
// shows another one.
TEST_F(AssembledReader, InSpreadPageDownAndUpMoveByASpread) {
  showTab(QStringLiteral("View"));
  clickRibbon(QStringLiteral("Spread"));
  ASSERT_EQ(controller().settings().layoutMode, PageLayoutMode::facing);
  // The pages stand side by side once the new layout is laid; the view settles before the keys.
  ASSERT_TRUE(waitUntil([&] {
    return frame(1) && frame(2) && frame(2)->isVisible() && frame(2)->y() == frame(1)->y() &&
           frame(2)->x() > frame(1)->x();
  }));
  settle(300);
  window->activateWindow();
  reader()->setFocus();
  ASSERT_TRUE(waitUntil([&] {
    QWidget* f = QApplication::focusWidget();
    return f && (f == reader() || reader()->isAncestorOf(f));
  }));
  ASSERT_EQ(reader()->state().currentPage, 1);
  key(Qt::Key_PageDown);
  EXPECT_TRUE(waitUntil([&] { return reader()->state().currentPage == 3; }));
  key(Qt::Key_PageDown);
  settle(100);
  EXPECT_EQ(reader()->state().currentPage, 3);
  key(Qt::Key_PageUp);
  EXPECT_TRUE(waitUntil([&] { return reader()->state().currentPage == 1; }));
}

// Held Page Down or Page Up repeats faster than a page move animates. A press during a move goes
// one page (or one pair) further than that move once what will be in view there is drawn, and
// waits while it is not: the held key never runs onto pages still blank.
TEST_F(LongAssembledReader, PressesDuringAPageMoveGoFurtherOnlyOntoDrawnPages) {
  struct Case {
    PageLayoutMode mode;
    int key;
    int step;
  };
  const Case cases[] = {
      {PageLayoutMode::continuous, Qt::Key_PageDown, 1}, {PageLayoutMode::continuous, Qt::Key_PageUp, -1},
      {PageLayoutMode::horizontal, Qt::Key_PageDown, 1}, {PageLayoutMode::horizontal, Qt::Key_PageUp, -1},
      {PageLayoutMode::facing, Qt::Key_PageDown, 2},     {PageLayoutMode::facing, Qt::Key_PageUp, -2},
  };
  const int far = 45;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "layout " << int(c.mode) << ", step " << c.step);
    // Page 21 first: a new layout shows the page that was current once its list is made, which
    // starts at the top, so page 21's frame on screen means the new layout has settled.
    test::await(reader()->rasterKey()->goToPage(21, false));
    test::await(controller().updateSettings(controller().settings().copyWith({.layoutMode = c.mode})));
    ASSERT_TRUE(waitUntil([&] {
      return reader() && reader()->loaded() && reader()->pageView() &&
             reader()->pageView()->config().layoutMode == c.mode && !reader()->rasterKey()->jumping() &&
             frame(21) && frame(21)->isVisible() && reader()->state().currentPage == 21 &&
             reader()->rasterKey()->rendersIdle();
    }));
    PdfRasterViewState* view = reader()->rasterKey();
    window->activateWindow();
    reader()->setFocus();
    QWidget* target = QApplication::focusWidget();
    ASSERT_TRUE(target);
    // Nothing near the far page is drawn: only the pages with a frame keep their images.
    const qint64 budget = view->imageBudgetBytes();
    view->setImageBudgetBytes(0);
    view->setImageBudgetBytes(budget);
    runDetached(reader(), view->goToPage(far, false));
    ASSERT_EQ(view->currentPage(), far);
    // Three presses with no turn of the event loop between them, so no render can land: the
    // first moves on; the others wait for the pages they would show, and go one step further,
    // once, instead of running onto blank pages.
    for (int press = 0; press < 3; ++press) QTest::keyClick(target, static_cast<Qt::Key>(c.key));
    ASSERT_TRUE(waitUntil([&] { return !view->jumping() && view->rendersIdle(); }));
    EXPECT_EQ(reader()->state().currentPage, far + 2 * c.step);
    // With the pages ahead drawn, a press during the move of the one before goes further at once.
    QTest::keyClick(target, static_cast<Qt::Key>(c.key));
    ASSERT_TRUE(view->jumping());
    QTest::keyClick(target, static_cast<Qt::Key>(c.key));
    const int expected = far + 4 * c.step;
    EXPECT_TRUE(waitUntil([&] { return !view->jumping() && reader()->state().currentPage == expected; }))
        << "ended on page " << reader()->state().currentPage;
    EXPECT_TRUE(frame(expected) && frame(expected)->isVisible() && !view->pageImage(expected).isNull());

    // A repeat of the key held down waits at rest too, and goes once the pages there are drawn.
    view->setImageBudgetBytes(0);
    view->setImageBudgetBytes(budget);
    const int rest = 9;
    runDetached(reader(), view->goToPage(rest, false));
    ASSERT_EQ(view->currentPage(), rest);
    QKeyEvent repeat(QEvent::KeyPress, c.key, Qt::NoModifier, QString(), true);
    QApplication::sendEvent(target, &repeat);
    EXPECT_FALSE(view->jumping());
    EXPECT_TRUE(waitUntil([&] { return !view->jumping() && reader()->state().currentPage == rest + c.step; }))
        << "ended on page " << reader()->state().currentPage;
  }

  // The book turns its own leaves: a held key's repeat turns one there too.
  test::await(controller().updateSettings(controller().settings().copyWith({.layoutMode = PageLayoutMode::book})));
  ASSERT_TRUE(waitUntil([&] {
    return reader() && reader()->loaded() && reader()->pageView() &&
           reader()->pageView()->config().layoutMode == PageLayoutMode::book;
  }));
  window->activateWindow();
  reader()->setFocus();
  const int before = reader()->state().currentPage;
  QKeyEvent repeat(QEvent::KeyPress, Qt::Key_PageDown, Qt::NoModifier, QString(), true);
  QApplication::sendEvent(QApplication::focusWidget(), &repeat);
  EXPECT_TRUE(waitUntil([&] { return reader()->state().currentPage > before; }))
      << "stayed on page " << reader()->state().currentPage;
}

// The scrubber: only with a known page count, and dark in a dark theme.
TEST_F(AssembledReader, ScrubberShowsOnlyWithPagesAndFollowsTheTheme) {
  ReaderScrubber* scrubber = reader()->scrubber();
  EXPECT_TRUE(scrubber->isVisible());
  EXPECT_FALSE(scrubber->isDark());
  test::await(controller().updateSettings(controller().settings().copyWith({.themeMode = ThemeModeName::dark})));
  EXPECT_TRUE(waitUntil([&] { return reader() && reader()->loaded() && reader()->scrubber()->isDark(); }));
  settle(100);
  clickRibbon(QStringLiteral("Read mode \u2014 view edits"));
  EXPECT_FALSE(reader()->scrubber()->isVisible());

  ReaderScreen missing(controller(), dir.filePath(QStringLiteral("gone.pdf")), 1);
  missing.resize(800, 600);
  missing.show();
  ASSERT_TRUE(waitUntil([&] { return missing.loaded(); }));
  settle(200);
  EXPECT_FALSE(missing.scrubber()->isVisible());
}

}  // namespace
}  // namespace tovrin
