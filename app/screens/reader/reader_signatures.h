#pragma once
// Signatures in the reader: the Sign action, placing the pending picture with a tap, the boxes
// over the pages (select, move, resize), the placing and adjust docks and deletion.

#include "models/pdf_signature.h"
#include "services/engine/program/pdf_engine.h"

#include <QHash>
#include <QSet>
#include <QImage>
#include <QPointF>
#include <QPointer>
#include <QRectF>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

class QLabel;
class QSlider;

namespace tovrin {

class ReaderContext;
class ReaderCommandTable;
struct ReaderCommandState;
struct SignatureLook;

// Box of a new signature on a W x H page, centred on the tap and kept on the page.
PageRect placedSignatureBox(double pageWidth, double pageHeight, PagePoint at, double aspect);
// The box moved by a drag offset in view pixels (sx, sy: view pixels per point); none unless
// both scales are positive.
std::optional<PageRect> nudgedSignatureBox(const PdfSignature& signature, double pageWidth, double pageHeight,
                                           double sx, double sy, QPointF offset);
// The box grown from its bottom-right corner with its aspect kept.
std::optional<PageRect> resizedSignatureBox(const PdfSignature& signature, double pageWidth, double sx, double sy,
                                            QPointF offset);

// One placed signature over its page.
class SignatureBox : public QWidget {
  Q_OBJECT
 public:
  explicit SignatureBox(QWidget* parent = nullptr);
  // pageRect: the page in the parent's coordinates.
  void setSignature(QRectF pageRect, const EnginePage& page, const PdfSignature& signature, bool selected);
  const PdfSignature& signature() const { return signature_; }
  const EnginePage& page() const { return page_; }
  QRectF pageRect() const { return pageRect_; }
  bool selected() const { return selected_; }
  void setNight(bool night) {
    if (night == night_) return;
    night_ = night;
    update();
  }
  QPointF moveOffset() const { return moveOffset_; }
  QPointF resizeOffset() const { return resizeOffset_; }
  // The handle's square, in the box's coordinates; empty when not selected.
  QRectF handleRect() const;
  QRectF pictureRect() const;

  std::function<void()> onSelect;
  std::function<void(QPointF offset)> onMove;
  std::function<void(QPointF offset)> onResize;

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent*) override;
  void mouseMoveEvent(QMouseEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;

 private:
  enum class Drag { none, move, resize };
  void place();

  QRectF pageRect_;
  EnginePage page_;
  PdfSignature signature_;
  bool selected_ = false;
  QImage filtered_;
  // In Night the picture is shown with light and dark exchanged, as the page under it.
  bool night_ = false;
  QImage nightFiltered_;
  QByteArray filteredPng_;
  double filteredContrast_ = -1;
  double filteredOpacity_ = -1;
  Drag drag_ = Drag::none;
  QPointF dragStart_;
  QPointF moveOffset_;
  QPointF resizeOffset_;
};

// Signatures of one reader: the Sign command, placing the pending picture, the boxes over the
// pages, the placing and adjust docks under the page view, and deletion. Each change but the
// adjust sliders is one undo step.
class ReaderSignatures : public QWidget {
  Q_OBJECT
 public:
  // The look of the signature waiting to be placed is the reader's; Sign sets it.
  ReaderSignatures(ReaderContext& reader, SignatureLook& look, QWidget* parent);
  void addCommands(ReaderCommandTable& table);

  // Shows the placing dock or the adjust dock as the command rule has them over the snapshot and
  // brings the boxes in line with the signatures; the page view lays out boxes for signatures it
  // has not seen.
  void sync(const ReaderCommandState& state);
  // The boxes of the page's signatures; a box keeps its widget (and a drag in progress) across
  // rebuilds.
  QList<QWidget*> boxesFor(QRectF pageRect, const EnginePage& page);

  QWidget* signDock() const { return signDock_; }
  QWidget* adjustDock() const { return adjustDock_; }
  QSlider* opacitySlider() const { return opacity_; }
  QSlider* contrastSlider() const { return contrast_; }
  QLabel* opacityValue() const { return opacityValue_; }
  QLabel* contrastValue() const { return contrastValue_; }
  QAbstractButton* deleteButton() const { return delete_; }
  QAbstractButton* doneButton() const { return done_; }
  QAbstractButton* cancelButton() const { return cancel_; }

  QCoro::Task<> start();
  QCoro::Task<> place(PageHit hit);
  void select(const PdfSignature& signature);
  QCoro::Task<> moveSignature(QString id, EnginePage page, QRectF pageRect, QPointF offset);
  QCoro::Task<> resizeSignature(QString id, EnginePage page, QRectF pageRect, QPointF offset);
  // Shown at once, stored after.
  QCoro::Task<> replace(PdfSignature signature);
  QCoro::Task<> deleteActive();

 private:
  void slide(bool opacity, int value);

  ReaderContext& reader_;
  SignatureLook& look_;
  QWidget* signDock_ = nullptr;
  QWidget* adjustDock_ = nullptr;
  QSlider* opacity_ = nullptr;
  QSlider* contrast_ = nullptr;
  QLabel* opacityValue_ = nullptr;
  QLabel* contrastValue_ = nullptr;
  QAbstractButton* delete_ = nullptr;
  QAbstractButton* done_ = nullptr;
  QAbstractButton* cancel_ = nullptr;
  QHash<QString, QPointer<SignatureBox>> boxes_;
  QSet<QString> knownIds_;
  bool wasPreview_ = false;
};

}  // namespace tovrin
