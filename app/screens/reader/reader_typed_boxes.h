#pragma once
// Typed text boxes in Write mode: a tap on the page makes a free-form text edit there, which the
// user types into inline or in the edit dock, restyles from the dock and drags by its handle.

#include "models/text_edit.h"
#include "screens/reader/reader_view_state.h"
#include "services/engine/program/pdf_engine.h"

#include <QFont>
#include <QList>
#include <QPointF>
#include <QRectF>
#include <QString>

#include <QCoro/QCoroTask>

#include <optional>

class QWidget;

namespace tovrin {

class ActiveEdit;
class ReaderContext;

// A new box's rectangle for a tap at point, kept on a page of width x height points.
PageRect typewriterBoxAt(PagePoint point, double fontSize, double pageWidth, double pageHeight);
// A copy of the edit with the text and a box fitted to it; the top-left corner stays.
TextEdit sizedFreeform(const TextEdit& edit, const QString& text);
// The box moved by a drag of offset view pixels on a page frame of frameSize, kept on the page;
// none when the frame has no size.
std::optional<TextEdit> nudgedFreeform(const TextEdit& edit, double pageWidth, double pageHeight, QSizeF frameSize,
                                       QPointF offset);

// Typed text boxes of one reader.
class ReaderTypedBoxes {
 public:
  // The active edit is kept by the in-place edits; a new box takes the write style, and the dock's
  // style controls change it.
  ReaderTypedBoxes(ReaderContext& reader, ActiveEdit& activeEdit, EditFieldState& editField,
                   WriteStyle& writeStyle);

  // The tap in Write mode: selects the edit under the point, else makes a box there.
  QCoro::Task<> beginFromHit(PageHit hit);
  // Makes, stores and selects a new box at the point.
  QCoro::Task<> add(EnginePage page, PagePoint point);
  // A tap in Edit text mode where the page has no words: a new box there, and Write takes over.
  QCoro::Task<> writeAt(EnginePage page, PagePoint point);
  // A tap on a box that is not active: it becomes the active edit, in Write mode.
  QCoro::Task<> choose(QString id);
  // The edit field's change for the active box: one undo step, the box fitted to the text.
  QCoro::Task<> typeInto(QString text);
  // The dock's style controls: the write style and the active box together.
  QCoro::Task<> restyle(WriteRestyle change);
  // One finished drag of a box: one undo step.
  QCoro::Task<> nudge(QString id, EnginePage page, QRectF pageRect, QPointF offset);

  // The views of the page's typed boxes. A view already over the page is handed back again, so
  // the active box keeps its focus while typing.
  QList<QWidget*> overlays(QRectF pageRect, const EnginePage& page);

 private:
  ReaderContext& reader_;
  ActiveEdit& activeEdit_;
  EditFieldState& editField_;
  WriteStyle& writeStyle_;
};

}  // namespace tovrin
