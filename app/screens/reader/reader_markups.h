#pragma once
// Markups of the reader: line boxes of a selected text range, the records made from them, the
// hit test, painting over a page, the context menu entries and the copy texts as free functions
// of plain values, and the feature object that holds one reader's markups.

#include "models/markup.h"
#include "screens/reader/reader_commands.h"
#include "screens/reader/reader_page_text.h"
#include "services/engine/program/pdf_engine.h"
#include "theme/theme_colors.h"

#include <QList>
#include <QRectF>
#include <QString>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>

class QPainter;

namespace tovrin {

inline constexpr quint32 kDefaultMarkupColor = 0xFFF4D35E;
inline constexpr quint32 kNoteColor = ThemeColor::amber;
inline constexpr quint32 kSelectionFill = 0x663D8BFF;

// One rectangle per visual line of the range, in PDF points.
QList<PageRect> markupBoxesForRange(const PageText& pageText, int start, int end);
QList<PageRect> markupBoxesForRange(const MarkupSelection& range);

// The records for marking the ranges: one per line box, each with a new random id.
QList<Markup> markupsForSelections(const QList<MarkupSelection>& ranges, MarkupKind kind, quint32 color,
                                   const std::optional<QString>& note);

bool markupContainsPoint(const Markup& markup, const PageHit& hit);
// The most recently added markup under the hit, or -1.
int hitMarkupIndex(const QList<Markup>& markups, const PageHit& hit);

// Painting of one page: the selection tint, then the markups over it.
void paintSelections(QPainter& painter, QRectF pageRect, const EnginePage& page,
                     const QList<MarkupSelection>& selections);
void paintMarkups(QPainter& painter, QRectF pageRect, const EnginePage& page, const QList<Markup>& markups);
// The same with the page's size and rotation given directly.
void paintSelections(QPainter& painter, QRectF pageRect, int pageNumber, double pageWidth, double pageHeight,
                     int rotation, const QList<MarkupSelection>& selections);
void paintMarkups(QPainter& painter, QRectF pageRect, int pageNumber, double pageWidth, double pageHeight,
                  int rotation, const QList<Markup>& markups);

// Top-left corner of a note's 24 x 24 pin, relative to the page: centred on the note's top-right
// corner and kept inside the page. noteRect is relative to the page too.
QPointF notePinPosition(QSizeF pageSize, QRectF noteRect);
QString notePinToolTip(const Markup& markup);

struct MarkupMenuEntry {
  QString text;
  std::optional<ReaderCommandId> command;  // none for a divider
  bool enabled = true;
  bool divider() const { return !command; }
};
// The context menu's entries, in order, as the one rule has them; the state names the markup
// under the pointer, if any.
QList<MarkupMenuEntry> markupMenuEntries(const ReaderCommandState& state);

// "highlight removed" and the like.
QString markupRemovedText(MarkupKind kind);

// The text a copy puts on the clipboard: the trimmed range texts that are not empty, joined by
// line breaks. Empty when there is nothing to copy.
QString copiedText(const QStringList& rangeTexts);
// The bar after a copy of text.
QString copiedBarText(const QString& text);
inline constexpr int kCopiedBarMs = 1600;
inline const char* const kCopyNothingText = "Select text first, then copy.";
inline const char* const kMarkNothingText = "Select text first, then mark it.";

// Puts the copied text of the ranges on the clipboard and shows the bar on barWidget's window;
// shows the nothing-selected bar when there is no text.
void copySelection(QWidget* barWidget, const QStringList& rangeTexts);

// The note dialog, centred on `area` (global coordinates; the page area, so that it never covers
// the side pane) or on the window: the entered text as typed, or none when cancelled.
QCoro::Task<std::optional<QString>> askNote(QWidget* owner, std::optional<QRect> area = std::nullopt);
// The comment dialog of a note; true when the user chose "Remove".
QCoro::Task<bool> showComment(QWidget* owner, const Markup& markup, std::optional<QRect> anchor = std::nullopt);

// The round pin of a note, placed over the page (pageRect as the page view gives it); a click
// runs onTap.
QWidget* makeNotePin(QRectF pageRect, const EnginePage& page, const Markup& markup, std::function<void()> onTap);

class ReaderContext;
class ReaderCommandTable;
struct MarkupStyle;

// Markups and notes of one reader: marking the selection, removing, the note pins, the comment
// dialog, the context menu and copying. Each add and each removal is one undo step.
class ReaderMarkups {
 public:
  // The markup colour is the reader's, shown by its ribbon.
  ReaderMarkups(ReaderContext& reader, MarkupStyle& style);
  // Copy, Highlight, Underline, Strike, Note and the markup colour.
  void addCommands(ReaderCommandTable& table);

  // The selection tint, then the markups over it.
  void paint(QPainter& painter, QRectF pageRect, const EnginePage& page);
  // The pins of the page's notes, for the page view's overlays.
  QList<QWidget*> pins(QRectF pageRect, const EnginePage& page);
  // Resolves the new selection to its pages for the tint.
  QCoro::Task<> selectionChanged();

  // Marks the ranges: unlocks first, asks for the note of a note, then writes one record per
  // line box and clears the selection.
  QCoro::Task<> add(QList<MarkupSelection> ranges, MarkupKind kind, quint32 color);
  // Resolves the selection, then marks it.
  QCoro::Task<> mark(MarkupKind kind, quint32 color);
  // tell: show the bar that names the removed kind.
  QCoro::Task<> remove(Markup markup, bool tell = true);
  // The side pane's bin: no bar.
  QCoro::Task<> removeById(QString id);
  QCoro::Task<> showNote(Markup markup);
  QCoro::Task<> contextMenu(QPoint globalPos, PageHit hit);
  void copy();

 private:
  // Where the marked text or a markup shows on screen (global), for dialogs to open beside it.
  std::optional<QRect> anchorOf(const Markup& markup) const;
  std::optional<QRect> onScreen(int pageNumber, const PageRect& rect) const;

  ReaderContext& reader_;
  MarkupStyle& style_;
  const ReaderCommandTable* commands_ = nullptr;
  // The selection resolved to its pages, for the tint.
  QList<MarkupSelection> selectionTint_;
};

}  // namespace tovrin
