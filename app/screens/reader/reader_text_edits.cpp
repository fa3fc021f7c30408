/*
 * Turns taps and selections on a page into stored in-place text edits, keeps each edit's fitted
 * font and glyph bank current, and shows the edits as painted text under tap boxes, one of which
 * hosts a typing field. beginFromHit and fromSelections find text runs. upsertFromRun merges each
 * run with the edits it overlaps and writes the result to the store. The reader's list is then
 * reloaded from the store, select makes one edit active, and ensureGlyphBank refits and builds its
 * bank. Typing reaches typeInto, which checkpoints history before storing. Each coroutine holds a
 * QPointer to the reader's view and stops after an await once it is gone.
 */
#include "screens/reader/reader_text_edits.h"

#include "screens/reader/reader_context.h"
#include "screens/reader/reader_page_text.h"
#include "services/editing/edit_overlay.h"
#include "widgets/run_detached.h"
#include "services/editing/font_matcher.h"
#include "services/editing/glyph_bank.h"
#include "services/editing/text_hit_finder.h"
#include "widgets/transient_bar.h"

#include <QFontMetricsF>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QTimer>
#include <QUuid>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace tovrin {
namespace {


// Returns a copy of the shared page text for calls that take an optional; a null pointer gives
// nullopt.
std::optional<PageText> copyOf(const std::shared_ptr<const PageText>& text) {
  if (!text) return std::nullopt;
  return *text;
}

// Edit text on, the other modes off.
void enterEditMode(ReaderContext& reader) {
  reader.document().setMode(ReaderMode::edit);
  reader.setMenuTab(ReaderMenuTab::edit);
}

// The borderless field over the old words. It shows only the caret and the selection: the page
// painting shows the text.
class TypingField : public QLineEdit {
 public:
  // Base, window and text colours are transparent, so only the translucent highlight and the caret
  // show and the page painting stays visible underneath.
  explicit TypingField(QWidget* parent) : QLineEdit(parent) {
    setObjectName(QStringLiteral("editTypingField"));
    setFrame(false);
    setTextMargins(0, 0, 0, 0);
    setContentsMargins(0, 0, 0, 0);
    setMinimumHeight(0);
    setAttribute(Qt::WA_MacShowFocusRect, false);
    setAutoFillBackground(false);
    QPalette pal = palette();
    for (auto role : {QPalette::Base, QPalette::Window, QPalette::Text, QPalette::HighlightedText})
      pal.setColor(role, Qt::transparent);
    pal.setColor(QPalette::Highlight, QColor(61, 139, 255, 90));
    setPalette(pal);
  }
  // The caret colour as ARGB, set from the edit's colour on each sync.
  QRgb caret = 0xFF000000;
  int quarterTurns = 0;  // of the page: the old words run down, to the left or up the screen
  EditTextStyle painted;     // the style the page paints the edit's text in, in view pixels

 protected:
  void paintEvent(QPaintEvent* event) override {
    QPainter p;
    // The caret stands where the painted text has got to, measured as the page paints it: the
    // field's own font is rounded to whole pixels and would put it inside a letter.
    const QString before = text().left(cursorPosition());
    // a is the caret's offset along the run: the width of the text before the cursor, in the
    // painted style, rounded to whole pixels. A measured width of 41.6 gives 42.
    const int a = static_cast<int>(std::lround(TextMeasure::measureLine(painted, before).width));
    if (quarterTurns == 0) {
      QLineEdit::paintEvent(event);
      if (!hasFocus()) return;
      // The caret one pixel wide in the edit's ink.
      const QRect c = cursorRect();
      p.begin(this);
      // The caret is drawn at a rather than at the field's own cursor x, clamped to the last
      // column so a caret at the far end stays visible. The cursor rect supplies only top and
      // height.
      p.fillRect(QRect(std::min(a, width() - 1), c.top(), 1, c.height()), QColor::fromRgba(caret));
      return;
    }
    // On a turned page an upright field would lay its caret and selection across the words:
    // only the caret is drawn, turned with the text.
    if (!hasFocus()) return;
    p.begin(this);
    const QColor ink = QColor::fromRgba(caret);
    // A one-pixel line across the field at offset a: down from the top for one turn, left from the
    // right edge for two, up from the bottom for three, each clamped inside the field.
    if (quarterTurns == 1) p.fillRect(QRect(0, std::min(a, height() - 1), width(), 1), ink);
    if (quarterTurns == 2) p.fillRect(QRect(std::max(width() - 1 - a, 0), 0, 1, height()), ink);
    if (quarterTurns == 3) p.fillRect(QRect(0, std::max(height() - 1 - a, 0), width(), 1), ink);
  }
};

// The tap target over one in-place edit; the active one holds the typing field.
class EditHitBox : public QWidget {
 public:
  // alive_ follows the reader's view. The text handler and the mouse handler use the raw pointers
  // only after checking it.
  EditHitBox(ReaderTextEdits& edits, ReaderContext& reader, EditFieldState& editField, QString editId)
      : edits_(&edits), reader_(&reader), editField_(&editField), alive_(reader.view()), editId_(std::move(editId)) {
    setObjectName(QStringLiteral("editHitBox"));
    setAttribute(Qt::WA_NoSystemBackground);
    setCursor(Qt::IBeamCursor);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
  }
  const QString& editId() const { return editId_; }
  int pageNumber = 0;
  QLineEdit* field() const { return field_.data(); }

  // Places the box and adds or drops its typing field. An inactive box drops its field. An active
  // box keeps the same field across calls, so the cursor and focus survive each layout pass.
  void sync(const TextEdit& edit, QRectF geometry, bool active, double scale, int quarterTurns) {
    setGeometry(geometry.toAlignedRect());
    if (!active) {
      if (field_) {
        field_->deleteLater();
        field_ = nullptr;
      }
      return;
    }
    const bool fresh = !field_;
    if (fresh) {
      field_ = new TypingField(this);
      layout()->addWidget(field_);
      // The syncingEditField check keeps text set by code (below, or by select) from being written
      // back as typing.
      QObject::connect(field_, &QLineEdit::textChanged, this, [this](const QString& text) {
        if (!alive_ || editField_->syncingEditField) return;
        editField_->editFieldText = text;
        runDetached(reader_->view(), edits_->typeInto(text));
      });
    }
    field_->caret = edit.color;
    field_->quarterTurns = quarterTurns;
    // Turned, the field spans the whole run, as the caret it draws runs along it.
    field_->setSizePolicy(quarterTurns ? QSizePolicy::Ignored : QSizePolicy::Expanding,
                          quarterTurns ? QSizePolicy::Ignored : QSizePolicy::Fixed);
    field_->painted = GlyphBank::newTextStyle(edit, scale);
    field_->setFont(TextMeasure::fontFor(field_->painted));
    // The shared field text is pushed into the field only when it differs, with syncingEditField
    // raised so the handler above ignores it. The previous flag is restored rather than cleared,
    // so an outer sync keeps its guard. The cursor goes to the end.
    if (field_->text() != editField_->editFieldText) {
      EditFieldState& s = *editField_;
      const bool was = s.syncingEditField;
      s.syncingEditField = true;
      field_->setText(s.editFieldText);
      field_->setCursorPosition(static_cast<int>(s.editFieldText.size()));
      s.syncingEditField = was;
    }
    // Focus is taken on a later turn of the event loop, after the new field is in the layout; the
    // QPointer skips this if the field has gone by then.
    if (fresh) {
      QPointer<QLineEdit> f(field_.data());
      QTimer::singleShot(0, field_.data(), [f] {
        if (f) f->setFocus(Qt::OtherFocusReason);
      });
    }
  }

 protected:
  // Accepting the press keeps it from reaching the widgets under the box. A tap chooses this edit
  // in edit mode, not write mode.
  void mousePressEvent(QMouseEvent* event) override {
    event->accept();
    if (!alive_) return;
    runDetached(reader_->view(), edits_->choose(editId_, false));
  }

 private:
  ReaderTextEdits* edits_;
  ReaderContext* reader_;
  EditFieldState* editField_;
  QPointer<QWidget> alive_;
  const QString editId_;
  QPointer<TypingField> field_;
};

// After a removal: the stored list, the field emptied and no edit active.
QCoro::Task<> reloadWithoutActive(ReaderContext& reader, EditFieldState& editField) {
  // Reads the list back from the store after the removal's write, so the document matches what is
  // stored.
  QPointer<QWidget> self(reader.view());
  QList<TextEdit> list = co_await reader.store().textEdits();
  if (!self) co_return;
  ReaderDocument& s = reader.document();
  s.replaceTextEdits(std::move(list));
  editField.editFieldText.clear();
  s.setActiveEdit(std::nullopt);
  editField.activeEditLabel.reset();
  reader.changed();
}

// The tap boxes over the reader's pages. They carry no meta-object of their own, so they are
// found by name.
QList<EditHitBox*> shownHitBoxes(ReaderContext& reader) {
  // The static_cast depends on this object name being given only to EditHitBox widgets.
  QList<EditHitBox*> boxes;
  for (QWidget* w : reader.view()->findChildren<QWidget*>(QStringLiteral("editHitBox")))
    boxes << static_cast<EditHitBox*>(w);
  return boxes;
}

}  // namespace

ReaderTextEdits::ReaderTextEdits(ReaderContext& reader, EditFieldState& editField, WriteStyle& writeStyle)
    : reader_(reader), editField_(editField), writeStyle_(writeStyle) {}

// Looks up the cache by page number first. The result is cached only if the view still exists
// after the await.
QCoro::Task<std::shared_ptr<const PageText>> ReaderTextEdits::structuredText(EnginePage page) {
  QPointer<QWidget> alive(reader_.view());
  const int number = page.number();
  if (auto it = pageTexts_.constFind(number); it != pageTexts_.constEnd())
    co_return *it;
  std::shared_ptr<const PageText> text;
  try {
    PageText loaded = co_await page.loadStructuredText();
    text = std::make_shared<const PageText>(std::move(loaded));
  } catch (...) {
    co_return std::shared_ptr<const PageText>();
  }
  if (alive) pageTexts_.insert(number, text);
  co_return text;
}

// take removes the bank from the map before it is disposed, so no later lookup finds a disposed
// bank.
void ReaderTextEdits::dropBank(const QString& id) {
  if (std::shared_ptr<GlyphBank> bank = glyphBanks_.take(id)) bank->dispose();
}

// Each bank is disposed explicitly before the map is cleared.
void ReaderTextEdits::releasePages() {
  pageTexts_.clear();
  for (const auto& bank : std::as_const(glyphBanks_))
    if (bank) bank->dispose();
  glyphBanks_.clear();
}

// ratio is new length over old: 12 characters replacing 8 gives 1.5, so an upright box 80 long
// becomes 120. Shorter text never shrinks the box, because ratio is floored at 1. The minimum
// length is 24 when active and 8 otherwise; the thickness is at least 2. q normalises negative
// turns, so -1 becomes 3.
QRectF editHitBoxRect(const TextEdit& edit, QRectF r, bool active, int quarterTurns) {
  const double ratio = edit.originalText.isEmpty()
                           ? 1.0
                           : static_cast<double>(edit.text.size()) / static_cast<double>(edit.originalText.size());
  const int q = ((quarterTurns % 4) + 4) % 4;
  // It grows the way the text runs: to the right upright, down, left or up on turned pages.
  const bool across = q % 2 == 1;
  const double length = std::max((across ? r.height() : r.width()) * std::max(ratio, 1.0), active ? 24.0 : 8.0);
  const double thickness = std::max(across ? r.width() : r.height(), 2.0);
  // On turned pages the box grows from the corner where the text starts: downward from the
  // top-left for one turn, leftward from the right edge for two, upward from the bottom for three.
  if (q == 1) return {r.topLeft(), QSizeF(thickness, length)};
  if (q == 2) return {QPointF(r.right() - length, r.top()), QSizeF(length, thickness)};
  if (q == 3) return {QPointF(r.left(), r.bottom() - length), QSizeF(thickness, length)};
  return {r.topLeft(), QSizeF(length, thickness)};
}

// Tries three cases in order. A non-freeform edit on the page that contains the point is selected.
// Otherwise the words under the point become a new or refreshed edit. A point with no words
// returns the page. Every other path returns nullopt.
QCoro::Task<std::optional<EnginePage>> ReaderTextEdits::beginFromHit(PageHit hit) {
  QPointer<QWidget> self(reader_.view());
  const ReaderStore store = reader_.store();
  const QString path = reader_.path();
  const bool editable = co_await reader_.ensureEditable();
  if (!editable || !self) co_return std::nullopt;

  for (const TextEdit& e : reader_.document().textEdits()) {
    if (e.pageNumber != hit.pageNumber || e.freeform || !editContainsPdfPoint(e, hit.point)) continue;
    // A copy is taken, so nothing after this depends on the list entry that e refers to.
    const TextEdit existing = e;
    enterEditMode(reader_);
    reader_.changed();
    select(existing);
    co_await ensureGlyphBank(existing);
    co_return std::nullopt;
  }

  PdfRasterViewState* key = reader_.pages();
  const std::optional<EnginePage> page = key ? key->pageAt(hit.pageNumber) : std::nullopt;
  if (!page) co_return std::nullopt;
  const std::shared_ptr<const PageText> pageText = co_await structuredText(*page);
  if (!self) co_return std::nullopt;
  const std::optional<LineHit> line = pageText ? TextHitFinder::cellAt(*pageText, hit.point) : std::nullopt;
  // Missing or blank text under the point: the page is returned so that a typed box can go there.
  if (!line || line->text.trimmed().isEmpty()) co_return page;

  // upsertFromRun leaves the document's list alone, so the list is reloaded from the store before
  // the new edit is selected.
  auto upsert = upsertFromRun(*page, TextHitFinder::runFromHit(*line));
  const TextEdit edit = co_await upsert;
  QList<TextEdit> list = co_await store.textEdits();
  if (!self) co_return std::nullopt;
  reader_.document().replaceTextEdits(std::move(list));
  co_await ensureGlyphBank(edit);
  if (!self) co_return std::nullopt;
  enterEditMode(reader_);
  reader_.changed();
  select(edit);
  co_return std::nullopt;
}

QCoro::Task<> ReaderTextEdits::fromSelections() {
  QPointer<QWidget> self(reader_.view());
  const ReaderStore store = reader_.store();
  const QString path = reader_.path();
  const bool editable = co_await reader_.ensureEditable();
  if (!editable || !self) co_return;
  if (reader_.document().selections().isEmpty()) {
    reader_.showBar(QString::fromUtf8(kEditNothingText));
    co_return;
  }

  // Each range with the page it came from; one whose page the view cannot give is skipped.
  const QList<MarkupSelection> ranges = co_await resolveReaderSelections(reader_);
  // last holds the most recent edit made, which is selected at the end.
  std::optional<TextEdit> last;
  for (const MarkupSelection& range : ranges) {
    // A range without page text ends the whole loop, as does the view going away; a range whose
    // page the view cannot give is only skipped.
    if (!self || !range.pageText) break;
    PdfRasterViewState* key = reader_.pages();
    const std::optional<EnginePage> page = key ? key->pageAt(range.pageNumber) : std::nullopt;
    if (!page) continue;
    const PageTextRange selected = PageTextRange::of(*range.pageText, range.start, range.end);
    for (const TextRun& run : TextHitFinder::runsFromRange(*range.pageText, selected)) {
      if (!self) break;
      last = co_await upsertFromRun(*page, run);
    }
  }
  QList<TextEdit> list = co_await store.textEdits();
  if (!self) co_return;
  reader_.document().replaceTextEdits(std::move(list));
  // The selected words are edits now: their tint goes, as after marking them.
  reader_.document().clearSelection();
  enterEditMode(reader_);
  reader_.changed();
  if (!last) co_return;
  select(*last);
  co_await ensureGlyphBank(*last);
}

QCoro::Task<TextEdit> ReaderTextEdits::upsertFromRun(EnginePage page, TextRun run) {
  QPointer<QWidget> self(reader_.view());
  const ReaderStore store = reader_.store();
  const QString path = reader_.path();
  const PageRect b = run.bounds();
  const QString runText = run.text;

  // The edits already under the run: the one carrying the user's change stays, the rest go.
  QList<TextEdit> overlapping;
  for (const TextEdit& e : reader_.document().textEdits()) {
    if (e.pageNumber != page.number() || e.freeform) continue;
    const PageRect r = editBoxOf(e);
    // The boxes must overlap by more than one unit on both axes. The vertical test takes top as
    // the larger value: spans from 700 to 712 and from 705 to 720 overlap by 712 - 705 = 7.
    if (std::min(r.right, b.right) - std::max(r.left, b.left) > 1 && std::min(r.top, b.top) - std::max(r.bottom, b.bottom) > 1)
      overlapping << e;
  }
  // The first match wins. An edit with a user change is kept first; otherwise one whose original
  // text equals the run's, ignoring outer spaces; otherwise, since none are changed, the first
  // overlapping edit. With nothing overlapping, nothing is kept.
  std::optional<TextEdit> keep;
  for (const TextEdit& e : overlapping)
    if (!keep && e.changed()) keep = e;
  for (const TextEdit& e : overlapping)
    if (!keep && e.originalText.trimmed() == runText.trimmed()) keep = e;
  for (const TextEdit& e : overlapping)
    if (!keep && !e.changed()) keep = e;
  // Every other overlapping edit has its bank dropped and is removed from the store.
  for (const TextEdit& e : overlapping) {
    if (keep && e.id == keep->id) continue;
    if (self) dropBank(e.id);
    co_await store.removeTextEdit(e.id);
  }

  // Colours and paper sampled from the page under the run's bounds feed the font fit.
  const SampledLook look = co_await FontMatcher::sampleLook(page, b);
  // A reader gone meanwhile has no cache; the edit is still stored.
  std::shared_ptr<const PageText> pageText;
  if (self) pageText = co_await structuredText(page);
  // The kept edit's original text is the sample, so a changed edit is still fitted to the words
  // printed on the page.
  const QString sample = keep && !keep->originalText.isEmpty() ? keep->originalText : runText;
  // The page's font, where it says so, settles class, weight, slant and size before the pixels.
  const MatchedType matched = FontMatcher::fitRun(look, run.rects, sample, pageText.get());

  TextEdit base;
  if (keep) {
    base = *keep;
  } else {
    // A new edit gets a fresh id and the run's text as both its current and its original text.
    base.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    base.pageNumber = page.number();
    base.text = runText;
    base.originalText = runText;
  }
  BoxList glyphs;
  for (const PageRect& r : run.rects) glyphs << QList<double>{r.left, r.top, r.right, r.bottom};
  // Geometry, glyph boxes and style are always refreshed from the run, and the text keeps a user's
  // change when there is one. Weight snaps to 700 at 600 or more and to 400 below that: a fitted
  // 500 becomes 400.
  const TextEdit result = base.copyWith({
      .left = b.left,
      .top = b.top,
      .right = b.right,
      .bottom = b.bottom,
      .text = keep && keep->changed() ? keep->text : runText,
      .fontFamily = matched.family,
      .fontSize = matched.fontSize,
      .color = matched.color,
      .originalText = keep && !keep->originalText.isEmpty() ? keep->originalText : runText,
      .letterSpacing = matched.letterSpacing,
      .fontWeight = matched.weight >= 600 ? 700 : 400,
      .covers = FontMatcher::coverRects(run.rects),
      .italic = matched.italic,
      .paperColor = look.paper,
      .glyphs = glyphs,
  });
  // Written only to the store; the callers reload the document's list.
  co_await store.upsertTextEdit(result);
  co_return result;
}

QCoro::Task<> ReaderTextEdits::ensureGlyphBank(TextEdit edit) {
  QPointer<QWidget> self(reader_.view());
  // Freeform typed boxes get no refit and no bank.
  if (edit.freeform) co_return;
  const ReaderStore store = reader_.store();
  const QString path = reader_.path();
  PdfRasterViewState* key = reader_.pages();
  const std::optional<EnginePage> page = key ? key->pageAt(edit.pageNumber) : std::nullopt;
  if (!page) co_return;
  const std::shared_ptr<const PageText> pageText = co_await structuredText(*page);
  if (!self) co_return;

  // Refit from the character boxes; a change within the tolerances leaves the edit alone.
  const QList<PageRect> boxes = GlyphBank::boxesOf(edit);
  if (!boxes.isEmpty()) {
    const QString sample = edit.originalText.isEmpty() ? edit.text : edit.originalText;
    const SampledLook stored{edit.color, edit.fontWeight >= 600, edit.italic, edit.paperColor};
    const MatchedType matched = FontMatcher::fitRun(stored, boxes, sample, pageText.get());
    // Any family change triggers a refit, as does a size change above 0.6 or a letter-spacing
    // change above 0.15. A size going from 12.0 to 12.5 alone does not.
    if (matched.family != edit.fontFamily || std::abs(matched.fontSize - edit.fontSize) > 0.6 ||
        std::abs(matched.letterSpacing - edit.letterSpacing) > 0.15) {
      // From the current entry, so that text typed meanwhile survives; not while an undo writes
      // its lists, which this write would overtake.
      const ReaderDocument& d = reader_.document();
      const TextEdit* current = d.history().restoring() ? nullptr : d.findEdit(edit.id);
      if (current) {
        const TextEdit refit = current->copyWith({.fontFamily = matched.family,
                                                  .fontSize = matched.fontSize,
                                                  .letterSpacing = matched.letterSpacing,
                                                  .fontWeight = matched.weight >= 600 ? 700 : 400,
                                                  .italic = matched.italic});
        reader_.document().replaceEdit(refit);
        co_await store.upsertTextEdit(refit);
        if (!self) co_return;
        // The label shown for the active edit follows the refit.
        if (reader_.document().activeEditId() == refit.id) editField_.activeEditLabel = refit.label();
        // edit now carries the refitted style, so the bank below is built for it.
        edit = refit;
      }
    }
  }

  std::shared_ptr<GlyphBank> bank = glyphBanks_.value(edit.id);
  try {
    // A missing or empty bank is built anew from the latest document entry. An existing bank is
    // asked to ensureChars for the current text at the edit's bottom and the bank's own line
    // height.
    if (!bank || bank->stamps().isEmpty()) {
      if (const TextEdit* current = reader_.document().findEdit(edit.id)) edit = *current;
      auto building = GlyphBank::forEdit(edit, *page, copyOf(pageText));
      std::shared_ptr<GlyphBank> built = co_await building;
      // A bank ready after the reader or its edit has gone is released at once.
      if (!self || !reader_.document().findEdit(edit.id)) {
        built->dispose();
        co_return;
      }
      // A different bank stored under the id while this one was building is disposed before it is
      // replaced.
      if (std::shared_ptr<GlyphBank> old = glyphBanks_.value(edit.id); old && old != built) old->dispose();
      glyphBanks_.insert(edit.id, built);
      bank = built;
    } else {
      auto extending = bank->ensureChars(*page, copyOf(pageText), edit.text, edit.bottom, bank->lineHeight());
      co_await extending;
      if (!self) co_return;
    }
  } catch (...) {
    // A failed capture leaves the edit painted with its stored colours.
    if (!self) co_return;
  }

  if (bank && !bank->isDisposed()) {
    const ReaderDocument& d = reader_.document();
    const TextEdit* current = d.history().restoring() ? nullptr : d.findEdit(edit.id);
    // The edit takes the bank's sampled paper colour when it differs, with the same undo-restore
    // guard as the refit.
    if (current && current->paperColor != bank->paper()) {
      const TextEdit papered = current->copyWith({.paperColor = bank->paper()});
      reader_.document().replaceEdit(papered);
      co_await store.upsertTextEdit(papered);
      if (!self) co_return;
    }
  }
  reader_.changed();
}

// Failures inside are swallowed. Write mode also clears the active signature.
QCoro::Task<> ReaderTextEdits::choose(QString id, bool write) {
  QPointer<QWidget> self(reader_.view());
  try {
    const bool editable = co_await reader_.ensureEditable();
    if (!editable || !self) co_return;
    ReaderDocument& s = reader_.document();
    const TextEdit* edit = s.findEdit(id);
    if (!edit) co_return;
    const TextEdit chosen = *edit;
    s.setMode(write ? ReaderMode::write : ReaderMode::edit);
    if (write) s.setActiveSignature(std::nullopt);
    reader_.changed();
    select(chosen);
  } catch (...) {
  }
}

void ReaderTextEdits::select(const TextEdit& edit) {
  ReaderDocument& s = reader_.document();
  // Text is pushed into every shown field while syncingEditField is raised, so their textChanged
  // handlers do not store it as typing.
  editField_.syncingEditField = true;
  editField_.editFieldText = edit.text;
  for (EditHitBox* box : shownHitBoxes(reader_)) {
    if (QLineEdit* field = box->field(); field && field->text() != edit.text) {
      field->setText(edit.text);
      field->setCursorPosition(static_cast<int>(edit.text.size()));
    }
  }
  editField_.syncingEditField = false;
  s.setActiveEdit(edit.id);
  editField_.activeEditLabel = edit.label();
  // A freeform box's size, colour, family and slant are copied into the write style, and bold
  // means a weight of 700 or more.
  if (edit.freeform) {
    writeStyle_.writeFontSize = edit.fontSize;
    writeStyle_.writeColor = edit.color;
    writeStyle_.writeFontFamily = edit.fontFamily;
    writeStyle_.writeBold = edit.fontWeight >= 700;
    writeStyle_.writeItalic = edit.italic;
  }
  reader_.changed();
}

QCoro::Task<> ReaderTextEdits::typeInto(QString text) {
  QPointer<QWidget> self(reader_.view());
  ReaderDocument& s = reader_.document();
  // Returns at once while code is setting the field, when no edit is active, for typed boxes, and
  // when the text is unchanged, so no empty undo step is made.
  if (editField_.syncingEditField || !s.activeEditId()) co_return;
  const TextEdit* edit = s.findEdit(*s.activeEditId());
  if (!edit || edit->freeform || edit->text == text) co_return;
  const ReaderStore store = reader_.store();
  const QString path = reader_.path();
  // The checkpoint comes before the replace, so undo returns to the text before this keystroke.
  reader_.checkpoint();
  const TextEdit next = edit->copyWith({.text = text});
  s.replaceEdit(next);
  editField_.editFieldText = text;
  reader_.changed();
  // The document and view are already updated; the store write and the bank extension follow.
  co_await store.upsertTextEdit(next);
  if (!self) co_return;
  co_await ensureGlyphBank(next);
}

QCoro::Task<> ReaderTextEdits::deleteActive() {
  QPointer<QWidget> self(reader_.view());
  if (!reader_.document().activeEditId()) co_return;
  const ReaderStore store = reader_.store();
  const QString path = reader_.path();
  const QString id = *reader_.document().activeEditId();
  // The checkpoint is taken before the store removal, so the deleted edit can be brought back by
  // undo.
  reader_.checkpoint();
  co_await store.removeTextEdit(id);
  if (!self) co_return;
  dropBank(id);
  co_await reloadWithoutActive(reader_, editField_);
}

QCoro::Task<> ReaderTextEdits::removeAll() {
  QPointer<QWidget> self(reader_.view());
  const ReaderStore store = reader_.store();
  const QString path = reader_.path();
  reader_.checkpoint();
  // Freeform typed boxes are kept in their order; every in-place edit's bank is dropped.
  QList<TextEdit> kept;
  for (const TextEdit& e : reader_.document().textEdits()) {
    if (e.freeform)
      kept << e;
    else
      dropBank(e.id);
  }
  // One write: the store never holds the list without the typed boxes that the page still shows.
  co_await store.replaceTextEdits(kept);
  if (!self) co_return;
  co_await reloadWithoutActive(reader_, editField_);
}

void ReaderTextEdits::paint(QPainter& canvas, QRectF pageRect, const EnginePage& page) {
  // Nothing is painted when the page or its rectangle is under one unit tall, which also avoids
  // dividing by zero below.
  if (page.height() < 1 || pageRect.height() < 1) return;
  const ReaderDocument& s = reader_.document();
  // scale converts page units to view pixels by height: a 792-unit page drawn 1584 pixels tall
  // gives 2.
  const double scale = pageRect.height() / page.height();
  // Painted upright in unturned page space and turned with the page, so that the new text runs
  // along the old words on a rotated page too.
  canvas.save();
  canvas.translate(pageRect.topLeft());
  const GlyphBank::ToScreen toScreen =
      GlyphBank::turnCanvas(canvas, page, pageRect.width() / page.width(), pageRect.height() / page.height());
  for (const TextEdit& e : s.textEdits()) {
    if (e.pageNumber != page.number() || e.freeform) continue;
    const std::shared_ptr<GlyphBank> bank = glyphBanks_.value(e.id);
    EditPaintOptions options;
    // The active edit is drawn as selected, except in read preview.
    options.selected = s.activeEditId() == e.id && !s.is(ReaderMode::readPreview);
    options.showChrome = false;
    options.glyphs = bank.get();
    options.toScreen = toScreen;
    EditOverlay::paint(canvas, e, toScreen(editBoxOf(e)), scale, options);
  }
  canvas.restore();
}

// Reuses the box already shown for the same edit id and page, so its typing field and focus
// survive; otherwise a box is created without a parent, for the caller to place.
QList<QWidget*> ReaderTextEdits::overlays(QRectF pageRect, const EnginePage& page) {
  QList<QWidget*> boxes;
  const ReaderDocument& s = reader_.document();
  if (s.is(ReaderMode::readPreview) || page.height() < 1) return boxes;
  const double scale = pageRect.height() / page.height();
  const QList<EditHitBox*> shown = shownHitBoxes(reader_);
  for (const TextEdit& e : s.textEdits()) {
    if (e.pageNumber != page.number() || e.freeform) continue;
    EditHitBox* box = nullptr;
    for (EditHitBox* b : shown)
      if (b->editId() == e.id && b->pageNumber == e.pageNumber) box = b;
    if (!box) {
      box = new EditHitBox(*this, reader_, editField_, e.id);
      box->pageNumber = e.pageNumber;
    }
    const bool active = s.activeEditId() == e.id && !s.is(ReaderMode::readPreview);
    // The edit's box is mapped into a frame at the origin with the page rectangle's size, and the
    // hit box is moved by the page's top-left afterwards.
    const QRectF r = pageRectToView(editBoxOf(e), page, QRectF(QPointF(0, 0), pageRect.size()));
    // The page rotation is normalised to 0–3 quarter turns, so -1 becomes 3.
    const int turns = ((page.rotation() % 4) + 4) % 4;
    box->sync(e, editHitBoxRect(e, r, active, turns).translated(pageRect.topLeft()), active, scale, turns);
    boxes << box;
  }
  return boxes;
}

}  // namespace tovrin
