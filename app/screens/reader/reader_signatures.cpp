/*
 * Lets the reader place, select, move, resize, restyle and delete signature pictures on PDF pages,
 * and shows the two docks that guide this. ReaderSignatures owns the docks and one SignatureBox
 * widget per signature id. It reads and writes signatures through the reader's document and store,
 * and the free functions compute each new page box. A SignatureBox previews a drag in view pixels
 * only and hands the total offset back on release. moveSignature or resizeSignature then turns
 * that offset into points and stores the result. sync() must run after document changes so the
 * docks, sliders and boxes match the document.
 */
#include "screens/reader/reader_signatures.h"

#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QSlider>
#include <QUuid>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "screens/reader/reader_commands.h"
#include "screens/reader/reader_context.h"
#include "screens/reader/reader_page_text.h"
#include "widgets/run_detached.h"
#include "screens/tools/signature_pad.h"
#include "services/engine/program/page_placement.h"
#include "services/editing/signature_caption.h"
#include "services/editing/signature_image.h"
#include "theme/app_theme.h"
#include "widgets/icon_button.h"
#include "widgets/night_pages.h"
#include "widgets/pdf_raster_view.h"
#include "widgets/transient_bar.h"

namespace tovrin {
namespace {

// The sliders' ranges: fainter than 15 % opacity a signature is lost on the page, and contrast
// runs from washed out (0.6) to near black ink (2.2).
constexpr double kMinOpacity = 0.15;
// The contrast bounds also set the contrast slider's integer range, 60 to 220, through percent()
// in the constructor.
constexpr double kMinContrast = 0.6;
constexpr double kMaxContrast = 2.2;
constexpr QRgb kDockIcon = 0xFFC47C08;
constexpr Icon kDrawIcon = Icon(0xe155);
// Passed as the duration to every showBar call in this file.
constexpr int kBarMs = 4000;

// clamp that tolerates bounds out of order: the upper one wins, as the placing rules ask.
double clampTo(double v, double lo, double hi) { return std::min(std::max(v, lo), hi); }

// PlainText keeps the dock text from being read as rich text.
QLabel* dockText(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  label->setFont(AppFonts::ui(13.5, {.weight = 800}).font());
  return label;
}

// Header row: icon at a fixed size, then the wrapping text, which takes the spare width (stretch
// 1).
QHBoxLayout* dockHeader(QWidget* dock, const QString& text) {
  auto* row = new QHBoxLayout;
  row->setSpacing(10);
  row->addWidget(new IconView(kDrawIcon, 22, QColor::fromRgba(kDockIcon), dock));
  row->addWidget(dockText(text, dock), 1);
  return row;
}

// Each dock is filled with the theme's card colour so the page does not show through it.
QWidget* makeDock(QWidget* parent) {
  auto* dock = new QWidget(parent);
  // Its sliders stay reachable while a bar shows.
  TransientBars::keepClearOf(dock);
  dock->setAutoFillBackground(true);
  QPalette pal = dock->palette();
  pal.setColor(QPalette::Window, AppTheme::current().cardFill);
  dock->setPalette(pal);
  return dock;
}

// View pixels per point across and down; 0 for a page without a size.
std::pair<double, double> viewScales(const EnginePage& page, QRectF pageRect) {
  // Example: a 612 pt wide page shown 918 px wide gives 1.5 across. A zero scale makes the box
  // helpers below return nothing.
  return {page.width() > 0 ? pageRect.width() / page.width() : 0, page.height() > 0 ? pageRect.height() / page.height() : 0};
}

// The signature with its box on the page as shown: dragging and resizing follow the screen.
PdfSignature shownSignature(const PdfSignature& signature, const PagePlacement& on) {
  // Only the four edges are turned; every other field of the record is copied unchanged.
  const PageRect box = on.turned(PageRect{signature.left, signature.top, signature.right, signature.bottom});
  return signature.copyWith({.left = box.left, .top = box.top, .right = box.right, .bottom = box.bottom});
}

// Example: 0.555 gives lround(55.5) = 56, shown as "56%"; contrast 1.12 shows as "1.1".
QString opacityText(double opacity) { return QString::number(std::lround(opacity * 100)) + QLatin1Char('%'); }
QString contrastText(double contrast) { return QString::number(contrast, 'f', 1); }

}  // namespace

// ---- placement rules

PageRect placedSignatureBox(double W, double H, PagePoint at, double aspect) {
  // Coordinates are in points with y growing upward: top = bottom + h. The aspect is clamped so a
  // very tall or flat picture cannot give an extreme box.
  aspect = std::clamp(aspect, 0.35, 10.0);
  const double u = std::min(0.72 * W, 420.0);
  // Width is 32 % of the page, between 140 pt and u, where u is the smaller of 72 % of the page
  // and 420 pt. When u is under 140 the u branch is taken, because std::clamp needs lo <= hi.
  // Example: W = 612 gives u = 420 and w = 195.84; W = 150 gives u = 108 and w = 108.
  const double w = u < 140 ? u : std::clamp(0.32 * W, 140.0, u);
  // On a page shorter than about 129 pt, 0.28 * H is under 36 and the cap wins. Example: w =
  // 195.84 with aspect 3 gives h = 65.28 on a 792 pt page.
  const double h = clampTo(w / aspect, 36, 0.28 * H);
  const double left = std::clamp(at.x - w / 2, 0.0, std::max(W - w, 0.0));
  const double bottom = std::clamp(at.y - h / 2, 0.0, std::max(H - h, 0.0));
  // Centred on the tap, then pushed inside the page. Example: a tap at (300, 400) with w = 195.84
  // and h = 65.28 gives left 202.08 and bottom 367.36.
  return {left, bottom + h, left + w, bottom};
}

std::optional<PageRect> nudgedSignatureBox(const PdfSignature& s, double W, double H, double sx, double sy,
                                           QPointF offset) {
  // Written as !(x > 0) so a NaN scale is refused as well as zero or negative ones.
  if (!(sx > 0) || !(sy > 0)) return std::nullopt;
  const double w = s.right - s.left;
  const double h = s.top - s.bottom;
  // View pixels become points by dividing by the scale. Example: sx = sy = 1.5 and offset (30,
  // -15) moves the box 20 pt right and 10 pt up. The size never changes; only the position is
  // clamped.
  const double left = std::clamp(s.left + offset.x() / sx, 0.0, std::max(W - w, 0.0));
  // A downward drag lowers the box.
  const double bottom = std::clamp(s.bottom - offset.y() / sy, 0.0, std::max(H - h, 0.0));
  return PageRect{left, bottom + h, left + w, bottom};
}

std::optional<PageRect> resizedSignatureBox(const PdfSignature& s, double W, double sx, double sy, QPointF offset) {
  if (!(sx > 0) || !(sy > 0)) return std::nullopt;
  // The height is floored at 8 pt so a flat box cannot divide by almost zero.
  const double aspect = std::clamp((s.right - s.left) / std::max(s.top - s.bottom, 8.0), 0.35, 10.0);
  // The larger of the two drag components, in points, drives the growth; a drag up or left shrinks
  // the box.
  const double grow = std::max(offset.x() / sx, offset.y() / sy);
  // The left and top edges stay fixed. Width is at least 48 pt and at most what keeps the right
  // edge on the page. Example: a 100 x 50 box with scale 2 and offset (40, 10) grows by 20 to 120
  // wide, and 60 high.
  const double width = std::clamp(s.right - s.left + grow, 48.0, std::max(W - s.left, 48.0));
  const double height = std::clamp(width / aspect, 24.0, std::max(s.top, 24.0));
  // The bottom stays at or above 0 and at least 24 pt below the top, so the returned box can have
  // another shape than width/aspect near the page edges.
  const double bottom = std::clamp(s.top - height, 0.0, std::max(s.top - 24, 0.0));
  return PageRect{s.left, s.top, s.left + width, bottom};
}

// ---- SignatureBox

SignatureBox::SignatureBox(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("signatureBox"));
  // Tracking lets mouseMoveEvent set the hover cursor with no button held.
  setMouseTracking(true);
}

void SignatureBox::setSignature(QRectF pageRect, const EnginePage& page, const PdfSignature& signature, bool selected) {
  pageRect_ = pageRect;
  page_ = page;
  signature_ = signature;
  selected_ = selected;
  // The filtered picture is rebuilt only when the bytes, contrast or opacity differ from the last
  // ones filtered, so repeated syncs of an unchanged record reuse it.
  if (filteredPng_ != signature.png || filteredContrast_ != signature.contrast || filteredOpacity_ != signature.opacity) {
    filteredPng_ = signature.png;
    filteredContrast_ = signature.contrast;
    filteredOpacity_ = signature.opacity;
    const QImage picture = QImage::fromData(signature.png);
    // The night copy comes from the filtered picture, so it is dropped here and paintEvent remakes
    // it on demand.
    nightFiltered_ = QImage();
    filtered_ = picture.isNull() ? QImage()
                                 : SignatureImage::applyFilter(picture, SignatureImage::lookFilter(signature.contrast,
                                                                                                   signature.opacity));
  }
  place();
}

void SignatureBox::place() {
  // The record box is mapped into a rect with the page's size at origin 0, then shifted by the
  // page's position in the parent.
  const QRectF r = pageRectToView({signature_.left, signature_.top, signature_.right, signature_.bottom}, page_,
                                  QRectF(QPointF(0, 0), pageRect_.size()));
  double width = r.width();
  double height = r.height();
  // A move drag only shifts the widget; a resize drag changes its size in pixels only, with
  // minimums of 32 x 20. The record itself changes on release.
  if (drag_ == Drag::resize) {
    // Live preview of a resize: the aspect stays.
    const double aspect = std::clamp(r.width() / std::max(r.height(), 8.0), 0.35, 10.0);
    width = std::max(r.width() + std::max(resizeOffset_.x(), resizeOffset_.y()), 32.0);
    height = std::max(width / aspect, 20.0);
  }
  const QPointF topLeft = pageRect_.topLeft() + r.topLeft() + moveOffset_;
  // The widget is 18 px taller than the box, and 18 px wider when selected, which leaves room for
  // the corner handle.
  setGeometry(QRectF(topLeft, QSizeF(width + (selected_ ? 18 : 0), height + 18)).toRect());
  update();
}

QRectF SignatureBox::pictureRect() const {
  // pictureRect is used for the selection outline and the handle's position; paintEvent fits the
  // picture into its own 18 px-shorter rect.
  return QRectF(0, 0, width() - (selected_ ? 18 : 0), height() - 16);
}

QRectF SignatureBox::handleRect() const {
  if (!selected_ || page_.height() <= 0) return {};
  // The handle is 12 pt of the page at the current zoom, never under 14 px. Example: a 792 pt page
  // shown 1188 px high gives an 18 px square, anchored at the right edge 14 px above the bottom.
  const double a = std::max(pageRect_.height() * 12 / page_.height(), 14.0);
  return QRectF(width() - a, height() - 14 - a, a, a);
}

void SignatureBox::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  const QRectF area = pictureRect();
  // The picture in the record's own box, fitted as export, lock and print fit it.
  const QRectF record(0, 0, width() - (selected_ ? 18 : 0), height() - 18);
  // Points-to-pixels scale; with no page height nothing, picture or caption, is drawn.
  const double scale = page_.height() > 0 ? pageRect_.height() / page_.height() : 0;
  if (!filtered_.isNull() && scale > 0) {
    // A shown caption takes the bottom of the box, as it does in an export and a locked file.
    const QRectF picture = signature_.showCaption ? SignatureCaption::layout(record, scale).picture : record;
    // The night copy is made once per filtered picture and kept until setSignature drops it.
    if (night_ && nightFiltered_.isNull()) nightFiltered_ = nightImage(filtered_);
    SignatureImage::paintInBox(p, night_ ? nightFiltered_ : filtered_, picture, scale);
  }
  if (selected_) {
    p.setPen(QPen(QColor::fromRgba(ThemeColor::amber), 1.4));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(area.adjusted(0.7, 0.7, -0.7, -0.7), 4, 4);
  }
  if (signature_.showCaption && scale > 0) {
    const QRectF handle = handleRect();
    // When the handle is shown, the caption is inset by how far the handle reaches into the record
    // box, plus 2 px, so its text stays clear of the handle.
    const double inset = handle.isEmpty() ? 0 : std::max(0.0, record.right() - handle.left()) + 2;
    SignatureCaption::paint(p, record, signature_, scale, false, inset);
  }
  if (selected_) {
    p.setPen(QPen(Qt::white, 1.5));
    p.setBrush(QColor::fromRgba(ThemeColor::amber));
    p.drawRoundedRect(handleRect().adjusted(0.75, 0.75, -0.75, -0.75), 3, 3);
  }
}

void SignatureBox::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  // A press on an unselected box only selects it; a drag needs a second press.
  if (!selected_) {
    if (onSelect) onSelect();
    return;
  }
  // Global positions are used because place() moves the widget during a drag, which would shift
  // local positions under the cursor.
  dragStart_ = event->globalPosition();
  // A press on the handle starts a resize; a press anywhere else starts a move.
  drag_ = handleRect().contains(event->position()) ? Drag::resize : Drag::move;
}

void SignatureBox::mouseMoveEvent(QMouseEvent* event) {
  if (drag_ == Drag::none) {
    // handleRect is empty when the box is not selected, so the resize cursor only shows on a
    // selected box.
    const bool onHandle = handleRect().contains(event->position());
    setCursor(onHandle ? Qt::SizeFDiagCursor : selected_ ? Qt::SizeAllCursor : Qt::PointingHandCursor);
    return;
  }
  const QPointF offset = event->globalPosition() - dragStart_;
  if (drag_ == Drag::move) moveOffset_ = offset;
  else resizeOffset_ = offset;
  place();
}

void SignatureBox::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || drag_ == Drag::none) return;
  // The kind and total offset are kept before the state is reset, because the reset and place()
  // must come first.
  const Drag ended = drag_;
  const QPointF total = ended == Drag::move ? moveOffset_ : resizeOffset_;
  drag_ = Drag::none;
  // The offsets are cleared and the box is put back over the stored record before the callback,
  // and the callback stores the new box.
  moveOffset_ = {};
  resizeOffset_ = {};
  place();
  if (ended == Drag::move && onMove) onMove(total);
  if (ended == Drag::resize && onResize) onResize(total);
}

// ---- docks and boxes

ReaderSignatures::ReaderSignatures(ReaderContext& reader, SignatureLook& look, QWidget* parent)
    : QWidget(parent), reader_(reader), look_(look) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  // Both docks sit in one column with no margins. sync() decides which, if any, is visible, and
  // hides this whole widget when neither is.
  signDock_ = makeDock(this);
  signDock_->setObjectName(QStringLiteral("signDock"));
  auto* signRow = dockHeader(signDock_, QStringLiteral("Tap the page to place the signature. After that, drag it and pull "
                                                       "the corner until it fits."));
  signRow->setContentsMargins(16, 10, 16, 10);
  auto* cancel = new PillButton(PillButton::Kind::text, QStringLiteral("Cancel"), std::nullopt, signDock_);
  cancel_ = cancel;
  signRow->addWidget(cancel);
  signDock_->setLayout(signRow);
  column->addWidget(signDock_);

  adjustDock_ = makeDock(this);
  adjustDock_->setObjectName(QStringLiteral("signatureAdjustDock"));
  auto* adjust = new QVBoxLayout(adjustDock_);
  adjust->setContentsMargins(16, 10, 16, 12);
  adjust->setSpacing(6);
  auto* header = dockHeader(adjustDock_, QStringLiteral("Drag the signature to move it. Pull the corner to fit the line."));
  auto* del = new PillButton(PillButton::Kind::text, QStringLiteral("Delete"), std::nullopt, adjustDock_);
  auto* done = new PillButton(PillButton::Kind::filled, QStringLiteral("Done"), std::nullopt, adjustDock_);
  done->setCompact(true);
  delete_ = del;
  done_ = done;
  header->addWidget(del);
  header->addWidget(done);
  adjust->addLayout(header);
  // Each row has a fixed-width name label, the slider taking the spare width, and a fixed-width
  // value label. The row is added to the adjust layout.
  auto sliderRow = [&](const QString& name, int lo, int hi, QSlider** slider, QLabel** value) {
    auto* row = new QHBoxLayout;
    row->setSpacing(12);
    auto* label = new QLabel(name, adjustDock_);
    label->setFont(AppFonts::ui(13, {.weight = 600}).font());
    label->setFixedWidth(70);
    *slider = new QSlider(Qt::Horizontal, adjustDock_);
    (*slider)->setRange(lo, hi);
    *value = new QLabel(adjustDock_);
    (*value)->setFont(AppFonts::ui(13, {.weight = 600}).font());
    (*value)->setFixedWidth(44);
    row->addWidget(label);
    row->addWidget(*slider, 1);
    row->addWidget(*value);
    adjust->addLayout(row);
  };
  // Slider values are hundredths: opacity 15..100, contrast 60..220.
  const auto percent = [](double v) { return static_cast<int>(std::lround(v * 100)); };
  sliderRow(QStringLiteral("Opacity"), percent(kMinOpacity), 100, &opacity_, &opacityValue_);
  sliderRow(QStringLiteral("Contrast"), percent(kMinContrast), percent(kMaxContrast), &contrast_, &contrastValue_);
  column->addWidget(adjustDock_);

  // The bool tells slide() which field the integer belongs to.
  connect(opacity_, &QSlider::valueChanged, this, [this](int v) { slide(true, v); });
  connect(contrast_, &QSlider::valueChanged, this, [this](int v) { slide(false, v); });
  // Nothing to show until the reader's first sync.
  signDock_->hide();
  adjustDock_->hide();
  hide();
}

void ReaderSignatures::slide(bool opacity, int value) {
  const ReaderDocument& s = reader_.document();
  // With no active signature, or one no longer found, a slider movement is ignored.
  if (!s.activeSignatureId()) return;
  const std::optional<PdfSignature> found = s.findSignature(*s.activeSignatureId());
  if (!found) return;
  PdfSignature::Changes change;
  // The integer hundredths are turned back into the record's fraction, e.g. 85 gives 0.85.
  if (opacity) change.opacity = value / 100.0;
  else change.contrast = value / 100.0;
  // Every movement is written; no undo step.
  runDetached(reader_.view(), replace(found->copyWith(change)));
}

void ReaderSignatures::addCommands(ReaderCommandTable& table) {
  // Sign and delete run as detached tasks tied to the reader's view; cancel and done change the
  // document at once.
  table.add(ReaderCommandId::sign, [this] { runDetached(reader_.view(), start()); });
  table.add(ReaderCommandId::cancelSign, [this] {
    // Cancel leaves sign mode only when in it; the pending picture is left to the document.
    if (reader_.document().is(ReaderMode::sign)) reader_.document().setMode(ReaderMode::hand);
    reader_.changed();
  });
  table.add(ReaderCommandId::deleteSignature, [this] { runDetached(reader_.view(), deleteActive()); });
  table.add(ReaderCommandId::doneSignature, [this] {
    // Clearing the active signature is what makes the next sync hide the adjust dock.
    reader_.document().setActiveSignature(std::nullopt);
    reader_.changed();
  });
  bindCommand(cancel_, table, ReaderCommandId::cancelSign, ReaderSurface::signatureDock);
  bindCommand(delete_, table, ReaderCommandId::deleteSignature, ReaderSurface::signatureAdjustDock);
  bindCommand(done_, table, ReaderCommandId::doneSignature, ReaderSurface::signatureAdjustDock);
}

void ReaderSignatures::sync(const ReaderCommandState& state) {
  const ReaderDocument& s = reader_.document();
  // Dock visibility follows the surface rule for the snapshot; the adjust dock also needs an
  // active signature that still exists.
  signDock_->setVisible(surfaceShown(ReaderSurface::signatureDock, state));
  std::optional<PdfSignature> active;
  if (surfaceShown(ReaderSurface::signatureAdjustDock, state) && s.activeSignatureId())
    active = s.findSignature(*s.activeSignatureId());
  adjustDock_->setVisible(active.has_value());
  if (active) {
    // The blockers keep setValue from firing valueChanged, which would call slide() and write the
    // record back.
    const QSignalBlocker quietOpacity(opacity_);
    const QSignalBlocker quietContrast(contrast_);
    // The sliders show the value clamped to their range, while the labels below show the record's
    // own value.
    const double o = std::clamp(active->opacity, kMinOpacity, 1.0);
    const double c = std::clamp(active->contrast, kMinContrast, kMaxContrast);
    opacity_->setValue(static_cast<int>(std::lround(o * 100)));
    contrast_->setValue(static_cast<int>(std::lround(c * 100)));
    opacityValue_->setText(opacityText(active->opacity));
    contrastValue_->setText(contrastText(active->contrast));
  }
  setVisible(signDock_->isVisibleTo(this) || adjustDock_->isVisibleTo(this));

  QSet<QString> ids;
  for (const PdfSignature& signature : s.signatures()) ids.insert(signature.id);
  // The page view is asked to rebuild when a signature id was not present at the last sync, or
  // when read preview has just ended, since boxes were dropped for it.
  bool unseen = wasPreview_ && !s.is(ReaderMode::readPreview);
  for (const QString& id : std::as_const(ids)) unseen = unseen || !knownIds_.contains(id);
  knownIds_ = ids;
  wasPreview_ = s.is(ReaderMode::readPreview);
  // Boxes are removed when their widget is gone (the QPointer is null), their signature no longer
  // exists, or read preview is on. All others are refreshed in place.
  for (auto it = boxes_.begin(); it != boxes_.end();) {
    SignatureBox* box = it->data();
    const std::optional<PdfSignature> signature = box ? s.findSignature(it.key()) : std::nullopt;
    if (!box || !signature || s.is(ReaderMode::readPreview)) {
      if (box) box->deleteLater();
      it = boxes_.erase(it);
      continue;
    }
    // The box keeps the page and page rect from its last layout; only the record and selection are
    // new.
    box->setSignature(box->pageRect(), box->page(), *signature, s.activeSignatureId() == signature->id);
    ++it;
  }
  // Not from inside the page view's own callbacks: the view lays its overlays out once this turn is over.
  if (unseen && reader_.pageView()) {
    // The QPointer lets the queued call do nothing if the page view is destroyed first.
    QPointer<PdfRasterView> view(reader_.pageView());
    QMetaObject::invokeMethod(
        this, [view] { if (view) view->rebuild(); }, Qt::QueuedConnection);
  }
}

QList<QWidget*> ReaderSignatures::boxesFor(QRectF pageRect, const EnginePage& page) {
  QList<QWidget*> out;
  const ReaderDocument& s = reader_.document();
  // Read preview shows no boxes.
  if (s.is(ReaderMode::readPreview)) return out;
  // Callbacks check this guard so they do nothing once the reader's view is gone.
  QPointer<QWidget> alive(reader_.view());
  for (const PdfSignature& signature : s.signatures()) {
    if (signature.pageNumber != page.number()) continue;
    // operator[] adds an empty entry for a new id, and a box whose widget was deleted reads as
    // null; both cases create a new box below.
    QPointer<SignatureBox>& box = boxes_[signature.id];
    if (!box) {
      // Created without a parent.
      box = new SignatureBox;
      const QString id = signature.id;
      // Callbacks capture the id, not the record, and look it up when they run, so they act on the
      // current record.
      box->onSelect = [this, alive, id] {
        if (!alive) return;
        if (const auto found = reader_.document().findSignature(id)) select(*found);
      };
      QPointer<SignatureBox> self(box);
      // The box's own page and page rect give the pixel-to-point scale for the drag offset.
      box->onMove = [this, alive, id, self](QPointF offset) {
        if (alive && self) runDetached(reader_.view(), moveSignature(id, self->page(), self->pageRect(), offset));
      };
      box->onResize = [this, alive, id, self](QPointF offset) {
        if (alive && self) runDetached(reader_.view(), resizeSignature(id, self->page(), self->pageRect(), offset));
      };
    }
    box->setSignature(pageRect, page, signature, s.activeSignatureId() == signature.id);
    box->setNight(reader_.pageView() && reader_.pageView()->nightPages());
    out << box.data();
  }
  return out;
}

// ---- steps

QCoro::Task<> ReaderSignatures::start() {
  QPointer<QWidget> self(reader_.view());
  // Nothing happens unless the document can be edited. After each await the view may be gone, so
  // self is checked before going on.
  const bool editable = co_await reader_.ensureEditable();
  if (!self || !editable) co_return;
  const ReaderStore store = reader_.store();
  // The saved personal signature and name are offered to the pad.
  const std::optional<QByteArray> savedPng = store.savedSignaturePng();
  const QString savedName = store.savedSignatureName();
  const std::optional<SignatureResult> result = co_await showSignaturePad(reader_.view(), savedPng, savedName);
  if (!self) co_return;
  reader_.takeFocus();
  if (!result) co_return;
  // An uploaded picture becomes the personal signature; drawn and typed ones never do.
  if (result->fromUpload) {
    co_await store.savePersonalSignature(result->pngBytes, result->signerName);
    if (!self) co_return;
  }
  ReaderDocument& s = reader_.document();
  // The pad's signer, aspect and caption choice wait in the shared look until place() uses them.
  look_.pendingSigner = result->signerName;
  look_.pendingAspect = result->aspect;
  look_.pendingShowCaption = result->showCaption;
  // The active signature is cleared so the adjust dock does not show while a picture is being
  // placed.
  s.startSigning(result->pngBytes);
  s.setActiveSignature(std::nullopt);
  reader_.setMenuTab(ReaderMenuTab::edit);
  reader_.changed();
  reader_.showBar(QStringLiteral("Tap the page where the signature should go."), kBarMs);
}

QCoro::Task<> ReaderSignatures::place(PageHit hit) {
  QPointer<QWidget> self(reader_.view());
  // A tap places something only while a picture is pending, and only on a page number from 1 to
  // the page count.
  if (!reader_.document().pendingSignaturePng()) co_return;
  PdfRasterViewState* view = reader_.pages();
  if (!view || !view->document() || hit.pageNumber < 1 || hit.pageNumber > view->document()->pageCount()) co_return;
  const EnginePage page = view->document()->page(hit.pageNumber);
  ReaderDocument& s = reader_.document();
  // Laid out on the page as shown, so that the box has the picture's shape on a turned page.
  const PagePlacement on = PagePlacement::of(page);
  // The tap is turned into the shown orientation, the box is laid out there, and the result is
  // turned back into page coordinates for storage.
  const PageRect box = on.unturned(placedSignatureBox(page.width(), page.height(), on.turned(hit.point), look_.pendingAspect));
  PdfSignature signature;
  // Each placement gets a fresh UUID, stored without braces, which keys the boxes_ map.
  signature.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
  signature.pageNumber = hit.pageNumber;
  signature.left = box.left;
  signature.top = box.top;
  signature.right = box.right;
  signature.bottom = box.bottom;
  signature.png = *s.pendingSignaturePng();
  signature.signer = look_.pendingSigner;
  signature.signedAt = QDateTime::currentDateTime();
  // New signatures start fully opaque at contrast 1.12, both inside the sliders' ranges.
  signature.opacity = 1;
  signature.contrast = 1.12;
  signature.showCaption = look_.pendingShowCaption;
  const ReaderStore store = reader_.store();
  const QString path = reader_.path();
  QList<PdfSignature> list;
  try {
    // The list is reloaded from the store after the write, so the document holds what the store
    // holds.
    co_await store.upsertSignature(signature);
    list = co_await store.signatures();
  } catch (const std::exception& e) {
    // The pending picture stays, so another tap can try again.
    if (self) reader_.showBar(QStringLiteral("Could not place the signature: ") + QString::fromUtf8(e.what()), kBarMs);
    co_return;
  }
  if (!self) co_return;
  // The undo step is taken once the signature is stored, so that a failed placement leaves
  // none; the screen's lists still hold the state before it.
  reader_.checkpoint();
  ReaderDocument& now = reader_.document();
  // After a successful placement, sign mode ends and the new signature becomes active, so the
  // adjust dock shows it.
  now.replaceSignatures(std::move(list));
  if (now.is(ReaderMode::sign)) now.setMode(ReaderMode::hand);
  now.setActiveSignature(signature.id);
  now.setActiveEdit(std::nullopt);
  reader_.changed();
  reader_.showBar(QStringLiteral("Drag to move, pull the corner to fit, then Lock PDF."), kBarMs);
}

void ReaderSignatures::select(const PdfSignature& signature) {
  ReaderDocument& s = reader_.document();
  s.setActiveSignature(signature.id);
  s.setActiveEdit(std::nullopt);
  s.setMode(ReaderMode::hand);
  // Touching a placed signature clears the locked flag; the burnt-in pages stay.
  QCoro::Task<> unlocking = s.unlockAtOnce();
  reader_.changed();
  runDetached(reader_.view(), std::move(unlocking));
}

QCoro::Task<> ReaderSignatures::moveSignature(QString id, EnginePage page, QRectF pageRect, QPointF offset) {
  // The checkpoint comes before the change, so undo restores the box as it was before the drag.
  const std::optional<PdfSignature> found = reader_.document().findSignature(id);
  if (!found) co_return;
  reader_.checkpoint();
  const auto [sx, sy] = viewScales(page, pageRect);
  const PagePlacement on = PagePlacement::of(page);
  // The offset is applied in the shown orientation, so a drag follows the screen on a turned page,
  // and the box is then turned back.
  std::optional<PageRect> box = nudgedSignatureBox(shownSignature(*found, on), page.width(), page.height(), sx, sy, offset);
  if (!box) co_return;
  // The record keeps every field but its four edges.
  box = on.unturned(*box);
  co_await replace(found->copyWith({.left = box->left, .top = box->top, .right = box->right,
                                                           .bottom = box->bottom}));
}

QCoro::Task<> ReaderSignatures::resizeSignature(QString id, EnginePage page, QRectF pageRect, QPointF offset) {
  const std::optional<PdfSignature> found = reader_.document().findSignature(id);
  if (!found) co_return;
  reader_.checkpoint();
  // Same path as a move, but the resize keeps the aspect and anchors the box at its shown top-left
  // corner.
  const auto [sx, sy] = viewScales(page, pageRect);
  const PagePlacement on = PagePlacement::of(page);
  std::optional<PageRect> box = resizedSignatureBox(shownSignature(*found, on), page.width(), sx, sy, offset);
  if (!box) co_return;
  box = on.unturned(*box);
  co_await replace(found->copyWith({.left = box->left, .top = box->top, .right = box->right, .bottom = box->bottom}));
}

QCoro::Task<> ReaderSignatures::replace(PdfSignature signature) {
  // The document and screen change first; any failure of the store write below is left to the
  // caller.
  reader_.document().replaceSignature(signature);
  reader_.changed();
  // The screen follows at once; the store write comes after.
  const ReaderStore store = reader_.store();
  const QString path = reader_.path();
  co_await store.upsertSignature(signature);
}

QCoro::Task<> ReaderSignatures::deleteActive() {
  QPointer<QWidget> self(reader_.view());
  if (!reader_.document().activeSignatureId()) co_return;
  // The id is copied before the first await, so a later change of the active signature does not
  // change what is removed.
  const QString id = *reader_.document().activeSignatureId();
  reader_.checkpoint();
  const ReaderStore store = reader_.store();
  const QString path = reader_.path();
  co_await store.removeSignature(id);
  // The list is reloaded from the store after the removal rather than edited locally.
  QList<PdfSignature> list = co_await store.signatures();
  if (!self) co_return;
  reader_.document().replaceSignatures(std::move(list));
  // The adjust dock hides on the next sync, since no signature is active.
  reader_.document().setActiveSignature(std::nullopt);
  reader_.changed();
}

}  // namespace tovrin
