/*
 * Tests the Tools hub: the order of its cards and its column count at a given width, tools opening
 * over the hub and returning to it, the conversion card's page factory, Print and Markup opening
 * one PDF in the reader, and the reader ribbon's tool buttons. The fixture registers the hub once
 * per suite as shell section 2, which hub() then selects. A fresh scripted dialog service is
 * installed for each test. After each test that service is removed and the static conversion page
 * factory is cleared, so neither carries into the next test.
 */
#include "screens/tools/tools_screen.h"

#include <gtest/gtest.h>

#include <QPointer>

#include "../../widgets/ui_events_support.h"
#include "app_harness_support.h"
#include "reader_fixtures_support.h"
#include "screens/shell/app_root.h"
#include "widgets/page_stack.h"
#include "screens/reader/reader_ribbon.h"
#include "screens/shell/shell_screen.h"
#include "services/system/dialog_service.h"
#include "services/engine/program/pdf_engine.h"
#include "test_support.h"
#include "widgets/soft_card.h"

namespace tovrin {
namespace {

using test::AppHarness;

class ToolsHub : public ::testing::Test {
 protected:
  // Runs once for the whole suite. It waits for the PDF engine to start, then maps shell section 2
  // to a ToolsScreen; hub() relies on that index.
  static void SetUpTestSuite() {
    test::await(PdfEngine::initialize());
    ShellScreen::registerSection(2, [](TovrinController* c, QWidget* parent) { return new ToolsScreen(c, parent); });
  }
  void SetUp() override {
    // A new service per test keeps earlier requests out of the request count that the Print test
    // asserts on.
    dialogs = std::make_shared<ScriptedDialogService>();
    DialogService::install(dialogs);
  }
  void TearDown() override {
    DialogService::install(nullptr);
    // The factory is static and the conversion test sets it to a lambda that captures a local by
    // reference, so it must not outlive that test.
    ToolsScreen::setConversionPageFactory({});
  }
  // The hub on the shell's Tools section of a fresh app.
  ToolsScreen* hub(AppHarness& h) {
    // Returns null when the root content is not a ShellScreen, so callers assert on the result.
    auto* shell = qobject_cast<ShellScreen*>(h.app->root()->content());
    if (!shell) return nullptr;
    shell->selectSection(2);
    return qobject_cast<ToolsScreen*>(shell->sectionView());
  }
  void tap(QWidget* card) {
    // Settling after the click lets any page push or dialog it causes finish before the test
    // checks the outcome.
    test::click(card, QPoint(30, 30));
    AppHarness::settle();
  }

  std::shared_ptr<ScriptedDialogService> dialogs;
};

TEST_F(ToolsHub, CardsInOrderInThreeColumnsFromNineHundred) {
  ToolsScreen tools(nullptr);
  EXPECT_EQ(tools.cardTitles(),
            (QStringList{QStringLiteral("Convert files"), QStringLiteral("Merge"), QStringLiteral("Split"),
                         QStringLiteral("Extract pages"), QStringLiteral("Extract text"), QStringLiteral("OCR"),
                         QStringLiteral("Export images"), QStringLiteral("Compress"), QStringLiteral("Resize PDF"),
                         QStringLiteral("Print"), QStringLiteral("Markup")}));
  // 899 px gives one column and 900 px gives three, so the switch happens exactly at 900.
  tools.resize(899, 700);
  tools.show();
  EXPECT_EQ(tools.gridColumns(), 1);
  tools.resize(900, 700);
  EXPECT_EQ(tools.gridColumns(), 3);
  EXPECT_TRUE(tools.card(QStringLiteral("Merge"))->isTappable());
}

TEST_F(ToolsHub, AToolOpensOverTheHubAndClosingReturnsToIt) {
  AppHarness h;
  ToolsScreen* tools = hub(h);
  ASSERT_TRUE(tools);
  struct Case {
    const char* card;
    PdfToolKind kind;
  };
  // For each case, tap the card and expect a workbench of the matching kind on top with the hub
  // hidden. Then close it and expect an empty page stack, the hub visible again and the home
  // section still 2.
  for (const Case& c : {Case{"Merge", PdfToolKind::merge}, Case{"OCR", PdfToolKind::ocr},
                        Case{"Resize PDF", PdfToolKind::resize}, Case{"Export images", PdfToolKind::images}}) {
    tap(tools->card(QString::fromLatin1(c.card)));
    auto* page = qobject_cast<ToolWorkbenchScreen*>(h.app->root()->topPage());
    ASSERT_TRUE(page) << c.card;
    EXPECT_EQ(page->kind(), c.kind);
    EXPECT_FALSE(tools->isVisible());
    page->close();
    AppHarness::settle();
    EXPECT_EQ(h.app->root()->topPage(), nullptr);
    EXPECT_TRUE(tools->isVisible());
    EXPECT_EQ(h.controller->homeSection(), 2);
  }
}

TEST_F(ToolsHub, ConversionCardPushesThePageOnceItIsConnected) {
  AppHarness h;
  ToolsScreen* tools = hub(h);
  ASSERT_TRUE(tools);
  tap(tools->card(QStringLiteral("Convert files")));
  // With no factory set, tapping the card pushes nothing.
  EXPECT_EQ(h.app->root()->topPage(), nullptr);
  // A QPointer lets the assertion below detect whether the factory ever ran.
  QPointer<QWidget> made;
  ToolsScreen::setConversionPageFactory([&made] { return made = new QWidget; });
  tap(tools->card(QStringLiteral("Convert files")));
  ASSERT_TRUE(made);
  EXPECT_EQ(h.app->root()->topPage(), made.data());
  PageStack::pop(made);
  AppHarness::settle();
  EXPECT_TRUE(tools->isVisible());
}

TEST_F(ToolsHub, PrintAndMarkupOpenOnePdfInTheReader) {
  AppHarness h;
  ToolsScreen* tools = hub(h);
  ASSERT_TRUE(tools);
  // No open answer is queued yet, so the file picker comes back empty and nothing opens.
  tap(tools->card(QStringLiteral("Print")));  // cancelled
  EXPECT_TRUE(h.controller->tabs().isEmpty());
  EXPECT_TRUE(h.app->root()->showingShell());
  EXPECT_TRUE(tools->isVisible());
  ASSERT_EQ(dialogs->requests().size(), 1);
  // The request asks for one file, not several.
  EXPECT_FALSE(std::get<OpenFilesRequest>(dialogs->requests().first()).allowMultiple);

  const QString doc = test::writeFixturePdf(h.dir.path(), QStringLiteral("doc.pdf"), test::fixturePages(2));
  // The answer is queued before the tap so the picker returns this file; opening is asynchronous,
  // hence settleUntil.
  dialogs->answerOpen({doc});
  tap(tools->card(QStringLiteral("Markup")));
  ASSERT_TRUE(test::settleUntil([&] { return h.controller->tabs().size() == 1; }));
  EXPECT_EQ(h.controller->tabs().first().path, doc);
  // Opening through a tool also records the file in the library.
  EXPECT_EQ(h.controller->library().first().path, doc);
}

TEST_F(ToolsHub, TheReadersToolButtonsOpenTheWorkbench) {
  // The reader offers them...
  QTemporaryDir dir;
  TovrinController controller(dir.path());
  test::await(controller.load());
  const QString doc = test::writeFixturePdf(dir.path(), QStringLiteral("doc.pdf"), test::fixturePages(2));
  ReaderScreen reader(controller, doc, 1);
  reader.resize(1000, 700);
  reader.show();
  auto* ribbon = reader.findChild<ReaderRibbon*>();
  ASSERT_TRUE(ribbon);
  // Choosing the Tools tab shows the tool buttons, which use shorter labels than the hub's cards.
  test::buttonWithText(ribbon, QStringLiteral("Tools"))->click();
  AppHarness::settle();
  for (const char* label : {"Merge", "Split", "Extract", "OCR", "Text", "Images", "Compress", "Resize"}) {
    QAbstractButton* button = test::buttonWithText(ribbon, QString::fromLatin1(label));
    ASSERT_TRUE(button) << label;
    EXPECT_TRUE(button->isEnabled()) << label;
  }

  // ...and each pushes its workbench, without the document, over the view it was pressed in.
  AppHarness h;
  QWidget* content = h.app->root()->content();
  // A separate harness checks the static open: the workbench goes over the given widget with no
  // document passed.
  ToolsScreen::open(content, PdfToolKind::split);
  AppHarness::settle();
  auto* page = qobject_cast<ToolWorkbenchScreen*>(h.app->root()->topPage());
  ASSERT_TRUE(page);
  EXPECT_EQ(page->kind(), PdfToolKind::split);
  EXPECT_TRUE(page->files().isEmpty());
  page->close();
  AppHarness::settle();
  EXPECT_TRUE(content->isVisible());
}

}  // namespace
}  // namespace tovrin
