// Documents opened again in the assembled app: a tab activated again shows the page its reader
// left, and a protected document, once its password was given, opens everywhere the reader hands
// it (print and its preview, the Pages and Bookmarks lists, export), until its tab closes.
#include "app_main.h"
#include "engine_fixtures_support.h"
#include "reader_fixtures_support.h"
#include "screens/print/print_dialog.h"
#include "screens/reader/reader_ribbon.h"
#include "screens/reader/reader_screen_dialogs.h"
#include "screens/reader/reader_side_pane.h"
#include "screens/shell/tovrin_app.h"
#include "services/document/pdf_session.h"
#include "services/engine/program/document_passwords.h"
#include "services/system/dialog_service.h"
#include "widgets/page_thumbnail_view.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QStackedWidget>
#include <QTest>
#include <QTreeWidget>

#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFWriter.hh>

#include <gtest/gtest.h>

#include <memory>

namespace tovrin {
namespace {

using test::settle;
using test::waitUntil;

constexpr const char* kPassword = "s3cret pass";

// The bytes encrypted as current tools write them: AES-256, with a user password.
QByteArray encrypted(const QByteArray& plain, const char* userPassword) {
  QPDF source;
  source.processMemoryFile("fixture", plain.constData(), static_cast<size_t>(plain.size()));
  QPDFWriter writer(source);
  writer.setOutputMemory();
  writer.setR6EncryptionParameters(userPassword, "owner", true, true, true, true, true, true, qpdf_r3p_full, true);
  writer.write();
  std::unique_ptr<Buffer> out(writer.getBuffer());
  return QByteArray(reinterpret_cast<const char*>(out->getBuffer()), static_cast<qsizetype>(out->getSize()));
}

// What the engine says when a file is opened with no password known and nobody to ask.
std::optional<QString> openFailure(const QString& path) {
  try {
    EngineDocument d = test::await(EngineDocument::open(path));
    test::await(d.close());
    return std::nullopt;
  } catch (const std::exception& e) {
    return QString::fromUtf8(e.what());
  }
}

// The protection qpdf reads in the file with a password (none: it reads without one): its
// revision and permissions; nothing when the password does not open it.
struct Protection {
  int revision = 0;
  int permissions = 0;
  bool operator==(const Protection&) const = default;
};
std::optional<Protection> protectionWith(const QString& path, const char* password) {
  try {
    QPDF pdf;
    pdf.processFile(path.toLocal8Bit().constData(), password);
    Protection p;
    pdf.isEncrypted(p.revision, p.permissions);
    return p;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// Asserts that the file asks for the password `source` asks for, and grants what it grants.
void expectProtectedAs(const QString& file, const QString& source) {
  SCOPED_TRACE(file.toStdString());
  EXPECT_EQ(protectionWith(file, nullptr), std::nullopt);
  EXPECT_EQ(protectionWith(file, "wrong"), std::nullopt);
  const std::optional<Protection> user = protectionWith(file, kPassword);
  ASSERT_TRUE(user);
  EXPECT_EQ(user, protectionWith(source, kPassword));
  EXPECT_EQ(protectionWith(file, "owner"), user);
}

int pagesOf(const QString& path) {
  EngineDocument d = test::await(EngineDocument::open(path));
  const int n = d.pageCount();
  test::await(d.close());
  return n;
}

struct ReopenedDocuments : ::testing::Test {
  QTemporaryDir dir;
  std::unique_ptr<QMainWindow> window;
  std::shared_ptr<ScriptedDialogService> dialogs;

  void SetUp() override {
    dialogs = std::make_shared<ScriptedDialogService>();
    DialogService::install(dialogs);
  }
  void TearDown() override {
    for (QDialog* d : {test::shownDialog(QStringLiteral("Print")), test::shownDialog(QStringLiteral("This PDF is locked"))})
      if (d) d->reject();
    window.reset();
    settle();
    DialogService::install(nullptr);
  }
  // The program as appMain starts it with these documents.
  void start(const QStringList& paths) {
    window = std::make_unique<QMainWindow>();
    window->resize(1200, 900);
    ASSERT_TRUE(test::await(appMain(window.get(), paths, dir.filePath(QStringLiteral("app")))));
    window->show();
    window->activateWindow();
    QApplication::setActiveWindow(window.get());
  }
  TovrinController& controller() const { return *qobject_cast<TovrinApp*>(window->centralWidget())->controller(); }
  // The shown reader: one being replaced may linger until its deferred deletion.
  ReaderScreen* reader() const {
    for (ReaderScreen* r : window->findChildren<ReaderScreen*>())
      if (r->isVisible()) return r;
    return nullptr;
  }
  bool readerShows(const QString& path, int pageCount) const {
    ReaderScreen* r = reader();
    return r && r->path() == path && r->loaded() && r->state().pageCount == pageCount;
  }
  int recentPage(const QString& path) const {
    for (const LibraryItem& item : controller().library())
      if (item.path == path) return item.page;
    return 0;
  }
  QAbstractButton* ribbonButton(const QString& label) const {
    for (auto* b : reader()->ribbon()->findChildren<QAbstractButton*>())
      if (b->isVisibleTo(window.get()) && (b->text() == label || b->toolTip() == label || b->accessibleName() == label))
        return b;
    return nullptr;
  }
  void clickRibbon(const QString& label) {
    QAbstractButton* b = nullptr;
    waitUntil([&] { return (b = ribbonButton(label)) && b->isEnabled(); }, 5000);
    ASSERT_TRUE(b && b->isEnabled()) << label.toStdString();
    QTest::mouseClick(b, Qt::LeftButton, Qt::NoModifier, b->rect().center());
    settle(30);
  }
  void key(int k, Qt::KeyboardModifiers mods = Qt::NoModifier) {
    QWidget* target = QApplication::focusWidget();
    QTest::keyClick(target ? target : window.get(), static_cast<Qt::Key>(k), mods);
    settle(30);
  }
  // What the password prompt said under its field when it came (empty for nothing), once a
  // password was typed into it and Enter pressed; none when no prompt came.
  std::optional<QString> answerPrompt(const QString& password) {
    QDialog* prompt = nullptr;
    if (!waitUntil([&] { return (prompt = test::shownDialog(QStringLiteral("This PDF is locked"))) != nullptr; }))
      return std::nullopt;
    auto* field = prompt->findChild<QLineEdit*>(QStringLiteral("promptField"));
    EXPECT_TRUE(field->text().isEmpty());
    QString said;
    if (auto* wrong = prompt->findChild<QLabel*>(QStringLiteral("promptError"))) {
      EXPECT_TRUE(wrong->isVisible());
      EXPECT_GT(wrong->geometry().top(), field->geometry().top());  // beside the field, under it
      said = wrong->text();
    }
    QTest::keyClicks(field, password);
    QTest::keyClick(field, Qt::Key_Return);
    return said;
  }
};

TEST_F(ReopenedDocuments, ATabActivatedAgainShowsThePageItsReaderLeftAndTheRecentItemKeepsIt) {
  const QString manual = test::writeFixturePdf(dir.path(), QStringLiteral("manual.pdf"), test::fixturePages(60));
  const QString note = test::writeFixturePdf(dir.path(), QStringLiteral("note.pdf"), test::fixturePages(2));
  start({manual, note});
  ASSERT_TRUE(waitUntil([&] { return readerShows(note, 2); }));
  key(Qt::Key_Tab, Qt::ControlModifier);
  ASSERT_TRUE(waitUntil([&] { return readerShows(manual, 60); }));
  // The user goes to page 50 through the Go to page dialog.
  clickRibbon(QStringLiteral("Go to page"));
  QDialog* go = nullptr;
  ASSERT_TRUE(waitUntil([&] { return (go = test::shownDialog(QStringLiteral("Go to page"))) != nullptr; }));
  auto* field = go->findChild<QLineEdit*>();
  field->selectAll();
  QTest::keyClicks(field, QStringLiteral("50"));
  QTest::keyClick(field, Qt::Key_Return);
  ASSERT_TRUE(waitUntil([&] { return reader()->state().currentPage == 50; }));
  ASSERT_TRUE(waitUntil([&] { return recentPage(manual) == 50; }));

  // Away and back, twice: the second round opens from the page the first one kept.
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE(round);
    key(Qt::Key_Tab, Qt::ControlModifier);
    ASSERT_TRUE(waitUntil([&] { return readerShows(note, 2); }));
    EXPECT_EQ(recentPage(manual), 50);
    key(Qt::Key_Tab, Qt::ControlModifier | Qt::ShiftModifier);
    ASSERT_TRUE(waitUntil([&] { return readerShows(manual, 60); }));
    ASSERT_TRUE(waitUntil([&] { return reader()->rasterKey()->pageFrame(50) && reader()->state().currentPage == 50; }));
    settle(300);
    // Where the view rests: page 50, as the page pill says, and the recent item holds it.
    EXPECT_EQ(reader()->state().currentPage, 50);
    EXPECT_EQ(ribbonButton(QStringLiteral("Go to page"))->text(), QStringLiteral("50 / 60"));
    EXPECT_EQ(recentPage(manual), 50);
  }
}

TEST_F(ReopenedDocuments, AProtectedDocumentOpensEverywhereWithThePasswordGivenUntilItsTabCloses) {
  const QList<test::FixtureBookmark> outline = {
      {QStringLiteral("Opening"), 1, {{QStringLiteral("Details"), 3, {}}}},
      {QStringLiteral("Closing"), 4, {}},
  };
  const QString locked = test::writeFixture(dir.path(), QStringLiteral("locked.pdf"),
                                            encrypted(test::makeOutlinedPdf(4, outline), kPassword));
  const QString original = dir.filePath(QStringLiteral("original.pdf"));
  ASSERT_TRUE(QFile::copy(locked, original));
  const QString other = test::writeFixturePdf(dir.path(), QStringLiteral("other.pdf"), test::fixturePages(1));
  ASSERT_EQ(openFailure(locked), QStringLiteral("This PDF could not be opened. It is protected by a password."));
  start({locked});

  // A wrong password says so under the field of the prompt that comes back; the first one does not.
  EXPECT_EQ(answerPrompt(QStringLiteral("wrong")), QString());
  EXPECT_EQ(answerPrompt(QString::fromLatin1(kPassword)), QString::fromLatin1(kWrongPasswordText));
  ASSERT_TRUE(waitUntil([&] { return readerShows(locked, 4); }));
  ReaderScreen* r = reader();

  // The Pages list with its thumbnails, and the Bookmarks tree.
  clickRibbon(QStringLiteral("Pages"));
  ASSERT_TRUE(waitUntil([&] { return r->sidePane() && r->sidePane()->isVisible(); }));
  ReaderSidePane* pane = r->sidePane();
  QTest::mouseClick(test::buttonWithText(pane, QStringLiteral("Pages")), Qt::LeftButton);
  ASSERT_TRUE(waitUntil([&] { return pane->pageEntryCount() == 4; }));
  EXPECT_TRUE(waitUntil([&] { return pane->hasThumbnail(1); }));
  QTest::mouseClick(pane->tabButtons().value(0), Qt::LeftButton);
  ASSERT_TRUE(waitUntil([&] { return pane->outlineRead(); }));
  EXPECT_FALSE(pane->noBookmarksText()->isVisible());
  ASSERT_EQ(pane->bookmarksTree()->topLevelItemCount(), 2);
  EXPECT_EQ(pane->bookmarksTree()->topLevelItem(0)->text(0), QStringLiteral("Opening"));
  EXPECT_EQ(pane->bookmarksTree()->topLevelItem(0)->child(0)->text(0), QStringLiteral("Details"));

  // Print: the preview shows the page, and Print to PDF writes all four, protected as the
  // document is.
  clickRibbon(QStringLiteral("Tools"));
  clickRibbon(QStringLiteral("Print"));
  PrintDialog* print = nullptr;
  ASSERT_TRUE(waitUntil([&] { return (print = qobject_cast<PrintDialog*>(test::shownDialog(QStringLiteral("Print")))); }));
  ASSERT_TRUE(waitUntil([&] { return print->loaded() || print->previewError(); }, 20000));
  EXPECT_EQ(print->previewError(), std::nullopt);
  EXPECT_TRUE(waitUntil([&] { return print->previewView() && print->previewView()->isVisible(); }));
  const QString printed = dir.filePath(QStringLiteral("printed.pdf"));
  dialogs->answerSave(printed);
  QTest::mouseClick(test::buttonWithText(print, QStringLiteral("Print to PDF")), Qt::LeftButton);
  ASSERT_TRUE(waitUntil([&] { return print->status() && print->status()->startsWith(QStringLiteral("Saved")); }, 60000))
      << print->status().value_or(QString()).toStdString();
  expectProtectedAs(printed, original);
  DocumentPasswords::remember(printed, QString::fromLatin1(kPassword));
  EXPECT_EQ(pagesOf(printed), 4);
  print->reject();
  settle(50);

  // Export copy: the finished copy is written, protected as the document is.
  const QString exported = dir.filePath(QStringLiteral("copy.pdf"));
  dialogs->answerSave(exported);
  clickRibbon(QStringLiteral("Edit"));
  clickRibbon(QStringLiteral("Export copy"));
  ASSERT_TRUE(waitUntil([&] { return QFile::exists(exported); }, 30000));
  settle(100);
  expectProtectedAs(exported, original);
  EXPECT_EQ(openFailure(exported), QStringLiteral("This PDF could not be opened. It is protected by a password."));
  {
    // With the password, and with the outline the document had.
    DocumentPasswords::remember(exported, QString::fromLatin1(kPassword));
    EngineDocument copy = test::await(EngineDocument::open(exported));
    EXPECT_EQ(copy.pageCount(), 4);
    QStringList titles;
    for (const OutlineEntry& entry : test::await(copy.outline())) titles << entry.title;
    EXPECT_EQ(titles, (QStringList{QStringLiteral("Opening"), QStringLiteral("Details"), QStringLiteral("Closing")}));
    test::await(copy.close());
    DocumentPasswords::keepOnly({locked});
  }

  // Lock: the working file becomes pictures of its pages, and keeps its password.
  PdfSignature signature;
  signature.id = QStringLiteral("sig");
  signature.pageNumber = 1;
  signature.left = 100, signature.top = 300, signature.right = 220, signature.bottom = 240;
  QImage ink(40, 20, QImage::Format_ARGB32);
  ink.fill(Qt::darkBlue);
  signature.png = test::pngOf(ink);
  signature.signer = QStringLiteral("Ada Byron");
  test::await(controller().upsertSignature(locked, signature));
  reader()->document().replaceSignatures(test::await(controller().signaturesFor(locked)));
  clickRibbon(QStringLiteral("Lock"));
  ASSERT_TRUE(waitUntil([&] { return controller().isLocked(locked); }, 60000));
  expectProtectedAs(locked, original);
  // The reader shows the locked file again without asking; its pages hold no text now.
  ASSERT_TRUE(waitUntil([&] { return readerShows(locked, 4) || test::shownDialog(QStringLiteral("This PDF is locked")); }));
  EXPECT_FALSE(test::shownDialog(QStringLiteral("This PDF is locked")));
  {
    EngineDocument lockedCopy = test::await(EngineDocument::open(locked));
    for (int page = 1; page <= 4; ++page) EXPECT_TRUE(test::await(lockedCopy.page(page).loadText()).text.isEmpty()) << page;
    test::await(lockedCopy.close());
  }

  // Another tab and back: the reader opens it again without asking.
  test::await(PdfSession::openPdf(reader(), other));
  ASSERT_TRUE(waitUntil([&] { return readerShows(other, 1); }));
  key(Qt::Key_Tab, Qt::ControlModifier);
  ASSERT_TRUE(waitUntil([&] { return readerShows(locked, 4) || test::shownDialog(QStringLiteral("This PDF is locked")); }));
  EXPECT_FALSE(test::shownDialog(QStringLiteral("This PDF is locked")));

  // Never stored: the password is nowhere in the program's folder.
  QDirIterator files(dir.filePath(QStringLiteral("app")), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
  while (files.hasNext()) {
    QFile file(files.next());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_FALSE(file.readAll().contains(kPassword)) << file.fileName().toStdString();
  }

  // Its tab closes: the password is forgotten, and other openers are refused again.
  clickRibbon(QStringLiteral("Home"));
  clickRibbon(QStringLiteral("Back"));
  ASSERT_TRUE(waitUntil([&] { return controller().tabs().size() == 1; }));
  EXPECT_FALSE(DocumentPasswords::knows(locked));
  EXPECT_EQ(openFailure(locked), QStringLiteral("This PDF could not be opened. It is protected by a password."));
}

}  // namespace
}  // namespace tovrin
