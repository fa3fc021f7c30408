#pragma once
#include <QList>
#include <QWidget>

namespace tovrin {

// Children left to right at their preferred sizes, wrapping onto further lines when the width
// runs out; hidden children take no room. Its height follows its width.
class WrapRow : public QWidget {
  Q_OBJECT
 public:
  // gap: between children on a line and between lines.
  explicit WrapRow(int gap, QWidget* parent = nullptr);
  void add(QWidget* child);
  // Call after showing or hiding a child.
  void relayout();

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override { return arrange(width, false); }
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent*) override;

 private:
  // The height the children take at this width; places them when place is set.
  int arrange(int width, bool place) const;
  int gap_;
  QList<QWidget*> children_;
};

}  // namespace tovrin
