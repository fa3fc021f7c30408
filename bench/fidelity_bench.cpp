// How closely in-place edits look like the page: every text run of a document is fitted as an
// edit would be, its own text is set in the matched type the way new characters are painted
// (no stamps from the page), and the ink of that is compared with the page's own render.
//
//   tovrin_bench fidelity FILE.pdf [PAGES]
//   tovrin_bench fidelity --write-office OUT.pdf   (writes an office-style report to measure)
//
// One tab-separated line per run: page, text, the page font's name, family, class, bold,
// italic, fitted size, the engine's size, the ink overlap and the ink ratio; then a summary line.
// The ink ratio is the mean darkness of the run's own text set by the edit painter at screen
// resolution (96 dpi, as the page view shows 100 %) over that of the page's own rendering there
// (1.0 is the same ink, above 1 darker).

#include "bench_support.h"
#include "models/text_edit.h"
#include "services/editing/font_matcher.h"
#include "services/editing/glyph_bank.h"
#include "services/editing/look_sampler.h"
#include "services/engine/program/pdf_engine.h"
#include "services/tools/pdf_tools_files.h"
#include "services/writer/pdf_writer.h"
#include "services/editing/text_hit_finder.h"

#include <QCoro/QCoroTask>
#include <QFile>
#include <QImage>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <vector>

namespace tovrin::bench {
namespace {

constexpr double kDpi = 150;
constexpr double kScreenDpi = 96;
constexpr int kMaxPages = 50;

// Ink pixels of BGRA rows: farther than a fifth of black-on-white from the paper.
std::vector<char> inkMask(const uchar* bgra, int width, int height, QRgb paper) {
  std::vector<char> mask(static_cast<size_t>(width) * height, 0);
  for (int i = 0; i < width * height; ++i)
    mask[i] = LookSampler::colorDistance(bgra[4 * i + 2], bgra[4 * i + 1], bgra[4 * i], paper) >= 0.2;
  return mask;
}

std::vector<char> dilated(const std::vector<char>& mask, int width, int height) {
  std::vector<char> out(mask.size(), 0);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      if (!mask[static_cast<size_t>(y) * width + x]) continue;
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
          const int u = x + dx, v = y + dy;
          if (u >= 0 && v >= 0 && u < width && v < height) out[static_cast<size_t>(v) * width + u] = 1;
        }
    }
  return out;
}

// Intersection over union; none when neither has ink.
std::optional<double> overlap(const std::vector<char>& a, const std::vector<char>& b) {
  qint64 both = 0, either = 0;
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
    both += a[i] && b[i];
    either += a[i] || b[i];
  }
  if (either == 0) return std::nullopt;
  return static_cast<double>(both) / static_cast<double>(either);
}

// Paints the edit's new text as the page view does, over paper, on the pixel grid of region
// rendered at scale pixels per point.
QImage paintedRun(const GlyphBank& bank, const EnginePage& page, const TextEdit& edit, const PageRect& region,
                  double scale, QSize size, QRgb paper) {
  const bool turned = page.rotation() % 2 == 1;
  const double pageW = page.width(), pageH = page.height();
  const double unturnedH = turned ? pageW : pageH;
  const double fullW = std::round(pageW * scale), fullH = std::round(pageH * scale);
  const double su = (turned ? fullH / pageH : fullW / pageW), sv = (turned ? fullW / pageW : fullH / pageH);
  QImage image(size, QImage::Format_ARGB32);
  image.fill(QColor::fromRgb(paper));
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  const double x0 = std::floor(region.left * su), y0 = std::floor((unturnedH - region.top) * sv);
  const GlyphBank::ToScreen toScreen = [=](const PageRect& r) {
    return QRectF(QPointF(r.left * su - x0, (unturnedH - r.top) * sv - y0),
                  QPointF(r.right * su - x0, (unturnedH - r.bottom) * sv - y0));
  };
  bank.paintNewText(painter, edit, toScreen);
  return image;
}

// Our ink over the page's ink around the run at screen resolution; none when the page shows none.
QCoro::Task<std::optional<double>> inkRatio(const EnginePage& page, const TextEdit& edit, const PageRect& b) {
  // The edit painter with the bank the reader builds for the edit.
  const std::shared_ptr<GlyphBank> bank = co_await GlyphBank::forEdit(edit, page, std::nullopt);
  const double scale = kScreenDpi / 72.0;
  const double pad = 0.3 * b.height();
  const PageRect region = LookSampler::clampToPage(page, {b.left - pad, b.top + pad, b.right + pad, b.bottom - pad});
  const std::optional<RegionPixels> pixels = co_await LookSampler::renderRegion(page, region, scale, kRenderLcdText);
  if (!pixels) co_return std::nullopt;
  const QRgb paper = LookSampler::paperFromBgra(pixels->bgra);
  const QImage ours = paintedRun(*bank, page, edit, region, scale, QSize(pixels->width, pixels->height), paper);
  // Only around the run's own boxes, so that neighbouring lines do not count.
  const double v = 0.12 * b.height();
  const QRect within = QRectF(QPointF((b.left - region.left) * scale - 1, (region.top - b.top - v) * scale),
                              QPointF((b.right - region.left) * scale + 1, (region.top - b.bottom + v) * scale))
                           .toAlignedRect();
  const double theirs = LookSampler::darknessIn(reinterpret_cast<const uchar*>(pixels->bgra.constData()), pixels->width, pixels->height, within, paper);
  const double mine = LookSampler::darknessIn(ours.constBits(), ours.width(), ours.height(), within, paper);
  bank->dispose();
  if (theirs <= 0.5) co_return std::nullopt;
  co_return mine / theirs;
}

QString oneLine(QString s) {
  s.replace(u'\t', u' ');
  s.replace(u'\n', u' ');
  s.replace(u'\r', u' ');
  return s;
}

const char* className(FontClass c) {
  switch (c) {
    case FontClass::serif: return "serif";
    case FontClass::mono: return "mono";
    case FontClass::sans: return "sans";
    case FontClass::unknown: break;
  }
  return "unknown";
}

struct Totals {
  std::vector<double> overlaps;
  std::vector<double> inkRatios;
  int runs = 0;
  int sizeWithin = 0;
};

QCoro::Task<> measurePage(const EnginePage& page, Totals& totals) {
  const PageText text = co_await page.loadStructuredText();
  const QList<TextRun> runs =
      TextHitFinder::runsFromRange(text, PageTextRange::of(text, 0, static_cast<int>(text.text.size())));
  const double scale = kDpi / 72.0;
  const bool turned = page.rotation() % 2 == 1;
  const double pageW = page.width(), pageH = page.height();
  const double unturnedH = turned ? pageW : pageH;
  const double sx = std::round(pageW * scale) / pageW, sy = std::round(pageH * scale) / pageH;
  const double su = turned ? sy : sx, sv = turned ? sx : sy;
  for (const TextRun& run : runs) {
    if (run.rects.isEmpty()) continue;
    const PageRect b = run.bounds();
    if (!(b.height() > 0.5 && b.width() > 0.5)) continue;
    // As an in-place edit takes the run.
    const SampledLook look = co_await FontMatcher::sampleLook(page, b);
    const MatchedType type = FontMatcher::fitRun(look, run.rects, run.text, &text);
    const std::optional<PageFont> font = FontMatcher::pageFontAt(text, b);
    TextEdit edit;
    edit.pageNumber = page.number();
    edit.left = b.left;
    edit.top = b.top;
    edit.right = b.right;
    edit.bottom = b.bottom;
    edit.text = edit.originalText = run.text;
    edit.fontFamily = type.family;
    edit.fontSize = type.fontSize;
    edit.letterSpacing = type.letterSpacing;
    edit.fontWeight = type.weight >= 600 ? 700 : 400;
    edit.italic = type.italic;
    edit.color = type.color;
    for (const PageRect& r : run.rects) edit.glyphs << QList<double>{r.left, r.top, r.right, r.bottom};

    // The page's own ink around the run, upright.
    const double pad = 0.3 * b.height();
    const PageRect region = LookSampler::clampToPage(page, {b.left - pad, b.top + pad, b.right + pad, b.bottom - pad});
    const std::optional<RegionPixels> pixels = co_await LookSampler::renderRegion(page, region, scale);
    if (!pixels) continue;
    const QRgb paper = LookSampler::paperFromBgra(pixels->bgra);
    const int w = pixels->width, h = pixels->height;
    const std::vector<char> pageInk =
        dilated(inkMask(reinterpret_cast<const uchar*>(pixels->bgra.constData()), w, h, paper), w, h);

    // The same text set as new characters are, on the same pixel grid.
    QImage ours(w, h, QImage::Format_ARGB32);
    ours.fill(Qt::white);
    {
      QPainter painter(&ours);
      painter.setRenderHint(QPainter::Antialiasing);
      const double x0 = std::floor(region.left * su), y0 = std::floor((unturnedH - region.top) * sv);
      const GlyphBank::ToScreen toScreen = [=](const PageRect& r) {
        return QRectF(QPointF(r.left * su - x0, (unturnedH - r.top) * sv - y0),
                      QPointF(r.right * su - x0, (unturnedH - r.bottom) * sv - y0));
      };
      GlyphBank::empty().paintNewText(painter, edit, toScreen);
    }
    const std::vector<char> ourInk = dilated(inkMask(ours.constBits(), w, h, 0xFFFFFFFF), w, h);
    const std::optional<double> iou = overlap(pageInk, ourInk);
    if (!iou) continue;

    const std::optional<double> ratio = co_await inkRatio(page, edit, b);
    if (ratio) totals.inkRatios.push_back(*ratio);

    const double engineSize = font ? font->size : 0;
    ++totals.runs;
    totals.overlaps.push_back(*iou);
    if (engineSize > 0 && std::abs(type.fontSize - engineSize) <= 0.5) ++totals.sizeWithin;
    const QByteArray ratioText = ratio ? QByteArray::number(*ratio, 'f', 3) : QByteArray("-");
    std::printf("%d\t%s\t%s\t%s\t%s\t%s\t%s\t%.2f\t%.2f\t%.3f\t%s\n", page.number(), qPrintable(oneLine(run.text)),
                qPrintable(oneLine(font ? font->name : QString())), qPrintable(type.family),
                className(FontMatcher::classOfFamily(type.family)), type.weight >= 600 ? "bold" : "regular",
                type.italic ? "italic" : "upright", type.fontSize, engineSize, *iou,
                ratioText.constData());
  }
}

// A report as office programs lay them out, made by the writer: headings, body text in two
// sizes and colours, and a table of figures.
QCoro::Task<int> writeOffice(QString path) {
  PdfDocument doc;
  const QStringList regions = {"North", "South", "East", "West", "Central", "Coastal"};
  for (int page = 1; page <= 3; ++page) {
    doc.addPage(PdfPageFormat::a4(), PdfInsets::all(56), [&] {
      PdfTextStyle title{22, true, PdfColor::fromRgb(0x1F3864), 0, 1.3};
      PdfTextStyle heading{14, true, PdfColor::fromRgb(0x2F5496), 0, 1.4};
      PdfTextStyle body{10.5, false, {}, 0, 1.45};
      PdfTextStyle note{9, false, PdfColor::fromRgb(0x595959), 0, 1.4};
      PdfTextStyle cell{10, false, {}, 0, 1.3};
      PdfTextStyle cellBold{10, true, {}, 0, 1.3};
      QList<PdfElement> rows;
      rows << PdfElement::row({PdfElement::sizedBox(140, std::nullopt, PdfElement::text("Region", cellBold)),
                               PdfElement::sizedBox(110, std::nullopt, PdfElement::text("Accounts", cellBold)),
                               PdfElement::sizedBox(110, std::nullopt, PdfElement::text("Renewals", cellBold)),
                               PdfElement::text("Growth", cellBold)});
      for (int i = 0; i < regions.size(); ++i)
        rows << PdfElement::row(
            {PdfElement::sizedBox(140, std::nullopt, PdfElement::text(regions[i], cell)),
             PdfElement::sizedBox(110, std::nullopt, PdfElement::text(QString::number(1200 + 317 * i * page), cell)),
             PdfElement::sizedBox(110, std::nullopt, PdfElement::text(QString::number(860 + 91 * i + page), cell)),
             PdfElement::text(QStringLiteral("%1.%2 %").arg(3 + i).arg(page * 2), cell)});
      return PdfElement::column({
          PdfElement::text(QStringLiteral("Quarterly report, part %1").arg(page), title),
          PdfElement::text(QStringLiteral("Summary"), heading),
          PdfElement::text(QStringLiteral("The quarterly figures show steady growth across every region, with the "
                                          "northern offices leading on new accounts and the southern teams on "
                                          "renewals. Costs stayed within the budget agreed in March, and the "
                                          "delivery of the new billing system is on schedule for the autumn.")
                               .repeated(2),
                           body),
          PdfElement::text(QStringLiteral("Figures by region"), heading),
          PdfElement::column(rows),
          PdfElement::text(QStringLiteral("Figures are unaudited and rounded to whole accounts."), note),
      });
    });
  }
  const QByteArray bytes = co_await doc.save();
  QFile out(path);
  if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size()) co_return 1;
  co_return 0;
}

QCoro::Task<int> fidelity(QString path, QString pages) {
  co_await PdfEngine::initialize();
  EngineDocument doc = co_await EngineDocument::open(path);
  QList<int> numbers;
  if (pages.isEmpty()) {
    for (int n = 1; n <= std::min(doc.pageCount(), kMaxPages); ++n) numbers << n;
  } else {
    numbers = PdfTools::parsePages(pages, doc.pageCount()).mid(0, kMaxPages);
  }
  std::printf("# page\ttext\tpage font\tfamily\tclass\tbold\titalic\tfitted size\tengine size\tink overlap\tink ratio\n");
  Totals totals;
  for (int n : numbers) co_await measurePage(doc.page(n), totals);
  co_await doc.close();
  std::sort(totals.overlaps.begin(), totals.overlaps.end());
  const double median = totals.overlaps.empty() ? 0 : totals.overlaps[totals.overlaps.size() / 2];
  std::vector<double>& ratios = totals.inkRatios;
  std::sort(ratios.begin(), ratios.end());
  const double medianRatio = ratios.empty() ? 0 : ratios[ratios.size() / 2];
  const auto near = std::count_if(ratios.begin(), ratios.end(), [](double r) { return r >= 0.85 && r <= 1.15; });
  std::printf("# runs %d\tmedian ink overlap %.3f\tsize within 0.5 pt %.1f %%\tmedian ink ratio %.3f\t"
              "ink ratio within 0.85-1.15 %.1f %%\n",
              totals.runs, median, totals.runs ? 100.0 * totals.sizeWithin / totals.runs : 0.0, medianRatio,
              ratios.empty() ? 0.0 : 100.0 * static_cast<double>(near) / static_cast<double>(ratios.size()));
  co_return 0;
}

}  // namespace

// tovrin_bench fidelity FILE.pdf [PAGES]; returns 0, 1 when the document cannot be measured
// and 2 on wrong arguments.
int runFidelityBench(const QStringList& args) {
  if (args.isEmpty() || args.size() > 2) {
    std::fprintf(stderr, "usage: tovrin_bench fidelity FILE.pdf [PAGES]\n");
    return 2;
  }
  try {
    if (args.at(0) == QLatin1String("--write-office")) {
      if (args.size() != 2) return 2;
      return tovrin::bench::run(writeOffice(args.at(1)));
    }
    return tovrin::bench::run(fidelity(args.at(0), args.value(1)));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "fidelity benchmark failed: %s\n", e.what());
    return 1;
  }
}

}  // namespace tovrin::bench
