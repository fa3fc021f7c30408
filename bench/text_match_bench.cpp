// Benchmarks of text matching and glyph painting: hit finding on a full page, building a glyph
// bank for one run and painting changed edits into a page rendered at 280 dpi.

#include "bench_support.h"
#include "models/text_edit.h"
#include "services/editing/font_matcher.h"
#include "services/editing/glyph_bank.h"
#include "services/engine/program/pdf_engine.h"
#include "services/writer/pdf_writer.h"
#include "services/editing/text_hit_finder.h"

#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <QFile>
#include <QPainter>
#include <QTemporaryDir>

#include <cstdio>
#include <exception>

namespace tovrin::bench {
namespace {

// Flagged MISSED unless strictly below the goal.
void report(const char* name, double milliseconds, double goal) {
  std::printf("%-52s %9.3f ms   (goal < %g ms)%s\n", name, milliseconds, goal, milliseconds < goal ? "" : "   MISSED");
}

// 60 lines of 50 characters in fragments of one word each, like a dense text page.
PageText densePage() {
  // Each line has 8 words of 6 characters plus 2 padding, i.e. 50 characters, and 60 lines give
  // 3,000. Every character gets a box so text and boxes stay the same length; boxes are 5 wide at
  // a step of 5.5, with top above bottom.
  PageText text;
  const QString word = QStringLiteral("lorem ");
  for (int line = 0; line < 60; ++line) {
    const double bottom = 760 - line * 12;
    double x = 40;
    for (int w = 0; w < 8; ++w) {
      PageTextFragment fragment;
      // The fragment starts at the offset before its word is appended.
      fragment.start = static_cast<int>(text.text.size());
      fragment.length = 5;
      for (int c = 0; c < word.size(); ++c) {
        const PageRect box{x, bottom + 7.2, x + 5, bottom};
        text.text += word.at(c);
        text.boxes.append(box);
        // The trailing space has a box in the page text but is left out of the fragment.
        if (c < 5) fragment.boxes.append(box);
        x += 5.5;
      }
      fragment.bounds = TextHitFinder::boundsOf(fragment.boxes);
      text.fragments.append(fragment);
    }
    // The padding gets boxes too, keeping boxes aligned with text; no newline is added between
    // lines.
    text.text += QStringLiteral("xx");  // pad the line to 50 units
    text.boxes.append({x, bottom + 7.2, x + 5, bottom});
    text.boxes.append({x + 5, bottom + 7.2, x + 10, bottom});
  }
  return text;
}

void benchCellAt() {
  const PageText page = densePage();
  const int rounds = 2000;
  QElapsedTimer timer;
  timer.start();
  int hits = 0;
  for (int i = 0; i < rounds; ++i) {
    // x runs from 40 to 301.3 and y sits 3 points above each line's bottom; the 0.5 gaps between
    // boxes mean not every click lands on one.
    const PagePoint point{40 + (i % 40) * 6.7, 763.0 - (i % 60) * 12};
    if (TextHitFinder::cellAt(page, point)) ++hits;
  }
  // Average per click, in ms.
  const double ms = timer.nsecsElapsed() / 1e6 / rounds;
  std::printf("(%lld characters, %d of %d clicks hit)\n", static_cast<long long>(page.text.size()), hits, rounds);
  report("cellAt on a page of 3,000 characters", ms, 1);
}

// A letter page of 40 lines of text in Helvetica, written through the PDF writer.
QCoro::Task<QString> writeTextPage(const QTemporaryDir& dir) {
  PdfDocument doc;
  // A letter page with 48 pt insets and a column of 40 lines at 11 pt, line height 1.5.
  doc.addPage(PdfPageFormat::letter(), PdfInsets::all(48), [] {
    QList<PdfElement> lines;
    for (int i = 0; i < 40; ++i)
      lines << PdfElement::text(QStringLiteral("Invoice %1: the quick brown fox jumps over the lazy dog, twice.").arg(i),
                                {.size = 11, .color = PdfColor{}, .lineHeight = 1.5});
    return PdfElement::column(lines);
  });
  const QByteArray bytes = co_await doc.save();
  const QString path = dir.filePath(QStringLiteral("bench.pdf"));
  QFile file(path);
  // A short write counts as failure, as does a failed open.
  if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
    throw std::runtime_error("cannot write the benchmark PDF");
  co_return path;
}

// An edit over the first 40 characters of line `line` of the page text.
TextEdit editOverLine(const PageText& text, int line, const QString& newText) {
  int start = 0;
  // Skips `line` newlines; if one is missing, indexOf gives -1 and start falls back to 0.
  for (int i = 0; i < line; ++i) start = static_cast<int>(text.text.indexOf(u'\n', start)) + 1;
  const QList<TextRun> runs = TextHitFinder::runsFromRange(text, PageTextRange::of(text, start, start + 40));
  const TextRun run = runs.isEmpty() ? TextRun{QStringLiteral("x"), {{0, 10, 5, 0}}} : runs.first();
  const PageRect b = run.bounds();
  TextEdit edit;
  edit.id = QStringLiteral("bench-%1").arg(line);
  edit.pageNumber = 1;
  edit.left = b.left;
  edit.top = b.top;
  edit.right = b.right;
  edit.bottom = b.bottom;
  edit.originalText = run.text;
  edit.text = newText;
  const MatchedType type = FontMatcher::fit(false, run.rects, 0xFF000000, false, run.text);
  edit.fontFamily = type.family;
  edit.fontSize = type.fontSize;
  edit.letterSpacing = type.letterSpacing;
  edit.covers = FontMatcher::coverRects(run.rects);
  // One glyph box per rectangle of the run, in the same order.
  for (const PageRect& r : run.rects) edit.glyphs.append({r.left, r.top, r.right, r.bottom});
  return edit;
}

QCoro::Task<> benchBanks() {
  QTemporaryDir dir;
  co_await PdfEngine::initialize();
  // dir is declared first, so the temporary file outlives the open document.
  EngineDocument doc = co_await EngineDocument::open(co_await writeTextPage(dir));
  const EnginePage page = doc.page(1);
  const PageText text = co_await page.loadStructuredText();

  {
    const TextEdit edit = editOverLine(text, 3, QStringLiteral("Receipt 3: a slow grey wolf naps under a kind cat"));
    const int rounds = 10;
    QElapsedTimer timer;
    timer.start();
    int stamps = 0;
    for (int i = 0; i < rounds; ++i) {
      // Built and disposed each round, so rounds do not accumulate banks.
      const std::shared_ptr<GlyphBank> bank = co_await GlyphBank::forEdit(edit, page, text);
      // Only the last round's count is printed.
      stamps = static_cast<int>(bank->stamps().size());
      bank->dispose();
    }
    std::printf("(run of %lld characters, %d stamps)\n", static_cast<long long>(edit.originalText.size()), stamps);
    report("GlyphBank.forEdit for a 40-character run", timer.nsecsElapsed() / 1e6 / rounds, 50);
  }
  {
    // 280 / 72 ≈ 3.89, so a 612 × 792 pt letter page renders at about 2380 × 3080 px.
    const double scale = 280.0 / 72.0;
    PageRenderArgs args;
    args.fullWidth = static_cast<int>(page.width() * scale);
    args.fullHeight = static_cast<int>(page.height() * scale);
    PageBitmap bitmap = co_await page.render(args);
    // The image is taken before the bitmap is released, and the bitmap is not used after.
    QImage canvasImage = bitmap.toImage();
    bitmap.release();
    QList<TextEdit> edits;
    for (int i = 0; i < 10; ++i) edits << editOverLine(text, 2 + 3 * i, QStringLiteral("Changed line %1").arg(i));
    QElapsedTimer timer;
    // Timing starts before the painter is created, so its setup is measured too.
    timer.start();
    QPainter painter(&canvasImage);
    // Scales from page points to canvas pixels.
    const double sx = canvasImage.width() / page.width();
    const double sy = canvasImage.height() / page.height();
    for (const TextEdit& edit : edits) co_await GlyphBank::paintOnRenderedPage(painter, edit, page, sx, sy, text);
    // Ending the painter is inside the timed span.
    painter.end();
    report("paintOnRenderedPage, 10 changed edits at 280 dpi", timer.nsecsElapsed() / 1e6, 200);
  }
  co_await doc.close();
}

}  // namespace

// Runs every benchmark of text matching; returns 0, or 1 when one could not run.
int runTextMatchBench() {
  std::printf("== text matching and glyph painting ==\n");
  try {
    // benchCellAt runs directly; benchBanks is a coroutine that run drives to completion, and
    // exceptions from either, such as a failed PDF write, give 1.
    benchCellAt();
    tovrin::bench::run(benchBanks());
  } catch (const std::exception& e) {
    std::printf("text matching benchmark failed: %s\n", e.what());
    return 1;
  }
  return 0;
}

}  // namespace tovrin::bench
