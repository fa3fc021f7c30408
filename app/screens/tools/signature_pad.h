#pragma once
// The signature pad: a modal dialog in which the user draws a signature, types a name or takes a
// picture from an image file. It stores nothing; the caller decides what to keep.

#include <QAbstractButton>
#include <QByteArray>
#include <QDialog>
#include <QImage>
#include <QList>
#include <QPointF>
#include <QString>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <optional>

#include "widgets/icon.h"
#include "widgets/painted_button.h"

class QLabel;
class QLineEdit;
class QStackedWidget;

namespace tovrin {

class PillButton;

// What the pad hands back.
struct SignatureResult {
  QByteArray pngBytes;
  QString signerName;  // the name field trimmed, or "Signed"
  double aspect = 2400.0 / 840.0;  // width / height of the picture
  bool fromUpload = false;
  bool showCaption = false;
};

// Opens the pad modally with the saved personal signature (either may be absent). The result of
// "Use signature"; none after "Cancel", Escape, or when the owner goes first.
QCoro::Task<std::optional<SignatureResult>> showSignaturePad(QWidget* owner, std::optional<QByteArray> savedPng,
                                                             QString savedName);

using InkStroke = QList<QPointF>;

// The drawing area: each mouse drag becomes a stroke of its points, in the area's own coordinates.
class InkPad : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kHeight = 180;
  explicit InkPad(QWidget* parent = nullptr);
  const QList<InkStroke>& strokes() const { return strokes_; }
  const InkStroke& currentStroke() const { return current_; }
  void clear();

 Q_SIGNALS:
  // A stroke was finished or dropped.
  void strokesChanged();

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent*) override;
  void mouseMoveEvent(QMouseEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;

 private:
  QList<InkStroke> strokes_;
  InkStroke current_;
  bool dragging_ = false;
};

// The upload area: the uploaded picture fitted inside, or a hint while there is none.
class SignatureUploadArea : public QWidget {
  Q_OBJECT
 public:
  explicit SignatureUploadArea(QWidget* parent = nullptr);
  void setPicture(const QByteArray& png);  // empty: none
  void setBusy(bool busy);
  bool hasPicture() const { return !picture_.isNull(); }
  QString hintText() const;

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QImage picture_;
  bool busy_ = false;
};

// One half of the Draw / Upload switch.
class SignatureModeButton : public PaintedButton {
  Q_OBJECT
 public:
  enum class Side { left, right };
  SignatureModeButton(Icon icon, const QString& label, Side side, QWidget* parent = nullptr);
  QSize sizeHint() const override;

 protected:
  void paint(QPainter& p, const AppTheme& t) override;

 private:
  Icon icon_;
  Side side_;
};

// A check box with a title and a subtitle, the box before the text.
class SignatureCheckRow : public PaintedButton {
  Q_OBJECT
 public:
  SignatureCheckRow(const QString& title, const QString& subtitle, QWidget* parent = nullptr);
  QSize sizeHint() const override;

 protected:
  void paint(QPainter& p, const AppTheme& t) override;

 private:
  QString subtitle_;
};

class SignatureDialog : public QDialog {
  Q_OBJECT
 public:
  static constexpr int kContentWidth = 480;
  enum Mode { drawMode = 0, uploadMode = 1 };

  SignatureDialog(std::optional<QByteArray> initialPicture, QString initialName, QWidget* parent = nullptr);

  bool canUse() const;
  // "Use signature": closes the dialog with its result once the picture is ready.
  QCoro::Task<> use();
  // "Upload signature" / "Replace image": asks for a picture file and cleans it up.
  QCoro::Task<> upload();
  // "Clear": drops strokes, the uploaded picture and the error; mode, name and check box stay.
  void clear();
  void setSignatureMode(int mode);

  int signatureMode() const { return mode_; }
  bool isBusy() const { return busy_; }
  bool showCaption() const;
  const QString& errorText() const { return error_; }
  const std::optional<QByteArray>& uploadedPicture() const { return uploaded_; }
  const std::optional<SignatureResult>& signatureResult() const { return result_; }

  QLineEdit* nameField() const { return name_; }
  QAbstractButton* captionBox() const { return caption_; }
  QAbstractButton* modeButton(int mode) const { return mode == uploadMode ? uploadMode_ : drawMode_; }
  InkPad* inkPad() const { return ink_; }
  QWidget* drawPad() const { return drawPad_; }
  QWidget* uploadPad() const { return uploadPad_; }
  SignatureUploadArea* uploadArea() const { return uploadArea_; }
  PillButton* uploadButton() const { return uploadButton_; }
  PillButton* clearButton() const { return clear_; }
  PillButton* cancelButton() const { return cancel_; }
  PillButton* useButton() const { return use_; }

  void done(int code) override;

 private:
  QWidget* buildDrawPad();
  QWidget* buildUploadPad();
  // Brings every view in line with the state.
  void sync();

  QLineEdit* name_ = nullptr;
  SignatureCheckRow* caption_ = nullptr;
  SignatureModeButton* drawMode_ = nullptr;
  SignatureModeButton* uploadMode_ = nullptr;
  QStackedWidget* pads_ = nullptr;
  QWidget* drawPad_ = nullptr;
  QWidget* uploadPad_ = nullptr;
  InkPad* ink_ = nullptr;
  SignatureUploadArea* uploadArea_ = nullptr;
  QLabel* errorLabel_ = nullptr;
  PillButton* uploadButton_ = nullptr;
  PillButton* clear_ = nullptr;
  PillButton* cancel_ = nullptr;
  PillButton* use_ = nullptr;

  int mode_ = drawMode;
  std::optional<QByteArray> uploaded_;
  bool busy_ = false;
  bool using_ = false;
  bool closed_ = false;
  QString error_;
  std::optional<SignatureResult> result_;
};

}  // namespace tovrin
