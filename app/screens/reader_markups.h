#pragma once
// Markups of the reader: line boxes of a selected text range, the records made from them, the
// hit test, painting over a page, the context menu entries and the copy texts. Pure functions,
// so the reader wires them with a few lines.

#include "models/markup.h"
#include "services/pdf_engine.h"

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
inline constexpr quint32 kNoteColor = 0xFFE39B12;
inline constexpr quint32 kSelectionFill = 0x663D8BFF;

// A selected range together with the page it lies on; the page view reports ranges of one
// page's text, the reader knows which page that was.
struct MarkupSelection {
  int pageNumber = 1;
  std::shared_ptr<const PageText> pageText;
  int start = 0;
  int end = 0;

  // The page's full text from start to end, untrimmed.
  QString text() const;
};

// One rectangle per visual line of the range, in PDF points.
QList<PageRect> markupBoxesForRange(const PageText& pageText, int start, int end);
QList<PageRect> markupBoxesForRange(const MarkupSelection& range);

// The records for marking the ranges: one per line box, each with a new random id.
QList<Markup> markupsForSelections(const QList<MarkupSelection>& ranges, MarkupKind kind, quint32 color,
                                   const std::optional<QString>& note);

bool markupContainsPoint(const Markup& markup, const PageHit& hit);
// The most recently added markup under the hit, or -1.
int hitMarkupIndex(const QList<Markup>& markups, const PageHit& hit);

// A PDF rectangle of the page placed in pageRect (rotation applied, then moved).
QRectF pageRectToView(const PageRect& rect, const EnginePage& page, QRectF pageRect);
QRectF pageRectToView(const PageRect& rect, double pageWidth, double pageHeight, int rotation, QRectF pageRect);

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
  QString value;  // empty for a divider
  bool enabled = true;
  bool divider() const { return value.isEmpty(); }
};
// The context menu's entries, in order; hit is the markup under the pointer, if any.
QList<MarkupMenuEntry> markupMenuEntries(bool hasText, const Markup* hit);
// Whether any range has text that is not blank.
bool hasTextToActOn(const QList<MarkupSelection>& ranges);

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

// The note dialog: the entered text as typed, or none when cancelled.
QCoro::Task<std::optional<QString>> askNote(QWidget* owner);
// The comment dialog of a note; true when the user chose "Remove".
QCoro::Task<bool> showComment(QWidget* owner, const Markup& markup);

// The round pin of a note, placed over the page (pageRect as the page view gives it); a click
// runs onTap.
QWidget* makeNotePin(QRectF pageRect, const EnginePage& page, const Markup& markup, std::function<void()> onTap);

class ReaderScreen;

// The reader's markup actions, through its public state. Each change is one undo step.
// Marks the ranges: unlocks first, asks for the note of a note, then writes one record per line
// box and clears the selection.
QCoro::Task<> addReaderMarkup(ReaderScreen* reader, QList<MarkupSelection> ranges, MarkupKind kind, quint32 color);
// The reader's selected ranges with their pages. The page view reports a range without its page,
// so each is matched against the texts of the pages around the current one; a range that fits
// no page, or more than one, is left out rather than guessed.
QCoro::Task<QList<MarkupSelection>> resolveReaderSelections(ReaderScreen* reader);
// Resolves the selection, then marks it.
QCoro::Task<> markReaderSelection(ReaderScreen* reader, MarkupKind kind, quint32 color);
QCoro::Task<> removeReaderMarkup(ReaderScreen* reader, Markup markup);
QCoro::Task<> showReaderNote(ReaderScreen* reader, Markup markup);
QCoro::Task<> showReaderContextMenu(ReaderScreen* reader, QPoint globalPos, PageHit hit);
// Picks an entry of a popup menu at globalPos: its value, or empty when dismissed.
QCoro::Task<QString> pickMenuEntry(QWidget* owner, QPoint globalPos, const QList<MarkupMenuEntry>& entries);
// The pins of the page's notes, for the page view's overlays.
QList<QWidget*> readerNotePins(ReaderScreen* reader, QRectF pageRect, const EnginePage& page);

}  // namespace tovrin
