/*
 * Turns selected page text into stored markups and draws them. markupBoxesForRange groups a
 * character range's boxes into one padded rectangle per visual line, markupsForSelections makes
 * one Markup per rectangle, and the paint functions map page rectangles into the view.
 * ReaderMarkups ties these to the reader's commands: marking resolves the selection, asks for a
 * note when one is needed, writes each markup to the store, then reloads the whole list from the
 * store into the document and repaints. Dialogs, the context menu and note pins are coroutines or
 * parentless widgets, and every coroutine checks after each await that the reader's view still
 * exists.
 */
#include "screens/reader/reader_markups.h"
#include "services/system/dialog_service.h"

#include "screens/reader/reader_context.h"
#include "widgets/run_detached.h"
#include "theme/app_fonts.h"
#include "theme/app_theme.h"
#include "widgets/dialog_sheet.h"
#include "widgets/icon_button.h"
#include "widgets/painted_button.h"
#include "widgets/transient_bar.h"

#include <QAbstractButton>
#include <QDialog>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPointer>
#include <QVBoxLayout>

#include <QCoro/QCoroSignal>
#include "services/system/sleep_for.h"

#include <chrono>

#include <QApplication>
#include <QClipboard>
#include <QColor>
#include <QPainter>
#include <QPainterPath>
#include <QUuid>

#include <algorithm>
#include <cmath>

namespace tovrin {

namespace {

// A vertical band of text in page units, built with top as the larger y and bottom as the smaller.
// centre is the running mean of the centres of the characters joined so far, and count is how many
// there are.
struct Line {
  double left = 0;
  double top = 0;
  double right = 0;
  double bottom = 0;
  double centre = 0;
  int count = 0;
};


// Stored colours carry their own alpha, so they are read with fromRgba. Highlights and note fills
// use fromRgb instead and set their own opacity.
QColor asStored(quint32 argb) { return QColor::fromRgba(argb); }

}  // namespace

namespace {

// Each of these ends a visual line, so text broken with CR, LF or the Unicode line and paragraph
// separators is handled the same way.
bool isLineBreak(QChar c) {
  return c == u'\n' || c == u'\r' || c == QChar::LineSeparator || c == QChar::ParagraphSeparator;
}

// How much of the lower of two vertical spans the other covers (0..1).
double verticalOverlap(const Line& a, const Line& b) {
  // Example: a spans 10 to 20 and b spans 15 to 30. common = min(20, 30) − max(10, 15) = 5 and
  // lower = min(10, 15) = 10, so the overlap is 0.5. Spans with no height give 0.
  const double common = std::min(a.top, b.top) - std::max(a.bottom, b.bottom);
  const double lower = std::min(a.top - a.bottom, b.top - b.bottom);
  return lower > 0 ? std::max(common, 0.0) / lower : 0.0;
}

// Widens line to cover other. centre and count are left for the caller to update.
void join(Line& line, const Line& other) {
  line.left = std::min(line.left, other.left);
  line.right = std::max(line.right, other.right);
  line.top = std::max(line.top, other.top);
  line.bottom = std::min(line.bottom, other.bottom);
}

}  // namespace

QList<PageRect> markupBoxesForRange(const PageText& pageText, int start, int end) {
  // Clamping end to the number of boxes keeps the loop on characters that have a box. A negative
  // start becomes 0, and an empty or reversed range gives no rectangles.
  const int last = std::min(end, static_cast<int>(pageText.boxes.size()));
  if (start < 0) start = 0;
  if (start >= last) return {};
  // A visual line ends where the page's text breaks its line, or where a character lies clearly
  // above or below the line so far. Punctuation and small characters are judged against the
  // height of the whole line, so that a comma or a full stop never starts a line of its own.
  QList<Line> lines;
  // Starts true, so the first drawn character always opens a line.
  bool broken = true;
  for (int i = start; i < last; ++i) {
    if (i < pageText.text.size() && isLineBreak(pageText.text.at(i))) {
      broken = true;
      continue;
    }
    const PageRect& b = pageText.boxes[i];
    // Boxes with almost no width and no height take no part: they neither open a line nor stretch
    // one.
    if (b.right - b.left <= 0.01 && b.top - b.bottom <= 0.01) continue;
    const double h = std::abs(b.top - b.bottom);
    const double c = (b.top + b.bottom) / 2;
    const Line box{std::min(b.left, b.right), std::max(b.top, b.bottom), std::max(b.left, b.right),
                   std::min(b.top, b.bottom), c, 1};
    if (!broken && !lines.isEmpty()) {
      const Line& line = lines.back();
      const double lineHeight = line.top - line.bottom;
      // Example: a 10-unit line centred at 100 takes a 4-unit comma centred at 96, because |96 −
      // 100| = 4 ≤ 0.65 × max(4, 10, 2) = 6.5. The 2.0 floor keeps lines of tiny glyphs from
      // rejecting every neighbour.
      const bool near = std::abs(c - line.centre) <= 0.65 * std::max({h, lineHeight, 2.0});
      if (near || verticalOverlap(line, box) >= 0.5) {
        Line& current = lines.back();
        current.count += 1;
        // Running mean. With three characters centred at 100, a fourth at 104 gives (100 × 3 +
        // 104) / 4 = 101.
        current.centre = (current.centre * (current.count - 1) + c) / current.count;
        join(current, box);
        continue;
      }
    }
    lines.append(box);
    broken = false;
  }
  // Every character in the range was a line break or an empty box. The union of all their boxes
  // stands in, so a non-empty range still yields exactly one rectangle.
  if (lines.isEmpty()) {
    PageRect all = pageText.boxes[start];
    for (int i = start + 1; i < last; ++i) all = all.united(pageText.boxes[i]);
    return {all};
  }
  // Pieces of one visual line (the page's text may break it where it is not broken on the page)
  // become one rectangle: markups never overlap one another.
  QList<Line> merged;
  // A second pass joins neighbouring lines that overlap by half or more. The first pass only
  // compared each character with the last line, and a break in the text can split one printed
  // line.
  for (const Line& line : lines) {
    if (!merged.isEmpty() && verticalOverlap(merged.back(), line) >= 0.5) {
      join(merged.back(), line);
      continue;
    }
    merged.append(line);
  }
  QList<PageRect> out;
  out.reserve(merged.size());
  for (const Line& line : merged) {
    // The padding grows with the line height. A 10-unit line gets 0.8 above and below, a line of 5
    // units or less gets the 0.4 floor, and every line gets 0.6 at each side.
    const double pad = std::max(0.08 * std::abs(line.top - line.bottom), 0.4);
    out.append({line.left - 0.6, line.top + pad, line.right + 0.6, line.bottom - pad});
  }
  return out;
}

QList<PageRect> markupBoxesForRange(const MarkupSelection& range) {
  // A selection without page text has no boxes and so produces no markup.
  if (!range.pageText) return {};
  return markupBoxesForRange(*range.pageText, range.start, range.end);
}

QList<Markup> markupsForSelections(const QList<MarkupSelection>& ranges, MarkupKind kind, quint32 color,
                                   const std::optional<QString>& note) {
  QList<Markup> out;
  for (const MarkupSelection& range : ranges) {
    const QString text = range.text();
    for (const PageRect& box : markupBoxesForRange(range)) {
      Markup m;
      // Each rectangle gets a fresh id. A selection over three lines therefore becomes three
      // markups that share page, kind, colour, note and the full selected text, and they are
      // removed one by one.
      m.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
      m.pageNumber = range.pageNumber;
      m.kind = kind;
      m.color = color;
      m.left = box.left;
      m.top = box.top;
      m.right = box.right;
      m.bottom = box.bottom;
      m.note = note;
      m.text = text;
      out.append(m);
    }
  }
  return out;
}

bool markupContainsPoint(const Markup& markup, const PageHit& hit) {
  if (hit.pageNumber != markup.pageNumber) return false;
  const double x0 = std::min(markup.left, markup.right);
  const double x1 = std::max(markup.left, markup.right);
  const double y0 = std::min(markup.top, markup.bottom);
  const double y1 = std::max(markup.top, markup.bottom);
  // A hit is forgiven by 35% of the markup's height, with 3 units at least. A 20-unit-tall
  // highlight accepts points up to 7 units outside it on any side.
  const double pad = std::max(0.35 * (y1 - y0), 3.0);
  const double x = hit.point.x;
  const double y = hit.point.y;
  return x0 - pad <= x && x <= x1 + pad && y0 - pad <= y && y <= y1 + pad;
}

int hitMarkupIndex(const QList<Markup>& markups, const PageHit& hit) {
  // Searched from the end, so where markups overlap, the one later in the list wins.
  for (int i = static_cast<int>(markups.size()) - 1; i >= 0; --i) {
    if (markupContainsPoint(markups[i], hit)) return i;
  }
  return -1;
}

void paintSelections(QPainter& painter, QRectF pageRect, int pageNumber, double pageWidth, double pageHeight,
                     int rotation, const QList<MarkupSelection>& selections) {
  // A page with no height has nothing to map onto, so nothing is drawn.
  if (pageHeight <= 0) return;
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(asStored(kSelectionFill));
  for (const MarkupSelection& range : selections) {
    if (range.pageNumber != pageNumber) continue;
    for (const PageRect& box : markupBoxesForRange(range)) {
      // Each rectangle is grown by one unit on every side before it is rounded, so tints on
      // neighbouring characters meet.
      const QRectF r = pageRectToView(box, pageWidth, pageHeight, rotation, pageRect).adjusted(-1, -1, 1, 1);
      painter.drawRoundedRect(r, 2, 2);
    }
  }
  painter.restore();
}

void paintMarkups(QPainter& painter, QRectF pageRect, int pageNumber, double pageWidth, double pageHeight,
                  int rotation, const QList<Markup>& markups) {
  if (pageHeight <= 0) return;
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  for (const Markup& m : markups) {
    if (m.pageNumber != pageNumber) continue;
    const QRectF r =
        pageRectToView({m.left, m.top, m.right, m.bottom}, pageWidth, pageHeight, rotation, pageRect);
    switch (m.kind) {
      case MarkupKind::highlight:
        painter.setPen(Qt::NoPen);
        // The highlight is drawn at a fixed 34% opacity whatever alpha the stored colour holds, so
        // the text under it stays readable.
        painter.setBrush(withOpacity(QColor::fromRgb(m.color), 0.34));
        painter.drawRoundedRect(r.adjusted(-0.8, -0.8, 0.8, 0.8), 2, 2);
        break;
      case MarkupKind::underline:
        painter.setPen(QPen(asStored(m.color), 2));
        painter.drawLine(QPointF(r.left(), r.bottom() - 1), QPointF(r.right(), r.bottom() - 1));
        break;
      case MarkupKind::strike:
        painter.setPen(QPen(asStored(m.color), 2));
        painter.drawLine(QPointF(r.left(), r.center().y()), QPointF(r.right(), r.center().y()));
        break;
      case MarkupKind::note:
        painter.setPen(Qt::NoPen);
        painter.fillRect(r, withOpacity(QColor::fromRgb(m.color), 0.22));
        painter.setBrush(asStored(kNoteColor));
        // The dot is centred on the note rectangle's top right corner with a radius of 6, over a
        // fainter 22% fill of the whole rectangle.
        painter.drawEllipse(r.topRight(), 6, 6);
        break;
    }
  }
  painter.restore();
}

void paintSelections(QPainter& painter, QRectF pageRect, const EnginePage& page,
                     const QList<MarkupSelection>& selections) {
  paintSelections(painter, pageRect, page.number(), page.width(), page.height(), page.rotation(), selections);
}

void paintMarkups(QPainter& painter, QRectF pageRect, const EnginePage& page, const QList<Markup>& markups) {
  paintMarkups(painter, pageRect, page.number(), page.width(), page.height(), page.rotation(), markups);
}

QPointF notePinPosition(QSizeF pageSize, QRectF noteRect) {
  // The 24-pixel pin sits 12 left of and 12 above the note's top right corner, clamped inside the
  // page. For a note with right 100 and top 5 on a 300 × 400 page, it lands at (88, 0).
  const double left = std::clamp(noteRect.right() - 12, 0.0, std::max(pageSize.width() - 24, 0.0));
  const double top = std::clamp(noteRect.top() - 12, 0.0, std::max(pageSize.height() - 24, 0.0));
  return {left, top};
}

QString notePinToolTip(const Markup& markup) {
  return markup.note ? *markup.note : QStringLiteral("Comment");
}

QList<MarkupMenuEntry> markupMenuEntries(const ReaderCommandState& state) {
  using C = ReaderCommandId;
  // An empty optional marks a divider in the list below.
  const std::optional<C> divider;
  QList<MarkupMenuEntry> out;
  for (const std::optional<C>& id : {std::optional<C>(C::copy), divider, std::optional<C>(C::highlight),
                                     std::optional<C>(C::underline), std::optional<C>(C::strike),
                                     std::optional<C>(C::note), divider, std::optional<C>(C::openNote),
                                     std::optional<C>(C::removeMarkup)}) {
    if (!id) {
      out.append({{}, std::nullopt, true});
      continue;
    }
    const CommandLook look = availability(*id, state, ReaderSurface::contextMenu);
    // Hidden commands are left out entirely. The others appear, and they are enabled only when the
    // command's look is show.
    if (look.availability == Availability::hide) continue;
    out.append({look.label, *id, look.availability == Availability::show});
  }
  // No divider at the end.
  while (!out.isEmpty() && out.last().divider()) out.removeLast();
  return out;
}

QString markupRemovedText(MarkupKind kind) { return QString::fromLatin1(nameOf(kind)) + QStringLiteral(" removed"); }

QString copiedText(const QStringList& rangeTexts) {
  // Ranges that are blank once trimmed are dropped, and the rest are joined one per line.
  // All-blank input gives an empty string, which copySelection reports instead of copying.
  QStringList parts;
  for (const QString& t : rangeTexts) {
    const QString trimmed = t.trimmed();
    if (!trimmed.isEmpty()) parts.append(trimmed);
  }
  return parts.join(QLatin1Char('\n'));
}

QString copiedBarText(const QString& text) {
  // Up to 80 characters are shown in full, with line breaks flattened to spaces. Longer text shows
  // only its length, for example "Copied 120 characters".
  if (text.size() <= 80) {
    QString shown = text;
    shown.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return QStringLiteral("Copied: ") + shown;
  }
  return QStringLiteral("Copied %1 characters").arg(text.size());
}

void copySelection(QWidget* barWidget, const QStringList& rangeTexts) {
  const QString text = copiedText(rangeTexts);
  if (text.isEmpty()) {
    TransientBars::show(barWidget, QString::fromLatin1(kCopyNothingText));
    return;
  }
  QApplication::clipboard()->setText(text);
  TransientBarOptions options;
  options.durationMs = kCopiedBarMs;
  options.dismissShowing = true;
  TransientBars::show(barWidget, copiedBarText(text), options);
}

namespace {

QDialog* makeDialog(QWidget* owner, const QString& title) {
  // Without a parent, so that a closing reader leaves the dialog to answer; it closes with it.
  auto* dialog = new QDialog;
  dialog->setWindowTitle(title);
  dialog->setWindowModality(Qt::ApplicationModal);
  // When owner is destroyed, the dialog is rejected. That emits finished with Rejected, so a
  // coroutine waiting on the dialog still resumes.
  if (owner) QObject::connect(owner, &QObject::destroyed, dialog, &QDialog::reject);
  return dialog;
}

QLabel* heading(const QString& text, QWidget* parent) {
  auto* l = new QLabel(parent);
  l->setTextFormat(Qt::PlainText);
  l->setText(text);
  l->setFont(AppFonts::display(18).font());
  return l;
}

// A speech bubble, drawn; the icon font has none.
void paintBubble(QPainter& p, QRectF box, const QColor& color) {
  QPainterPath path;
  // The body takes the top 78% of the box. The tail runs from a quarter of the way along down to
  // the box bottom and back up at the middle. Its top edge sits half a unit inside the body, so
  // the union has no seam.
  const QRectF body(box.left(), box.top(), box.width(), box.height() * 0.78);
  path.addRoundedRect(body, 3, 3);
  QPainterPath tail;
  tail.moveTo(body.left() + body.width() * 0.25, body.bottom() - 0.5);
  tail.lineTo(body.left() + body.width() * 0.25, box.bottom());
  tail.lineTo(body.left() + body.width() * 0.5, body.bottom() - 0.5);
  tail.closeSubpath();
  p.fillPath(path.united(tail), color);
}

class NotePin : public PaintedButton {
 public:
  // StrongFocus lets the pin be reached with Tab as well as by clicking.
  explicit NotePin(QWidget* parent = nullptr) : PaintedButton(parent, Qt::StrongFocus) {
    setFixedSize(24, 24);
    auto* shadow = new QGraphicsDropShadowEffect(this);
    shadow->setBlurRadius(4);
    shadow->setOffset(0, 1);
    shadow->setColor(QColor(0, 0, 0, 60));
    setGraphicsEffect(shadow);
  }

 protected:
  void paint(QPainter& p, const AppTheme&) override {
    p.setPen(Qt::NoPen);
    p.setBrush(QColor::fromRgba(kNoteColor));
    p.drawEllipse(QRectF(rect()));
    paintBubble(p, QRectF(5.5, 5.5, 13, 13), Qt::white);
  }
};

}  // namespace

// Yields the typed text on Save. Cancel, closing the dialog or the owner's destruction yield
// nullopt. The text is read before deleteLater, while the dialog and its field still exist.
QCoro::Task<std::optional<QString>> askNote(QWidget* owner, std::optional<QRect> anchor) {
  QPointer<QDialog> dialog = makeDialog(owner, QStringLiteral("Note"));
  auto* column = new QVBoxLayout(dialog);
  column->setContentsMargins(20, 18, 20, 14);
  column->addWidget(heading(QStringLiteral("Note"), dialog));
  auto* field = new QPlainTextEdit(dialog);
  field->setObjectName(QStringLiteral("noteField"));
  field->setStyleSheet(AppTheme::current().textFieldStyle("QPlainTextEdit"));
  // The field's height is four lines of its own font plus 14.
  field->setFixedHeight(field->fontMetrics().lineSpacing() * 4 + 14);
  field->setMinimumWidth(320);
  column->addWidget(field);
  auto* row = new QHBoxLayout;
  row->addStretch(1);
  auto* cancel = new PillButton(PillButton::Kind::text, QStringLiteral("Cancel"), std::nullopt, dialog);
  auto* save = new PillButton(PillButton::Kind::filled, QStringLiteral("Save"), std::nullopt, dialog);
  row->addWidget(cancel);
  row->addWidget(save);
  column->addLayout(row);
  QObject::connect(cancel, &QAbstractButton::clicked, dialog, &QDialog::reject);
  QObject::connect(save, &QAbstractButton::clicked, dialog, &QDialog::accept);
  presentDialogSheet(dialog, owner, anchor);
  field->setFocus();
  const int result = co_await finishedOf(dialog.data());
  std::optional<QString> text;
  if (dialog && result == QDialog::Accepted) text = field->toPlainText();
  if (dialog) dialog->deleteLater();
  co_return text;
}

QCoro::Task<bool> showComment(QWidget* owner, const Markup& markup, std::optional<QRect> anchor) {
  const QString title = QStringLiteral("Comment · Page %1").arg(markup.pageNumber);
  QPointer<QDialog> dialog = makeDialog(owner, title);
  auto* column = new QVBoxLayout(dialog);
  column->setContentsMargins(20, 18, 20, 14);
  auto* top = new QHBoxLayout;
  auto* icon = new QLabel(dialog);
  QPixmap sticky(22, 22);
  sticky.fill(Qt::transparent);
  {
    QPainter p(&sticky);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath note;
    // A square with its bottom right corner cut off, in the note colour.
    note.moveTo(2, 2);
    note.lineTo(20, 2);
    note.lineTo(20, 14);
    note.lineTo(14, 20);
    note.lineTo(2, 20);
    note.closeSubpath();
    p.fillPath(note, QColor::fromRgba(kNoteColor));
  }
  icon->setPixmap(sticky);
  top->addWidget(icon);
  top->addWidget(heading(title, dialog), 1);
  column->addLayout(top);
  auto* body = new QLabel(dialog);
  body->setObjectName(QStringLiteral("commentText"));
  body->setTextFormat(Qt::PlainText);
  body->setText(markup.note ? markup.note->trimmed() : QString());
  body->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  body->setWordWrap(true);
  body->setMinimumWidth(320);
  column->addWidget(body);
  auto* row = new QHBoxLayout;
  row->addStretch(1);
  auto* remove = new PillButton(PillButton::Kind::text, QStringLiteral("Remove"), std::nullopt, dialog);
  auto* close = new PillButton(PillButton::Kind::filled, QStringLiteral("Close"), std::nullopt, dialog);
  row->addWidget(remove);
  row->addWidget(close);
  column->addLayout(row);
  // Close rejects and Remove accepts, so an Accepted result means the user asked to remove the
  // note. Dismissing the dialog or destroying its owner both count as keeping it.
  QObject::connect(close, &QAbstractButton::clicked, dialog, &QDialog::reject);
  QObject::connect(remove, &QAbstractButton::clicked, dialog, &QDialog::accept);
  presentDialogSheet(dialog, owner, anchor);
  const int result = co_await finishedOf(dialog.data());
  const bool removed = dialog && result == QDialog::Accepted;
  if (dialog) dialog->deleteLater();
  co_return removed;
}

QWidget* makeNotePin(QRectF pageRect, const EnginePage& page, const Markup& markup, std::function<void()> onTap) {
  auto* pin = new NotePin;
  // The note is mapped into a page rectangle at the origin, so notePinPosition can clamp against
  // the page size. The result is then moved by pageRect's top left into the coordinates pageRect
  // is given in.
  const QRectF r = pageRectToView({markup.left, markup.top, markup.right, markup.bottom}, page,
                                  QRectF(QPointF(0, 0), pageRect.size()));
  pin->move((pageRect.topLeft() + notePinPosition(pageRect.size(), r)).toPoint());
  // Tooltips guess at rich text; an escaped paragraph shows the note exactly as typed.
  pin->setToolTip(QStringLiteral("<p style=\"white-space:pre-wrap\">%1</p>").arg(notePinToolTip(markup).toHtmlEscaped()));
  // The pin is the connection's context, so the callback goes away together with the pin.
  QObject::connect(pin, &QAbstractButton::clicked, pin, [run = std::move(onTap)] {
    if (run) run();
  });
  return pin;
}

QCoro::Task<std::optional<ReaderCommandId>> pickMenuEntry(QWidget* owner, QPoint globalPos,
                                                          const QList<MarkupMenuEntry>& entries) {
  QPointer<QMenu> menu = new QMenu(owner);
  menu->setAttribute(Qt::WA_DeleteOnClose);
  menu->setStyleSheet(QStringLiteral("QMenu::item { min-height: 48px; padding: 0 24px; }"));
  for (const MarkupMenuEntry& e : entries) {
    if (e.divider()) {
      menu->addSeparator();
      continue;
    }
    QAction* a = menu->addAction(e.text);
    a->setData(static_cast<int>(*e.command));
    a->setEnabled(e.enabled);
  }
  // Shared so that the slot, which lives as long as the menu, and this coroutine frame both see
  // the pick.
  auto picked = std::make_shared<std::optional<ReaderCommandId>>();
  QObject::connect(menu, &QMenu::triggered, menu,
                   [picked](QAction* a) { *picked = static_cast<ReaderCommandId>(a->data().toInt()); });
  menu->popup(globalPos);
  co_await qCoro(menu.data(), &QMenu::aboutToHide);
  // triggered follows aboutToHide in the same turn of the loop.
  co_await sleepFor(std::chrono::milliseconds(0));
  // Closing a menu that is still alive deletes it through WA_DeleteOnClose. A menu dismissed with
  // no pick leaves the result nullopt.
  if (menu) menu->close();
  co_return *picked;
}

ReaderMarkups::ReaderMarkups(ReaderContext& reader, MarkupStyle& style) : reader_(reader), style_(style) {}

void ReaderMarkups::addCommands(ReaderCommandTable& table) {
  commands_ = &table;
  table.add(ReaderCommandId::copy, [this] { copy(); });
  const auto marks = [this](MarkupKind kind) {
    // Notes always use the note colour. The other kinds use the style colour as it is when the
    // command runs, not when the command is registered.
    return [this, kind] { runDetached(reader_.view(), mark(kind, kind == MarkupKind::note ? kNoteColor : style_.markupColor)); };
  };
  table.add(ReaderCommandId::highlight, marks(MarkupKind::highlight));
  table.add(ReaderCommandId::underline, marks(MarkupKind::underline));
  table.add(ReaderCommandId::strike, marks(MarkupKind::strike));
  table.add(ReaderCommandId::note, marks(MarkupKind::note));
  // The markup of that id, when it is still there.
  const auto byId = [this](const QVariant& id) -> std::optional<Markup> {
    for (const Markup& m : reader_.document().markups()) {
      if (m.id == id.toString()) return m;
    }
    return std::nullopt;
  };
  table.add(ReaderCommandId::openNote, ReaderCommand::Run([this, byId](const QVariant& id) {
              if (const auto m = byId(id)) runDetached(reader_.view(), showNote(*m));
            }));
  table.add(ReaderCommandId::removeMarkup, ReaderCommand::Run([this, byId](const QVariant& id) {
              if (const auto m = byId(id)) runDetached(reader_.view(), remove(*m));
            }));
  table.add(ReaderCommandId::deleteMark, ReaderCommand::Run([this](const QVariant& id) {
              runDetached(reader_.view(), removeById(id.toString()));
            }));
  table.add(ReaderCommandId::markupColor, ReaderCommand::Run([this](const QVariant& colour) {
              // Only later markups take the new colour. Markups already stored keep theirs, and
              // changed() only redraws the view.
              style_.markupColor = static_cast<QRgb>(colour.toUInt());
              reader_.changed();
            }));
}

void ReaderMarkups::paint(QPainter& painter, QRectF pageRect, const EnginePage& page) {
  // Only the ranges still selected are tinted: the tint is resolved a moment after the selection.
  const QList<PageTextRange>& selected = reader_.document().selections();
  QList<MarkupSelection> tint;
  for (const MarkupSelection& m : std::as_const(selectionTint_)) {
    // A selected range whose page number is 0 matches a tint with the same start and end on any
    // page.
    const bool still = std::any_of(selected.cbegin(), selected.cend(), [&](const PageTextRange& r) {
      return r.start == m.start && r.end == m.end && (r.pageNumber == 0 || r.pageNumber == m.pageNumber);
    });
    if (still) tint << m;
  }
  paintSelections(painter, pageRect, page, tint);
  paintMarkups(painter, pageRect, page, reader_.document().markups());
}

std::optional<QRect> ReaderMarkups::anchorOf(const QList<MarkupSelection>& ranges) const {
  std::optional<QRect> united;
  for (const MarkupSelection& m : ranges) {
    if (!m.pageText) continue;
    const PageRect bounds = PageTextRange::of(*m.pageText, m.start, m.end).bounds;
    // Ranges that are not on screen are skipped. With none on screen the result is nullopt, and
    // the dialog gets no anchor.
    if (const std::optional<QRect> r = onScreen(m.pageNumber, bounds)) united = united ? united->united(*r) : *r;
  }
  return united;
}

std::optional<QRect> ReaderMarkups::anchorOf(const Markup& markup) const {
  return onScreen(markup.pageNumber, {markup.left, markup.top, markup.right, markup.bottom});
}

std::optional<QRect> ReaderMarkups::onScreen(int pageNumber, const PageRect& rect) const {
  PdfRasterViewState* view = reader_.pages();
  QWidget* frame = view ? view->pageFrame(pageNumber) : nullptr;
  const std::optional<EnginePage> page = view ? view->pageAt(pageNumber) : std::nullopt;
  if (!frame || !page || !frame->isVisible()) return std::nullopt;
  // The rectangle is returned in global coordinates, so a dialog can be placed next to the text.
  const QRect local = pageRectToView(rect, *page, QRectF(frame->rect())).toAlignedRect();
  return QRect(frame->mapToGlobal(local.topLeft()), local.size());
}

QCoro::Task<> ReaderMarkups::selectionChanged() {
  QPointer<QWidget> alive(reader_.view());
  // Resolving may take a while, so the tint is replaced only after it is done and only while the
  // view still exists. The pages are then rebuilt to show it.
  QList<MarkupSelection> resolved = co_await resolveReaderSelections(reader_);
  if (!alive) co_return;
  selectionTint_ = std::move(resolved);
  if (PdfRasterView* view = reader_.pageView()) view->rebuild();
}

QCoro::Task<> ReaderMarkups::add(QList<MarkupSelection> ranges, MarkupKind kind, quint32 color) {
  QPointer<QWidget> alive(reader_.view());
  // Editing must be allowed before anything is asked or written. A refusal, or the view closing
  // while editing is checked, ends the command silently.
  if (!co_await reader_.ensureEditable() || !alive) co_return;
  if (ranges.isEmpty()) {
    reader_.showBar(QString::fromLatin1(kMarkNothingText));
    co_return;
  }
  std::optional<QString> note;
  if (kind == MarkupKind::note) {
    note = co_await askNote(reader_.view(), anchorOf(ranges));
    if (!alive) co_return;
    reader_.takeFocus();
    // A cancelled or blank note ends the command before any store write.
    if (!note || note->trimmed().isEmpty()) co_return;
  }
  const ReaderStore store = reader_.store();
  const QString path = reader_.path();
  // The checkpoint comes once, before the first write, so all the markups of one command follow it
  // together.
  reader_.checkpoint();
  for (const Markup& m : markupsForSelections(ranges, kind, color, note)) {
    // Writes go one at a time, each awaited. If the view closes part way through, the remaining
    // markups are not written and the document is not refreshed.
    co_await store.addMarkup(m);
    if (!alive) co_return;
  }
  // The whole list is reloaded from the store instead of appending, so the document holds exactly
  // what the store holds, with its order and ids.
  QList<Markup> list = co_await store.markups();
  if (!alive) co_return;
  reader_.document().replaceMarkups(std::move(list));
  reader_.document().clearSelection();
  // The tint is cleared along with the selection, so the marked text is no longer shown as
  // selected.
  selectionTint_.clear();
  reader_.changed();
}

QCoro::Task<> ReaderMarkups::mark(MarkupKind kind, quint32 color) {
  QPointer<QWidget> alive(reader_.view());
  QList<MarkupSelection> ranges = co_await resolveReaderSelections(reader_);
  if (!alive) co_return;
  co_await add(std::move(ranges), kind, color);
}

QCoro::Task<> ReaderMarkups::remove(Markup markup, bool tell) {
  QPointer<QWidget> alive(reader_.view());
  const ReaderStore store = reader_.store();
  const QString path = reader_.path();
  reader_.checkpoint();
  // As with adding, the list is reloaded from the store after the removal, not edited in place.
  co_await store.removeMarkup(markup.id);
  if (!alive) co_return;
  QList<Markup> list = co_await store.markups();
  if (!alive) co_return;
  reader_.document().replaceMarkups(std::move(list));
  reader_.changed();
  if (tell) reader_.showBar(markupRemovedText(markup.kind));
}

QCoro::Task<> ReaderMarkups::removeById(QString id) {
  // Only the first markup with this id is removed. An id that no longer exists does nothing.
  for (const Markup& m : reader_.document().markups()) {
    if (m.id != id) continue;
    co_await remove(m, false);
    co_return;
  }
}

QCoro::Task<> ReaderMarkups::showNote(Markup markup) {
  QPointer<QWidget> alive(reader_.view());
  // A hidden reader shows no dialog.
  if (!reader_.view()->isVisible()) co_return;
  const bool removing = co_await showComment(reader_.view(), markup, anchorOf(markup));
  if (!alive) co_return;
  reader_.takeFocus();
  if (!removing) co_return;
  co_await remove(markup);
}

QCoro::Task<> ReaderMarkups::contextMenu(QPoint globalPos, PageHit hit) {
  QPointer<QWidget> alive(reader_.view());
  if (!reader_.view()->isVisible() || !commands_) co_return;
  // The topmost markup under the point, as hitMarkupIndex picks it, decides which markup entries
  // the menu offers.
  const int index = hitMarkupIndex(reader_.document().markups(), hit);
  const std::optional<Markup> pointed =
      index >= 0 ? std::optional<Markup>(reader_.document().markups()[index]) : std::nullopt;
  // Rebuilt both before and after the menu, so the command is triggered against the state as it is
  // once the pick is made.
  const auto menuState = [&] {
    ReaderCommandState state = commands_->snapshot();
    if (pointed) state.pointedMarkup = pointed->kind;
    return state;
  };
  const std::optional<ReaderCommandId> picked =
      co_await pickMenuEntry(reader_.view(), globalPos, markupMenuEntries(menuState()));
  if (!alive || !reader_.view()->isVisible() || !picked) co_return;
  // The pointed markup's id is handed to the command, or an empty string when the click was on no
  // markup.
  commands_->trigger(*picked, menuState(), ReaderSurface::contextMenu, pointed ? pointed->id : QString());
}

void ReaderMarkups::copy() {
  QStringList texts;
  for (const PageTextRange& r : reader_.document().selections()) texts << r.text;
  copySelection(reader_.view(), texts);
}

QList<QWidget*> ReaderMarkups::pins(QRectF pageRect, const EnginePage& page) {
  QList<QWidget*> out;
  // Read preview shows no note pins.
  if (reader_.document().is(ReaderMode::readPreview)) return out;
  QPointer<QWidget> alive(reader_.view());
  for (const Markup& m : reader_.document().markups()) {
    if (m.kind != MarkupKind::note || m.pageNumber != page.number()) continue;
    // The pin keeps its own copy of the markup and a guard on the view, so a tap after the view is
    // gone does nothing.
    QWidget* pin = makeNotePin(pageRect, page, m, [this, alive, m] {
      if (alive) runDetached(reader_.view(), showNote(m));
    });
    pin->setObjectName(QStringLiteral("notePin"));
    out << pin;
  }
  return out;
}

}  // namespace tovrin
