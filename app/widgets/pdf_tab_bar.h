#pragma once
#include <QList>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <vector>

#include "models/pdf_tab.h"

class QHBoxLayout;
class QScrollArea;

namespace tovrin {

class IconButton;
class PdfTabBar;

// One tab: PDF icon, name cut with an ellipsis, close button. A click activates it, a middle
// click or the close button closes it, a press held 280 ms drags it to another place.
class PdfTabChip : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kWidth = 188;
  static constexpr int kLongPressMs = 280;

  PdfTabChip(PdfTabBar* bar, QWidget* parent);
  void setTab(int index, const QString& label, const QString& path, bool active);
  int index() const { return index_; }
  QString label() const { return label_; }
  QString path() const { return path_; }
  bool isActive() const { return active_; }
  bool isHovered() const { return hovered_; }
  bool isDragging() const { return dragging_; }
  bool showsDropOutline() const { return dropTarget_; }
  void setDropTarget(bool on);
  // Ends a press or drag without a drop (its tab went away meanwhile).
  void cancelDrag();
  IconButton* closeButton() const { return close_; }
  QPoint grabOffset() const { return grabOffset_; }

 protected:
  void paintEvent(QPaintEvent*) override;
  void enterEvent(QEnterEvent*) override;
  void leaveEvent(QEvent*) override;
  void mousePressEvent(QMouseEvent*) override;
  void mouseMoveEvent(QMouseEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;
  void resizeEvent(QResizeEvent*) override;

 private:
  void startDrag();
  PdfTabBar* bar_;
  IconButton* close_;
  QTimer longPress_;
  int index_ = 0;
  QString label_;
  QString path_;
  bool active_ = false;
  bool hovered_ = false;
  bool pressed_ = false;
  bool dragging_ = false;
  bool dropTarget_ = false;
  QPoint grabOffset_;
};

// The tab strip: brand mark, sideways-scrolling chips of one width, and "New tab".
class PdfTabBar : public QWidget {
  Q_OBJECT
 public:
  std::function<void(int)> onActivate;
  std::function<void(int)> onClose;
  std::function<void()> onNewTab;
  std::function<void(int, int)> onReorder;

  explicit PdfTabBar(QWidget* parent = nullptr);
  void setTabs(const QList<PdfTab>& tabs, int activeIndex);
  const std::vector<PdfTabChip*>& chips() const { return chips_; }
  QWidget* newTabButton() const { return newTab_; }
  QScrollArea* scrollArea() const { return scroll_; }
  // The copy of the dragged chip that follows the pointer; null when no drag runs.
  QWidget* dragGhost() const { return ghost_; }

  // Drag of a chip, reported by the chip that holds the pointer (global positions).
  void dragMoved(PdfTabChip* source, QPoint globalPos);
  void dragEnded(PdfTabChip* source, QPoint globalPos);

 protected:
  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent*) override;

 private:
  // Scrolls the strip so that the active chip shows whole.
  void revealActive();
  PdfTabChip* chipAt(QPoint globalPos) const;
  void dropGhost();
  QScrollArea* scroll_;
  QWidget* strip_;
  QHBoxLayout* stripLayout_;
  QWidget* newTab_;
  std::vector<PdfTabChip*> chips_;
  QPointer<QWidget> ghost_;
  int activeIndex_ = -1;
};

}  // namespace tovrin
