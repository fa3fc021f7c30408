#pragma once
// In-place editing of a page's own text in the reader: a tap or a selection becomes a text edit
// that hides the old words, the typing box over them, the glyph bank of each edit, painting and
// deleting. Works on the reader's public state, so the reader wires it with a few hooks.

#include "models/text_edit.h"
#include "models/text_run.h"
#include "services/pdf_engine.h"

#include <QList>
#include <QPointer>
#include <QRectF>
#include <QString>

#include <QCoro/QCoroTask>

#include <memory>

class QPainter;
class QWidget;

namespace tovrin {

class ReaderScreen;
struct ReaderScreenState;

inline const char* const kEditNothingText = "Tap the words on the page, or highlight them first.";

// Whether point lies on the edit: on a cover, a glyph box or the edit's box, each grown by
// max(0.2 x its height, 3) points.
bool editContainsPdfPoint(const TextEdit& edit, PagePoint point);

// The tap box over an edit: its width follows the new text's length once it is longer than the
// old. r is the edit's box on the page frame.
QRectF editHitBoxRect(const TextEdit& edit, QRectF r, bool active);

// The page's structured text from the reader's cache, loaded once; null when loading fails (and
// nothing is stored, so a later call tries again).
QCoro::Task<std::shared_ptr<const PageText>> readerStructuredText(ReaderScreen* reader, EnginePage page);

// A tap in Edit text mode: selects the edit under the point, or makes one of the words there.
QCoro::Task<> beginReaderEditFromHit(ReaderScreen* reader, PageHit hit);
// The selected ranges become edits, one per run; the last one is selected.
QCoro::Task<> readerEditFromSelections(ReaderScreen* reader);
// Creates the edit of a run, or refreshes the one already over it; stores it and returns it.
// The reader's list is not touched: the callers reload it.
QCoro::Task<TextEdit> upsertReaderEditFromRun(ReaderScreen* reader, EnginePage page, TextRun run);
// Builds or extends the edit's glyph bank, refits its font and takes the bank's paper.
QCoro::Task<> ensureReaderGlyphBank(ReaderScreen* reader, TextEdit edit);

// The edit of that id in the reader's list, or null.
const TextEdit* findReaderEdit(const ReaderScreenState& s, const QString& id);
// Replaces the entry of that id in a new list; false when the edit is gone.
bool replaceReaderEdit(ReaderScreenState& s, const TextEdit& edit);
// A tap on an edit's view: past the unlock gate, Edit text (or Write, for write) takes over
// and the edit becomes the active one.
QCoro::Task<> chooseReaderEdit(QPointer<ReaderScreen> reader, QString id, bool write);

// Makes the edit the active one and puts its text in the edit field.
void selectReaderEdit(ReaderScreen* reader, const TextEdit& edit);
// The edit field's change: one undo step, the new text stored, the bank extended.
QCoro::Task<> updateReaderActiveEdit(ReaderScreen* reader, QString text);
QCoro::Task<> deleteReaderActiveEdit(ReaderScreen* reader);
// Removes every in-place edit; typed text boxes stay, in order.
QCoro::Task<> deleteReaderInPlaceEdits(ReaderScreen* reader);

// Paints the page's changed in-place edits over the page image.
void paintReaderTextEdits(ReaderScreen* reader, QPainter& canvas, QRectF pageRect, const EnginePage& page);
// The tap boxes over the page's in-place edits, the active one holding the typing field. A box
// already over the page is handed back again, so the field keeps its focus while typing.
QList<QWidget*> readerEditHitOverlays(ReaderScreen* reader, QRectF pageRect, const EnginePage& page);

}  // namespace tovrin
