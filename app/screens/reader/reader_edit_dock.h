#pragma once
// The panel under the pages while page text is edited in place or typed boxes are written: what
// to do next, the original and edited text of the active edit, the typing style, a field on the
// active edit's text and the Remove all, Remove and Save PDF actions. It keeps no state of its
// own: sync() shows the reader's state, its parts as the command rule has them.

#include <QColor>
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <functional>

#include "theme/theme_colors.h"

class QComboBox;
class QLabel;
class QPlainTextEdit;

namespace tovrin {

class ReaderCommandTable;
class ReaderContext;
struct ReaderCommandState;
class ReaderTextEdits;
class ReaderTypedBoxes;
struct EditFieldState;
struct WriteRestyle;
struct WriteStyle;
class IconView;
class PillButton;

inline const QStringList kDockFontFamilies = {
    QStringLiteral("Arial"),        QStringLiteral("Times New Roman"), QStringLiteral("Courier New"),
    QStringLiteral("Calibri"),      QStringLiteral("Georgia"),         QStringLiteral("Verdana"),
    QStringLiteral("Tahoma"),       QStringLiteral("Trebuchet MS"),    QStringLiteral("Comic Sans MS"),
    QStringLiteral("Segoe UI"),     QStringLiteral("Cambria"),         QStringLiteral("Helvetica")};
inline const QList<double> kDockFontSizes = {8, 9, 10, 11, 12, 14, 16, 18, 20, 24, 28, 36};
inline const QList<QRgb> kDockTextColors = {ThemeColor::brandInk, 0xFF1A365D, 0xFF9B2C2C, ThemeColor::brandGreen, 0xFF744210};

// A label in a fixed column and its value; a blank value shows "—".
class DockCompareLine : public QWidget {
 public:
  DockCompareLine(const QString& label, QWidget* parent);
  void setValue(const QString& value);
  QString shownValue() const;

 private:
  QLabel* value_;
};

// An icon on a rounded tile, amber when on.
class DockFormatToggle : public QWidget {
 public:
  DockFormatToggle(char16_t glyph, QWidget* parent);
  void setOn(bool on);
  bool isOn() const { return on_; }
  std::function<void()> onTap;

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent*) override;

 private:
  char16_t glyph_;
  bool on_ = false;
};

// One colour disc, ringed in amber when it is the current colour.
class DockSwatch : public QWidget {
 public:
  DockSwatch(QRgb color, QWidget* parent);
  QRgb color() const { return color_; }
  void setCurrent(bool current);
  bool isCurrent() const { return current_; }
  std::function<void()> onTap;

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent*) override;

 private:
  QRgb color_;
  bool current_ = false;
};

class ReaderEditDock : public QWidget {
 public:
  // The buttons and style controls run the reader's commands; the field types into the active
  // edit of either kind. With no edit active the style controls show the write style.
  ReaderEditDock(ReaderContext& reader, const ReaderCommandTable& commands, ReaderTextEdits& textEdits,
                 ReaderTypedBoxes& typedBoxes, EditFieldState& editField, const WriteStyle& writeStyle,
                 QWidget* parent);
  void sync(const ReaderCommandState& state);

  QLabel* heading() const { return heading_; }
  PillButton* removeAllButton() const { return removeAll_; }
  PillButton* removeButton() const { return remove_; }
  PillButton* saveButton() const { return save_; }
  DockCompareLine* originalLine() const { return original_; }
  DockCompareLine* editedLine() const { return edited_; }
  QWidget* styleRow() const { return styleRow_; }
  QComboBox* familyMenu() const { return family_; }
  QComboBox* sizeMenu() const { return size_; }
  DockFormatToggle* boldToggle() const { return bold_; }
  DockFormatToggle* italicToggle() const { return italic_; }
  QList<DockSwatch*> swatches() const { return swatches_; }
  QPlainTextEdit* field() const { return field_; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  void restyle(const WriteRestyle& change);

  ReaderContext& reader_;
  const ReaderCommandTable& commands_;
  ReaderTextEdits& textEdits_;
  ReaderTypedBoxes& typedBoxes_;
  EditFieldState& editField_;
  const WriteStyle& writeStyle_;
  bool syncing_ = false;
  bool fieldWasEnabled_ = false;
  IconView* icon_ = nullptr;
  QLabel* heading_ = nullptr;
  PillButton* removeAll_ = nullptr;
  PillButton* remove_ = nullptr;
  PillButton* save_ = nullptr;
  DockCompareLine* original_ = nullptr;
  DockCompareLine* edited_ = nullptr;
  QWidget* styleRow_ = nullptr;
  QComboBox* family_ = nullptr;
  QComboBox* size_ = nullptr;
  DockFormatToggle* bold_ = nullptr;
  DockFormatToggle* italic_ = nullptr;
  QList<DockSwatch*> swatches_;
  QPlainTextEdit* field_ = nullptr;
};

}  // namespace tovrin
