/*
 * Builds and runs a print dialog with a printer row, option chips, three panels (range and page
 * handling, duplex and output, a page preview), a status line and a button row. Every control
 * writes into settings_ and then calls sync(), which replays the closures gathered in syncs_ so
 * that each widget shows settings_ and busy_ again. load() fetches the printers and opens the
 * preview document in the background. print() and printToPdf() read the text fields through
 * takeFields(), compose a PDF with PrintComposer, and hand it to the print service or to a file.
 * Each coroutine checks a QPointer to the dialog and closed_ after every wait, because the dialog
 * may have closed or been deleted meanwhile.
 */
#include "screens/print/print_dialog.h"
#include "services/system/dialog_service.h"

#include "widgets/run_detached.h"
#include "services/tools/pdf_tools_files.h"
#include "services/tools/pdf_tools_pages.h"
#include "services/print/print_composer.h"
#include "theme/app_theme.h"
#include "widgets/check_chip.h"
#include "widgets/drop_down_list.h"
#include "widgets/icon.h"
#include "widgets/icon_button.h"
#include "widgets/page_thumbnail_view.h"

#include <QApplication>
#include <QButtonGroup>
#include <QComboBox>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QProgressBar>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QScreen>
#include <QScrollArea>
#include <QSlider>
#include <QStackedWidget>
#include <QTextLayout>
#include <QVBoxLayout>

#include <QCoro/QCoroSignal>

#include <algorithm>
#include <cmath>

namespace tovrin {
namespace {

constexpr Icon kPrintIcon = Icon(0xe8ad);
constexpr Icon kUp = Icon(0xe316);
constexpr Icon kDown = Icon(0xe313);
constexpr Icon kBack = Icon(0xe5cb);
constexpr Icon kForward = Icon(0xe5cc);

// Shown in the status line when the printer listing or the whole load fails; entry 0 of the
// printer box still leads to the system dialog.
const QString kListFailed = QStringLiteral("Could not list printers. You can still use the system dialog.");

// A bordered panel with rounded corners.
class Panel : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  // Draws only the border and leaves the inside unpainted. The half-pixel inset centres the
  // antialiased 1 px line on whole pixels, so it is not clipped at the widget's edge.
  void paintEvent(QPaintEvent*) override {
    const AppTheme& t = AppTheme::current();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(t.divider, 1));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
  }
};

// The previewed page with a hairline around it, so that its edge shows on the white.
class FramedPage : public PageThumbnailView {
 public:
  using PageThumbnailView::PageThumbnailView;

 protected:
  // The base view paints the page first, and the hairline then goes over its edge; nothing extra
  // is drawn while pageRect() is empty.
  void paintEvent(QPaintEvent* event) override {
    PageThumbnailView::paintEvent(event);
    const QRectF page = pageRect();
    if (page.isEmpty()) return;
    QPainter p(this);
    p.setPen(QPen(QColor(0, 0, 0, 40), 1));
    p.drawRect(page.adjusted(0.5, 0.5, -0.5, -0.5));
  }
};

// The preview's page sits on white, whatever the theme.
class WhiteBox : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), Qt::white); }
};

QLabel* section(QWidget* parent, const QString& text) {
  auto* label = new QLabel(text, parent);
  label->setFont(AppFonts::ui(14, {.weight = 700}).font());
  return label;
}

// A muted label changes only WindowText in its own palette, using the theme's muted colour at the
// time the label is made.
QLabel* plain(QWidget* parent, const QString& text, double size = 13, bool muted = false) {
  auto* label = new QLabel(text, parent);
  label->setFont(AppFonts::ui(size, {.weight = 400}).font());
  if (muted) {
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, AppTheme::current().mutedText);
    label->setPalette(palette);
  }
  return label;
}

// The toolkit's radio circles are filled with the field colour, which on the dark surface all
// but vanishes: there they get a light ring and the dark theme's lighter blue when chosen.
void styleRadio(QRadioButton* button) {
  const AppTheme& t = AppTheme::current();
  // Light themes keep the toolkit's own indicator, and no style sheet is set.
  if (!t.isDark()) return;
  const QString ring = t.mutedText.name();
  const QString blue = QColor::fromRgba(ThemeColor::accentSeedDark).name();
  const QString fill = t.surface.name();
  // In the sheet, %1 is the ring, %2 the chosen blue for the border and centre dot, %3 the surface
  // fill, and %4 the disabled ring at 60% opacity. The radial stops from 0.5 to 0.6 turn the
  // centre from blue to fill, which leaves a gap between the dot and the ring.
  button->setStyleSheet(
      QStringLiteral("QRadioButton::indicator{width:14px;height:14px;border-radius:8px;border:2px solid %1;"
                     "background:%3;}"
                     "QRadioButton::indicator:checked{border:2px solid %2;background:qradialgradient(cx:0.5,"
                     "cy:0.5,radius:0.5,fx:0.5,fy:0.5,stop:0 %2,stop:0.5 %2,stop:0.6 %3,stop:1 %3);}"
                     "QRadioButton::indicator:disabled{border:2px solid %4;}")
          .arg(ring, blue, fill, withOpacity(t.mutedText, 0.6).name(QColor::HexArgb)));
}

QLineEdit* field(QWidget* parent, const QString& text, int width = 0) {
  auto* edit = new QLineEdit(text, parent);
  edit->setFont(AppFonts::ui(13, {.weight = 400}).font());
  // A width of 0 or less leaves the width to the layout.
  if (width > 0) edit->setFixedWidth(width);
  return edit;
}

// Wraps the content in a bordered Panel with a scroll area, which takes ownership of the content.
// The 1 px frame margins keep the scroll area inside the border the Panel draws.
QWidget* scrolling(QWidget* content, QWidget* parent) {
  auto* panel = new Panel(parent);
  auto* frame = new QVBoxLayout(panel);
  frame->setContentsMargins(1, 1, 1, 1);
  auto* scroll = new QScrollArea(panel);
  scroll->setWidget(content);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setStyleSheet(AppTheme::current().scrollBarStyle());
  // Neither the viewport nor the content fills its background, so the panel's own background shows
  // through.
  scroll->viewport()->setAutoFillBackground(false);
  content->setAutoFillBackground(false);
  // Scrolling is up and down only: the panel is never narrower than what it holds.
  scroll->setMinimumWidth(content->minimumSizeHint().width() + 10);
  frame->addWidget(scroll);
  return panel;
}

QVBoxLayout* panelColumn(QWidget* content) {
  // The shared margins and spacing of the three panels and the small dialogs built on them.
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(16, 14, 16, 14);
  column->setSpacing(10);
  return column;
}

// A row that keeps its widgets at their natural width, left-aligned.
QHBoxLayout* leftRow(QVBoxLayout* into, int spacing = 8) {
  auto* row = new QHBoxLayout;
  row->setSpacing(spacing);
  // The new row is owned by into from here on, so callers only add widgets and a stretch.
  into->addLayout(row);
  return row;
}

// AlignLeft keeps the widget at its size hint instead of letting it stretch across the column.
void addLeft(QVBoxLayout* into, QWidget* widget) { into->addWidget(widget, 0, Qt::AlignLeft); }

// A drop-down under a small caption; the box holds both.
std::pair<QWidget*, QComboBox*> labelledCombo(QWidget* parent, const QString& label, const QStringList& items) {
  auto* box = new QWidget(parent);
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(4);
  column->addWidget(plain(box, label, 12, true));
  auto* combo = new QComboBox(box);
  useDropDownList(combo);
  // The caption is also the combo's accessible name, so the control is announced with its label.
  combo->setAccessibleName(label);
  combo->addItems(items);
  column->addWidget(combo);
  return {box, combo};
}

QString kindName(MarkupKind kind) { return QString::fromLatin1(nameOf(kind)); }

// The text wrapped to width, at most maxLines lines; a cut shows an ellipsis on the last one.
QString firstLines(const QString& text, const QFont& font, int width, int maxLines) {
  const QFontMetrics metrics(font);
  QStringList shown;
  const QStringList paragraphs = text.split(QLatin1Char('\n'));
  bool cut = false;
  // Each paragraph, split on newlines, is laid out on its own so that its breaks stay line breaks;
  // the loop stops at the first cut.
  for (int i = 0; i < paragraphs.size() && !cut; ++i) {
    QTextLayout layout(paragraphs.at(i), font);
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
      line.setLineWidth(width);
      // A line created after maxLines are already kept means the text does not fit: with maxLines
      // 4, the fifth line sets cut and is not kept.
      if (shown.size() == maxLines) {
        cut = true;
        break;
      }
      // Each shown line is the slice of the paragraph that the layout put on it, trimmed of the
      // space at its break.
      shown << paragraphs.at(i).mid(line.textStart(), line.textLength()).trimmed();
    }
    layout.endLayout();
    // Filling maxLines exactly while more paragraphs follow also counts as a cut.
    if (shown.size() == maxLines && i + 1 < paragraphs.size()) cut = true;
  }
  // The ellipsis is added first; if the last line then overflows the width, elidedText trims its
  // end and ends it with an ellipsis of its own, so a mark still shows.
  if (cut) shown.last() = metrics.elidedText(shown.last() + QStringLiteral(" …"), Qt::ElideRight, width);
  return shown.join(QLatin1Char('\n'));
}

// At most 1180 x 780, 16 pixels inside the room, centred in it.
void placeIn(QWidget* dialog, const QRect& room) {
  // An empty room, meaning no parent window and no screen, leaves size and position to the
  // toolkit.
  if (room.isEmpty()) return;
  // For a 1920 × 1080 room the size is min(1180, max(640, 1888)) = 1180 by min(780, max(480,
  // 1048)) = 780; for 800 × 600 it is 768 × 568. The floors of 640 × 480 hold even in a smaller
  // room, and the dialog then overhangs it.
  const QSize size(std::min(1180, std::max(640, room.width() - 32)), std::min(780, std::max(480, room.height() - 32)));
  dialog->resize(size);
  dialog->move(room.center() - QPoint(size.width() / 2, size.height() / 2));
}

}  // namespace

QString formatInches(double points) {
  // Points to inches at 72 per inch, rounded to one decimal: 612 pt gives 8.5, and 595 pt gives
  // 8.26…, shown as 8.3.
  const double inches = std::round(points / 72.0 * 10.0) / 10.0;
  return QString::number(inches, 'f', 1);
}

QString paperSizeText(PrintPaperKind paper) {
  switch (paper) {
    case PrintPaperKind::letter: return QStringLiteral("8.5 × 11.0 in");
    case PrintPaperKind::legal: return QStringLiteral("8.5 × 14.0 in");
    case PrintPaperKind::tabloid: return QStringLiteral("11.0 × 17.0 in");
    case PrintPaperKind::executive: return QStringLiteral("7.3 × 10.5 in");
    case PrintPaperKind::a3: return QStringLiteral("11.7 × 16.5 in");
    case PrintPaperKind::a4: return QStringLiteral("8.3 × 11.7 in");
    case PrintPaperKind::a5: return QStringLiteral("5.8 × 8.3 in");
    case PrintPaperKind::a6: return QStringLiteral("4.1 × 5.8 in");
  }
  // A value outside the listed kinds gives an empty text.
  return {};
}

// ---- building -------------------------------------------------------------------------------

PrintDialog::PrintDialog(PrintDialogInputs inputs, std::shared_ptr<PrintService> service, QWidget* parent)
    : QDialog(parent), in_(std::move(inputs)), service_(std::move(service)) {
  setWindowTitle(QStringLiteral("Print"));
  setObjectName(QStringLiteral("printDialog"));
  // The preview starts on the reader's current page; setPreviewPage and sync keep it within 1 to
  // pageCount.
  previewPage_ = in_.currentPage;
  setFont(AppFonts::ui(13, {.weight = 400}).font());

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(20, 16, 20, 16);
  column->setSpacing(12);

  auto* title = new QHBoxLayout;
  title->setSpacing(10);
  title->addWidget(new IconView(kPrintIcon, 24, AppTheme::current().onSurface, this));
  auto* heading = new QLabel(QStringLiteral("Print"), this);
  heading->setFont(AppFonts::display(20, {.weight = 700}).font());
  title->addWidget(heading);
  title->addStretch(1);
  busyBar_ = new QProgressBar(this);
  // A range of 0 to 0 makes the bar an endless busy indicator; sync shows it only while busy_ is
  // set.
  busyBar_->setRange(0, 0);
  busyBar_->setTextVisible(false);
  busyBar_->setFixedSize(96, 6);
  title->addWidget(busyBar_);
  column->addLayout(title);

  // The builders add their closures to syncs_ in this order. The widgets they create, such as
  // copiesField_, pagesField_ and percentField_, must all exist before the first sync() below.
  column->addWidget(printerRow());
  column->addWidget(optionChips());

  auto* panels = new QHBoxLayout;
  panels->setSpacing(12);
  // Stretch factors of 5, 4 and 5 make the middle options panel a little narrower than the two
  // sides.
  panels->addWidget(rangeAndHandling(), 5);
  panels->addWidget(centerOptions(), 4);
  panels->addWidget(preview(), 5);
  column->addLayout(panels, 1);

  statusLine_ = plain(this, QString());
  statusLine_->setTextFormat(Qt::PlainText);
  statusLine_->setObjectName(QStringLiteral("printStatus"));
  column->addWidget(statusLine_);
  column->addWidget(buttonRow());

  // The dialog is placed over the parent's window, or else over the primary screen's free area;
  // showTovrinPrintDialog passes no parent and places the dialog again over the context's window.
  QRect room = parent ? parent->window()->geometry() : QRect();
  if (room.isEmpty() && QApplication::primaryScreen()) room = QApplication::primaryScreen()->availableGeometry();
  placeIn(this, room);

  // Typing a count only changes whether Collate is enabled; the count itself is read from the
  // field when printing.
  connect(copiesField_, &QLineEdit::textChanged, this, [this] { sync(); });
  sync();
  // Loading starts at once. Until it finishes, the preview shows the waiting spinner and the
  // printer box holds only the system dialog entry.
  runDetached(this, load());
}

PrintDialog::~PrintDialog() {
  // Marks the dialog closed and starts closing an open preview document. done() does the same and
  // then resets previewDocument_, so after a normal close this step finds no document.
  closed_ = true;
  if (previewDocument_) runDetached(this, previewDocument_->close());
}

QWidget* PrintDialog::printerRow() {
  auto* row = new QWidget(this);
  auto* line = new QHBoxLayout(row);
  line->setContentsMargins(0, 0, 0, 0);
  line->setSpacing(8);
  line->addWidget(plain(row, QStringLiteral("Name")));
  printerBox_ = new QComboBox(row);
  useDropDownList(printerBox_);
  printerBox_->setObjectName(QStringLiteral("printerBox"));
  printerBox_->setMinimumWidth(280);
  printerBox_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  printerBox_->setMinimumContentsLength(28);
  // At this point printers_ is still empty, so the box gets only the system dialog entry; load()
  // fills it again later.
  fillPrinterBox();
  // Entry 0 is the system print dialog and entry i is printers_[i - 1]. So index 0, or one out of
  // range, clears the chosen printer, and a later print goes through the system dialog.
  connect(printerBox_, &QComboBox::activated, this, [this](int index) {
    if (index <= 0 || index > printers_.size())
      settings_.printer.reset();
    else
      settings_.printer = printers_.at(index - 1);
    sync();
  });
  line->addWidget(printerBox_);

  auto* properties = new PillButton(PillButton::Kind::outlined, QStringLiteral("Properties"), std::nullopt, row);
  properties->setCompact(true);
  // Properties forces the system dialog even when a printer is chosen.
  connect(properties, &QAbstractButton::clicked, this, [this] { runDetached(this, print(true)); });
  // Each button adds a closure so that sync() greys it while a print or save runs.
  syncs_.append([this, properties] { properties->setEnabled(!busy_); });
  line->addWidget(properties);
  auto* more = new PillButton(PillButton::Kind::outlined, QStringLiteral("Advanced"), std::nullopt, row);
  more->setCompact(true);
  connect(more, &QAbstractButton::clicked, this, [this] { runDetached(this, advanced()); });
  syncs_.append([this, more] { more->setEnabled(!busy_); });
  line->addWidget(more);
  line->addStretch(1);

  line->addWidget(plain(row, QStringLiteral("Copies")));
  copiesField_ = field(row, QStringLiteral("1"), 72);
  copiesField_->setObjectName(QStringLiteral("copiesField"));
  copiesField_->setAlignment(Qt::AlignCenter);
  // Only digits, or nothing, can be typed; copies() reads an empty field as 1.
  copiesField_->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), copiesField_));
  copiesField_->setInputMethodHints(Qt::ImhDigitsOnly);
  line->addWidget(copiesField_);
  auto* arrows = new QVBoxLayout;
  arrows->setSpacing(0);
  auto* up = new IconButton(kUp, QStringLiteral("More copies"), row, 16);
  auto* down = new IconButton(kDown, QStringLiteral("Fewer copies"), row, 16);
  up->setFixedSize(26, 18);
  down->setFixedSize(26, 18);
  up->setObjectName(QStringLiteral("copiesUp"));
  down->setObjectName(QStringLiteral("copiesDown"));
  // Each arrow steps the count by one, within 1 to 99.
  connect(up, &QAbstractButton::clicked, this, [this] { stepCopies(1); });
  connect(down, &QAbstractButton::clicked, this, [this] { stepCopies(-1); });
  arrows->addWidget(up);
  arrows->addWidget(down);
  line->addLayout(arrows);
  return row;
}

QWidget* PrintDialog::optionChips() {
  auto* row = new QWidget(this);
  auto* line = new QHBoxLayout(row);
  line->setContentsMargins(0, 0, 0, 0);
  line->setSpacing(8);
  QAbstractButton* collate = check(row, QStringLiteral("Collate"), &PrintJobSettings::collate);
  // Collate is enabled only from two copies up, and never while busy.
  syncs_.append([this, collate] { collate->setEnabled(!busy_ && copies() >= 2); });
  line->addWidget(collate);
  line->addWidget(check(row, QStringLiteral("Print as grayscale"), &PrintJobSettings::grayscale));
  line->addWidget(check(row, QStringLiteral("Print as image"), &PrintJobSettings::printAsImage));
  line->addWidget(check(row, QStringLiteral("Bleed Marks"), &PrintJobSettings::bleedMarks));
  line->addStretch(1);
  return row;
}

// Ties a chip to one bool member of PrintJobSettings through a member pointer. A click flips that
// member and resyncs, and the closure then sets the chip's check from settings_ and greys the chip
// while busy. That keeps settings_ the only place the value is held.
QAbstractButton* PrintDialog::check(QWidget* parent, const QString& label, bool PrintJobSettings::*flag) {
  auto* chip = new CheckChip(label, false, parent);
  connect(chip, &QAbstractButton::clicked, this, [this, flag] {
    settings_.*flag = !(settings_.*flag);
    sync();
  });
  syncs_.append([this, chip, flag] {
    chip->setChecked(settings_.*flag);
    chip->setEnabled(!busy_);
  });
  return chip;
}

// Adds a captioned combo to into. A user's choice reaches choose as an index of at least 0, and
// sync() follows. Only enablement is synced here; callers that need the combo to show settings_
// add their own closure to set its index.
QComboBox* PrintDialog::dropdown(QWidget* parent, QVBoxLayout* into, const QString& label, const QStringList& items,
                                 std::function<void(int)> choose) {
  const auto [box, combo] = labelledCombo(parent, label, items);
  combo->setMinimumWidth(220);
  box->layout()->setAlignment(combo, Qt::AlignLeft);
  connect(combo, &QComboBox::activated, this, [this, choose = std::move(choose)](int index) {
    choose(std::max(index, 0));
    sync();
  });
  syncs_.append([this, combo] { combo->setEnabled(!busy_); });
  addLeft(into, box);
  return combo;
}

QWidget* PrintDialog::rangeAndHandling() {
  // It has no parent here; scrolling() gives it to a scroll area that then owns it.
  auto* content = new QWidget;
  QVBoxLayout* column = panelColumn(content);
  column->addWidget(section(content, QStringLiteral("Print Range")));

  auto* ranges = new QButtonGroup(content);
  // Captured by reference because the lambda runs only inside this method; the closures it creates
  // capture this, the button and the kind by value.
  const auto radio = [&](const QString& text, PrintRangeKind kind) {
    auto* button = new QRadioButton(text, content);
    styleRadio(button);
    ranges->addButton(button);
    connect(button, &QAbstractButton::clicked, this, [this, kind] {
      settings_.range = kind;
      sync();
    });
    // The button group makes the radios exclusive, while this closure checks the one matching
    // settings_.range on every sync.
    syncs_.append([this, button, kind] { button->setChecked(settings_.range == kind); });
    return button;
  };
  addLeft(column, radio(QStringLiteral("Current view"), PrintRangeKind::currentView));
  addLeft(column, radio(QStringLiteral("Current page (%1)").arg(in_.currentPage), PrintRangeKind::current));
  addLeft(column, radio(QStringLiteral("All pages"), PrintRangeKind::all));
  QHBoxLayout* pagesRow = leftRow(column);
  pagesRow->addWidget(radio(QStringLiteral("Pages"), PrintRangeKind::pages));
  // Starts as 1-N for the document's page count. While the count is still unknown it reads 1-0,
  // which load() replaces.
  pagesField_ = field(content, QStringLiteral("1-%1").arg(in_.pageCount), 150);
  pagesField_->setObjectName(QStringLiteral("pagesField"));
  pagesField_->setPlaceholderText(QStringLiteral("1,5-9,12"));
  {
    // Greyed while another range is chosen, yet still read as the range it would print.
    QPalette palette = pagesField_->palette();
    palette.setColor(QPalette::Disabled, QPalette::Text, AppTheme::current().mutedText);
    pagesField_->setPalette(palette);
  }
  pagesRow->addWidget(pagesField_);
  QLabel* suffix = plain(content, QString());
  pagesRow->addWidget(suffix);
  pagesRow->addStretch(1);
  syncs_.append([this, suffix] {
    // The field can be edited only while the Pages range is chosen; the suffix shows the page
    // count as known at each sync.
    pagesField_->setEnabled(settings_.range == PrintRangeKind::pages);
    suffix->setText(QStringLiteral("/ %1").arg(in_.pageCount));
  });
  column->addWidget(plain(content, QStringLiteral("Sample: 1,5-9,12"), 12, true));

  // The index maps onto PrintSubset by position, capped at 2.
  dropdown(content, column, QStringLiteral("Subset"),
           {QStringLiteral("All pages in range"), QStringLiteral("Odd pages only"), QStringLiteral("Even pages only")},
           [this](int i) { settings_.subset = static_cast<PrintSubset>(std::min(i, 2)); });
  addLeft(column, check(content, QStringLiteral("Reverse pages"), &PrintJobSettings::reversePages));

  column->addSpacing(4);
  column->addWidget(section(content, QStringLiteral("Page Handling")));
  // Four layout chips sit in two rows of two: chip i goes to row i / 2, so Scale and Tile share
  // the first row.
  QHBoxLayout* layoutRows[2] = {leftRow(column), leftRow(column)};
  const QList<std::pair<QString, PrintLayoutKind>> layoutChoices = {
      {QStringLiteral("Scale"), PrintLayoutKind::scale},
      {QStringLiteral("Tile Large Pages"), PrintLayoutKind::tile},
      {QStringLiteral("Multiple Pages Per Sheet"), PrintLayoutKind::multiple},
      {QStringLiteral("Booklet"), PrintLayoutKind::booklet},
  };
  for (int i = 0; i < layoutChoices.size(); ++i) {
    const auto [text, kind] = layoutChoices.at(i);
    auto* chip = new CheckChip(text, true, content);
    connect(chip, &QAbstractButton::clicked, this, [this, kind] {
      settings_.layout = kind;
      sync();
    });
    // After each sync only the chip equal to settings_.layout is checked, so the chips act as one
    // choice.
    syncs_.append([this, chip, kind] { chip->setChecked(settings_.layout == kind); });
    layoutRows[i / 2]->addWidget(chip);
  }
  for (QHBoxLayout* row : layoutRows) row->addStretch(1);

  // Scale: the four kinds, the last with its percentage.
  auto* scaleBox = new QWidget(content);
  auto* scaleColumn = new QVBoxLayout(scaleBox);
  scaleColumn->setContentsMargins(0, 0, 0, 0);
  scaleColumn->setSpacing(6);
  auto* scales = new QButtonGroup(scaleBox);
  const QList<std::pair<QString, PrintScaleKind>> scaleChoices = {
      {QStringLiteral("None"), PrintScaleKind::none},
      {QStringLiteral("Fit to printer margins"), PrintScaleKind::fit},
      {QStringLiteral("Reduce to printer margins"), PrintScaleKind::reduce},
      {QStringLiteral("Custom scale"), PrintScaleKind::custom},
  };
  for (const auto& [text, kind] : scaleChoices) {
    auto* button = new QRadioButton(text, scaleBox);
    styleRadio(button);
    scales->addButton(button);
    connect(button, &QAbstractButton::clicked, this, [this, kind] {
      settings_.scaleKind = kind;
      sync();
    });
    syncs_.append([this, button, kind] { button->setChecked(settings_.scaleKind == kind); });
    // Only the custom kind gets a row with the percentage field beside it.
    if (kind != PrintScaleKind::custom) {
      scaleColumn->addWidget(button, 0, Qt::AlignLeft);
      continue;
    }
    auto* customRow = new QHBoxLayout;
    customRow->setSpacing(8);
    customRow->addWidget(button);
    percentField_ = field(scaleBox, QStringLiteral("100"), 72);
    percentField_->setObjectName(QStringLiteral("percentField"));
    percentField_->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
    auto* percent = plain(scaleBox, QStringLiteral("%"));
    customRow->addWidget(percentField_);
    customRow->addWidget(percent);
    customRow->addStretch(1);
    scaleColumn->addLayout(customRow);
    // The percentage field and its % sign show only while the custom scale is chosen.
    syncs_.append([this, percent] {
      const bool custom = settings_.scaleKind == PrintScaleKind::custom;
      percentField_->setVisible(custom);
      percent->setVisible(custom);
    });
  }
  column->addWidget(scaleBox);

  // Multiple pages per sheet.
  auto* multipleBox = new QWidget(content);
  auto* multipleColumn = new QVBoxLayout(multipleBox);
  multipleColumn->setContentsMargins(0, 0, 0, 0);
  multipleColumn->setSpacing(8);
  // Static, so that the choose lambda and the sync closure can read it without capturing it after
  // this method returns. An index outside the list falls back to 2 pages per sheet.
  static const QList<int> perSheet = {2, 4, 6, 9, 16};
  QComboBox* perSheetBox = dropdown(multipleBox, multipleColumn, QStringLiteral("Pages per sheet"),
                                    {QStringLiteral("2"), QStringLiteral("4"), QStringLiteral("6"), QStringLiteral("9"),
                                     QStringLiteral("16")},
                                    [this](int i) { settings_.pagesPerSheet = perSheet.value(i, 2); });
  addLeft(multipleColumn, check(multipleBox, QStringLiteral("Draw page border"), &PrintJobSettings::drawPageBorder));
  column->addWidget(multipleBox);

  // Tile: the same percentage text as the custom scale.
  auto* tileBox = new QWidget(content);
  auto* tileColumn = new QVBoxLayout(tileBox);
  tileColumn->setContentsMargins(0, 0, 0, 0);
  tileColumn->setSpacing(4);
  tileColumn->addWidget(plain(tileBox, QStringLiteral("Tile scale %"), 12, true));
  tileField_ = field(tileBox, QStringLiteral("100"), 120);
  tileField_->setObjectName(QStringLiteral("tileField"));
  tileField_->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
  tileColumn->addWidget(tileField_, 0, Qt::AlignLeft);
  // The tile and custom-scale fields copy each other's typing. textEdited fires only on user
  // edits, so the two setText calls do not bounce back and forth; takeFields reads only
  // percentField_.
  connect(tileField_, &QLineEdit::textEdited, percentField_, &QLineEdit::setText);
  connect(percentField_, &QLineEdit::textEdited, tileField_, &QLineEdit::setText);
  column->addWidget(tileBox);

  // Booklet.
  auto* bookletBox = new QWidget(content);
  auto* bookletColumn = new QVBoxLayout(bookletBox);
  bookletColumn->setContentsMargins(0, 0, 0, 0);
  QComboBox* binding = dropdown(bookletBox, bookletColumn, QStringLiteral("Binding"),
                                {QStringLiteral("Left binding"), QStringLiteral("Right binding")},
                                [this](int i) { settings_.leftBinding = i != 1; });
  column->addWidget(bookletBox);

  // Shows only the box for the chosen layout, and puts the per-sheet count and the binding back
  // into their combos. A count not in perSheet shows the first entry, because indexOf's -1 is
  // raised to 0.
  syncs_.append([this, scaleBox, multipleBox, tileBox, bookletBox, perSheetBox, binding] {
    scaleBox->setVisible(settings_.layout == PrintLayoutKind::scale);
    multipleBox->setVisible(settings_.layout == PrintLayoutKind::multiple);
    tileBox->setVisible(settings_.layout == PrintLayoutKind::tile);
    bookletBox->setVisible(settings_.layout == PrintLayoutKind::booklet);
    perSheetBox->setCurrentIndex(std::max<int>(0, perSheet.indexOf(settings_.pagesPerSheet)));
    binding->setCurrentIndex(settings_.leftBinding ? 0 : 1);
  });

  addLeft(column, check(content, QStringLiteral("Choose paper source by PDF page size"),
                        &PrintJobSettings::paperFromPdfSize));
  column->addStretch(1);
  return scrolling(content, this);
}

QWidget* PrintDialog::centerOptions() {
  auto* content = new QWidget;
  QVBoxLayout* column = panelColumn(content);
  addLeft(column, check(content, QStringLiteral("Print on both sides of paper"), &PrintJobSettings::duplex));
  auto* flipBox = new QWidget(content);
  auto* flipColumn = new QVBoxLayout(flipBox);
  flipColumn->setContentsMargins(12, 0, 0, 0);
  flipColumn->setSpacing(6);
  auto* flips = new QButtonGroup(flipBox);
  // Two radios, long edge first and then short edge, both writing flipShortEdge.
  for (const bool shortEdge : {false, true}) {
    auto* button =
        new QRadioButton(shortEdge ? QStringLiteral("Flip on short edge") : QStringLiteral("Flip on long edge"), flipBox);
    styleRadio(button);
    flips->addButton(button);
    connect(button, &QAbstractButton::clicked, this, [this, shortEdge] {
      settings_.flipShortEdge = shortEdge;
      sync();
    });
    syncs_.append([this, button, shortEdge] { button->setChecked(settings_.flipShortEdge == shortEdge); });
    flipColumn->addWidget(button, 0, Qt::AlignLeft);
  }
  // The flip choice shows only while duplex is on.
  syncs_.append([this, flipBox] { flipBox->setVisible(settings_.duplex); });
  column->addWidget(flipBox);
  addLeft(column, check(content, QStringLiteral("Auto-Rotate"), &PrintJobSettings::autoRotate));
  addLeft(column, check(content, QStringLiteral("Auto-Center"), &PrintJobSettings::autoCenter));
  QComboBox* orientation = dropdown(
      content, column, QStringLiteral("Orientation"),
      {QStringLiteral("Auto portrait/landscape"), QStringLiteral("Portrait"), QStringLiteral("Landscape")},
      [this](int i) { settings_.orientation = static_cast<PrintOrientationKind>(std::min(i, 2)); });
  QComboBox* what = dropdown(
      content, column, QStringLiteral("Print What"),
      {QStringLiteral("Document"), QStringLiteral("Document and markups"), QStringLiteral("Markups only")},
      [this](int i) { settings_.printWhat = static_cast<PrintWhatKind>(std::min(i, 2)); });
  syncs_.append([this, orientation, what] {
    // Each enum value is used as the combo index, the reverse of the position casts in the choose
    // lambdas above.
    orientation->setCurrentIndex(static_cast<int>(settings_.orientation));
    what->setCurrentIndex(static_cast<int>(settings_.printWhat));
  });
  auto* summarize =
      new PillButton(PillButton::Kind::outlined, QStringLiteral("Summarize Comments"), std::nullopt, content);
  summarize->setCompact(true);
  // Opens the small comments dialog, whose Print summary button also turns commentsSummary on.
  connect(summarize, &QAbstractButton::clicked, this, [this] { runDetached(this, summarizeComments()); });
  addLeft(column, summarize);
  addLeft(column, check(content, QStringLiteral("Include comments summary"), &PrintJobSettings::commentsSummary));
  column->addSpacing(4);
  column->addWidget(section(content, QStringLiteral("Output")));
  addLeft(column, check(content, QStringLiteral("Simulate Overprinting"), &PrintJobSettings::simulateOverprint));
  addLeft(column, check(content, QStringLiteral("Skip blank pages"), &PrintJobSettings::skipBlankPages));
  column->addStretch(1);
  return scrolling(content, this);
}

QWidget* PrintDialog::preview() {
  auto* panel = new Panel(this);
  auto* column = new QVBoxLayout(panel);
  column->setContentsMargins(16, 14, 16, 12);
  column->setSpacing(6);
  header_ = plain(panel, QString());
  header_->setObjectName(QStringLiteral("previewHeader"));
  paperLine_ = plain(panel, QString(), 12, true);
  paperLine_->setObjectName(QStringLiteral("paperLine"));
  column->addWidget(header_);
  column->addWidget(paperLine_);

  // The stack's pages are 0 for the waiting spinner, 1 for the white paper holding the page
  // thumbnail, and 2 for the failure text; sync() picks one.
  previewStack_ = new QStackedWidget(panel);
  auto* waiting = new QWidget(previewStack_);
  auto* waitingColumn = new QVBoxLayout(waiting);
  auto* spinner = new QProgressBar(waiting);
  spinner->setRange(0, 0);
  spinner->setTextVisible(false);
  spinner->setFixedSize(120, 6);
  waitingColumn->addWidget(spinner, 0, Qt::AlignCenter);
  previewStack_->addWidget(waiting);
  previewPaper_ = new WhiteBox(previewStack_);
  auto* paperColumn = new QVBoxLayout(previewPaper_);
  paperColumn->setContentsMargins(8, 8, 8, 8);
  previewStack_->addWidget(previewPaper_);
  previewFailure_ = plain(previewStack_, QString(), 13, true);
  previewFailure_->setObjectName(QStringLiteral("previewFailure"));
  previewFailure_->setAlignment(Qt::AlignCenter);
  previewFailure_->setWordWrap(true);
  previewFailure_->setTextFormat(Qt::PlainText);
  previewStack_->addWidget(previewFailure_);
  column->addWidget(previewStack_, 1);

  auto* nav = new QHBoxLayout;
  nav->setSpacing(6);
  back_ = new IconButton(kBack, QStringLiteral("Previous page"), panel, 20);
  forward_ = new IconButton(kForward, QStringLiteral("Next page"), panel, 20);
  back_->setObjectName(QStringLiteral("previewBack"));
  forward_->setObjectName(QStringLiteral("previewForward"));
  slider_ = new QSlider(Qt::Horizontal, panel);
  slider_->setObjectName(QStringLiteral("previewSlider"));
  // The arrows move one page at a time, and setPreviewPage keeps the result within range.
  connect(back_, &QAbstractButton::clicked, this, [this] { setPreviewPage(previewPage_ - 1); });
  connect(forward_, &QAbstractButton::clicked, this, [this] { setPreviewPage(previewPage_ + 1); });
  // A slider move reaches setPreviewPage only when it differs from the page shown. sync() blocks
  // the slider's signals while it sets the value, so its own updates do not come back here.
  connect(slider_, &QSlider::valueChanged, this, [this](int value) {
    if (value != std::clamp(previewPage_, 1, std::max(1, in_.pageCount))) setPreviewPage(value);
  });
  nav->addWidget(back_);
  nav->addWidget(slider_, 1);
  nav->addWidget(forward_);
  column->addLayout(nav);
  pageLine_ = plain(panel, QString(), 12, true);
  pageLine_->setObjectName(QStringLiteral("previewPageLine"));
  column->addWidget(pageLine_, 0, Qt::AlignHCenter);
  return panel;
}

QWidget* PrintDialog::buttonRow() {
  auto* row = new QWidget(this);
  auto* line = new QHBoxLayout(row);
  line->setContentsMargins(0, 0, 0, 0);
  line->setSpacing(8);
  // Every button made here is greyed while busy_, Cancel included.
  const auto button = [&](PillButton::Kind kind, const QString& text, std::function<void()> action) {
    auto* b = new PillButton(kind, text, std::nullopt, row);
    connect(b, &QAbstractButton::clicked, this, std::move(action));
    syncs_.append([this, b] { b->setEnabled(!busy_); });
    return b;
  };
  // Page Setting opens the same advanced settings as the Advanced button in the printer row.
  line->addWidget(button(PillButton::Kind::outlined, QStringLiteral("Page Setting"), [this] { runDetached(this, advanced()); }));
  line->addWidget(button(PillButton::Kind::outlined, QStringLiteral("Print to PDF"), [this] { runDetached(this, printToPdf()); }));
  line->addStretch(1);
  line->addWidget(button(PillButton::Kind::text, QStringLiteral("Cancel"), [this] { reject(); }));
  line->addWidget(button(PillButton::Kind::filled, QStringLiteral("OK"), [this] { runDetached(this, print(false)); }));
  return row;
}

// ---- state ----------------------------------------------------------------------------------

int PrintDialog::copies() const {
  bool ok = false;
  const int n = copiesField_->text().trimmed().toInt(&ok);
  // An empty or non-numeric field counts as 1. A typed 0 comes back as 0 and is only clamped by
  // stepCopies and takeFields.
  return ok ? n : 1;
}

void PrintDialog::stepCopies(int delta) {
  // For example, 99 plus one stays 99, and 0 minus one becomes 1.
  copiesField_->setText(QString::number(std::clamp(copies() + delta, 1, 99)));
}

void PrintDialog::setPreviewPage(int page) {
  // The page is clamped to 1 through pageCount, and is 1 while the count is unknown (0 or less).
  previewPage_ = std::clamp(page, 1, std::max(1, in_.pageCount));
  sync();
}

void PrintDialog::setStatus(std::optional<QString> text) {
  // std::nullopt hides the status line; any text, even an empty one, shows it.
  status_ = std::move(text);
  sync();
}

void PrintDialog::fillPrinterBox() {
  // Rebuilt from printers_: entry 0 is always the system dialog, and the rest follow in printers_
  // order, with names elided to 320 px, the printer id as item data and the full name as a
  // tooltip.
  printerBox_->clear();
  printerBox_->addItem(QStringLiteral("System print dialog"));
  const QFontMetrics metrics(printerBox_->font());
  for (const Printer& p : printers_) {
    printerBox_->addItem(metrics.elidedText(p.name, Qt::ElideRight, 320), p.id);
    printerBox_->setItemData(printerBox_->count() - 1, p.name, Qt::ToolTipRole);
  }
}

void PrintDialog::sync() {
  // All registered closures run first, so every control reflects settings_ and busy_ before the
  // shared parts below are updated.
  for (const auto& part : syncs_) part();
  busyBar_->setVisible(busy_);
  statusLine_->setVisible(status_.has_value());
  statusLine_->setText(status_.value_or(QString()));

  int selected = 0;
  // The chosen printer is found by id, so a printer held in settings_ still matches its entry
  // after fillPrinterBox rebuilds the list; no match selects the system dialog entry.
  if (settings_.printer) {
    const auto at = std::find_if(printers_.begin(), printers_.end(),
                                 [this](const Printer& p) { return p.id == settings_.printer->id; });
    if (at != printers_.end()) selected = static_cast<int>(at - printers_.begin()) + 1;
  }
  // The index is set only when it differs. A programmatic change does not emit activated, so this
  // does not loop back into the printer handler.
  if (printerBox_->currentIndex() != selected) printerBox_->setCurrentIndex(selected);

  // Preview.
  const int count = std::max(1, in_.pageCount);
  const int page = std::clamp(previewPage_, 1, count);
  QString head = QStringLiteral("Zoom: Fit   ·   ");
  // The header needs an open document with pages and then shows the page's size; 612 × 792 points
  // gives 8.5 × 11.0 inch.
  const bool open = previewDocument_ && previewDocument_->pageCount() > 0;
  if (open) {
    const EnginePage& p = previewDocument_->page(std::clamp(previewPage_, 1, previewDocument_->pageCount()));
    head += QStringLiteral("Document: %1 × %2 inch").arg(formatInches(p.width()), formatInches(p.height()));
  } else {
    head += QStringLiteral("Document");
  }
  header_->setText(head);
  paperLine_->setText(QStringLiteral("Paper: ") + paperSizeText(settings_.paper));
  previewFailure_->setText(previewError_.value_or(QString()));
  // With a document the paper page shows; without one, the failure text shows if there is an
  // error, and otherwise the spinner.
  previewStack_->setCurrentIndex(previewDocument_ ? 1 : previewError_ ? 2 : 0);
  if (open) {
    const int shown = std::clamp(previewPage_, 1, previewDocument_->pageCount());
    // A new thumbnail is made only when the page shown changes; the old one is hidden at once and
    // deleted later.
    if (!thumb_ || thumb_->pageNumber() != shown) {
      if (thumb_) {
        thumb_->hide();
        thumb_->deleteLater();
      }
      thumb_ = new FramedPage(*previewDocument_, shown, previewPaper_);
      thumb_->setObjectName(QStringLiteral("previewPage"));
      previewPaper_->layout()->addWidget(thumb_);
    }
  }
  {
    // Signals are blocked so that setting the range and the value does not call setPreviewPage
    // back.
    const QSignalBlocker block(slider_);
    // The slider's range is capped at 9999 pages, and is at least 1.
    slider_->setRange(1, std::clamp(in_.pageCount, 1, 9999));
    slider_->setValue(page);
  }
  back_->setEnabled(previewPage_ >= 2);
  // Forward stays off while the count is unknown, since no page number is below 0.
  forward_->setEnabled(previewPage_ < in_.pageCount);
  pageLine_->setText(QStringLiteral("Page %1 of %2").arg(previewPage_).arg(in_.pageCount));
}

void PrintDialog::done(int result) {
  // Runs on accept and reject. It marks closed_ so that running coroutines stop at their next
  // check, and it releases the preview document once before the base class ends the dialog.
  closed_ = true;
  if (previewDocument_) {
    runDetached(this, previewDocument_->close());
    previewDocument_.reset();
  }
  QDialog::done(result);
}

// ---- actions --------------------------------------------------------------------------------

QCoro::Task<> PrintDialog::load() {
  // The service and path are copied into locals before the first wait, so the work needs no
  // members while the dialog may be gone; self tells whether it still exists.
  QPointer<PrintDialog> self(this);
  const std::shared_ptr<PrintService> service = service_;
  const QString path = in_.path;
  try {
    // Without a print server there are no printers, but the preview and Print to PDF still work.
    QList<Printer> all;
    bool listed = true;
    // A listing failure is kept apart from the outer catch: it only clears listed, and loading
    // goes on with no printers.
    try {
      auto listing = service->printers();
      all = co_await listing;
    } catch (...) {
      listed = false;
    }
    if (!self || self->closed_) co_return;
    if (!listed) setStatus(kListFailed);
    // Default printers come first, then the rest by name; stable_sort keeps printers with equal
    // names in the service's order.
    std::stable_sort(all.begin(), all.end(), [](const Printer& a, const Printer& b) {
      if (a.isDefault != b.isDefault) return a.isDefault;
      return a.name < b.name;
    });
    // A preview that does not open says why in its place, and leaves only the system dialog.
    std::optional<EngineDocument> document;
    QString failure;
    try {
      auto opening = EngineDocument::open(path);
      document = co_await opening;
    } catch (...) {
      failure = errorText(std::current_exception());
    }
    // A document that opens after the dialog has closed is closed here and not kept.
    if (!self || self->closed_) {
      if (document) {
        auto closing = document->close();
        co_await closing;
      }
      co_return;
    }
    if (!document) {
      previewError_ = failure;
      // setStatus also runs sync(), which switches the preview stack to the failure text.
      setStatus(kListFailed);
      co_return;
    }
    previewDocument_ = document;
    printers_.clear();
    // Only available printers are offered.
    for (const Printer& p : all)
      if (p.isAvailable) printers_.append(p);
    // The first default among them is chosen, or else the first one; with none, settings_.printer
    // keeps the value it had.
    const auto firstDefault =
        std::find_if(printers_.begin(), printers_.end(), [](const Printer& p) { return p.isDefault; });
    if (firstDefault != printers_.end())
      settings_.printer = *firstDefault;
    else if (!printers_.isEmpty())
      settings_.printer = printers_.first();
    // Handed before the reader knew its page count: the document tells.
    if (in_.pageCount < 1) {
      in_.pageCount = document->pageCount();
      // The field is replaced only while it still holds the untouched 1-0, so a range the user
      // typed is kept.
      if (pagesField_->text() == QStringLiteral("1-0")) pagesField_->setText(QStringLiteral("1-%1").arg(in_.pageCount));
    }
    // Rebuilt with the loaded printers; sync() then selects the chosen one.
    fillPrinterBox();
    loaded_ = true;
    sync();
  } catch (...) {
    if (!self || self->closed_) co_return;
    setStatus(kListFailed);
  }
}

void PrintDialog::takeFields() {
  // Reads the three text fields into settings_ just before composing: copies clamped to 1 through
  // 99, the percentage as typed or 100 when unreadable, and the page range trimmed.
  settings_.copies = std::clamp(copies(), 1, 99);
  bool ok = false;
  const double percent = percentField_->text().trimmed().toDouble(&ok);
  settings_.scalePercent = ok ? percent : 100;
  settings_.pagesText = pagesField_->text().trimmed();
}

QCoro::Task<std::shared_ptr<QFile>> PrintDialog::compose() {
  takeFields();
  QPointer<PrintDialog> self(this);
  // Progress reports arrive while the PDF is built, so each one checks that the dialog still
  // exists before it writes the status.
  const auto progress = [self](int entry, int entries) {
    if (!self || self->closed_) return;
    self->setStatus(QStringLiteral("Preparing page %1 of %2…").arg(entry).arg(entries));
  };
  // The build fills leftOut_. entries_ counts the resolved pages so that the note can tell how
  // many of them were printed.
  leftOut_.clear();
  entries_ = static_cast<int>(PrintComposer::resolvePages(settings_, in_.currentPage, in_.pageCount).size());
  auto building = PrintComposer::build(in_.path, settings_, in_.pageCount, in_.currentPage, in_.markups,
                                       in_.textEdits, in_.signatures, progress, &leftOut_);
  co_return co_await building;
}

QString PrintDialog::leftOutNote() const {
  if (leftOut_.isEmpty()) return {};
  // For example, 10 entries with 2 left out pass 8 of 10, together with the list of entries left
  // out.
  return PdfTools::leftOutText(QStringLiteral("Printed"), entries_ - static_cast<int>(leftOut_.size()), entries_, leftOut_);
}

QCoro::Task<> PrintDialog::print(bool systemDialog) {
  // A second request while one is running is ignored.
  if (busy_) co_return;
  QPointer<PrintDialog> self(this);
  busy_ = true;
  // The fields are read now, so that the page check below sees the range as typed.
  takeFields();
  const std::shared_ptr<PrintService> service = service_;
  const QString jobName = QFileInfo(in_.path).fileName();
  const PdfPageFormat format = settings_.pageFormat();
  // Duplex prints use the printer's own settings and always go through the system dialog. So does
  // the Properties button, and so does a print with no printer chosen.
  const bool usePrinterSettings = settings_.duplex;
  const bool throughSystem = systemDialog || !settings_.printer || settings_.duplex;
  try {
    // The system dialog comes first: a cancel or a missing printer is told before a long
    // document is composed for nothing.
    std::optional<SystemPrintChoice> choice;
    // An empty page selection throws before any dialog opens, and the catch shows it as Could not
    // print.
    if (PrintComposer::resolvePages(settings_, in_.currentPage, in_.pageCount).isEmpty())
      throw PrintStateError(QStringLiteral("No pages selected to print."));
    if (throughSystem) {
      // Any old status is cleared while the system dialog is up.
      setStatus(std::nullopt);
      auto asking = service->askSystemDialog(jobName, format, usePrinterSettings);
      choice = co_await asking;
      if (!self || self->closed_) co_return;
      // A cancel frees the dialog for another try, and the status line says so.
      if (!choice->accepted) {
        busy_ = false;
        setStatus(QStringLiteral("Print cancelled."));
        co_return;
      }
    }
    setStatus(QStringLiteral("Preparing pages…"));
    auto composing = compose();
    std::shared_ptr<QFile> pdf = co_await composing;
    if (!self || self->closed_) co_return;
    setStatus(QStringLiteral("Sending to printer…"));
    // A choice from the system dialog prints through it; otherwise the composed PDF goes straight
    // to the chosen printer's id.
    if (choice) {
      auto printing = service->printChosen(std::move(*choice), jobName, format, usePrinterSettings, pdf);
      co_await printing;
    } else {
      auto printing = service->printPdf(settings_.printer->id, jobName, format, pdf);
      co_await printing;
    }
    if (!self || self->closed_) co_return;
    // A page left out is said, and the dialog stays until the user has read it.
    if (const QString note = leftOutNote(); !note.isEmpty()) {
      busy_ = false;
      setStatus(note);
      co_return;
    }
    // The dialog closes itself only when no page was left out.
    accept();
  } catch (...) {
    // The error text is taken first, inside the catch while the exception is current, and only
    // then is the dialog's existence checked.
    const QString text = errorText(std::current_exception());
    if (!self || self->closed_) co_return;
    busy_ = false;
    setStatus(QStringLiteral("Could not print: ") + text);
  }
}

QCoro::Task<> PrintDialog::printToPdf() {
  if (busy_) co_return;
  QPointer<PrintDialog> self(this);
  busy_ = true;
  // Unlike print(), this syncs at once, so the buttons grey before the save picker opens.
  sync();
  try {
    // The target is asked for first, beside the document, while composing would keep the user
    // waiting with keys going nowhere.
    const QFileInfo document(in_.path);
    // For example, report.pdf suggests report-print.pdf in the same folder.
    const QString suggested = document.completeBaseName() + QStringLiteral("-print.pdf");
    auto picking = PdfTools::pickSavePath(suggested, document.absolutePath());
    const std::optional<QString> target = co_await picking;
    if (!self || self->closed_) co_return;
    if (!target) {
      busy_ = false;
      setStatus(QStringLiteral("Save cancelled."));
      co_return;
    }
    setStatus(QStringLiteral("Preparing PDF…"));
    auto composing = compose();
    std::shared_ptr<QFile> pdf = co_await composing;
    if (!self || self->closed_) co_return;
    auto writing = PdfTools::replaceFileProtectedAs(*target, std::move(pdf), in_.path);
    co_await writing;
    if (!self || self->closed_) co_return;
    busy_ = false;
    const QString note = leftOutNote();
    // The status names the saved file and, when pages were left out, adds the left-out note; the
    // dialog stays open.
    setStatus(QStringLiteral("Saved ") + QFileInfo(*target).fileName() + (note.isEmpty() ? QString() : QStringLiteral(". ") + note));
  } catch (...) {
    const QString text = errorText(std::current_exception());
    if (!self || self->closed_) co_return;
    busy_ = false;
    setStatus(QStringLiteral("Could not save: ") + text);
  }
}

// ---- the two small dialogs ------------------------------------------------------------------

namespace {

// Shows a small dialog modally over the print dialog and waits for it.
QCoro::Task<> runSmall(QPointer<QDialog> dialog) {
  // open() shows the dialog without blocking, and the coroutine then waits for it to finish. The
  // QPointer check skips deletion when the dialog is already gone, for example with its parent.
  dialog->open();
  co_await finishedOf(dialog.data());
  if (dialog) dialog->deleteLater();
}

QDialog* smallDialog(QWidget* owner, const QString& title) {
  auto* dialog = new QDialog(owner);
  dialog->setWindowTitle(title);
  // Window-modal, so only the print dialog is blocked while the small dialog is up.
  dialog->setWindowModality(Qt::WindowModal);
  dialog->setFont(AppFonts::ui(13, {.weight = 400}).font());
  return dialog;
}

}  // namespace

QCoro::Task<> PrintDialog::advanced() {
  QPointer<PrintDialog> self(this);
  // A child of the print dialog, so it goes when the print dialog does, and the QPointer notices.
  QPointer<QDialog> dialog = smallDialog(this, QStringLiteral("Advanced print settings"));
  dialog->setFixedWidth(460);
  // The height follows the print dialog's, kept between 360 and 560: a 700 px dialog gives 560,
  // and a 400 px one gives 360.
  dialog->resize(460, std::min(560, std::max(360, height() - 80)));
  auto* outer = new QVBoxLayout(dialog);
  outer->setContentsMargins(20, 16, 20, 14);
  outer->setSpacing(10);
  auto* heading = new QLabel(QStringLiteral("Advanced print settings"), dialog);
  heading->setFont(AppFonts::display(18, {.weight = 700}).font());
  outer->addWidget(heading);

  auto* content = new QWidget;
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(14, 12, 14, 12);
  column->setSpacing(10);
  // Each change updates this dialog and the print dialog at once.
  const auto update = [this](const QList<std::function<void()>>& parts) {
    for (const auto& part : parts) part();
    sync();
  };
  // Shared, so that a handler made before later controls exist still refreshes all of them when it
  // runs.
  auto parts = std::make_shared<QList<std::function<void()>>>();
  const auto combo = [&](const QString& label, const QStringList& items, std::function<int()> current,
                         std::function<void(int)> choose) {
    const auto [box, c] = labelledCombo(content, label, items);
    c->setCurrentIndex(current());
    // The handlers use the small dialog as their context, so their connections end when it is
    // deleted.
    connect(c, &QComboBox::activated, dialog, [update, parts, choose = std::move(choose)](int i) {
      choose(std::max(i, 0));
      update(*parts);
    });
    parts->append([c, current] { c->setCurrentIndex(current()); });
    column->addWidget(box);
  };
  // The index maps onto PrintPaperKind by position, capped at 7.
  combo(QStringLiteral("Paper size"),
        {QStringLiteral("Letter 8.5 × 11 in"), QStringLiteral("Legal 8.5 × 14 in"), QStringLiteral("Tabloid 11 × 17 in"),
         QStringLiteral("Executive 7.25 × 10.5 in"), QStringLiteral("A3 297 × 420 mm"), QStringLiteral("A4 210 × 297 mm"),
         QStringLiteral("A5 148 × 210 mm"), QStringLiteral("A6 105 × 148 mm")},
        [this] { return static_cast<int>(settings_.paper); },
        [this](int i) { settings_.paper = static_cast<PrintPaperKind>(std::min(i, 7)); });
  combo(QStringLiteral("Margins"),
        {QStringLiteral("None"), QStringLiteral("Narrow"), QStringLiteral("Normal"), QStringLiteral("Wide")},
        [this] { return static_cast<int>(settings_.margins); },
        [this](int i) { settings_.margins = static_cast<PrintMarginKind>(std::min(i, 3)); });
  combo(QStringLiteral("Print quality"), {QStringLiteral("Draft"), QStringLiteral("Normal"), QStringLiteral("High")},
        [this] { return static_cast<int>(settings_.quality); },
        [this](int i) { settings_.quality = static_cast<PrintQualityKind>(std::min(i, 2)); });
  const auto flag = [&](const QString& label, bool PrintJobSettings::*member) {
    auto* chip = new CheckChip(label, false, content);
    chip->setChecked(settings_.*member);
    connect(chip, &QAbstractButton::clicked, dialog, [this, update, parts, member] {
      settings_.*member = !(settings_.*member);
      update(*parts);
    });
    parts->append([this, chip, member] { chip->setChecked(settings_.*member); });
    column->addWidget(chip, 0, Qt::AlignLeft);
  };
  flag(QStringLiteral("Choose paper source by PDF page size"), &PrintJobSettings::paperFromPdfSize);
  flag(QStringLiteral("Skip blank pages"), &PrintJobSettings::skipBlankPages);
  flag(QStringLiteral("Simulate Overprinting"), &PrintJobSettings::simulateOverprint);
  flag(QStringLiteral("Print comments summary page"), &PrintJobSettings::commentsSummary);
  // The border and binding chips appear only for the layout they belong to, as chosen when this
  // dialog opens.
  if (settings_.layout == PrintLayoutKind::multiple)
    flag(QStringLiteral("Draw page border"), &PrintJobSettings::drawPageBorder);
  if (settings_.layout == PrintLayoutKind::booklet)
    flag(QStringLiteral("Left-side booklet binding"), &PrintJobSettings::leftBinding);
  column->addStretch(1);
  outer->addWidget(scrolling(content, dialog), 1);

  auto* row = new QHBoxLayout;
  row->addStretch(1);
  auto* doneButton = new PillButton(PillButton::Kind::filled, QStringLiteral("Done"), std::nullopt, dialog);
  connect(doneButton, &QAbstractButton::clicked, dialog, &QDialog::accept);
  row->addWidget(doneButton);
  outer->addLayout(row);

  auto running = runSmall(dialog);
  // After it closes, the main dialog resyncs if it still exists.
  co_await running;
  if (self) sync();
}

QCoro::Task<> PrintDialog::summarizeComments() {
  QPointer<PrintDialog> self(this);
  QPointer<QDialog> dialog = smallDialog(this, QStringLiteral("Comments"));
  dialog->setFixedSize(460, 360);
  auto* outer = new QVBoxLayout(dialog);
  outer->setContentsMargins(20, 16, 20, 14);
  outer->setSpacing(10);
  auto* heading = new QLabel(QStringLiteral("Comments"), dialog);
  heading->setFont(AppFonts::display(18, {.weight = 700}).font());
  outer->addWidget(heading);
  // With no markups there is only a centred notice, and Print summary still turns the summary on.
  if (in_.markups.isEmpty()) {
    auto* none = plain(dialog, QStringLiteral("No comments in this document."), 13, true);
    none->setAlignment(Qt::AlignCenter);
    outer->addWidget(none, 1);
  } else {
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(14, 12, 14, 12);
    column->setSpacing(8);
    const AppTheme& t = AppTheme::current();
    for (int i = 0; i < in_.markups.size(); ++i) {
      const Markup& m = in_.markups.at(i);
      // A divider goes between entries, and none before the first.
      if (i > 0) {
        auto* divider = new QFrame(content);
        divider->setFixedHeight(1);
        divider->setStyleSheet(QStringLiteral("background: %1;").arg(t.divider.name(QColor::HexArgb)));
        column->addWidget(divider);
      }
      auto* title = new QLabel(QStringLiteral("Page %1 · %2").arg(m.pageNumber).arg(kindName(m.kind)), content);
      title->setFont(AppFonts::ui(13, {.weight = 600}).font());
      column->addWidget(title);
      QStringList lines;
      // The body lines are the markup's text and then its note, with empty ones skipped; a markup
      // with neither shows only its title.
      if (m.text && !m.text->isEmpty()) lines << *m.text;
      if (m.note && !m.note->isEmpty()) lines << *m.note;
      if (lines.isEmpty()) continue;
      auto* body = plain(content, QString(), 12, true);
      body->setTextFormat(Qt::PlainText);
      // Wrapped to 370 px and cut to four lines, with an ellipsis when cut.
      body->setText(firstLines(lines.join(QLatin1Char('\n')), body->font(), 370, 4));
      column->addWidget(body);
    }
    column->addStretch(1);
    outer->addWidget(scrolling(content, dialog), 1);
  }
  auto* row = new QHBoxLayout;
  row->addStretch(1);
  auto* close = new PillButton(PillButton::Kind::text, QStringLiteral("Close"), std::nullopt, dialog);
  auto* summary = new PillButton(PillButton::Kind::filled, QStringLiteral("Print summary"), std::nullopt, dialog);
  connect(close, &QAbstractButton::clicked, dialog, &QDialog::reject);
  // Print summary sets commentsSummary, closes the small dialog and resyncs, so the Include
  // comments summary chip then shows as checked.
  connect(summary, &QAbstractButton::clicked, dialog, [this, dialog] {
    settings_.commentsSummary = true;
    dialog->accept();
    sync();
  });
  row->addWidget(close);
  row->addWidget(summary);
  outer->addLayout(row);

  auto running = runSmall(dialog);
  co_await running;
  if (self) sync();
}

// ---- entry ----------------------------------------------------------------------------------

QCoro::Task<> showTovrinPrintDialog(QWidget* context, QList<TextEdit> textEdits, QList<Markup> markups,
                                    int pageCount, int currentPage, QString path, QList<PdfSignature> signatures,
                                    std::shared_ptr<PrintService> service) {
  PrintDialogInputs inputs{std::move(path), currentPage, pageCount, std::move(markups), std::move(textEdits),
                           std::move(signatures)};
  // Without a parent, so that a reader going away closes the dialog instead of deleting it
  // under its own running steps.
  QPointer<PrintDialog> dialog =
      new PrintDialog(std::move(inputs), service ? std::move(service) : platformPrintService(), nullptr);
  if (context) {
    // Placed over the caller's window, since without a parent the constructor could only use the
    // primary screen.
    placeIn(dialog, context->window()->geometry());
    // The dialog rejects itself when the context object is destroyed.
    QObject::connect(context, &QObject::destroyed, dialog, &QDialog::reject);
  }
  // Application-modal, so the whole app waits while it is open.
  dialog->setWindowModality(Qt::ApplicationModal);
  dialog->open();
  // The coroutine ends when the dialog finishes; its deletion is deferred, and skipped if the
  // dialog is already gone.
  co_await finishedOf(dialog.data());
  if (dialog) dialog->deleteLater();
}

}  // namespace tovrin
