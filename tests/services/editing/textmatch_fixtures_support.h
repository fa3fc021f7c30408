#pragma once
// Fixtures for the text matching tests: page text built by hand, and small PDFs with known text
// written through libharu and read back through the engine.

#include "services/engine/program/pdf_engine.h"

#include <QByteArray>
#include <QList>
#include <QRgb>
#include <QString>

namespace tovrin::test {

// Builds a PageText fragment by fragment. Each fragment's characters get boxes of the given
// width side by side from x; between fragments the page text holds one generated space.
class PageTextBuilder {
 public:
  // Adds a fragment with character boxes; returns its index.
  int add(const QString& text, double x, double bottom, double charWidth, double height);
  // Adds a fragment with explicit character boxes.
  int addBoxes(const QString& text, const QList<PageRect>& boxes);
  // Adds a fragment without character boxes (only its bounds).
  int addUnboxed(const QString& text, const PageRect& bounds);
  // Adds characters to the page text that belong to no fragment.
  void addLoose(const QString& text, const QList<PageRect>& boxes);
  const PageText& pageText() const { return text_; }

 private:
  void separate();
  PageText text_;
};

// Pixels of a synthetic crop, BGRA rows top to bottom.
class Crop {
 public:
  Crop(int width, int height, QRgb paper);
  void set(int x, int y, QRgb color);
  void fillRect(int x, int y, int w, int h, QRgb color);
  int width() const { return width_; }
  int height() const { return height_; }
  const QByteArray& bgra() const { return bgra_; }

 private:
  int width_;
  int height_;
  QByteArray bgra_;
};

// One line of text to write into a fixture PDF.
struct TextMatchLine {
  QString text;
  QString font = QStringLiteral("Helvetica");  // a base-14 name such as "Times-Roman", or the embedded font's
  double size = 12;
  double x = 72;
  double baseline = 700;  // PDF y of the baseline
  QRgb color = 0xFF000000;
  QString fontFile;  // a TrueType file to embed under the name font (any name, "ABCDEF+SFRM1000" say)
};

struct TextMatchPage {
  double width = 612;
  double height = 792;
  int rotation = 0;  // degrees, a multiple of 90
  QRgb paper = 0xFFFFFFFF;  // filled over the whole page when not white
  QList<TextMatchLine> lines;
};

// Writes the pages to path as a PDF; throws std::runtime_error on failure.
void writeFixturePdf(const QString& path, const QList<TextMatchPage>& pages);

// Opens path through the engine (initialising it first).
EngineDocument openFixture(const QString& path);

}  // namespace tovrin::test
