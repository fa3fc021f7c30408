/*
 * Paints a fixed error message in place of a view whose construction threw. guard runs a builder.
 * After install has set a process-wide flag, guard catches the builder's exceptions, logs them and
 * returns a new ErrorView. Before that, it calls the builder without any try, so exceptions reach
 * the caller. paintEvent fills the background, then shrinks a bold display font until the message
 * fits in two lines. It draws the text centred vertically and elides the last line if the text
 * still overflows.
 */
#include "widgets/error_view.h"

#include <QPainter>
#include <QTextLayout>

#include "theme/app_fonts.h"

namespace tovrin {

namespace {

// A function-local static, so the flag is initialised on its first use.
bool& installedFlag() {
  static bool on = false;
  return on;
}

const QString& message() {
  static const QString text = QStringLiteral("Something went wrong");
  return text;
}

constexpr int kSidePadding = 8;
constexpr int kMaxLines = 2;

// Lays text out in at most kMaxLines lines of width; true when it fits without cutting.
bool fits(const QString& text, const QFont& font, qreal width, qreal height) {
  QTextLayout layout(text, font);
  layout.beginLayout();
  qreal used = 0;
  int lines = 0;
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
    line.setLineWidth(width);
    // A word wider than the line cannot wrap, so its line overflows; the half pixel allows for
    // rounding.
    if (line.naturalTextWidth() > width + 0.5) {
      layout.endLayout();
      return false;
    }
    used += line.height();
    ++lines;
  }
  layout.endLayout();
  // Both the line count and the total height are checked, because two tall lines can still
  // overflow a short widget.
  return lines <= kMaxLines && used <= height + 0.5;
}

}  // namespace

ErrorView::ErrorView(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("ErrorView"));
  // Tells Qt that the widget paints every pixel itself, which paintEvent does with its opening
  // fillRect.
  setAttribute(Qt::WA_OpaquePaintEvent);
}

QString ErrorView::text() const { return message(); }

void ErrorView::install() { installedFlag() = true; }

bool ErrorView::installed() { return installedFlag(); }

QWidget* ErrorView::guard(const std::function<QWidget*()>& build, QWidget* parent) {
  if (!installed()) return build();
  try {
    return build();
  } catch (const std::exception& e) {
    qWarning("A view could not be built: %s", e.what());
  } catch (...) {
    qWarning("A view could not be built");
  }
  return new ErrorView(parent);
}

void ErrorView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), QColor::fromRgba(kBackground));
  const QRectF area = QRectF(rect()).adjusted(kSidePadding, 0, -kSidePadding, 0);
  // With 8 pixels of padding on each side, a widget 16 or fewer pixels wide leaves no area, and
  // nothing beyond the fill is drawn.
  if (area.width() <= 0 || area.height() <= 0) return;

  // The display face at 13 bold, scaled down until two lines hold it.
  double size = 13;
  QFont font = AppFonts::display(size, {.weight = 700}).font();
  // For example, if sizes 13 and 12 do not fit but 11 does, the loop stops at 11. It never goes
  // below 4, and elision handles whatever still does not fit.
  while (size > 4 && !fits(message(), font, area.width(), area.height())) {
    size -= 1;  // the face takes whole pixel sizes
    font = AppFonts::display(size, {.weight = 700}).font();
  }
  painter.setFont(font);
  painter.setPen(palette().color(QPalette::WindowText));

  QTextLayout layout(message(), font);
  layout.beginLayout();
  QList<QTextLine> lines;
  qreal height = 0;
  // Only the first two lines are laid out; any text past them is handled by eliding the last line.
  for (QTextLine line = layout.createLine(); line.isValid() && lines.size() < kMaxLines; line = layout.createLine()) {
    line.setLineWidth(area.width());
    lines.append(line);
    height += line.height();
  }
  layout.endLayout();
  // Centres the block vertically; when the block is taller than the area, it starts above the top.
  qreal y = area.top() + (area.height() - height) / 2;
  const QFontMetricsF metrics(font);
  for (qsizetype i = 0; i < lines.size(); ++i) {
    const QTextLine& line = lines[i];
    const bool last = i == lines.size() - 1;
    const qsizetype end = line.textStart() + line.textLength();
    // The last kept line ends before the message does only when more than two lines would have
    // been needed.
    if (last && end < message().size()) {
      // Cut with an ellipsis when the text still does not fit.
      const QString rest = metrics.elidedText(message().mid(line.textStart()), Qt::ElideRight, area.width());
      painter.drawText(QPointF(area.left(), y + metrics.ascent()), rest);
    } else {
      line.draw(&painter, QPointF(area.left(), y));
    }
    y += line.height();
  }
}

}  // namespace tovrin
