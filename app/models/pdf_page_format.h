#pragma once
// A page's size and margins in points: what the writer lays out on and what printing chooses.

namespace tovrin {

// Spacing on four sides, in points.
struct PdfInsets {
  double left = 0;
  double top = 0;
  double right = 0;
  double bottom = 0;

  static PdfInsets all(double value) { return {value, value, value, value}; }
  double horizontal() const { return left + right; }
  double vertical() const { return top + bottom; }
  friend bool operator==(const PdfInsets&, const PdfInsets&) = default;
};

// A page's size and margins, in points. A plain value.
struct PdfPageFormat {
  double width = 0;
  double height = 0;
  PdfInsets margins;

  static PdfPageFormat a4() { return {595.28, 841.89, {}}; }
  static PdfPageFormat letter() { return {612, 792, {}}; }

  PdfPageFormat withMargins(PdfInsets newMargins) const { return {width, height, newMargins}; }
  // Width >= height, swapping width and height when needed; margins kept.
  PdfPageFormat landscape() const;
  // Height >= width, swapping width and height when needed; margins kept.
  PdfPageFormat portrait() const;
  // The size inside the margins.
  double availableWidth() const { return width - margins.horizontal(); }
  double availableHeight() const { return height - margins.vertical(); }
  friend bool operator==(const PdfPageFormat&, const PdfPageFormat&) = default;
};

}  // namespace tovrin
