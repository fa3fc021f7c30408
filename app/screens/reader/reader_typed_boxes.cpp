/*
 * Puts free-form typed text boxes over a reader page and keeps them in step with the document's
 * text edits. overlays makes or reuses one TypewriterBox per free-form edit on the page and syncs
 * it to the edit's box, scaled into view pixels. Only the active box holds an inline
 * TypewriterField and a drag handle. Typing goes through typeInto and a finished drag through
 * nudge; each records an undo checkpoint, updates the document, tells the reader and stores the
 * edit. The free functions work in page points, where y runs upward, so a box's top is greater
 * than its bottom.
 */
#include "screens/reader/reader_typed_boxes.h"

#include "screens/reader/reader_context.h"
#include "screens/reader/reader_page_text.h"
#include "services/editing/edit_overlay.h"
#include "services/engine/program/page_placement.h"
#include "widgets/run_detached.h"
#include "widgets/icon.h"
#include "theme/theme_colors.h"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTimer>
#include <QUuid>

#include <algorithm>
#include <cmath>

namespace tovrin {
namespace {

constexpr Icon kDragIcon = Icon(0xe945);

// Clamp that tolerates bounds in the wrong order (tiny pages): the lower bound wins.

EditTextStyle boxStyle(const TextEdit& edit, double scale) {
  // A line height of 1.0 makes each line exactly one font size tall, the same figure sizedFreeform
  // uses for the box height, so the field, the painted text and the stored box agree.
  EditTextStyle style = EditOverlay::styleFor(edit, scale);
  style.lineHeight = 1.0;
  return style;
}

// The inline field of the active box: no frame, fill or margin, the caret in the edit's ink.
class TypewriterField : public QPlainTextEdit {
 public:
  // The field is bare so its text sits where the unselected box paints the same text. No wrapping
  // means a line ends only at a typed newline.
  explicit TypewriterField(QWidget* parent) : QPlainTextEdit(parent) {
    setObjectName(QStringLiteral("typewriterField"));
    setFrameShape(QFrame::NoFrame);
    setContentsMargins(0, 0, 0, 0);
    document()->setDocumentMargin(0);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setLineWrapMode(QPlainTextEdit::NoWrap);
    setBackgroundVisible(false);
    viewport()->setAutoFillBackground(false);
    setAutoFillBackground(false);
    // The caret is drawn here, 1.4 wide and one font size high in the edit's ink.
    setCursorWidth(0);
    setMinimumSize(0, 0);
    // Qt's own caret is hidden, so the viewport is repainted on every cursor move and the
    // hand-drawn caret follows it.
    connect(this, &QPlainTextEdit::cursorPositionChanged, viewport(), qOverload<>(&QWidget::update));
  }
  // caret is an ARGB ink and caretHeight is in view pixels; sync sets both from the edit's colour
  // and its font size times the page scale.
  QRgb caret = 0xFF000000;
  double caretHeight = 12;

 protected:
  void paintEvent(QPaintEvent* event) override {
    QPlainTextEdit::paintEvent(event);
    // A drag disables the field, so the caret vanishes while the box moves. The caret is centred
    // on the cursor rectangle, so a caret taller or shorter than the line stays level with the
    // text.
    if (!hasFocus() || !isEnabled()) return;
    const QRect c = cursorRect();
    QPainter p(viewport());
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(QRectF(c.left(), c.center().y() - caretHeight / 2, 1.4, caretHeight), QColor::fromRgba(caret));
  }
};

// A drag that moves the box: on the handle always, on the body only with Ctrl or Meta held.
class BoxDrag {
 public:
  std::function<void(QPointF)> onMove;  // live offset
  std::function<void(QPointF)> onEnd;   // total offset
  // Positions are global because the box itself moves during the drag: widget-local positions
  // would shift under the pointer and skew the offset. move and release return false when no drag
  // is on, which lets the event go on to its target.
  bool press(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) return false;
    start_ = e->globalPosition();
    dragging_ = true;
    return true;
  }
  bool move(QMouseEvent* e) {
    if (!dragging_) return false;
    if (onMove) onMove(e->globalPosition() - start_);
    return true;
  }
  bool release(QMouseEvent* e) {
    if (!dragging_) return false;
    dragging_ = false;
    if (onEnd) onEnd(e->globalPosition() - start_);
    return true;
  }
  bool dragging() const { return dragging_; }

 private:
  QPointF start_;
  bool dragging_ = false;
};

// A grip only: it paints the drag icon and hands its mouse events to the box's BoxDrag, which it
// refers to and does not own.
class TypewriterHandle : public QWidget {
 public:
  TypewriterHandle(BoxDrag& drag, QWidget* parent) : QWidget(parent), drag_(drag) {
    setObjectName(QStringLiteral("typewriterHandle"));
    setCursor(Qt::SizeAllCursor);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setOpacity(0.85);
    // The icon is at most 14 pixels square, centred across the handle and top-aligned. For
    // example, a handle 18 wide gives side 14 at x 2, and one 10 wide gives side 8 at x 1.
    const double side = std::min(width() - 2, 14);
    const QRectF r(QPointF((width() - side) / 2, 0), QSizeF(side, std::min<double>(height(), side + 4)));
    Icons::paint(p, r, kDragIcon, QColor::fromRgba(ThemeColor::accent));
  }
  // Accepting only what the drag took lets a press of another button go on to the parent.
  void mousePressEvent(QMouseEvent* e) override { e->setAccepted(drag_.press(e)); }
  void mouseMoveEvent(QMouseEvent* e) override { e->setAccepted(drag_.move(e)); }
  void mouseReleaseEvent(QMouseEvent* e) override { e->setAccepted(drag_.release(e)); }

 private:
  BoxDrag& drag_;
};

// One view per free-form edit. Unselected, it paints the edit's text itself; selected, it holds
// the handle and the inline field.
class TypewriterBox : public QWidget {
 public:
  TypewriterBox(ReaderTypedBoxes& boxes, ReaderContext& reader, EditFieldState& editField, QString editId,
                int pageNumber)
      : boxes_(&boxes),
        reader_(&reader),
        editField_(&editField),
        alive_(reader.view()),
        editId_(std::move(editId)),
        pageNumber_(pageNumber) {
    setObjectName(QStringLiteral("typewriterBox"));
    setAttribute(Qt::WA_NoSystemBackground);
    setCursor(Qt::IBeamCursor);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    // While dragging, the box follows the pointer from its rest position. The field is disabled so
    // the move does not select text.
    drag_.onMove = [this](QPointF offset) {
      offset_ = offset;
      setCursor(Qt::SizeAllCursor);
      if (field_) field_->setEnabled(false);
      move(rest_ + offset.toPoint());
    };
    // On release the box goes back to rest. A non-zero offset is handed to nudge, which stores the
    // moved edit, and the next sync places the box there.
    drag_.onEnd = [this](QPointF offset) {
      offset_ = {};
      setCursor(Qt::IBeamCursor);
      if (field_) field_->setEnabled(true);
      move(rest_);
      if (alive_ && !offset.isNull()) runDetached(reader_->view(), boxes_->nudge(editId_, page_, pageRect_, offset));
    };
  }
  const QString& editId() const { return editId_; }
  int pageNumber() const { return pageNumber_; }
  QPlainTextEdit* field() const { return field_.data(); }

  void sync(const TextEdit& edit, QRectF pageRect, const EnginePage& page, bool selected) {
    edit_ = edit;
    page_ = page;
    pageRect_ = pageRect;
    selected_ = selected;
    // k is view pixels per page point. For example, a 792-point page drawn 1188 pixels tall gives
    // 1.5.
    const double k = pageRect.height() / page.height();
    const QRectF r = pageRectToView({edit.left, edit.top, edit.right, edit.bottom}, page, pageRect);
    // a is the handle width, at least 14 pixels. Selected, the box widens by one font size plus
    // the handle and shifts left by a, so the text stays put; k 1.5 and fontSize 14 give a 18 and
    // 39 extra pixels. The minimums keep an empty box visible.
    const double a = std::max(12 * k, 14.0);
    const double width =
        std::max(r.width() + (selected ? edit.fontSize * k + a : 0), std::max(0.55 * edit.fontSize * k, 8.0));
    const double height = std::max(r.height(), 1.15 * edit.fontSize * k);
    // rest_ is the position without a drag. offset_ is non-zero only while a drag is on, so a sync
    // mid-drag keeps the box under the pointer.
    rest_ = QPoint(qRound(r.left() - pageRect.left() - (selected ? a : 0)), qRound(r.top() - pageRect.top()));
    setGeometry(QRect(rest_ + offset_.toPoint(), QSize(qRound(width), qRound(height))));

    auto* row = static_cast<QHBoxLayout*>(layout());
    // Selection can change on any sync, so the handle is made or dropped here to match.
    if (selected && !handle_) {
      handle_ = new TypewriterHandle(drag_, this);
      row->insertWidget(0, handle_);
    } else if (!selected && handle_) {
      handle_->deleteLater();
      handle_ = nullptr;
    }
    if (handle_) handle_->setFixedWidth(qRound(a));

    // Unselected, the field is dropped and paintEvent draws the text instead.
    if (!selected) {
      if (field_) {
        field_->hide();
        field_->deleteLater();
        field_ = nullptr;
      }
      update();
      return;
    }
    // A fresh field's viewport is filtered by this box, so a Ctrl or Meta drag on the text moves
    // the box.
    const bool fresh = !field_;
    if (fresh) {
      field_ = new TypewriterField(this);
      field_->viewport()->installEventFilter(this);
      row->addWidget(field_, 1);
      // Typed text goes to the shared edit field, then to typeInto. While syncingEditField is set,
      // the change came from code and is not sent back.
      QObject::connect(field_, &QPlainTextEdit::textChanged, this, [this] {
        if (!alive_ || !field_ || editField_->syncingEditField) return;
        const QString text = field_->toPlainText();
        editField_->editFieldText = text;
        runDetached(reader_->view(), boxes_->typeInto(text));
      });
    }
    field_->setFont(TextMeasure::fontFor(boxStyle(edit, k)));
    field_->caret = edit.color;
    field_->caretHeight = edit.fontSize * k;
    QPalette pal = field_->palette();
    pal.setColor(QPalette::Text, QColor::fromRgba(edit.color));
    pal.setColor(QPalette::Base, Qt::transparent);
    field_->setPalette(pal);
    EditFieldState& s = *editField_;
    // The field is rewritten only when its text differs, so a sync during typing leaves the caret
    // alone. The flag covers the textChanged that setPlainText fires and is restored to its old
    // value rather than cleared.
    if (field_->toPlainText() != s.editFieldText) {
      const bool was = s.syncingEditField;
      s.syncingEditField = true;
      field_->setPlainText(s.editFieldText);
      field_->moveCursor(QTextCursor::End);
      s.syncingEditField = was;
    }
    if (fresh) {
      // Focus is given on the next event-loop turn; the QPointer makes the call do nothing if the
      // field is deleted first.
      QPointer<QPlainTextEdit> f(field_.data());
      QTimer::singleShot(0, field_.data(), [f] {
        if (f) f->setFocus(Qt::OtherFocusReason);
      });
    }
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    // Nothing is painted while the field shows the text, when there is no text, or on a page with
    // no height, which would divide by zero. The huge width leaves lines unwrapped, as in the
    // field.
    if (selected_ || edit_.text.isEmpty() || page_.height() <= 0) return;
    QPainter p(this);
    const double k = pageRect_.height() / page_.height();
    TextMeasure::paintWrapped(p, boxStyle(edit_, k), edit_.text, QPointF(0, 0), 1e6);
  }
  // The press is accepted so it does not reach the page below.
  void mousePressEvent(QMouseEvent* e) override {
    e->accept();
    if (!selected_ && alive_) runDetached(reader_->view(), boxes_->choose(editId_));
  }
  // A Ctrl or Meta drag on the body moves the box; a plain one selects text in the field.
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (!field_ || watched != field_->viewport()) return false;
    // The viewport sees every kind of event; only a mouse event is taken for one.
    const QEvent::Type type = event->type();
    if (type != QEvent::MouseButtonPress && type != QEvent::MouseMove && type != QEvent::MouseButtonRelease) {
      return false;
    }
    auto* e = static_cast<QMouseEvent*>(event);
    switch (type) {
      case QEvent::MouseButtonPress:
        // Only a modified press starts a drag; a move or release is taken only while that drag is
        // on, so plain presses select text as usual.
        if (e->modifiers() & (Qt::ControlModifier | Qt::MetaModifier)) return drag_.press(e);
        return false;
      case QEvent::MouseMove:
        return drag_.move(e);
      case QEvent::MouseButtonRelease:
        return drag_.release(e);
      default:
        return false;
    }
  }

 private:
  ReaderTypedBoxes* boxes_;
  ReaderContext* reader_;
  EditFieldState* editField_;
  // Watches the reader's view; each call back into the reader is skipped once it is gone.
  QPointer<QWidget> alive_;
  const QString editId_;
  const int pageNumber_;
  TextEdit edit_;
  EnginePage page_;
  QRectF pageRect_;
  bool selected_ = false;
  BoxDrag drag_;
  QPoint rest_;
  QPointF offset_;
  QPointer<TypewriterHandle> handle_;
  QPointer<TypewriterField> field_;
};

// Typed boxes are laid out on the page as shown: on a turned page the text runs across the
// screen, and the box is fitted, made and dragged in that frame, then kept in page space.
PageRect boxOf(const TextEdit& edit) { return {edit.left, edit.top, edit.right, edit.bottom}; }

TextEdit withBox(const TextEdit& edit, const PageRect& box) {
  return edit.copyWith({.left = box.left, .top = box.top, .right = box.right, .bottom = box.bottom});
}

// No placement when the page view is away or does not have the page.
std::optional<PagePlacement> placementOn(ReaderContext& reader, int pageNumber) {
  PdfRasterViewState* pages = reader.pages();
  const std::optional<EnginePage> page = pages ? pages->pageAt(pageNumber) : std::nullopt;
  if (!page) return std::nullopt;
  return PagePlacement::of(*page);
}

// sizedFreeform on the page as shown; upright when the page is not at hand.
TextEdit fittedOnPage(const TextEdit& edit, const QString& text, const std::optional<PagePlacement>& on) {
  // The box is turned into the shown frame and fitted there, so it grows along the text as the
  // user sees it, then turned back into page space.
  if (!on) return sizedFreeform(edit, text);
  const TextEdit fitted = sizedFreeform(withBox(edit, on->turned(boxOf(edit))), text);
  return withBox(fitted, on->unturned(boxOf(fitted)));
}

}  // namespace

// top is at least 1.2 font sizes and left leaves one font size before the right edge. With s 14 on
// a 612 x 792 page, a tap at (610, 5) gives top 16.8, bottom 0 (from -0.7), left 598 and right
// 612. The inner min and max keep each low bound under its high one.
PageRect typewriterBoxAt(PagePoint point, double s, double W, double H) {
  PageRect r;
  r.top = std::clamp(point.y, std::min(1.2 * s, H), H);
  r.bottom = std::clamp(r.top - 1.25 * s, 0.0, H);
  r.left = std::clamp(point.x, 0.0, std::max(W - s, 0.0));
  r.right = std::clamp(point.x + 1.6 * s, 0.0, W);
  return r;
}

// Empty text is measured as one "|", so an empty box still has one line's height and a caret's
// width. Two lines at fontSize 14, the wider measuring 40, give 44.9 wide by 28 tall. The box
// grows right and down from its left and top.
TextEdit sizedFreeform(const TextEdit& edit, const QString& text) {
  const double s = edit.fontSize;
  const EditTextStyle style = boxStyle(edit, 1);
  const QStringList lines = (text.isEmpty() ? QStringLiteral("|") : text).split(QLatin1Char('\n'));
  double laidWidth = 0;
  for (const QString& line : lines) laidWidth = std::max(laidWidth, TextMeasure::measureLine(style, line).width);
  const double laidHeight = lines.size() * style.fontSize * style.lineHeight;
  const double width = std::max(laidWidth + 0.35 * s, 0.8 * s);
  const double height = std::max(laidHeight, 1.2 * s);
  return edit.copyWith({.right = edit.left + width, .bottom = edit.top - height, .text = text});
}

// The offset is scaled into points per axis, and y is subtracted because view y runs down and page
// y up. A 600-point page in a 900-pixel frame makes a 30-pixel drag 20 points. The box keeps its
// size, clamped inside the page.
std::optional<TextEdit> nudgedFreeform(const TextEdit& edit, double W, double H, QSizeF frameSize, QPointF offset) {
  if (W <= 0 || H <= 0) return std::nullopt;
  const double sx = frameSize.width() / W, sy = frameSize.height() / H;
  if (!(sx > 0) || !(sy > 0)) return std::nullopt;
  const double w = edit.right - edit.left, h = edit.top - edit.bottom;
  const double left = std::clamp(edit.left + offset.x() / sx, 0.0, std::max(W - w, 0.0));
  const double bottom = std::clamp(edit.bottom - offset.y() / sy, 0.0, std::max(H - h, 0.0));
  return edit.copyWith({.left = left, .top = bottom + h, .right = left + w, .bottom = bottom});
}

ReaderTypedBoxes::ReaderTypedBoxes(ReaderContext& reader, ActiveEdit& activeEdit, EditFieldState& editField,
                                   WriteStyle& writeStyle)
    : reader_(reader), activeEdit_(activeEdit), editField_(editField), writeStyle_(writeStyle) {}

// ensureEditable may unlock first, and the reader may be gone after the await. A tap inside an
// existing edit on the page selects a copy of it; otherwise a new box is added if the page view
// has the page.
QCoro::Task<> ReaderTypedBoxes::beginFromHit(PageHit hit) {
  QPointer<QWidget> self(reader_.view());
  const bool editable = co_await reader_.ensureEditable();
  if (!editable || !self) co_return;
  for (const TextEdit& e : reader_.document().textEdits()) {
    if (e.pageNumber != hit.pageNumber || !editContainsPdfPoint(e, hit.point)) continue;
    const TextEdit existing = e;
    activeEdit_.select(existing);
    co_return;
  }
  PdfRasterViewState* key = reader_.pages();
  const std::optional<EnginePage> page = key ? key->pageAt(hit.pageNumber) : std::nullopt;
  if (!page) co_return;
  co_await add(*page, hit.point);
}

// The checkpoint before the store write makes the new box one undo step. The tap is boxed in the
// shown frame and turned back. After storing, the whole list is read back; the box is selected
// only while the view is visible.
QCoro::Task<> ReaderTypedBoxes::add(EnginePage page, PagePoint point) {
  QPointer<QWidget> self(reader_.view());
  const ReaderStore store = reader_.store();
  const QString path = reader_.path();
  reader_.checkpoint();
  const WriteStyle& s = writeStyle_;
  const PagePlacement on = PagePlacement::of(page);
  const PageRect box = on.unturned(typewriterBoxAt(on.turned(point), s.writeFontSize, page.width(), page.height()));
  TextEdit edit;
  // A fresh id each time, so the upsert makes a new record.
  edit.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
  edit.pageNumber = page.number();
  edit.freeform = true;
  edit = edit.copyWith({.left = box.left,
                        .top = box.top,
                        .right = box.right,
                        .bottom = box.bottom,
                        .text = QString(),
                        .fontFamily = s.writeFontFamily,
                        .fontSize = s.writeFontSize,
                        .color = s.writeColor,
                        .originalText = QString(),
                        .letterSpacing = 0,
                        .fontWeight = s.writeBold ? 700 : 400,
                        .covers = BoxList(),
                        .italic = s.writeItalic,
                        .paperColor = 0xFFFFFFFF,
                        .glyphs = BoxList()});
  co_await store.upsertTextEdit(edit);
  QList<TextEdit> list = co_await store.textEdits();
  if (!self) co_return;
  reader_.document().replaceTextEdits(std::move(list));
  if (reader_.view()->isVisible()) activeEdit_.select(edit);
  else reader_.changed();
}

QCoro::Task<> ReaderTypedBoxes::writeAt(EnginePage page, PagePoint point) {
  QPointer<QWidget> self(reader_.view());
  // Waits for the box, then switches the reader to Write mode and the Edit menu tab.
  co_await add(page, point);
  if (!self) co_return;
  reader_.document().setMode(ReaderMode::write);
  reader_.setMenuTab(ReaderMenuTab::edit);
  reader_.changed();
}

QCoro::Task<> ReaderTypedBoxes::choose(QString id) { return activeEdit_.choose(std::move(id), true); }

QCoro::Task<> ReaderTypedBoxes::typeInto(QString text) {
  ReaderDocument& s = reader_.document();
  // No step is taken while syncing, with no active edit, for a non-free-form edit or for unchanged
  // text, so a sync adds no undo step. The document and views update before the store write is
  // awaited.
  if (editField_.syncingEditField || !s.activeEditId()) co_return;
  const TextEdit* edit = s.findEdit(*s.activeEditId());
  if (!edit || !edit->freeform || edit->text == text) co_return;
  const ReaderStore store = reader_.store();
  const QString path = reader_.path();
  reader_.checkpoint();
  const TextEdit next = fittedOnPage(*edit, text, placementOn(reader_, edit->pageNumber));
  s.replaceEdit(next);
  editField_.editFieldText = text;
  reader_.changed();
  co_await store.upsertTextEdit(next);
}

// The write style takes every set value even with no active box. A weight of 700 or more counts as
// bold, so 600 sets writeBold false.
QCoro::Task<> ReaderTypedBoxes::restyle(WriteRestyle change) {
  ReaderDocument& s = reader_.document();
  if (change.color) writeStyle_.writeColor = *change.color;
  if (change.fontFamily) writeStyle_.writeFontFamily = *change.fontFamily;
  if (change.fontSize) writeStyle_.writeFontSize = *change.fontSize;
  if (change.fontWeight) writeStyle_.writeBold = *change.fontWeight >= 700;
  if (change.italic) writeStyle_.writeItalic = *change.italic;
  const TextEdit* active = s.activeEdit();
  if (!active || !active->freeform) {
    reader_.changed();
    co_return;
  }
  // An active free-form box takes the same values and is refitted, since a new font or size
  // changes the measured text.
  reader_.checkpoint();
  const TextEdit copy = active->copyWith({.fontFamily = change.fontFamily,
                                          .fontSize = change.fontSize,
                                          .color = change.color,
                                          .fontWeight = change.fontWeight,
                                          .italic = change.italic});
  const TextEdit fitted = fittedOnPage(copy, copy.text, placementOn(reader_, copy.pageNumber));
  s.replaceEdit(fitted);
  const ReaderStore store = reader_.store();
  const QString path = reader_.path();
  reader_.changed();
  co_await store.upsertTextEdit(fitted);
}

// The offset is in screen axes, so the box is turned into the shown frame before it moves and
// turned back after. The work is done on a copy of the edit rather than on the pointer into the
// document.
QCoro::Task<> ReaderTypedBoxes::nudge(QString id, EnginePage page, QRectF pageRect, QPointF offset) {
  ReaderDocument& s = reader_.document();
  const TextEdit* edit = s.findEdit(id);
  if (!edit || !edit->freeform) co_return;
  const TextEdit current = *edit;
  reader_.checkpoint();
  const PagePlacement on = PagePlacement::of(page);
  std::optional<TextEdit> moved =
      nudgedFreeform(withBox(current, on.turned(boxOf(current))), page.width(), page.height(), pageRect.size(), offset);
  if (!moved) co_return;
  moved = withBox(*moved, on.unturned(boxOf(*moved)));
  s.replaceEdit(*moved);
  const ReaderStore store = reader_.store();
  const QString path = reader_.path();
  reader_.changed();
  co_await store.upsertTextEdit(*moved);
}

// No boxes in read preview, or for a page or frame under one unit tall. A box already under the
// reader's view with the same id and page is synced again rather than made anew, which keeps the
// active field and its focus.
QList<QWidget*> ReaderTypedBoxes::overlays(QRectF pageRect, const EnginePage& page) {
  QList<QWidget*> views;
  const ReaderDocument& s = reader_.document();
  if (s.is(ReaderMode::readPreview) || page.height() < 1 || pageRect.height() < 1) return views;
  // The boxes carry no meta-object of their own, so they are found by name.
  QList<TypewriterBox*> shown;
  for (QWidget* w : reader_.view()->findChildren<QWidget*>(QStringLiteral("typewriterBox")))
    shown << static_cast<TypewriterBox*>(w);
  for (const TextEdit& e : s.textEdits()) {
    if (e.pageNumber != page.number() || !e.freeform) continue;
    TypewriterBox* box = nullptr;
    for (TypewriterBox* b : std::as_const(shown))
      if (b->editId() == e.id && b->pageNumber() == e.pageNumber) box = b;
    if (!box) box = new TypewriterBox(*this, reader_, editField_, e.id, e.pageNumber);
    box->sync(e, pageRect, page, s.activeEditId() == e.id);
    views << box;
  }
  return views;
}

}  // namespace tovrin
