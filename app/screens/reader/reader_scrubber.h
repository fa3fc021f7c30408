#pragma once
// The page scrubber under the page view: a track whose width maps onto the pages, a draggable
// thumb, previous and next chevrons and the page label. It reports seeks and keeps no document
// state.

#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QVariantAnimation;

namespace tovrin {

// Paints the track, its filled part and the thumb.
struct ReaderScrubberPainter {
  double progress = 0;  // 0..1
  bool dark = false;
  bool dragging = false;
  void paint(QPainter& painter, QSizeF size) const;
};

class ReaderScrubberTrack;
class ReaderScrubberChevron;

class ReaderScrubber : public QWidget {
  Q_OBJECT
 public:
  explicit ReaderScrubber(QWidget* parent = nullptr);

  // value: the fractional page position; scrubbing is true while the pointer drags.
  std::function<void(double value, bool scrubbing)> onSeek;

  void setValue(double value);
  void setCount(int count);
  // The page the view rests on, which the label shows while the pointer does not drag: the
  // fractional position of a scrolling layout need not round to it.
  void setRestingPage(std::optional<int> page);
  void setDark(bool dark);
  bool isDark() const { return dark_; }
  int count() const { return count_; }
  // The position shown: the drag position while dragging, else the value, clamped to the pages.
  double shownValue() const;
  int shownPage() const;
  double progress() const;
  // The thumb's position as painted (it eases towards progress() when not dragging).
  double paintedProgress() const { return painted_; }
  std::optional<double> dragValue() const { return dragValue_; }
  std::optional<int> lastSentPage() const { return lastSentPage_; }

  // Pointer handling of the track: x from the track's left edge, w its width.
  void seekTo(bool final, double x, double w);
  void cancelDrag();
  // A vertical wheel delta as Qt reports it: negative (a turn downwards) moves forward.
  void wheelStep(int deltaY);
  void previous();
  void next();

  QWidget* track() const;
  QWidget* previousButton() const;
  QWidget* nextButton() const;
  QLabel* pageLabel() const { return label_; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  void refresh();
  void send(double value, bool scrubbing);

  double value_ = 1;
  int count_ = 0;
  bool dark_ = false;
  bool styleSheetPending_ = true;
  std::optional<double> dragValue_;
  std::optional<int> restingPage_;
  std::optional<int> lastSentPage_;
  double painted_ = 0;
  ReaderScrubberTrack* track_;
  ReaderScrubberChevron* prev_;
  ReaderScrubberChevron* next_;
  QLabel* label_;
  QVariantAnimation* anim_;
};

}  // namespace tovrin
