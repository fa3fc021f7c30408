#pragma once
// The one place where text of edits is measured and painted, so that the screen, flattened
// copies and print lay text out alike.

#include <QPointF>
#include <QRectF>
#include <QRgb>
#include <QString>
#include <QStringList>

class QFont;
class QPainter;

namespace tovrin {

// How a piece of text is drawn. Sizes are in canvas units (pixels of the canvas painted on).
struct EditTextStyle {
  QString family;
  QStringList fallbacks;
  double fontSize = 12;
  QRgb color = 0xFF000000;
  int weight = 400;  // 100..900
  bool italic = false;
  double letterSpacing = 0;  // added after every character
  double lineHeight = 1.0;   // a factor of fontSize
  // paintLine only: the outlines grown by this much (canvas units) in the colour, or, when
  // negative, shrunk by it in the paper colour, so that a face matches the weight of other type.
  double stroke = 0;
  QRgb paper = 0xFFFFFFFF;

  friend bool operator==(const EditTextStyle&, const EditTextStyle&) = default;
};

// One line laid out without a width limit.
struct LineMetrics {
  double width = 0;   // advance of the whole line, letter spacing included
  double ascent = 0;  // from the top of the line to its alphabetic baseline
  double descent = 0;
};

class TextMeasure {
 public:
  // The style's family and fallbacks as installed font families: a family that is not installed
  // gives way to its installed metric-compatible stand-in (Arial -> Liberation Sans, Calibri ->
  // Carlito, ...) or, when it has none, to the next one in the list.
  static QStringList resolvedFamilies(const EditTextStyle& style);
  // The style's font for a widget (pixel size rounded to whole pixels, as widgets need).
  static QFont fontFor(const EditTextStyle& style);

  static LineMetrics measureLine(const EditTextStyle& style, const QString& text);
  // The ink of one line as paintLine draws it, relative to the start of its baseline (y down);
  // empty for text without ink.
  static QRectF inkBounds(const EditTextStyle& style, const QString& text);
  // Paints one line with its alphabetic baseline starting at baselineLeft, as filled outlines:
  // they cover pixels by their area, as the PDF engine draws page text, at every resolution. At
  // small sizes on screen the stems are darkened a little, as the engine's rasteriser does.
  static void paintLine(QPainter& painter, const EditTextStyle& style, const QString& text, QPointF baselineLeft);
  // Lays text out in lines at most maxWidth wide (breaking at word boundaries, inside a word when
  // it alone is too wide), each line lineHeight x fontSize high, and paints it from topLeft.
  // Returns the height used.
  static double paintWrapped(QPainter& painter, const EditTextStyle& style, const QString& text, QPointF topLeft,
                             double maxWidth);
};

}  // namespace tovrin
