#pragma once
// In-place editing of a page's own text in the reader: a tap or a selection becomes a text edit
// that hides the old words, the typing box over them, the glyph bank of each edit, painting and
// deleting.

#include "models/text_edit.h"
#include "models/text_run.h"
#include "screens/reader/reader_context.h"
#include "services/engine/program/pdf_engine.h"

#include <QHash>
#include <QList>
#include <QPointer>
#include <QRectF>
#include <QString>

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>

class QPainter;
class QWidget;

namespace tovrin {

class GlyphBank;
struct EditFieldState;
struct WriteStyle;

inline const char* const kEditNothingText = "Tap the words on the page, or highlight them first.";

// The tap box over an edit: its length follows the new text's once it is longer than the old,
// along the way the text runs on a page turned by quarterTurns. r is the edit's box on the page
// frame.
QRectF editHitBoxRect(const TextEdit& edit, QRectF r, bool active, int quarterTurns = 0);

// In-place edits of one reader, and the active edit of either kind.
class ReaderTextEdits : public ActiveEdit {
 public:
  // Selecting an edit puts its text in the edit field, and a typed box's style in the write style.
  ReaderTextEdits(ReaderContext& reader, EditFieldState& editField, WriteStyle& writeStyle);

  // A tap in Edit text mode: selects the edit under the point, or makes one of the words there.
  // The page, when the point holds no words: a typed box goes there instead.
  QCoro::Task<std::optional<EnginePage>> beginFromHit(PageHit hit);
  // The selected ranges become edits, one per run; the last one is selected.
  QCoro::Task<> fromSelections();
  // Creates the edit of a run, or refreshes the one already over it; stores it and returns it.
  // The reader's list is not touched: the callers reload it.
  QCoro::Task<TextEdit> upsertFromRun(EnginePage page, TextRun run);
  // Builds or extends the edit's glyph bank, refits its font and takes the bank's paper.
  QCoro::Task<> ensureGlyphBank(TextEdit edit);

  QCoro::Task<> choose(QString id, bool write) override;
  void select(const TextEdit& edit) override;
  // The edit field's change for an in-place edit: one undo step, the new text stored, the bank
  // extended.
  QCoro::Task<> typeInto(QString text);
  QCoro::Task<> deleteActive();
  // Removes every in-place edit; typed text boxes stay, in order.
  QCoro::Task<> removeAll();

  // Paints the page's changed in-place edits over the page image.
  void paint(QPainter& canvas, QRectF pageRect, const EnginePage& page);
  // The tap boxes over the page's in-place edits, the active one holding the typing field. A box
  // already over the page is handed back again, so the field keeps its focus while typing.
  QList<QWidget*> overlays(QRectF pageRect, const EnginePage& page);

  bool hasGlyphBank(const QString& editId) const { return glyphBanks_.contains(editId); }
  // The file goes away: its page texts and every glyph bank are forgotten.
  void releasePages();

 private:
  // The page's structured text, loaded once; null when loading fails (and nothing is stored, so
  // a later call tries again).
  QCoro::Task<std::shared_ptr<const PageText>> structuredText(EnginePage page);
  void dropBank(const QString& id);

  ReaderContext& reader_;
  EditFieldState& editField_;
  WriteStyle& writeStyle_;
  QHash<int, std::shared_ptr<const PageText>> pageTexts_;
  QHash<QString, std::shared_ptr<GlyphBank>> glyphBanks_;
};

}  // namespace tovrin
