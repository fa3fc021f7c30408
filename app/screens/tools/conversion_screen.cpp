/*
 * Shows a pushed page that lists six conversions as radio cards and runs the chosen one when the
 * user taps one button. The constructor builds one row per kEntries item. select and sync keep the
 * radios, the cards, the button and the status line in step with three fields: selected_, busy_
 * and status_. convert hands the chosen conversion to runConversion, which asks for files, renders
 * or extracts, asks where to save and returns the final status text. While a run is busy the
 * choice is frozen. restyle repaints the texts on each theme change.
 */
#include "screens/tools/conversion_screen.h"
#include "widgets/text_labels.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>
#include <exception>
#include <functional>
#include <optional>

#include "widgets/page_stack.h"
#include "widgets/run_detached.h"
#include "services/tools/pdf_tools.h"
#include "services/tools/text_writers.h"
#include "theme/app_theme.h"
#include "widgets/icon_button.h"
#include "widgets/soft_card.h"

namespace tovrin {

namespace {

using Conversion = ConversionScreen::Conversion;

// The list widget grows no wider than this; beyond it, the stretches on either side share the rest
// of the width.
constexpr int kColumnMaxWidth = 760;

// One row of the list: its conversion and the UTF-8 title and subtitle used for the labels and the
// radio's accessible name.
struct Entry {
  Conversion conversion;
  const char* title;
  const char* subtitle;
};

// The order here is the order of the rows on screen, while rows_ is indexed by index(conversion),
// so the two orders need not match.
constexpr Entry kEntries[ConversionScreen::kConversionCount] = {
    {Conversion::pdfToJpg, "PDF to JPG", "Save every page as a clear, high-quality JPG image."},
    {Conversion::pdfToPng, "PDF to PNG", "Save every page as a lossless HD PNG image."},
    {Conversion::pdfToText, "PDF to Text", "Extract selectable text into a plain text file."},
    {Conversion::pdfToHtml, "PDF to HTML", "Extract text into a web-page file."},
    {Conversion::pdfToWord, "PDF to Word (RTF)", "Create an editable document that opens in Microsoft Word."},
    {Conversion::imagesToPdf, "JPG / PNG to PDF", "Combine JPG, JPEG and PNG images into one PDF."},
};



QString cancelledText() { return QStringLiteral("Conversion cancelled."); }

// An empty optional means the save dialog was cancelled; otherwise only the file name is reported,
// e.g. "/docs/out.rtf" gives "Saved out.rtf".
QString savedText(const std::optional<QString>& path) {
  if (!path) return cancelledText();
  return QStringLiteral("Saved ") + QFileInfo(*path).fileName();
}

// Renders the pages, then asks for the folder: a cancelled folder dialog drops the images.
QCoro::Task<QString> exportPages(QString path, bool jpeg) {
  // Collects the pages the renderer left out; it lives in this coroutine's frame, which outlasts
  // the awaited rendering that writes to it.
  QList<int> leftOut;
  auto rendering = jpeg ? PdfTools::exportJpegs(path, {}, &leftOut) : PdfTools::exportImages(path, {}, &leftOut);
  const QList<NamedBytes> images = co_await std::move(rendering);
  auto asking = PdfTools::pickOutputDirectory();
  const std::optional<QString> folder = co_await std::move(asking);
  if (!folder) co_return QStringLiteral("Export cancelled.");
  auto saving = PdfTools::saveBatchToFolder(*folder, images);
  const int count = co_await std::move(saving);
  // For example, 1 JPG gives "Exported 1 JPG image to <folder>" and 3 PNGs give "… 3 PNG images
  // …". Pages left out add a sentence built from the rendered count and the rendered-plus-left-out
  // total.
  co_return QStringLiteral("Exported ") + QString::number(count) +
      (jpeg ? QStringLiteral(" JPG image") : QStringLiteral(" PNG image")) +
      (count == 1 ? QString() : QStringLiteral("s")) + QStringLiteral(" to ") + *folder +
      (leftOut.isEmpty() ? QString()
                         : QStringLiteral(". ") + PdfTools::leftOutText(QStringLiteral("Exported"), int(images.size()),
                                                                         int(images.size() + leftOut.size()), leftOut));
}

// Dumps the text and saves it in one of the three text forms.
QCoro::Task<QString> exportText(Conversion conversion, QString path) {
  const QFileInfo info(path);
  // completeBaseName drops only the last suffix: "report.v2.pdf" gives "report.v2", so the
  // suggested name becomes "report.v2.txt", ".html" or ".rtf".
  const QString base = info.completeBaseName();
  auto reading = PdfTools::extractText(path);
  const QString text = co_await std::move(reading);
  QByteArray bytes;
  QString ext;
  switch (conversion) {
    case Conversion::pdfToHtml:
      bytes = TextWriters::htmlPage(info.fileName(), text);
      ext = QStringLiteral("html");
      break;
    case Conversion::pdfToWord:
      bytes = TextWriters::rtfDocument(text);
      ext = QStringLiteral("rtf");
      break;
    // Reached by pdfToText and by any other conversion that gets here; the image conversions never
    // call this function.
    default:
      bytes = TextWriters::plainText(text);
      ext = QStringLiteral("txt");
      break;
  }
  const QString suggested = base + QLatin1Char('.') + ext;
  auto saving = PdfTools::saveBytes(bytes, suggested, ext);
  const std::optional<QString> saved = co_await std::move(saving);
  co_return savedText(saved);
}

// One run after the first status; the final status text. `show` puts a status on the screen
// while it is still there.
QCoro::Task<QString> runConversion(Conversion conversion, std::function<void(const QString&)> show) {
  // The image branch asks for image files and shows "Building PDF…" in place of "Converting …"; an
  // empty pick ends with the cancelled text and no status in between.
  if (conversion == Conversion::imagesToPdf) {
    auto picking = PdfTools::pickFiles();
    const QStringList paths = co_await std::move(picking);
    if (paths.isEmpty()) co_return cancelledText();
    show(QStringLiteral("Building PDF…"));
    auto building = PdfTools::imagesToPdf(paths);
    const QByteArray bytes = co_await std::move(building);
    const QString suggested = QStringLiteral("tovrin-images.pdf");
    auto saving = PdfTools::saveBytes(bytes, suggested);
    const std::optional<QString> saved = co_await std::move(saving);
    co_return savedText(saved);
  }
  // Only the first picked PDF is converted, even if more were chosen.
  auto picking = PdfTools::pickPdfs();
  const QStringList picked = co_await std::move(picking);
  if (picked.isEmpty()) co_return cancelledText();
  const QString path = picked.first();
  show(QStringLiteral("Converting ") + QFileInfo(path).fileName() + QStringLiteral("…"));
  // JPG and PNG both go to exportPages, with the flag telling the two apart. Every other PDF
  // conversion goes to exportText. imagesToPdf has already returned above.
  switch (conversion) {
    case Conversion::pdfToJpg:
    case Conversion::pdfToPng: {
      auto exporting = exportPages(path, conversion == Conversion::pdfToJpg);
      co_return co_await std::move(exporting);
    }
    default: {
      auto exporting = exportText(conversion, path);
      co_return co_await std::move(exporting);
    }
  }
}

}  // namespace

// turn_ is the button's child and drives the spinner; it only runs while the button is busy.
ConvertButton::ConvertButton(QWidget* parent) : PaintedButton(parent), turn_(new QTimer(this)) {
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  setText(QStringLiteral("Choose file and convert"));
  // 40 ms per tick at 24° per tick gives one full turn every 15 ticks, i.e. 600 ms.
  turn_->setInterval(40);
  connect(turn_, &QTimer::timeout, this, [this] {
    angle_ = (angle_ + 24) % 360;
    update();
  });
}

// Repeated calls with the same state do nothing, so sync can call this on every update without
// restarting the spinner.
void ConvertButton::setBusy(bool busy) {
  if (busy == busy_) return;
  busy_ = busy;
  setText(busy ? QStringLiteral("Converting…") : QStringLiteral("Choose file and convert"));
  setEnabled(!busy);
  if (busy) {
    turn_->start();
  } else {
    turn_->stop();
  }
  updateGeometry();
  update();
}

QSize ConvertButton::sizeHint() const {
  const QFontMetricsF fm(AppFonts::ui(14, {.weight = 600}).font());
  // Wide enough for either label, so that the button keeps its size through a run.
  const double label = std::max(fm.horizontalAdvance(QStringLiteral("Choose file and convert")),
                                fm.horizontalAdvance(QStringLiteral("Converting…")));
  // Width is the longer label plus the 20 px mark, the 8 px gap and 24 px of padding on each side;
  // height is fixed at 44.
  return {static_cast<int>(std::ceil(label + 20 + 8 + 2 * 24)), 44};
}

void ConvertButton::paint(QPainter& p, const AppTheme& t) {
  const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  QPainterPath shape;
  // Corner radii of half the height make the ends fully round, a pill.
  shape.addRoundedRect(r, r.height() / 2, r.height() / 2);
  // A busy button stays in its colour: it is disabled because it is working, not because it
  // cannot be used.
  p.fillPath(shape, busy_ ? withOpacity(t.primary, 0.78) : isEnabled() ? t.primary : withOpacity(t.primary, 0.38));
  // The white hover and press wash, 8% and 18%, is skipped while busy, since a busy button takes
  // no clicks.
  if (!busy_ && (isHovered() || isDown())) p.fillPath(shape, withOpacity(Qt::white, isDown() ? 0.18 : 0.08));
  const QColor fg = Qt::white;
  const QFont font = AppFonts::ui(14, {.weight = 600}).font();
  const QFontMetricsF fm(font);
  const double side = 20;
  // The mark and the text are centred together as one group, and x then moves past the mark to
  // where the text starts.
  const double contentW = fm.horizontalAdvance(text()) + side + 8;
  double x = (width() - contentW) / 2;
  const QRectF mark(x, (height() - side) / 2, side, side);
  if (busy_) {
    p.setPen(QPen(fg, 2.2, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    // Qt arc angles are in sixteenths of a degree; the start angle goes negative as angle_ grows,
    // so the 270° arc turns clockwise with a visible gap.
    p.drawArc(mark.adjusted(2.5, 2.5, -2.5, -2.5), -angle_ * 16, 270 * 16);
  } else {
    Icons::paint(p, mark, Icon::swap, fg);
  }
  x += side + 8;
  p.setFont(font);
  p.setPen(fg);
  p.drawText(QRectF(x, 0, width() - x, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
}

ChoiceRadio::ChoiceRadio(QWidget* parent) : PaintedButton(parent) {
  setCheckable(true);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

// The ring is inset 2 px so its 2 px pen is not clipped at the widget's edge.
void ChoiceRadio::paint(QPainter& p, const AppTheme& t) {
  const QRectF ring = QRectF(rect()).adjusted(2, 2, -2, -2);
  const QColor color = isChecked() ? t.primary : withOpacity(t.onSurface, 0.45);
  p.setPen(QPen(color, 2));
  p.setBrush(Qt::NoBrush);
  p.drawEllipse(ring);
  if (isChecked()) {
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    // The filled dot's radius is a quarter of the ring's width, so the dot spans half the ring.
    p.drawEllipse(ring.center(), ring.width() / 4, ring.height() / 4);
  }
}

ConversionScreen::ConversionScreen(QWidget* parent) : QWidget(parent) {
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);

  // The top bar of a pushed page: back, then the title.
  bar_ = new QWidget(this);
  bar_->setFixedHeight(56);
  auto* barRow = new QHBoxLayout(bar_);
  barRow->setContentsMargins(8, 0, 16, 0);
  barRow->setSpacing(6);
  auto* back = new IconButton(Icon::arrowBack, QStringLiteral("Back"), bar_);
  back_ = back;
  // Back pops this page off the page stack that pushed it.
  connect(back, &QAbstractButton::clicked, this, [this] { PageStack::pop(this); });
  barRow->addWidget(back);
  barTitle_ = plainTextLabel(QStringLiteral("Convert files"), bar_);
  barTitle_->setWordWrap(false);
  barRow->addWidget(barTitle_, 1);
  outer->addWidget(bar_);

  auto* scroll = new QScrollArea(this);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->viewport()->setAutoFillBackground(false);
  outer->addWidget(scroll, 1);
  auto* content = new QWidget(scroll);
  scroll->setWidget(content);
  // setWidget turns filling on; the screen paints its own surface.
  content->setAutoFillBackground(false);
  // The list keeps a readable width on wide windows and stands in the middle.
  auto* centre = new QHBoxLayout(content);
  centre->setContentsMargins(0, 0, 0, 0);
  auto* list = new QWidget(content);
  list->setMaximumWidth(kColumnMaxWidth);
  centre->addStretch(0);
  centre->addWidget(list, 1);
  centre->addStretch(0);
  column_ = new QVBoxLayout(list);
  column_->setSpacing(12);

  headline_ = plainTextLabel(QStringLiteral("Choose a conversion"), list);
  column_->addWidget(headline_);
  intro_ = plainTextLabel(QStringLiteral("Conversions stay on your device. Scanned PDFs may need OCR first."), list);
  column_->addWidget(intro_);
  column_->addSpacing(6);

  // Each row is a radio beside a title and subtitle, wrapped in a SoftCard. Tapping the radio or
  // anywhere on the card both lead to select.
  for (const Entry& entry : kEntries) {
    const Conversion conversion = entry.conversion;
    Row& row = rows_[index(conversion)];
    auto* body = new QWidget(list);
    auto* line = new QHBoxLayout(body);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(14);
    row.radio = new ChoiceRadio(body);
    row.radio->setAccessibleName(QString::fromUtf8(entry.title));
    connect(row.radio, &QAbstractButton::clicked, this, [this, conversion] { select(conversion); });
    line->addWidget(row.radio, 0, Qt::AlignVCenter);
    auto* texts = new QVBoxLayout();
    texts->setSpacing(3);
    row.title = plainTextLabel(QString::fromUtf8(entry.title), body);
    row.subtitle = plainTextLabel(QString::fromUtf8(entry.subtitle), body);
    texts->addWidget(row.title);
    texts->addWidget(row.subtitle);
    line->addLayout(texts, 1);
    row.card = new SoftCard(body, QMargins(18, 14, 18, 14), [this, conversion] { select(conversion); }, list);
    column_->addWidget(row.card);
  }

  column_->addSpacing(8);
  run_ = new ConvertButton(list);
  // The run is started without waiting for it; convert itself returns at once if a run is already
  // busy.
  connect(run_, &QAbstractButton::clicked, this, [this] { runDetached(this, convert()); });
  column_->addWidget(run_, 0, Qt::AlignLeft);
  statusLabel_ = plainTextLabel(QString(), list);
  // Selectable, so a saved folder or an error message can be copied.
  statusLabel_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  column_->addWidget(statusLabel_);
  column_->addSpacing(8);
  footnote_ = plainTextLabel(QStringLiteral("Some complex layouts, fonts and tables cannot be reproduced exactly when "
                                       "converting PDF into an editable document."),
                        list);
  column_->addWidget(footnote_);
  column_->addStretch(1);

  restyle();
  connect(ThemeNotifier::instance(), &ThemeNotifier::changed, this, &ConversionScreen::restyle);
  // The first sync checks the default conversion's radio and hides the empty status line.
  sync();
}

void ConversionScreen::select(Conversion conversion) {
  // A choice made during a run is ignored, so the running conversion and the checked radio keep
  // agreeing.
  if (!busy_) selected_ = conversion;
  // Also while busy: a clicked radio has toggled itself and must show the kept choice again.
  sync();
}

void ConversionScreen::sync() {
  for (int i = 0; i < kConversionCount; ++i) {
    Row& row = rows_[i];
    // Exactly one radio is checked, the one at selected_'s index.
    row.radio->setChecked(i == index(selected_));
    // A busy screen's cards take no taps and show no ripple.
    row.card->setAttribute(Qt::WA_TransparentForMouseEvents, busy_);
  }
  run_->setBusy(busy_);
  statusLabel_->setText(status_);
  statusLabel_->setVisible(!status_.isEmpty());
}

QCoro::Task<> ConversionScreen::convert() {
  if (busy_) co_return;
  // The file and save dialogs can outlive the screen, so the QPointer guards every later use of
  // this, both in show and after the await.
  QPointer<ConversionScreen> self = this;
  // The conversion is read once, before any await; the rest of the run uses this copy.
  const Conversion conversion = selected_;
  busy_ = true;
  status_ = QStringLiteral("Choose your file…");
  sync();
  auto show = [self](const QString& text) {
    if (!self) return;
    self->status_ = text;
    self->sync();
  };
  QString outcome;
  try {
    auto running = runConversion(conversion, show);
    outcome = co_await std::move(running);
  } catch (const std::exception& e) {
    outcome = QStringLiteral("Could not convert: ") + QString::fromUtf8(e.what());
  } catch (...) {
    outcome = QStringLiteral("Could not convert: the failure gave no reason.");
  }
  // If the screen was deleted during the run, nothing of it is touched.
  if (!self) co_return;
  status_ = outcome;
  busy_ = false;
  sync();
}

void ConversionScreen::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // Side margins are 48 px at kWideWidth or wider and 20 px below it; the column also gets 20 px
  // above and 32 px below.
  const int side = width() >= kWideWidth ? 48 : 20;
  column_->setContentsMargins(side, 20, side, 32);
}

void ConversionScreen::paintEvent(QPaintEvent*) {
  const AppTheme& t = AppTheme::current();
  QPainter p(this);
  p.fillRect(rect(), t.surface);
  // The bar's background and bottom divider are painted by the screen under bar_, which paints
  // nothing itself.
  p.fillRect(QRect(0, 0, width(), bar_->height()), t.appBarBackground);
  p.setPen(QPen(t.divider, t.dividerThickness));
  p.drawLine(QPointF(0, bar_->height() - 0.25), QPointF(width(), bar_->height() - 0.25));
}

// Runs once at build and again on each theme change. It sets fonts and colours on every label,
// including each row's title and subtitle.
void ConversionScreen::restyle() {
  const AppTheme& t = AppTheme::current();
  barTitle_->setFont(t.text(TextRole::titleLarge).font());
  setTextColor(barTitle_, t.appBarForeground);
  headline_->setFont(AppFonts::display(24).font());
  setTextColor(headline_, t.onSurface);
  intro_->setFont(t.text(TextRole::bodyLarge).font());
  setTextColor(intro_, t.mutedText);
  for (Row& row : rows_) {
    row.title->setFont(t.text(TextRole::titleMedium).font());
    setTextColor(row.title, t.onSurface);
    row.subtitle->setFont(t.text(TextRole::bodyMedium).font());
    setTextColor(row.subtitle, t.mutedText);
  }
  statusLabel_->setFont(t.text(TextRole::bodyMedium).font());
  setTextColor(statusLabel_, t.onSurface);
  footnote_->setFont(t.text(TextRole::bodySmall).font());
  setTextColor(footnote_, t.mutedText);
  update();
}

}  // namespace tovrin
