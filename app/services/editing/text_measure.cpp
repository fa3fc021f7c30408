#include "services/editing/text_measure.h"

#include <QFont>
#include <QFontDatabase>
#include <QGlyphRun>
#include <QRawFont>
#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <QTextLayout>
#include <QTextOption>

#include <cmath>
#include <optional>

namespace tovrin {
namespace {

// Installed stand-ins with the same advance widths as the Windows families they replace.
QString standInFor(const QString& family) {
  static const QHash<QString, QString> standIns = {
      {QStringLiteral("arial"), QStringLiteral("Liberation Sans")},
      {QStringLiteral("helvetica"), QStringLiteral("Liberation Sans")},
      {QStringLiteral("times new roman"), QStringLiteral("Liberation Serif")},
      {QStringLiteral("times"), QStringLiteral("Liberation Serif")},
      {QStringLiteral("courier new"), QStringLiteral("Liberation Mono")},
      {QStringLiteral("courier"), QStringLiteral("Liberation Mono")},
      {QStringLiteral("calibri"), QStringLiteral("Carlito")},
      {QStringLiteral("cambria"), QStringLiteral("Caladea")},
  };
  return standIns.value(family.trimmed().toLower());
}

bool isGeneric(const QString& family) {
  static const QStringList generic = {QStringLiteral("serif"), QStringLiteral("sans-serif"),
                                      QStringLiteral("monospace"), QStringLiteral("cursive")};
  return generic.contains(family.trimmed().toLower());
}

// Text is laid out at one large whole pixel size and scaled to the size asked for: the toolkit
// rounds font sizes to whole pixels and would make small sizes measure in steps.
constexpr double kLayoutPx = 256;

QFont layoutFont(const EditTextStyle& style, double unit) {
  QFont font;
  font.setFamilies(TextMeasure::resolvedFamilies(style));
  font.setPixelSize(static_cast<int>(kLayoutPx));
  font.setWeight(static_cast<QFont::Weight>(std::clamp(style.weight, 1, 1000)));
  // A face that is sloped already is not slanted again.
  font.setItalic(style.italic && !style.family.contains(QLatin1String("Slanted")));
  const double spacing = std::isfinite(style.letterSpacing) ? style.letterSpacing : 0.0;
  font.setLetterSpacing(QFont::AbsoluteSpacing, spacing / unit);
  font.setHintingPreference(QFont::PreferNoHinting);
  font.setKerning(true);
  return font;
}

// Canvas units per layout pixel; none for sizes that cannot be drawn.
std::optional<double> unitOf(const EditTextStyle& style) {
  if (!std::isfinite(style.fontSize) || style.fontSize <= 0) return std::nullopt;
  return style.fontSize / kLayoutPx;
}

QTextOption layoutOption(QTextOption::WrapMode wrap) {
  QTextOption option;
  option.setUseDesignMetrics(true);
  option.setWrapMode(wrap);
  option.setTextDirection(Qt::LeftToRight);
  option.setAlignment(Qt::AlignLeft);
  return option;
}

// Lays the layout's text out on one line without a width limit; invalid when there is none.
QTextLine singleLine(QTextLayout& layout) {
  layout.setTextOption(layoutOption(QTextOption::NoWrap));
  layout.beginLayout();
  QTextLine line = layout.createLine();
  layout.endLayout();
  return line;
}

// Draws a layout made at the layout size with its origin at origin, scaled down by unit.
void drawScaled(QPainter& painter, const QTextLayout& layout, QRgb color, QPointF origin, double unit) {
  painter.save();
  painter.setPen(QColor::fromRgba(color));
  painter.translate(origin);
  painter.scale(unit, unit);
  layout.draw(&painter, QPointF(0, 0));
  painter.restore();
}

// The outlines of a laid-out line, in layout pixels from the layout's origin. A weight or slant
// that the face lacks is made here as the toolkit would make it.
QPainterPath outlinesOf(const QTextLine& line, const QFont& font) {
  QPainterPath path;
  path.setFillRule(Qt::WindingFill);
  for (const QGlyphRun& run : line.glyphRuns()) {
    const QRawFont raw = run.rawFont();
    const bool slant = font.italic() && raw.style() == QFont::StyleNormal;
    const QTransform shear(1, 0, slant ? -0.2126 : 0, 1, 0, 0);
    const QList<quint32> glyphs = run.glyphIndexes();
    const QList<QPointF> positions = run.positions();
    for (qsizetype i = 0; i < glyphs.size() && i < positions.size(); ++i) {
      QPainterPath glyph = raw.pathForGlyph(glyphs[i]);
      if (slant) glyph = shear.map(glyph);
      path.addPath(glyph.translated(positions[i]));
    }
  }
  return path;
}

// How much the engine's rasteriser darkens stems on screen, in device pixels, and the em sizes
// (device pixels) over which that fades out: at print and export resolutions it is nothing.
constexpr double kScreenDarkening = 0.04;
constexpr double kDarkeningFullBelow = 16;
constexpr double kDarkeningNoneAbove = 48;

// Fills the outlines of a line made at the layout size, its origin at origin, scaled down by
// unit, grown or shrunk by the style's stroke and the screen's darkening.
void fillScaled(QPainter& painter, const QTextLine& line, const QFont& font, const EditTextStyle& style, QPointF origin,
                double unit) {
  const QPainterPath path = outlinesOf(line, font);
  if (path.isEmpty()) return;
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.translate(origin);
  painter.scale(unit, unit);
  const QColor ink = QColor::fromRgba(style.color);
  painter.fillPath(path, ink);
  const QTransform device = painter.deviceTransform();
  const double devicePerLayout = std::sqrt(std::abs(device.determinant()));
  double grow = std::isfinite(style.stroke) ? style.stroke / unit : 0.0;  // layout pixels
  if (devicePerLayout > 0) {
    const double em = kLayoutPx * devicePerLayout;
    const double fade =
        std::clamp((kDarkeningNoneAbove - em) / (kDarkeningNoneAbove - kDarkeningFullBelow), 0.0, 1.0);
    // Antialiased paper over antialiased ink takes off less than its area on a coarse grid.
    if (grow < 0) grow *= 1 + 0.35 * fade;
    grow += kScreenDarkening * fade / devicePerLayout;
  }
  // A stroke reaches half its width to each side of the outline.
  if (std::abs(grow) > 1e-3) {
    const QColor colour = grow > 0 ? ink : QColor::fromRgb(style.paper);
    painter.strokePath(path, QPen(colour, 2 * std::abs(grow), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  }
  painter.restore();
}

}  // namespace

QStringList TextMeasure::resolvedFamilies(const EditTextStyle& style) {
  QStringList wanted{style.family};
  wanted += style.fallbacks;
  QStringList out;
  for (const QString& family : wanted) {
    QString use;
    if (family.trimmed().isEmpty()) continue;
    if (QFontDatabase::hasFamily(family)) {
      use = family;
    } else if (const QString standIn = standInFor(family); !standIn.isEmpty() && QFontDatabase::hasFamily(standIn)) {
      use = standIn;
    } else if (isGeneric(family)) {
      use = family;
    }
    if (!use.isEmpty() && !out.contains(use)) out << use;
  }
  if (out.isEmpty()) out << QStringLiteral("sans-serif");
  return out;
}

QFont TextMeasure::fontFor(const EditTextStyle& style) {
  const double size = std::isfinite(style.fontSize) ? std::max(style.fontSize, 1.0) : 12.0;
  QFont font = layoutFont(style, 1.0);
  font.setPixelSize(std::max(static_cast<int>(std::lround(size)), 1));
  return font;
}

LineMetrics TextMeasure::measureLine(const EditTextStyle& style, const QString& text) {
  const std::optional<double> unit = unitOf(style);
  if (!unit) return {};
  QTextLayout layout(text, layoutFont(style, *unit));
  QTextLine line = singleLine(layout);
  if (!line.isValid()) return {};
  return {line.naturalTextWidth() * *unit, line.ascent() * *unit, line.descent() * *unit};
}

QRectF TextMeasure::inkBounds(const EditTextStyle& style, const QString& text) {
  const std::optional<double> unit = unitOf(style);
  if (text.isEmpty() || !unit) return {};
  QTextLayout layout(text, layoutFont(style, *unit));
  QTextLine line = singleLine(layout);
  if (!line.isValid()) return {};
  line.setPosition(QPointF(0, -line.ascent()));
  QRectF ink;
  for (const QGlyphRun& run : line.glyphRuns()) {
    const QRawFont font = run.rawFont();
    const QList<quint32> glyphs = run.glyphIndexes();
    const QList<QPointF> positions = run.positions();
    for (qsizetype i = 0; i < glyphs.size() && i < positions.size(); ++i) {
      const QRectF box = font.boundingRect(glyphs[i]).translated(positions[i]);
      if (!box.isEmpty()) ink = ink.isNull() ? box : ink.united(box);
    }
  }
  // A slant or weight the toolkit makes up itself reaches a little beyond the face's boxes.
  const double extra = 0.06 * kLayoutPx;
  if (!ink.isNull()) ink.adjust(-extra, -extra * 0.5, extra, extra * 0.5);
  return QRectF(ink.topLeft() * *unit, ink.bottomRight() * *unit);
}

void TextMeasure::paintLine(QPainter& painter, const EditTextStyle& style, const QString& text, QPointF baselineLeft) {
  const std::optional<double> unit = unitOf(style);
  if (text.isEmpty() || !unit) return;
  QTextLayout layout(text, layoutFont(style, *unit));
  QTextLine line = singleLine(layout);
  if (!line.isValid()) return;
  line.setPosition(QPointF(0, -line.ascent()));
  fillScaled(painter, line, layout.font(), style, baselineLeft, *unit);
}

double TextMeasure::paintWrapped(QPainter& painter, const EditTextStyle& style, const QString& text, QPointF topLeft,
                                 double maxWidth) {
  const std::optional<double> unit = unitOf(style);
  if (text.isEmpty() || !unit) return 0;
  QString laidOut = text;
  laidOut.replace(QLatin1String("\r\n"), QString(QChar::LineSeparator));
  laidOut.replace(QLatin1Char('\n'), QChar::LineSeparator);
  laidOut.replace(QLatin1Char('\r'), QChar::LineSeparator);
  QTextLayout layout(laidOut, layoutFont(style, *unit));
  layout.setTextOption(layoutOption(QTextOption::WrapAtWordBoundaryOrAnywhere));
  const double lineBox = style.lineHeight * kLayoutPx;
  double y = 0;
  layout.beginLayout();
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
    line.setLineWidth(maxWidth / *unit);
    // Leading is shared above and below the glyphs, as the line box height asks.
    const double leading = lineBox - (line.ascent() + line.descent());
    line.setPosition(QPointF(0, y + leading / 2));
    y += lineBox;
  }
  layout.endLayout();
  drawScaled(painter, layout, style.color, topLeft, *unit);
  return y * *unit;
}

}  // namespace tovrin
