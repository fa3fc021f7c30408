/*
 * Tests the signature dialog: drawing strokes on its ink pad, typing a name, taking a picture from
 * a file through the dialog service, and the result it hands back. Helpers send mouse events
 * straight to widgets, paint a dark-ink-on-paper picture, write temporary files and swap the
 * global DialogService for a scripted or gated one. Most tests drive a SignatureDialog directly
 * and wait on its coroutines (use, upload) with test::await. The last test goes through
 * showSignaturePad and finds the shown dialog among the top-level widgets. The installed
 * DialogService is global, so every test that installs one removes it again before it ends.
 */
#include "screens/tools/signature_pad.h"

#include "services/system/dialog_service.h"
#include "services/editing/signature_image.h"
#include "test_support.h"
#include "widgets/icon_button.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QEnterEvent>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QStackedWidget>
#include <QTemporaryDir>

#include <QCoro/QCoroSignal>

namespace tovrin {
namespace {

using test::await;

// Sends one mouse event synchronously, with no trip through the event queue. The button that
// changed is LeftButton for press and release and NoButton for a move, while `buttons` is the set
// held after the event. That is why a release passes NoButton.
void mouse(QWidget* target, QEvent::Type type, QPointF at, Qt::MouseButtons buttons) {
  QMouseEvent event(type, at, target->mapToGlobal(at), type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                    buttons, Qt::NoModifier);
  QApplication::sendEvent(target, &event);
}

// A mouse drag through the points: press at the first, move through the rest, release at the last.
void drag(QWidget* target, const QList<QPointF>& points) {
  // A one-point list is a press and a release at the same spot with no move between them, which is
  // a plain click. The list must not be empty, because first() needs an element.
  mouse(target, QEvent::MouseButtonPress, points.first(), Qt::LeftButton);
  for (qsizetype i = 1; i < points.size(); ++i) mouse(target, QEvent::MouseMove, points[i], Qt::LeftButton);
  mouse(target, QEvent::MouseButtonRelease, points.last(), Qt::NoButton);
}

// The conversion gives 32-bit pixels, so that inkBounds can read each scan line as QRgb. Bytes
// that fail to decode give a null image of size 0 x 0.
QImage decode(const QByteArray& png) { return QImage::fromData(png, "PNG").convertToFormat(QImage::Format_ARGB32); }

// The box of the pixels that are at least half opaque.
QRect inkBounds(const QImage& image) {
  // The box starts inverted, so the first qualifying pixel sets all four edges. If no pixel
  // qualifies, right stays -1 and the function returns a null QRect. For example, one opaque pixel
  // at (3, 4) gives a 1 x 1 box at (3, 4).
  int left = image.width(), top = image.height(), right = -1, bottom = -1;
  for (int y = 0; y < image.height(); ++y) {
    // Reading the row as QRgb holds only for 32-bit formats, such as the ARGB32 that decode
    // produces.
    const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
    for (int x = 0; x < image.width(); ++x) {
      // Antialiased edge pixels under half alpha are skipped, so the box measures the body of the
      // ink and not its faint fringe.
      if (qAlpha(row[x]) < 128) continue;
      left = std::min(left, x);
      right = std::max(right, x);
      top = std::min(top, y);
      bottom = std::max(bottom, y);
    }
  }
  return right < 0 ? QRect() : QRect(QPoint(left, top), QPoint(right, bottom));
}

// A photographed signature: dark ink looping over off-white paper.
QImage scanImage() {
  // RGB32 has no alpha channel, so the paper is fully opaque. The clean-up step has to tell the
  // ink from the paper by colour alone.
  QImage image(600, 220, QImage::Format_RGB32);
  image.fill(QColor(246, 244, 238));
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath ink;
  ink.moveTo(60, 150);
  ink.cubicTo(140, 20, 220, 200, 300, 90);
  ink.cubicTo(360, 20, 420, 190, 540, 110);
  p.setPen(QPen(QColor(30, 34, 60), 9, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.drawPath(ink);
  return image;
}

// Encodes the painted scan as PNG in memory. The same bytes serve as a stored signature and as the
// content of an uploaded file.
QByteArray scanPng() {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  scanImage().save(&buffer, "PNG");
  return bytes;
}

// Returns the full path inside the temporary directory. The bytes are written there before the
// path comes back.
QString writeFile(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes) {
  const QString path = dir.filePath(name);
  QFile file(path);
  file.open(QIODevice::WriteOnly);
  file.write(bytes);
  return path;
}

// Installs a fresh scripted service for the lifetime of the object and uninstalls it on
// destruction, so the next test starts with no service. Each object has its own request log.
struct ScriptedDialogs {
  std::shared_ptr<ScriptedDialogService> service = std::make_shared<ScriptedDialogService>();
  ScriptedDialogs() { DialogService::install(service); }
  ~ScriptedDialogs() { DialogService::install(nullptr); }
};

// A file dialog that stays open until the test lets it answer.
class GatedDialogService : public DialogService {
 public:
  // The object's name change serves as a one-shot signal. objectNameChanged fires only when the
  // name really changes, so the gate must be reset to an empty name before it can be released a
  // second time.
  QObject gate;
  QString answer;
  void release() { gate.setObjectName(QStringLiteral("answered")); }

  // Suspends until release() renames the gate, then answers with the single path in `answer`. The
  // other dialogs answer with a cancel.
  QCoro::Task<QStringList> openFiles(OpenFilesRequest) override {
    co_await qCoro(&gate, &QObject::objectNameChanged);
    co_return QStringList{answer};
  }
  QCoro::Task<std::optional<QString>> saveFile(SaveFileRequest) override { co_return std::nullopt; }
  QCoro::Task<std::optional<QString>> folder(FolderRequest) override { co_return std::nullopt; }
  QCoro::Task<bool> confirmReplace(QString) override { co_return false; }
};

// If use() leaves no result, the expectation records the failure and a default SignatureResult
// comes back, so the rest of the test still runs.
SignatureResult useNow(SignatureDialog& dialog) {
  await(dialog.use());
  EXPECT_TRUE(dialog.signatureResult().has_value());
  return dialog.signatureResult().value_or(SignatureResult{});
}

// Picks the first visible SignatureDialog among the top-level widgets, or returns nullptr. The
// tests call it right after showSignaturePad, so they rely on the dialog already being shown when
// that call returns its task.
SignatureDialog* openPad() {
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (auto* pad = qobject_cast<SignatureDialog*>(w); pad && pad->isVisible()) return pad;
  }
  return nullptr;
}

TEST(SignaturePad, AClickIsNoStrokeAndUseNeedsAStrokeOrAName) {
  SignatureDialog pad(std::nullopt, QString());
  EXPECT_EQ(pad.signatureMode(), SignatureDialog::drawMode);
  EXPECT_FALSE(pad.useButton()->isEnabled());

  InkPad* ink = pad.inkPad();
  EXPECT_EQ(ink->height(), 180);
  // A single-point drag, a press and release with no move, must leave neither a finished stroke
  // nor a stroke in progress.
  drag(ink, {QPointF(50, 50)});
  EXPECT_TRUE(ink->strokes().isEmpty());
  EXPECT_TRUE(ink->currentStroke().isEmpty());
  EXPECT_FALSE(pad.useButton()->isEnabled());

  // A blank name does not enable Use, a real one does, and emptying the field disables it again.
  // The loop ends on an empty name, so the drawing below is what enables Use.
  for (const auto& [name, enabled] : std::vector<std::pair<QString, bool>>{{"   ", false}, {"Ada", true}, {"", false}}) {
    pad.nameField()->setText(name);
    EXPECT_EQ(pad.useButton()->isEnabled(), enabled) << name.toStdString();
  }

  // The stroke grows while the drag runs and counts once it ends.
  mouse(ink, QEvent::MouseButtonPress, QPointF(20, 30), Qt::LeftButton);
  mouse(ink, QEvent::MouseMove, QPointF(40, 35), Qt::LeftButton);
  mouse(ink, QEvent::MouseMove, QPointF(60, 30), Qt::LeftButton);
  // Three points: the press point plus two moves, all still in the stroke in progress.
  EXPECT_EQ(ink->currentStroke().size(), 3);
  EXPECT_TRUE(ink->strokes().isEmpty());
  EXPECT_FALSE(pad.useButton()->isEnabled());
  mouse(ink, QEvent::MouseButtonRelease, QPointF(60, 30), Qt::NoButton);
  ASSERT_EQ(ink->strokes().size(), 1);
  // The release lands on the last move's point and adds no fourth point.
  EXPECT_EQ(ink->strokes()[0], (InkStroke{QPointF(20, 30), QPointF(40, 35), QPointF(60, 30)}));
  EXPECT_TRUE(ink->currentStroke().isEmpty());
  EXPECT_TRUE(pad.useButton()->isEnabled());
}

TEST(SignaturePad, DrawnDotFillsThePictureHeightInsideItsMargin) {
  SignatureDialog pad(std::nullopt, QString());
  drag(pad.inkPad(), {QPointF(100, 90), QPointF(101, 90)});
  const SignatureResult result = useNow(pad);
  // With no name typed, the signer name falls back to "Signed".
  EXPECT_EQ(result.signerName, "Signed");
  // The picture is always 2400 x 840, so the aspect ratio is about 2.857.
  EXPECT_DOUBLE_EQ(result.aspect, 2400.0 / 840.0);
  EXPECT_FALSE(result.fromUpload);
  EXPECT_FALSE(result.showCaption);

  const QImage picture = decode(result.pngBytes);
  ASSERT_EQ(picture.size(), QSize(2400, 840));
  EXPECT_TRUE(picture.hasAlphaChannel());
  EXPECT_EQ(qAlpha(picture.pixel(0, 0)), 0);
  // The dot with its margin is 17 x 16 units: 840 / 16 = 52.5 pixels a unit. The 5-unit pen
  // spans 262.5 pixels, with 8 - 2.5 units of margin above and below it.
  const QRect ink = inkBounds(picture);
  EXPECT_NEAR(ink.top(), 5.5 * 52.5, 2);
  EXPECT_NEAR(ink.bottom(), 840 - 5.5 * 52.5, 2);
  // The one-unit drag plus the 5-unit pen makes 6 units, or 315 pixels, of ink width.
  EXPECT_NEAR(ink.width(), 6 * 52.5, 3);
  // 1200 is half of 2400, so the dot is centred horizontally.
  EXPECT_NEAR(ink.center().x(), 1200, 2);
}

TEST(SignaturePad, DrawnStrokesWinOverTheTypedName) {
  SignatureDialog pad(std::nullopt, QStringLiteral("  Ada Lovelace "));
  // The constructor trims the name it is given.
  EXPECT_EQ(pad.nameField()->text(), "Ada Lovelace");
  drag(pad.inkPad(), {QPointF(20, 90), QPointF(220, 90), QPointF(420, 92)});
  const SignatureResult result = useNow(pad);
  EXPECT_EQ(result.signerName, "Ada Lovelace");
  EXPECT_FALSE(result.fromUpload);
  // A long flat line: nearly the whole width, a sliver of the height.
  const QRect ink = inkBounds(decode(result.pngBytes));
  // The stroke runs nearly level across the pad. Once scaled, it covers more than 2300 of the 2400
  // pixels yet stays under 60 pixels tall.
  EXPECT_GT(ink.width(), 2300);
  EXPECT_LT(ink.height(), 60);
  // 420 is half of 840, so the scaled line is centred vertically.
  EXPECT_NEAR(ink.center().y(), 420, 3);
}

TEST(SignaturePad, ANameAloneIsTypedTrimmedAndCentred) {
  SignatureDialog spaced(std::nullopt, QString());
  spaced.nameField()->setText(QStringLiteral("  Grace Hopper  "));
  // Ticking the caption box turns on showCaption in the result.
  spaced.captionBox()->click();
  const SignatureResult result = useNow(spaced);
  EXPECT_EQ(result.signerName, "Grace Hopper");
  EXPECT_TRUE(result.showCaption);
  EXPECT_DOUBLE_EQ(result.aspect, 2400.0 / 840.0);
  const QImage picture = decode(result.pngBytes);
  ASSERT_EQ(picture.size(), QSize(2400, 840));
  const QRect ink = inkBounds(picture);
  ASSERT_FALSE(ink.isNull());
  EXPECT_GT(ink.height(), 150);
  EXPECT_GT(ink.left(), 100);
  EXPECT_LT(ink.right(), 2300);
  EXPECT_NEAR(ink.center().x(), 1200, 60);
  EXPECT_NEAR(ink.center().y(), 420, 80);

  // The picture shows the trimmed name, exactly as typed without the spaces.
  SignatureDialog plain(std::nullopt, QString());
  plain.nameField()->setText(QStringLiteral("Grace Hopper"));
  // Byte-for-byte equal PNGs show that the typed picture is rendered the same way every time and
  // only from the trimmed text.
  EXPECT_EQ(useNow(plain).pngBytes, result.pngBytes);

  // A name wider than the picture is cut at both sides.
  SignatureDialog wide(std::nullopt, QStringLiteral("Maximiliane Wolfeschlegelsteinhausen"));
  const QRect cut = inkBounds(decode(useNow(wide).pngBytes));
  // The ink reaches within 40 pixels of both edges of the 2400-pixel picture.
  EXPECT_LT(cut.left(), 40);
  EXPECT_GT(cut.right(), 2360);
}

TEST(SignaturePad, SavedSignatureOpensInUploadModeReadyToUse) {
  const QByteArray saved = scanPng();
  // The scan is expected to pass the clean-up, so value() is taken directly.
  const QByteArray prepared = SignatureImage::prepare(saved).value();
  // Bytes given to the constructor open the dialog in upload mode. They hold the cleaned picture,
  // not the raw scan.
  SignatureDialog pad(saved, QStringLiteral(" Ada "));
  EXPECT_EQ(pad.signatureMode(), SignatureDialog::uploadMode);
  EXPECT_EQ(pad.uploadedPicture(), prepared);
  EXPECT_TRUE(pad.uploadArea()->hasPicture());
  EXPECT_EQ(pad.uploadButton()->text(), "Replace image");
  EXPECT_TRUE(pad.useButton()->isEnabled());
  EXPECT_EQ(pad.nameField()->text(), "Ada");

  const SignatureResult result = useNow(pad);
  EXPECT_TRUE(result.fromUpload);
  EXPECT_EQ(result.pngBytes, prepared);
  // The aspect ratio comes from the cleaned picture's own size, not from the fixed 2400 x 840.
  EXPECT_DOUBLE_EQ(result.aspect, SignatureImage::aspectOf(prepared));
  EXPECT_EQ(result.signerName, "Ada");

  // Stored bytes the clean-up cannot read are kept as they are; empty ones are no picture.
  const QByteArray odd("not a picture");
  // Undecodable bytes still count as a picture, and the dialog keeps upload mode.
  SignatureDialog kept(odd, QString());
  EXPECT_EQ(kept.signatureMode(), SignatureDialog::uploadMode);
  EXPECT_EQ(kept.uploadedPicture(), odd);
  // Empty bytes mean no picture and leave draw mode. A whitespace-only name trims to an empty
  // field.
  SignatureDialog none(QByteArray(), QStringLiteral("   "));
  EXPECT_EQ(none.signatureMode(), SignatureDialog::drawMode);
  EXPECT_FALSE(none.uploadedPicture().has_value());
  EXPECT_EQ(none.nameField()->text(), "");
}

TEST(SignaturePad, UploadTakesAPictureFromAFile) {
  QTemporaryDir dir;
  const QByteArray png = scanPng();
  // A BMP copy checks that a format named in the dialog's extension list, but not in the hint
  // text, is accepted too.
  QByteArray bmp;
  {
    QBuffer buffer(&bmp);
    buffer.open(QIODevice::WriteOnly);
    scanImage().save(&buffer, "BMP");
  }
  for (const auto& [name, bytes] : std::vector<std::pair<QString, QByteArray>>{{"scan.png", png}, {"scan.bmp", bmp}}) {
    // A new ScriptedDialogs in each iteration means requests() holds only this iteration's dialog.
    ScriptedDialogs dialogs;
    dialogs.service->answerOpen({writeFile(dir, name, bytes)});
    SignatureDialog pad(std::nullopt, QString());
    // Strokes are drawn first, so the check below can show that a successful upload drops them.
    drag(pad.inkPad(), {QPointF(10, 10), QPointF(30, 20)});
    pad.setSignatureMode(SignatureDialog::uploadMode);
    // Before any picture, the button offers an upload. After one, it offers a replacement.
    EXPECT_EQ(pad.uploadButton()->text(), "Upload signature");
    await(pad.upload());

    ASSERT_EQ(dialogs.service->requests().size(), 1);
    const auto& request = std::get<OpenFilesRequest>(dialogs.service->requests()[0]);
    EXPECT_EQ(request.title, "Choose your signature image");
    EXPECT_EQ(request.extensions, (QStringList{"png", "jpg", "jpeg", "webp", "bmp"}));
    EXPECT_FALSE(request.allowMultiple);

    // Both sides are optionals: the dialog keeps whatever the clean-up made of the file's bytes.
    EXPECT_EQ(pad.uploadedPicture(), SignatureImage::prepare(bytes)) << name.toStdString();
    EXPECT_TRUE(pad.inkPad()->strokes().isEmpty());
    EXPECT_EQ(pad.signatureMode(), SignatureDialog::uploadMode);
    EXPECT_FALSE(pad.isBusy());
    EXPECT_TRUE(pad.errorText().isEmpty());
    EXPECT_EQ(pad.uploadButton()->text(), "Replace image");
    EXPECT_TRUE(useNow(pad).fromUpload);
  }
}

TEST(SignaturePad, UploadFailuresShowTheirTextAndKeepThePicture) {
  QTemporaryDir dir;
  ScriptedDialogs dialogs;
  SignatureDialog pad(std::nullopt, QString());
  // A good picture comes first, so each failure below can be shown to leave it in place.
  dialogs.service->answerOpen({writeFile(dir, "good.png", scanPng())});
  await(pad.upload());
  const std::optional<QByteArray> good = pad.uploadedPicture();
  ASSERT_TRUE(good.has_value());

  // Three failures, each with its own text: an empty file, bytes that are no image, and a path
  // that does not exist.
  const std::vector<std::pair<QString, QString>> cases{
      {writeFile(dir, "empty.png", QByteArray()), "Could not read that image."},
      {writeFile(dir, "words.png", QByteArray("plain words, no pixels")), "Use a PNG, JPG, or WEBP of your signature."},
      {dir.filePath("gone.png"), "Could not open that file."},
  };
  for (const auto& [path, error] : cases) {
    dialogs.service->answerOpen({path});
    await(pad.upload());
    EXPECT_EQ(pad.errorText(), error) << path.toStdString();
    EXPECT_FALSE(pad.isBusy());
    EXPECT_EQ(pad.uploadedPicture(), good);
    EXPECT_FALSE(pad.findChild<QLabel*>("signatureError")->isHidden());
  }

  // A cancelled dialog only clears the earlier error.
  await(pad.upload());
  EXPECT_TRUE(pad.errorText().isEmpty());
  EXPECT_TRUE(pad.findChild<QLabel*>("signatureError")->isHidden());
  EXPECT_EQ(pad.uploadedPicture(), good);
}

// The pointer over the mode that is not chosen washes it, and the button repaints as the pointer
// comes and goes, with nothing else to set off a paint.
TEST(SignaturePad, TheOtherModeRepaintsItsHoverAsThePointerComesAndGoes) {
  SignatureDialog pad(std::nullopt, QString());
  pad.show();
  // Draw mode is the default, so the upload mode button is the unchosen one.
  QAbstractButton* upload = pad.modeButton(SignatureDialog::uploadMode);
  ASSERT_FALSE(upload->isChecked());
  // Flushes the first paints after show(), so they are not counted below.
  QApplication::processEvents();
  // Counts paint events on the button and lets every event through.
  struct PaintCounter : QObject {
    int paints = 0;
    bool eventFilter(QObject*, QEvent* e) override {
      if (e->type() == QEvent::Paint) ++paints;
      return false;
    }
  } counter;
  upload->installEventFilter(&counter);
  const QImage resting = upload->grab().toImage();
  const auto pointer = [&](bool over) {
    counter.paints = 0;
    // No real pointer exists, so the under-mouse flag is set by hand to match the enter or leave
    // event sent next.
    upload->setAttribute(Qt::WA_UnderMouse, over);
    QEnterEvent enter(QPointF(5, 5), upload->mapTo(&pad, QPointF(5, 5)), upload->mapToGlobal(QPointF(5, 5)));
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(upload, over ? static_cast<QEvent*>(&enter) : &leave);
    // Lets any update() scheduled by the enter or leave turn into a paint event.
    QApplication::processEvents();
    return counter.paints;
  };
  EXPECT_GT(pointer(true), 0);
  EXPECT_NE(upload->grab().toImage(), resting);
  EXPECT_GT(pointer(false), 0);
  // Leaving must give back exactly the resting pixels.
  EXPECT_EQ(upload->grab().toImage(), resting);
}

TEST(SignaturePad, ModesKeepTheirWorkAndClearDropsIt) {
  QTemporaryDir dir;
  ScriptedDialogs dialogs;
  SignatureDialog pad(std::nullopt, QStringLiteral("Ada"));
  dialogs.service->answerOpen({writeFile(dir, "good.png", scanPng())});
  await(pad.upload());
  // Caption on, to show later that clearing keeps it.
  pad.captionBox()->click();

  // Switching to draw mode keeps the uploaded picture.
  pad.modeButton(SignatureDialog::drawMode)->click();
  EXPECT_EQ(pad.signatureMode(), SignatureDialog::drawMode);
  EXPECT_TRUE(pad.modeButton(SignatureDialog::drawMode)->isChecked());
  EXPECT_FALSE(pad.modeButton(SignatureDialog::uploadMode)->isChecked());
  EXPECT_TRUE(pad.uploadedPicture().has_value());
  pad.nameField()->clear();
  EXPECT_FALSE(pad.useButton()->isEnabled());  // draw mode asks for strokes or a name
  drag(pad.inkPad(), {QPointF(10, 10), QPointF(30, 20)});
  EXPECT_TRUE(pad.useButton()->isEnabled());

  // Back in upload mode, both the picture and the stroke are still held. The picture alone enables
  // Use, even with the name field empty.
  pad.modeButton(SignatureDialog::uploadMode)->click();
  EXPECT_TRUE(pad.uploadArea()->hasPicture());
  EXPECT_EQ(pad.inkPad()->strokes().size(), 1);
  EXPECT_TRUE(pad.useButton()->isEnabled());

  pad.nameField()->setText(QStringLiteral("Ada"));
  // Clearing drops the picture and the strokes but keeps the mode, the name and the caption. Use
  // stays off because upload mode now has no picture, even with a name present.
  pad.clearButton()->click();
  EXPECT_FALSE(pad.uploadedPicture().has_value());
  EXPECT_FALSE(pad.uploadArea()->hasPicture());
  EXPECT_TRUE(pad.inkPad()->strokes().isEmpty());
  EXPECT_EQ(pad.signatureMode(), SignatureDialog::uploadMode);
  EXPECT_EQ(pad.nameField()->text(), "Ada");
  EXPECT_TRUE(pad.showCaption());
  EXPECT_FALSE(pad.useButton()->isEnabled());
  // With no picture and no upload running, the area shows its resting hint.
  EXPECT_EQ(pad.uploadArea()->hintText(), "PNG, JPG, or WEBP — paper background is removed");
}

TEST(SignaturePad, BusyWhileChoosingAndLatePicturesAreDropped) {
  QTemporaryDir dir;
  auto gated = std::make_shared<GatedDialogService>();
  gated->answer = writeFile(dir, "good.png", scanPng());
  // Installed by hand rather than through ScriptedDialogs, so the test must uninstall it at its
  // end.
  DialogService::install(gated);

  SignatureDialog pad(std::nullopt, QString());
  pad.setSignatureMode(SignatureDialog::uploadMode);
  // Started without waiting. It runs until it suspends in openFiles, which leaves the busy state
  // open to inspection.
  QCoro::Task<> running = pad.upload();
  EXPECT_TRUE(pad.isBusy());
  EXPECT_FALSE(pad.uploadButton()->isEnabled());
  EXPECT_EQ(pad.uploadArea()->hintText(), "Opening image…");
  // Resumes the suspended openFiles, which then answers with the good file.
  gated->release();
  await(std::move(running));
  EXPECT_FALSE(pad.isBusy());
  EXPECT_TRUE(pad.uploadButton()->isEnabled());
  EXPECT_TRUE(pad.uploadedPicture().has_value());

  // Closed while the file dialog is still open: the picture that comes later is dropped.
  gated->gate.setObjectName(QString());
  SignatureDialog closing(std::nullopt, QString());
  QCoro::Task<> late = closing.upload();
  // Closes the dialog while its upload is still suspended in the file dialog.
  closing.reject();
  gated->release();
  await(std::move(late));
  EXPECT_FALSE(closing.uploadedPicture().has_value());
  DialogService::install(nullptr);
}

TEST(SignaturePad, ShowSignaturePadAnswersUseCancelAndAGoneOwner) {
  {
    // A null owner: the dialog has no parent widget.
    QCoro::Task<std::optional<SignatureResult>> shown = showSignaturePad(nullptr, std::nullopt, QStringLiteral("Ada"));
    SignatureDialog* pad = openPad();
    ASSERT_NE(pad, nullptr);
    EXPECT_EQ(pad->windowTitle(), "Sign this PDF");
    EXPECT_TRUE(pad->isModal());
    pad->cancelButton()->click();
    // Cancel ends the task with no result.
    EXPECT_FALSE(await(std::move(shown)).has_value());
  }
  {
    QCoro::Task<std::optional<SignatureResult>> shown = showSignaturePad(nullptr, std::nullopt, QStringLiteral("Ada"));
    SignatureDialog* pad = openPad();
    ASSERT_NE(pad, nullptr);
    // Use with only the name "Ada" gives a typed-name picture at the fixed 2400 x 840 size.
    pad->useButton()->click();
    const std::optional<SignatureResult> result = await(std::move(shown));
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->signerName, "Ada");
    EXPECT_EQ(decode(result->pngBytes).size(), QSize(2400, 840));
  }
  {
    // Deleting the owner while the dialog is open must end the task with no result.
    auto* owner = new QWidget;
    QCoro::Task<std::optional<SignatureResult>> shown = showSignaturePad(owner, scanPng(), QString());
    QPointer<SignatureDialog> pad = openPad();
    ASSERT_FALSE(pad.isNull());
    delete owner;
    EXPECT_FALSE(await(std::move(shown)).has_value());
    // Flushes deferred deletions, after which the dialog must be gone.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(pad.isNull());
  }
}

}  // namespace
}  // namespace tovrin
