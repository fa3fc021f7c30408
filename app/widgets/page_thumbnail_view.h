#pragma once
// One page of a document, fitted into the widget and centred, rendered at no more than 300 dots
// per inch. The document stays open as long as the view holds it.

#include "services/engine/program/pdf_engine.h"

#include <QImage>
#include <QWidget>

namespace tovrin {

class PageThumbnailView : public QWidget {
  Q_OBJECT

 public:
  PageThumbnailView(EngineDocument document, int pageNumber, QWidget* parent = nullptr);

  int pageNumber() const { return pageNumber_; }
  // The fitted page in widget coordinates (empty while the page is unknown).
  QRectF pageRect() const;
  // The last rendered picture (null until the first render arrives), in the document's colours.
  QImage image() const { return image_; }
  // In Night the page is shown as the page view shows it (widgets/night_pages).
  void setNight(bool night);
  bool night() const { return night_; }
  QSize sizeHint() const override { return {120, 160}; }

 Q_SIGNALS:
  void rendered();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void scheduleRender();
  QCoro::Task<> renderNow();

  EngineDocument document_;
  EnginePage page_;
  int pageNumber_ = 0;
  QImage image_;
  QImage nightImage_;  // made from image_ when first shown in Night
  bool night_ = false;
  QSize renderedSize_;
  int generation_ = 0;
  bool scheduled_ = false;
};

}  // namespace tovrin
