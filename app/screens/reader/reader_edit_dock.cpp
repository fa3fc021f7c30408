/*
 * Builds the panel under the pages for in-place text edits and typed boxes, and keeps it matched
 * to the reader's state. The constructor lays out a header of icon, heading and three command
 * buttons, the Original and Edited compare lines, a style row of family, size, bold, italic and
 * colour swatches, and a text field. No control changes the document itself: buttons and style
 * controls trigger reader commands, and the field types into the active edit through
 * ReaderTypedBoxes or ReaderTextEdits. The reader then calls sync(), which rewrites every part
 * from the active edit or, with none, from the write style.
 */
#include "screens/reader/reader_edit_dock.h"

#include "screens/reader/reader_commands.h"
#include "screens/reader/reader_context.h"
#include "screens/reader/reader_text_edits.h"
#include "screens/reader/reader_typed_boxes.h"
#include "services/editing/edit_style_font.h"
#include "widgets/run_detached.h"
#include "theme/app_theme.h"
#include "widgets/drop_down_list.h"
#include "widgets/icon.h"
#include "widgets/icon_button.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace tovrin {
namespace {

constexpr Icon kTextFieldsIcon = Icon(0xe262);
constexpr Icon kPencilIcon = Icon(0xe3c9);
constexpr Icon kLayersClearIcon = Icon(0xe53c);
constexpr Icon kDeleteIcon = Icon(0xe872);
constexpr Icon kSaveIcon = Icon(0xe161);
constexpr char16_t kBoldGlyph = 0xe238;
constexpr char16_t kItalicGlyph = 0xe23f;

// Height for the given number of lines in the field's current font, plus a fixed 12 px; with a
// line spacing of 18 px, 3 lines give 18 × 3 + 12 = 66.
int lineCountHeight(const QPlainTextEdit* field, int lines) {
  return field->fontMetrics().lineSpacing() * lines + 12;
}

}  // namespace

// Only the label "Edited" makes its value bold; the label keeps a 64 px column and the value wraps
// beside it.
DockCompareLine::DockCompareLine(const QString& label, QWidget* parent) : QWidget(parent) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(8);
  auto* name = new QLabel(label, this);
  name->setFixedWidth(64);
  QPalette muted = name->palette();
  muted.setColor(QPalette::WindowText, AppTheme::current().mutedText);
  name->setPalette(muted);
  row->addWidget(name);
  value_ = new QLabel(this);
  value_->setTextFormat(Qt::PlainText);
  value_->setWordWrap(true);
  if (label == QStringLiteral("Edited")) {
    QFont bold = value_->font();
    bold.setBold(true);
    value_->setFont(bold);
  }
  row->addWidget(value_, 1);
}

// A value that trims to nothing, such as "  ", shows a dash; any other value is shown untrimmed.
void DockCompareLine::setValue(const QString& value) {
  value_->setText(value.trimmed().isEmpty() ? QStringLiteral("—") : value);
}

QString DockCompareLine::shownValue() const { return value_->text(); }

DockFormatToggle::DockFormatToggle(char16_t glyph, QWidget* parent) : QWidget(parent), glyph_(glyph) {
  setFixedSize(34, 34);
  setCursor(Qt::PointingHandCursor);
}

void DockFormatToggle::setOn(bool on) {
  if (on_ == on) return;
  on_ = on;
  update();
}

// Off: the card fill with no border. On: amber at 22% opacity with a solid amber border and a
// darker glyph ink. The glyph sits 7 px inside the tile.
void DockFormatToggle::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const AppTheme& theme = AppTheme::current();
  const QRectF tile = QRectF(rect()).adjusted(1, 1, -1, -1);
  QColor fill = on_ ? QColor::fromRgba(ThemeColor::amber) : theme.cardFill;
  if (on_) fill.setAlphaF(0.22);
  p.setPen(on_ ? QPen(QColor::fromRgba(ThemeColor::amber), 1.2) : Qt::NoPen);
  p.setBrush(fill);
  p.drawRoundedRect(tile, 8, 8);
  const QColor ink = on_ ? QColor::fromRgba(0xFF8A5A00) : theme.onSurface;
  Icons::paint(p, tile.adjusted(7, 7, -7, -7), Icon(glyph_), ink);
}

// Acts on press and leaves on_ alone: onTap only asks for a restyle, and the new state comes back
// when sync() calls setOn().
void DockFormatToggle::mousePressEvent(QMouseEvent* e) {
  e->accept();
  if (onTap) onTap();
}

DockSwatch::DockSwatch(QRgb color, QWidget* parent) : QWidget(parent), color_(color) {
  setFixedSize(28, 28);
  setCursor(Qt::PointingHandCursor);
}

void DockSwatch::setCurrent(bool current) {
  if (current_ == current) return;
  current_ = current;
  update();
}

// On the 28 px square the selection ring sits about 2 px in from the edge and the colour disc 6 px
// in, leaving a gap between them.
void DockSwatch::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF r = QRectF(rect()).adjusted(2, 2, -2, -2);
  if (current_) {
    p.setPen(QPen(QColor::fromRgba(ThemeColor::amber), 2.4));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(r.adjusted(0.5, 0.5, -0.5, -0.5));
  }
  p.setPen(Qt::NoPen);
  p.setBrush(QColor::fromRgba(color_));
  p.drawEllipse(r.adjusted(4, 4, -4, -4));
}

void DockSwatch::mousePressEvent(QMouseEvent* e) {
  e->accept();
  if (onTap) onTap();
}

ReaderEditDock::ReaderEditDock(ReaderContext& reader, const ReaderCommandTable& commands, ReaderTextEdits& textEdits,
                               ReaderTypedBoxes& typedBoxes, EditFieldState& editField,
                               const WriteStyle& writeStyle, QWidget* parent)
    : QWidget(parent),
      reader_(reader),
      commands_(commands),
      textEdits_(textEdits),
      typedBoxes_(typedBoxes),
      editField_(editField),
      writeStyle_(writeStyle) {
  setObjectName(QStringLiteral("readerEditDock"));
  const AppTheme& theme = AppTheme::current();
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(18, 12, 18, 14);
  column->setSpacing(8);

  auto* header = new QHBoxLayout;
  header->setSpacing(10);
  icon_ = new IconView(kPencilIcon, 20, theme.primary, this);
  header->addWidget(icon_);
  heading_ = new QLabel(this);
  heading_->setObjectName(QStringLiteral("editDockHeading"));
  heading_->setTextFormat(Qt::PlainText);
  QFont bold = heading_->font();
  bold.setBold(true);
  heading_->setFont(bold);
  header->addWidget(heading_, 1);
  removeAll_ = new PillButton(PillButton::Kind::text, QStringLiteral("Remove all"), kLayersClearIcon, this);
  remove_ = new PillButton(PillButton::Kind::text, QStringLiteral("Remove"), kDeleteIcon, this);
  save_ = new PillButton(PillButton::Kind::filled, QStringLiteral("Save PDF"), kSaveIcon, this);
  for (PillButton* b : {removeAll_, remove_, save_}) {
    b->setCompact(true);
    header->addWidget(b);
  }
  column->addLayout(header);
  // Clicks trigger each button's command for the editDock surface; sync() refreshes the same three
  // through syncCommand with matching ids.
  bindCommand(removeAll_, commands_, ReaderCommandId::removeAllEdits, ReaderSurface::editDock);
  bindCommand(remove_, commands_, ReaderCommandId::removeEdit, ReaderSurface::editDock);
  bindCommand(save_, commands_, ReaderCommandId::save, ReaderSurface::editDock);

  original_ = new DockCompareLine(QStringLiteral("Original"), this);
  edited_ = new DockCompareLine(QStringLiteral("Edited"), this);
  column->addWidget(original_);
  column->addWidget(edited_);

  styleRow_ = new QWidget(this);
  auto* styles = new QHBoxLayout(styleRow_);
  styles->setContentsMargins(0, 0, 0, 0);
  styles->setSpacing(8);
  family_ = new QComboBox(styleRow_);
  family_->setObjectName(QStringLiteral("editDockFamily"));
  // Each family is listed in its own face at 13 px. Item i is kDockFontFamilies[i], which the
  // activated handler and sync() rely on to map between index and name.
  for (int i = 0; i < kDockFontFamilies.size(); ++i) {
    family_->addItem(kDockFontFamilies[i]);
    QFont f(kDockFontFamilies[i]);
    f.setPixelSize(13);
    family_->setItemData(i, f, Qt::FontRole);
  }
  family_->setMinimumWidth(160);
  useDropDownList(family_);
  styles->addWidget(family_);
  size_ = new QComboBox(styleRow_);
  size_->setObjectName(QStringLiteral("editDockSize"));
  // Labels round to whole points, 14 → "14 pt"; each item keeps the exact size as data, in the
  // order of kDockFontSizes.
  for (double s : kDockFontSizes) size_->addItem(QString::number(std::llround(s)) + QStringLiteral(" pt"), s);
  useDropDownList(size_);
  styles->addWidget(size_);
  bold_ = new DockFormatToggle(kBoldGlyph, styleRow_);
  italic_ = new DockFormatToggle(kItalicGlyph, styleRow_);
  styles->addWidget(bold_);
  styles->addWidget(italic_);
  styles->addSpacing(6);
  for (QRgb c : kDockTextColors) {
    auto* swatch = new DockSwatch(c, styleRow_);
    // Sends a restyle naming only the colour; the other WriteRestyle fields stay as the struct
    // initialises them.
    swatch->onTap = [this, c] {
      restyle({.color = c});
    };
    swatches_ << swatch;
    styles->addWidget(swatch);
  }
  styles->addStretch(1);
  column->addWidget(styleRow_);
  // activated comes from user picks, not from the setCurrentIndex calls in sync(); the syncing_
  // check also drops any pick arriving while sync() runs.
  connect(family_, &QComboBox::activated, this, [this](int i) {
    if (!syncing_) restyle({.fontFamily = kDockFontFamilies[i]});
  });
  connect(size_, &QComboBox::activated, this, [this](int i) {
    if (!syncing_) restyle({.fontSize = kDockFontSizes[i]});
  });
  // Sends the opposite of what is shown: on sends weight 400, off sends 700, matching the >= 700
  // test sync() uses to light the toggle.
  bold_->onTap = [this] {
    restyle({.fontWeight = bold_->isOn() ? 400 : 700});
  };
  italic_->onTap = [this] {
    restyle({.italic = !italic_->isOn()});
  };

  field_ = new QPlainTextEdit(this);
  field_->setObjectName(QStringLiteral("editDockField"));
  field_->setTabChangesFocus(true);
  column->addWidget(field_);
  // Text set by sync() or while editField_.syncingEditField is raised is not user typing and is
  // ignored. Otherwise the text is kept in editField_ so later syncs can restore it, then typed
  // into the active edit: a freeform edit through typedBoxes_, an in-place one through textEdits_,
  // run detached on the reader view. With no active edit the text is stored but goes nowhere.
  connect(field_, &QPlainTextEdit::textChanged, this, [this] {
    if (syncing_ || editField_.syncingEditField) return;
    const QString text = field_->toPlainText();
    editField_.editFieldText = text;
    const TextEdit* active = reader_.document().activeEdit();
    if (!active) return;
    runDetached(reader_.view(), active->freeform ? typedBoxes_.typeInto(text) : textEdits_.typeInto(text));
  });
  sync(commands_.snapshot());
}

void ReaderEditDock::sync(const ReaderCommandState& state) {
  // Raised for the whole method, which has no early return, so the setPlainText and menu changes
  // below do not echo back as typing or restyles.
  syncing_ = true;
  const ReaderDocument& s = reader_.document();
  const TextEdit* active = s.activeEdit();
  // Typing (write mode, or a typed box active): the style row is up.
  const bool typing = surfaceShown(ReaderSurface::editDockStyle, state);

  icon_->setIcon(typing ? kTextFieldsIcon : kPencilIcon);
  // Three headings: no active edit (wording depends on write mode), a freeform typed box, or an
  // in-place edit named by its label.
  if (!active)
    heading_->setText(s.is(ReaderMode::write) ? QStringLiteral("Tap anywhere on the page to type")
                                  : QStringLiteral("Tap the words on the page to change them"));
  else if (active->freeform)
    heading_->setText(QStringLiteral("Drag the handle to move. Type at the caret."));
  else
    heading_->setText(QStringLiteral("Using ") + active->label());
  syncCommand(removeAll_, commands_, ReaderCommandId::removeAllEdits, ReaderSurface::editDock);
  syncCommand(remove_, commands_, ReaderCommandId::removeEdit, ReaderSurface::editDock);
  syncCommand(save_, commands_, ReaderCommandId::save, ReaderSurface::editDock);

  // The compare lines appear only when the compare surface is up and an edit is active; their
  // values are refreshed only then.
  const bool inPlace = surfaceShown(ReaderSurface::editDockCompare, state) && active;
  original_->setVisible(inPlace);
  edited_->setVisible(inPlace);
  if (inPlace) {
    original_->setValue(active->originalText);
    edited_->setValue(active->text);
  }

  styleRow_->setVisible(typing);
  const QString family = active ? active->fontFamily : writeStyle_.writeFontFamily;
  const double size = active ? active->fontSize : writeStyle_.writeFontSize;
  const int weight = active ? active->fontWeight : (writeStyle_.writeBold ? 700 : 400);
  const bool italic = active ? active->italic : writeStyle_.writeItalic;
  const QRgb color = active ? active->color : writeStyle_.writeColor;
  const int familyIndex = static_cast<int>(kDockFontFamilies.indexOf(family));
  family_->setCurrentIndex(familyIndex < 0 ? 0 : familyIndex);
  const int sizeIndex = static_cast<int>(kDockFontSizes.indexOf(size));
  // Sizes match exactly as doubles: 14.0 selects "14 pt", while 13 or 14.5 falls back to the 14 pt
  // entry, index 5.
  size_->setCurrentIndex(sizeIndex < 0 ? static_cast<int>(kDockFontSizes.indexOf(14)) : sizeIndex);
  bold_->setOn(weight >= 700);
  italic_->setOn(italic);
  // A swatch is current only on an exact QRgb match, alpha included, so a colour outside the
  // palette leaves none ringed.
  for (DockSwatch* swatch : std::as_const(swatches_)) swatch->setCurrent(swatch->color() == color);

  field_->setEnabled(active != nullptr);
  field_->setFont(active ? editStyleFont(*active, 1, 16) : font());
  if (active) {
    // The edit's own ink, unless it cannot be read on the field (a dark ink in the dark theme).
    QPalette pal = palette();
    const QColor ink = QColor::fromRgba(active->color);
    pal.setColor(QPalette::Text,
                 contrastRatio(ink, pal.color(QPalette::Base)) >= 4.5 ? ink : AppTheme::current().onSurface);
    field_->setPalette(pal);
  } else {
    field_->setPalette(palette());
  }
  field_->setPlaceholderText(
      s.is(ReaderMode::write) ? QStringLiteral("Type on the page, or here.")
                  : QStringLiteral("Type on the page. Only those words change — the rest of the row stays put."));
  // 1 to 12 lines for typed boxes, 1 to 6 for in-place edits.
  const int maxLines = typing ? 12 : 6;
  // First sizing uses the blocks already in the field; an empty field still counts one block. With
  // 20 lines the field stops at 12 while typing, 6 otherwise.
  const int lines = std::clamp(static_cast<int>(field_->document()->blockCount()), 1, maxLines);
  field_->setFixedHeight(lineCountHeight(field_, lines));
  const QString text = active ? editField_.editFieldText : QString();
  // Replacing only on a difference keeps the caret in place while the user types, since the
  // textChanged handler already stored the same text; after a replacement the caret goes to the
  // end and the height is recomputed for the new block count.
  if (field_->toPlainText() != text) {
    field_->setPlainText(text);
    field_->moveCursor(QTextCursor::End);
    field_->setFixedHeight(
        lineCountHeight(field_, std::clamp(static_cast<int>(field_->document()->blockCount()), 1, maxLines)));
  }
  // The field takes the keyboard once an edit becomes active, unless a typing view on the page
  // already holds it (that one is queued first).
  if (active && !fieldWasEnabled_) {
    QPointer<QPlainTextEdit> f(field_);
    QPointer<QWidget> r(reader_.view());
    // Guarded pointers, because the field or the reader view may be gone when the zero-delay timer
    // fires; a hidden or disabled field is left alone.
    QTimer::singleShot(0, field_, [f, r] {
      if (!f || !r || !f->isEnabled() || !f->isVisible()) return;
      QWidget* focus = QApplication::focusWidget();
      if (focus && r->isAncestorOf(focus) && focus != r.data() &&
          (qobject_cast<QPlainTextEdit*>(focus) || qobject_cast<QLineEdit*>(focus)))
        return;
      f->setFocus(Qt::OtherFocusReason);
    });
  }
  fieldWasEnabled_ = active != nullptr;
  syncing_ = false;
}

// The dock never applies a style itself: the change goes as a QVariant through the restyle command
// for the editDock surface, and the result shows in the next sync().
void ReaderEditDock::restyle(const WriteRestyle& change) {
  commands_.trigger(ReaderCommandId::restyle, ReaderSurface::editDock, QVariant::fromValue(change));
}

void ReaderEditDock::paintEvent(QPaintEvent*) {
  // A raised panel: the surface with a soft shadow along its top edge.
  QPainter p(this);
  const AppTheme& theme = AppTheme::current();
  p.fillRect(rect(), theme.surface);
  // Six 1 px black rows whose alpha falls 22, 18, 14, 11, 7, 3, each truncated from 22 × (1 −
  // i/6); the divider is then drawn over the top row.
  for (int i = 0; i < 6; ++i) {
    QColor shade(0, 0, 0, static_cast<int>(22 * (1.0 - i / 6.0)));
    p.fillRect(QRect(0, i, width(), 1), shade);
  }
  QColor line = theme.divider;
  p.fillRect(QRect(0, 0, width(), 1), line);
}

}  // namespace tovrin
