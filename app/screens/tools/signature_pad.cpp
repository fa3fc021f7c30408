/*
 * Builds the modal signature pad and its painted parts. InkPad turns mouse drags into point
 * strokes, SignatureUploadArea shows a prepared picture or a hint, and the mode buttons and check
 * row are painted buttons. SignatureDialog owns the state (mode, uploaded picture, busy flag,
 * error text) and pushes it to every view through sync() after each change. upload() reads an
 * image file and cleans it on a worker; use() either returns the uploaded picture or renders the
 * strokes or the typed name into a 2400 x 840 PNG off the GUI thread, then accepts.
 * showSignaturePad creates the dialog without a parent, awaits its end, copies the result out and
 * deletes the dialog later.
 */
#include "screens/tools/signature_pad.h"

#include "state/regular_file.h"

#include <QBuffer>
#include <QFile>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroSignal>

#include <algorithm>
#include <limits>

#include "widgets/run_detached.h"
#include "services/system/dialog_service.h"
#include "services/editing/signature_image.h"
#include "theme/app_theme.h"
#include "widgets/icon_button.h"

namespace tovrin {
namespace {

// Every drawn or typed signature is rendered at this size, so its aspect is 2400 / 840 ≈ 2.857,
// the same value use() reports and SignatureResult defaults to.
constexpr int kPictureWidth = 2400;
constexpr int kPictureHeight = 840;
constexpr QRgb kUploadFill = 0xFFF6F1E8;
constexpr double kAreaRadius = 16;
constexpr int kAreaHeight = 180;

// The colour follows the theme at call time; the error label takes it once, when the upload pad is
// built.
QColor errorColor() { return QColor::fromRgba(AppTheme::current().isDark() ? 0xFFF2B8B5 : 0xFFB3261E); }

// The rounded frame both pad areas share.
void paintArea(QPainter& p, const QRectF& bounds, const QColor& fill) {
  // The half-pixel inset puts the 1-px outline on pixel centres, so it stays sharp and inside the
  // widget's rectangle.
  const QRectF r = bounds.adjusted(0.5, 0.5, -0.5, -0.5);
  p.setPen(QPen(withOpacity(QColor::fromRgba(ThemeColor::amber), 0.35), 1));
  p.setBrush(fill);
  p.drawRoundedRect(r, kAreaRadius, kAreaRadius);
}

QPen inkPen(double width) {
  QPen pen(QColor::fromRgba(ThemeColor::brandInk), width);
  pen.setCapStyle(Qt::RoundCap);
  pen.setJoinStyle(Qt::RoundJoin);
  return pen;
}

void drawStrokes(QPainter& p, const QList<InkStroke>& strokes) {
  for (const InkStroke& stroke : strokes) {
    // A stroke with fewer than two points has no segment to draw and is skipped.
    if (stroke.size() >= 2) p.drawPolyline(stroke.constData(), static_cast<int>(stroke.size()));
  }
}

QByteArray encodePng(const QImage& image) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes;
}

// The background stays transparent so that only the ink covers the page the signature is placed
// on.
QImage transparentPicture() {
  QImage image(kPictureWidth, kPictureHeight, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  return image;
}

// The strokes centred and scaled to fill a 2400 x 840 picture, with an 8-unit margin.
QByteArray strokesToPngNow(const QList<InkStroke>& strokes) {
  // use() only calls this with at least one stroke, and InkPad only keeps strokes of two or more
  // points, so the minimums become finite.
  double minX = std::numeric_limits<double>::infinity();
  double minY = std::numeric_limits<double>::infinity();
  double maxX = 0;
  double maxY = 0;
  for (const InkStroke& stroke : strokes) {
    for (const QPointF& pt : stroke) {
      minX = std::min(minX, pt.x());
      minY = std::min(minY, pt.y());
      maxX = std::max(maxX, pt.x());
      maxY = std::max(maxY, pt.y());
    }
  }
  constexpr double margin = 8;
  const double x0 = minX - margin;
  const double y0 = minY - margin;
  const double bw = maxX + margin - x0;
  const double bh = maxY + margin - y0;
  // The smaller ratio makes the box fit both ways. Example: points spanning x 100–500 and y 40–140
  // give x0 = 92, y0 = 32, bw = 416, bh = 116; scale = min(5.77, 7.24) = 5.77, so the width fills
  // 2400 and the height uses about 669 of 840.
  const double scale = std::max(0.0, std::min(kPictureWidth / bw, kPictureHeight / bh));
  QImage image = transparentPicture();
  {
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // Transforms compose, so a point is first shifted by (-x0, -y0), then scaled, then offset to
    // centre; in the example above the x offset is 0 and the y offset about 85.
    p.translate((kPictureWidth - bw * scale) / 2, (kPictureHeight - bh * scale) / 2);
    p.scale(scale, scale);
    p.translate(-x0, -y0);
    // The pen width is in stroke units and is scaled with them, about 29 pixels wide at a scale of
    // 5.77.
    p.setPen(inkPen(5));
    drawStrokes(p, strokes);
  }
  return encodePng(image);
}

// The font the typed name is drawn in: the platform's UI font as an italic hand.
QFont nameFont() {
  QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
  font.setPixelSize(276);
  font.setWeight(QFont::Weight(500));
  font.setItalic(true);
  return font;
}

// The name on one line, centred; a name wider than the picture is cut at both sides.
QByteArray nameToPngNow(const QString& name, const QFont& font) {
  QImage image = transparentPicture();
  {
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.setFont(font);
    p.setPen(QColor::fromRgba(ThemeColor::brandInk));
    const QFontMetricsF fm(font, &image);
    const double width = fm.horizontalAdvance(name);
    const double height = fm.height();
    // Centring uses the advance width and the line height; a name wider than 2400 gives a negative
    // x, so it is clipped at both sides. The baseline sits one ascent below the top of the centred
    // box.
    const QPointF topLeft((kPictureWidth - width) / 2, (kPictureHeight - height) / 2);
    p.drawText(QPointF(topLeft.x(), topLeft.y() + fm.ascent()), name);
  }
  return encodePng(image);
}

// Rendering and encoding run off the GUI thread while the dialog stays open.
QCoro::Task<QByteArray> strokesToPng(QList<InkStroke> strokes) {
  // The lambda captures the strokes by value, so the worker does not touch the InkPad's list while
  // it renders.
  QFuture<QByteArray> future = QtConcurrent::run([strokes] { return strokesToPngNow(strokes); });
  co_return co_await future;
}

QCoro::Task<QByteArray> nameToPng(QString name) {
  // The font is built before the hand-off and copied into the worker's lambda.
  const QFont font = nameFont();
  QFuture<QByteArray> future = QtConcurrent::run([name, font] { return nameToPngNow(name, font); });
  co_return co_await future;
}

QString signerName(const QLineEdit* field) {
  const QString name = field->text().trimmed();
  // A blank or whitespace-only field gives "Signed".
  return name.isEmpty() ? QStringLiteral("Signed") : name;
}

QLabel* makeLabel(const QString& text, const TextStyle& style, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  // Plain text, so any markup in a label's text shows literally.
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  label->setFont(style.font());
  if (style.color) {
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, *style.color);
    label->setPalette(pal);
  }
  return label;
}

}  // namespace

// ---- InkPad

InkPad::InkPad(QWidget* parent) : QWidget(parent) {
  // The pad has a fixed height and widens with the dialog's content column.
  setFixedHeight(kHeight);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  setCursor(Qt::CrossCursor);
  setAccessibleName(QStringLiteral("Draw your signature"));
}

void InkPad::clear() {
  strokes_.clear();
  current_.clear();
  // Clearing during a drag also ends it, so later moves do not add points to a stroke that is
  // gone.
  dragging_ = false;
  update();
}

void InkPad::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  paintArea(p, rect(), Qt::white);
  QPainterPath inside;
  // Clipping to the rounded interior keeps strokes dragged past the edge from painting over the
  // corners and the border.
  inside.addRoundedRect(QRectF(rect()), kAreaRadius, kAreaRadius);
  p.setClipPath(inside);
  p.setPen(inkPen(2.6));
  p.setBrush(Qt::NoBrush);
  drawStrokes(p, strokes_);
  // The stroke still being dragged is drawn live from its own list, wrapped as a one-stroke list.
  if (current_.size() >= 2) drawStrokes(p, {current_});
}

void InkPad::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  dragging_ = true;
  // Each press starts a new stroke from the press point, replacing whatever was left in current_.
  current_ = {event->position()};
}

void InkPad::mouseMoveEvent(QMouseEvent* event) {
  if (!dragging_) return;
  current_.append(event->position());
  update();
}

void InkPad::mouseReleaseEvent(QMouseEvent* event) {
  if (!dragging_ || event->button() != Qt::LeftButton) return;
  dragging_ = false;
  // A click without movement leaves one point: no stroke.
  if (current_.size() >= 2) strokes_.append(current_);
  current_.clear();
  update();
  // Sent for a dropped one-point click as well as a finished stroke, so the dialog's sync() runs
  // either way.
  Q_EMIT strokesChanged();
}

// ---- SignatureUploadArea

SignatureUploadArea::SignatureUploadArea(QWidget* parent) : QWidget(parent) {
  setFixedHeight(kAreaHeight);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void SignatureUploadArea::setPicture(const QByteArray& png) {
  // Empty bytes and bytes that do not decode both leave a null image, so hasPicture() is false and
  // the hint is drawn.
  picture_ = png.isEmpty() ? QImage() : QImage::fromData(png);
  update();
}

void SignatureUploadArea::setBusy(bool busy) {
  busy_ = busy;
  update();
}

QString SignatureUploadArea::hintText() const {
  if (hasPicture()) return {};
  return busy_ ? QStringLiteral("Opening image…") : QStringLiteral("PNG, JPG, or WEBP — paper background is removed");
}

void SignatureUploadArea::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  paintArea(p, rect(), QColor::fromRgba(kUploadFill));
  if (hasPicture()) {
    // The picture is fitted with its aspect kept into a 12-px inset box and centred; a 2400 x 840
    // picture in a 480 x 180 area becomes about 446 x 156.
    const QRectF box = QRectF(rect()).adjusted(12, 12, -12, -12);
    QSizeF size = QSizeF(picture_.size()).scaled(box.size(), Qt::KeepAspectRatio);
    const QRectF target(box.center().x() - size.width() / 2, box.center().y() - size.height() / 2, size.width(),
                        size.height());
    p.drawImage(target, picture_);
    return;
  }
  p.setFont(AppFonts::ui(13).font());
  p.setPen(AppTheme::current().mutedText);
  p.drawText(QRectF(rect()).adjusted(16, 0, -16, 0), Qt::AlignCenter | Qt::TextWordWrap, hintText());
}

// ---- SignatureModeButton

SignatureModeButton::SignatureModeButton(Icon icon, const QString& label, Side side, QWidget* parent)
    : PaintedButton(parent), icon_(icon), side_(side) {
  setText(label);
  setCheckable(true);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  setFont(AppFonts::ui(14, {.weight = 600}).font());
}

// The 64 extra pixels cover the 18-px icon, its 8-px gap and padding at both ends.
QSize SignatureModeButton::sizeHint() const { return {fontMetrics().horizontalAdvance(text()) + 64, 40}; }

void SignatureModeButton::paint(QPainter& p, const AppTheme& t) {
  // Each half draws the whole pill shifted so that only its own rounded end shows.
  const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  const double radius = r.height() / 2;
  // Each half's pill is twice its width, extended away from its own end; with the clip below only
  // that half's rounded end shows, and the two halves read as one pill.
  const QRectF pill = side_ == Side::left ? r.adjusted(0, 0, r.width(), 0) : r.adjusted(-r.width(), 0, 0, 0);
  p.setClipRect(rect());
  QPainterPath shape;
  shape.addRoundedRect(pill, radius, radius);
  if (isChecked()) p.fillPath(shape, withOpacity(t.primary, t.isDark() ? 0.34 : 0.14));
  else if (isHovered()) p.fillPath(shape, withOpacity(t.onSurface, 0.05));
  p.setPen(QPen(t.outlinedBorder, 1));
  p.setBrush(Qt::NoBrush);
  p.drawPath(shape);
  // The left half draws the divider at its right edge; the right half's outline on that side is
  // clipped away.
  if (side_ == Side::left) p.drawLine(QPointF(r.right(), r.top()), QPointF(r.right(), r.bottom()));

  const QColor fg = isChecked() ? t.primary : t.onSurface;
  const QFontMetricsF fm(font());
  constexpr double iconSide = 18;
  const double contentW = iconSide + 8 + fm.horizontalAdvance(text());
  // Icon, gap and text are centred together as one block.
  const double x = (width() - contentW) / 2;
  Icons::paint(p, QRectF(x, (height() - iconSide) / 2, iconSide, iconSide), icon_, fg);
  p.setPen(fg);
  p.setFont(font());
  p.drawText(QRectF(x + iconSide + 8, 0, width(), height()), Qt::AlignVCenter | Qt::AlignLeft, text());
}

// ---- SignatureCheckRow

SignatureCheckRow::SignatureCheckRow(const QString& title, const QString& subtitle, QWidget* parent)
    : PaintedButton(parent), subtitle_(subtitle) {
  setText(title);
  setCheckable(true);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

QSize SignatureCheckRow::sizeHint() const { return {300, 48}; }

void SignatureCheckRow::paint(QPainter& p, const AppTheme& t) {
  // A 20-px box at x = 2, centred vertically.
  const QRectF box(2, (height() - 20) / 2.0, 20, 20);
  if (isChecked()) {
    p.setPen(Qt::NoPen);
    p.setBrush(t.primary);
    p.drawRoundedRect(box, 5, 5);
    Icons::paint(p, box.adjusted(2, 2, -2, -2), Icon::check, Qt::white);
  } else {
    p.setPen(QPen(withOpacity(t.onSurface, 0.55), 1.6));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(box.adjusted(1, 1, -1, -1), 4, 4);
  }
  if (hasFocus()) {
    p.setPen(QPen(withOpacity(t.primary, 0.6), 1.2));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(box.adjusted(-3, -3, 3, 3), 7, 7);
  }
  const double x = box.right() + 14;
  const QFont title = AppFonts::ui(14, {.weight = 600}).font();
  const QFont sub = AppFonts::ui(12.5, {.weight = 400}).font();
  const QFontMetricsF tm(title);
  const QFontMetricsF sm(sub);
  // Title and subtitle are stacked with a 2-px gap, and the pair is centred in the row's height.
  const double top = (height() - tm.height() - sm.height() - 2) / 2;
  p.setPen(t.onSurface);
  p.setFont(title);
  p.drawText(QPointF(x, top + tm.ascent()), text());
  p.setPen(t.mutedText);
  p.setFont(sub);
  p.drawText(QPointF(x, top + tm.height() + 2 + sm.ascent()), subtitle_);
}

// ---- SignatureDialog

SignatureDialog::SignatureDialog(std::optional<QByteArray> initialPicture, QString initialName, QWidget* parent)
    : QDialog(parent) {
  setWindowTitle(QStringLiteral("Sign this PDF"));
  setModal(true);
  setObjectName(QStringLiteral("signaturePad"));

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(24, 22, 24, 18);
  column->setSpacing(0);
  // The dialog takes its layout's size and cannot be resized.
  column->setSizeConstraint(QLayout::SetFixedSize);

  const AppTheme& t = AppTheme::current();
  auto* heading = makeLabel(QStringLiteral("Sign this PDF"), AppFonts::display(22), this);
  column->addWidget(heading);
  column->addSpacing(18);

  auto* content = new QWidget(this);
  content->setFixedWidth(kContentWidth);
  auto* body = new QVBoxLayout(content);
  body->setContentsMargins(0, 0, 0, 0);
  body->setSpacing(0);
  column->addWidget(content);

  body->addWidget(makeLabel(QStringLiteral("Your name"), AppFonts::ui(12.5, {.color = t.mutedText, .weight = 600}), content));
  body->addSpacing(6);
  name_ = new QLineEdit(content);
  name_->setObjectName(QStringLiteral("signatureName"));
  name_->setPlaceholderText(QStringLiteral("Used if you show the signed-by label"));
  name_->setAccessibleName(QStringLiteral("Your name"));
  name_->setFont(AppFonts::ui(14.5, {.weight = 400}).font());
  name_->setStyleSheet(QStringLiteral("QLineEdit#signatureName { background: %1; color: %2; border: 1px solid transparent;"
                                      " border-radius: 10px; padding: 9px 12px; }"
                                      "QLineEdit#signatureName:focus { border: %3px solid %4; }")
                           .arg(t.cardFill.name(QColor::HexArgb), t.onSurface.name(QColor::HexArgb))
                           .arg(t.fieldFocusWidth)
                           .arg(t.fieldFocusBorder.name(QColor::HexArgb)));
  body->addWidget(name_);
  body->addSpacing(8);

  caption_ = new SignatureCheckRow(QStringLiteral("Show signed-by label"), QStringLiteral("Name and date under the signature"),
                                   content);
  body->addWidget(caption_);
  body->addSpacing(10);

  auto* modes = new QHBoxLayout;
  modes->setSpacing(0);
  drawMode_ = new SignatureModeButton(Icon::edit, QStringLiteral("Draw"), SignatureModeButton::Side::left, content);
  uploadMode_ = new SignatureModeButton(Icon::upload, QStringLiteral("Upload"), SignatureModeButton::Side::right, content);
  modes->addWidget(drawMode_, 1);
  modes->addWidget(uploadMode_, 1);
  body->addLayout(modes);
  body->addSpacing(16);

  pads_ = new QStackedWidget(content);
  // These builders create ink_, uploadArea_, errorLabel_ and uploadButton_, which the connections
  // and the sync() below dereference, so they must run first.
  drawPad_ = buildDrawPad();
  uploadPad_ = buildUploadPad();
  pads_->addWidget(drawPad_);
  pads_->addWidget(uploadPad_);
  body->addWidget(pads_);

  column->addSpacing(20);
  auto* actions = new QHBoxLayout;
  actions->setSpacing(8);
  clear_ = new PillButton(PillButton::Kind::text, QStringLiteral("Clear"), std::nullopt, this);
  cancel_ = new PillButton(PillButton::Kind::text, QStringLiteral("Cancel"), std::nullopt, this);
  use_ = new PillButton(PillButton::Kind::filled, QStringLiteral("Use signature"), std::nullopt, this);
  actions->addWidget(clear_);
  actions->addStretch(1);
  actions->addWidget(cancel_);
  actions->addWidget(use_);
  column->addLayout(actions);

  connect(name_, &QLineEdit::textChanged, this, &SignatureDialog::sync);
  connect(caption_, &QAbstractButton::toggled, this, &SignatureDialog::sync);
  connect(drawMode_, &QAbstractButton::clicked, this, [this] { setSignatureMode(drawMode); });
  connect(uploadMode_, &QAbstractButton::clicked, this, [this] { setSignatureMode(uploadMode); });
  connect(ink_, &InkPad::strokesChanged, this, &SignatureDialog::sync);
  // runDetached starts the coroutine without awaiting it; the lambda captures this.
  connect(uploadButton_, &QAbstractButton::clicked, this, [this] { runDetached(this, this->upload()); });
  connect(clear_, &QAbstractButton::clicked, this, &SignatureDialog::clear);
  connect(cancel_, &QAbstractButton::clicked, this, &QDialog::reject);
  connect(use_, &QAbstractButton::clicked, this, [this] { runDetached(this, use()); });

  const QString trimmed = initialName.trimmed();
  if (!trimmed.isEmpty()) name_->setText(trimmed);
  // A saved personal signature shows at once, ready for one click.
  if (initialPicture && !initialPicture->isEmpty()) {
    // A saved picture is cleaned up again; if preparation gives nothing, the saved bytes are shown
    // as they are.
    uploaded_ = SignatureImage::prepare(*initialPicture).value_or(*initialPicture);
    mode_ = uploadMode;
  }
  // The first sync() puts the mode buttons, the current pad and the Use button in line with the
  // starting state.
  sync();
}

QWidget* SignatureDialog::buildDrawPad() {
  auto* pad = new QWidget(this);
  auto* column = new QVBoxLayout(pad);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(8);
  column->addWidget(makeLabel(QStringLiteral("Draw your signature"), AppFonts::ui(13, {.weight = 600}), pad));
  ink_ = new InkPad(pad);
  column->addWidget(ink_);
  column->addStretch(1);
  return pad;
}

QWidget* SignatureDialog::buildUploadPad() {
  auto* pad = new QWidget(this);
  auto* column = new QVBoxLayout(pad);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(8);
  column->addWidget(makeLabel(QStringLiteral("Use a signature image from this PC, phone, or USB drive. Colored paper or a "
                                             "white scan background is removed so the PDF shows through."),
                              AppFonts::ui(13, {.weight = 400}), pad));
  uploadArea_ = new SignatureUploadArea(pad);
  column->addWidget(uploadArea_);
  errorLabel_ = makeLabel(QString(), AppFonts::ui(13, {.color = errorColor(), .weight = 500}), pad);
  errorLabel_->setObjectName(QStringLiteral("signatureError"));
  column->addWidget(errorLabel_);
  auto* row = new QHBoxLayout;
  uploadButton_ = new PillButton(PillButton::Kind::outlined, QStringLiteral("Upload signature"), Icon::image, pad);
  row->addWidget(uploadButton_);
  row->addStretch(1);
  column->addLayout(row);
  column->addStretch(1);
  return pad;
}

bool SignatureDialog::showCaption() const { return caption_->isChecked(); }

bool SignatureDialog::canUse() const {
  // Upload mode needs a picture; draw mode takes either strokes or a non-blank typed name.
  if (mode_ == uploadMode) return uploaded_.has_value();
  return !ink_->strokes().isEmpty() || !name_->text().trimmed().isEmpty();
}

void SignatureDialog::setSignatureMode(int mode) {
  // Any value other than uploadMode falls back to draw mode.
  mode_ = mode == uploadMode ? uploadMode : drawMode;
  sync();
}

void SignatureDialog::clear() {
  ink_->clear();
  uploaded_.reset();
  error_.clear();
  sync();
}

void SignatureDialog::sync() {
  drawMode_->setChecked(mode_ == drawMode);
  uploadMode_->setChecked(mode_ == uploadMode);
  pads_->setCurrentWidget(mode_ == uploadMode ? uploadPad_ : drawPad_);
  // The picture is decoded again on every sync().
  uploadArea_->setPicture(uploaded_.value_or(QByteArray()));
  uploadArea_->setBusy(busy_);
  errorLabel_->setText(error_);
  errorLabel_->setVisible(!error_.isEmpty());
  const QString uploadText = uploaded_ ? QStringLiteral("Replace image") : QStringLiteral("Upload signature");
  // The text is only set when it changes; updateGeometry lets the layout resize the button for the
  // new label.
  if (uploadButton_->text() != uploadText) {
    uploadButton_->setText(uploadText);
    uploadButton_->updateGeometry();
  }
  // Disabling the button while busy keeps a second upload from starting alongside the first.
  uploadButton_->setEnabled(!busy_);
  use_->setEnabled(canUse());
  ink_->update();
}

void SignatureDialog::done(int code) {
  // closed_ is set before the dialog closes, so coroutines that resume afterwards see it and drop
  // their results.
  closed_ = true;
  QDialog::done(code);
}

QCoro::Task<> SignatureDialog::upload() {
  // The QPointer turns null if the dialog is destroyed during the awaits below.
  QPointer<SignatureDialog> self(this);
  busy_ = true;
  error_.clear();
  // This sync() shows the "Opening image…" hint and disables the upload button.
  sync();
  std::optional<QByteArray> picture;
  QString error;
  try {
    OpenFilesRequest request;
    request.title = QStringLiteral("Choose your signature image");
    request.extensions = QStringList{QStringLiteral("png"), QStringLiteral("jpg"), QStringLiteral("jpeg"),
                                     QStringLiteral("webp"), QStringLiteral("bmp")};
    request.allowMultiple = false;
    const QStringList chosen = co_await DialogService::current().openFiles(request);
    // A cancelled file dialog gives an empty list: no error, and any earlier picture stays.
    if (!chosen.isEmpty()) {
      const QByteArray bytes = RegularFile::readAll(chosen.first());  // throws for a pipe or device as well
      if (bytes.isEmpty()) {
        error = QStringLiteral("Could not read that image.");
      } else {
        // The flood fill of a large scan would stall the window; it runs on a worker.
        picture = co_await SignatureImage::prepareInBackground(bytes);
        if (!picture) error = QStringLiteral("Use a PNG, JPG, or WEBP of your signature.");
      }
    }
  } catch (...) {
    // Any exception from the file dialog, the read or the preparation ends in the same message.
    picture.reset();
    error = QStringLiteral("Could not open that file.");
  }
  // A picture ready after the dialog has closed is dropped.
  if (!self || closed_) co_return;
  // A new picture replaces the old one, drops drawn strokes and switches to upload mode.
  if (picture) {
    uploaded_ = std::move(picture);
    ink_->clear();
    mode_ = uploadMode;
  }
  // The error is always overwritten, so a cancelled pick also clears an earlier message.
  error_ = error;
  busy_ = false;
  sync();
}

QCoro::Task<> SignatureDialog::use() {
  // using_ stops a second click from starting another render while the first is awaited.
  if (using_ || closed_ || !canUse()) co_return;
  QPointer<SignatureDialog> self(this);
  const QString name = signerName(name_);
  const bool caption = showCaption();
  if (mode_ == uploadMode && uploaded_) {
    // An uploaded picture is returned as it is, with its own aspect measured by SignatureImage.
    result_ = SignatureResult{*uploaded_, name, SignatureImage::aspectOf(*uploaded_), true, caption};
    accept();
    co_return;
  }
  // Drawn strokes win over a typed name; the name then only names the signer.
  using_ = true;
  QByteArray png;
  const QList<InkStroke> strokes = ink_->strokes();
  if (!strokes.isEmpty()) {
    // canUse() held when this run began, so with no strokes the name is a typed, non-blank one.
    png = co_await strokesToPng(strokes);
  } else {
    png = co_await nameToPng(name);
  }
  if (!self || closed_) co_return;
  using_ = false;
  // Rendered pictures always have the 2400 : 840 aspect.
  result_ = SignatureResult{png, name, double(kPictureWidth) / kPictureHeight, false, caption};
  accept();
}

QCoro::Task<std::optional<SignatureResult>> showSignaturePad(QWidget* owner, std::optional<QByteArray> savedPng,
                                                             QString savedName) {
  // Without a parent, so that a reader going away mid-dialog does not take the answer with it.
  QPointer<SignatureDialog> dialog = new SignatureDialog(std::move(savedPng), std::move(savedName));
  dialog->setWindowModality(Qt::ApplicationModal);
  if (owner) {
    // If the owner is destroyed first, the dialog is rejected and the task returns no result.
    QObject::connect(owner, &QObject::destroyed, dialog.data(), &QDialog::reject);
    dialog->adjustSize();
    const QRect frame = owner->window()->geometry();
    // The dialog is sized first so it can be centred on the owner's window.
    dialog->move(frame.center() - QPoint(dialog->width() / 2, dialog->height() / 2));
  }
  // open() does not block; the coroutine waits for the finished signal instead.
  dialog->open();
  const int code = co_await finishedOf(dialog.data());
  std::optional<SignatureResult> result;
  // The dialog may already be destroyed when the await resumes, so it is checked before reading
  // the result.
  if (dialog && code == QDialog::Accepted) result = dialog->signatureResult();
  if (dialog) dialog->deleteLater();
  co_return result;
}

}  // namespace tovrin
