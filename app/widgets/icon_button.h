#pragma once
#include <optional>

class QTimer;

#include "theme/app_fonts.h"
#include "widgets/icon.h"
#include "widgets/painted_button.h"

namespace tovrin {

// A round, borderless icon button with a hover wash.
class IconButton : public PaintedButton {
  Q_OBJECT
 public:
  IconButton(Icon icon, const QString& toolTip, QWidget* parent = nullptr, int iconSize = 22);
  void setGlyph(Icon icon, IconStyle style = IconStyle::filled);
  // None: the theme's on-surface colour.
  void setColor(std::optional<QColor> color);
  void setDimmed(bool dimmed);
  Icon glyph() const { return icon_; }
  QSize sizeHint() const override;

 protected:
  void paint(QPainter& p, const AppTheme& t) override;

 private:
  Icon icon_;
  IconStyle style_ = IconStyle::filled;
  int iconSize_;
  std::optional<QColor> color_;
  bool dimmed_ = false;
};

// The app's text buttons: filled, tonal and outlined pills, plain text, and the floating action button.
class PillButton : public PaintedButton {
  Q_OBJECT
 public:
  enum class Kind { filled, tonal, outlined, text, fab };
  PillButton(Kind kind, const QString& label, std::optional<Icon> icon = std::nullopt, QWidget* parent = nullptr);
  Kind kind() const { return kind_; }
  void setCompact(bool compact);
  // Busy: disabled, with a turning arc in place of the icon.
  void setBusy(bool busy);
  bool isBusy() const { return busy_; }
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paint(QPainter& p, const AppTheme& t) override;

 private:
  TextStyle labelStyle() const;
  Kind kind_;
  std::optional<Icon> icon_;
  bool compact_ = false;
  bool busy_ = false;
  int spinAngle_ = 0;
  QTimer* spin_ = nullptr;
};

}  // namespace tovrin
