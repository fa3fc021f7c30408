#pragma once
#include <QLabel>

namespace tovrin {

// The small upper-case caption above a headline or a group.
class SectionLabel : public QLabel {
  Q_OBJECT
 public:
  explicit SectionLabel(const QString& text, QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace tovrin
