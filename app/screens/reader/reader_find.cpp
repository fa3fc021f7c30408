#include "screens/reader/reader_find.h"

#include "screens/reader/reader_context.h"
#include "screens/reader/reader_page_text.h"
#include "theme/app_fonts.h"
#include "theme/app_theme.h"
#include "widgets/icon.h"
#include "widgets/icon_button.h"
#include "widgets/run_detached.h"

#include <QAbstractScrollArea>
#include <QAction>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>

#include <algorithm>
#include <deque>
#include <exception>

namespace tovrin {
namespace {

// Pages asked of the engine at once: enough to keep its process busy between two answers, few
// enough that a page the reader turns to is drawn between them.
constexpr int kPagesInFlight = 4;

constexpr QRgb kFoundFill = 0x66FFC21A;
constexpr QRgb kCurrentFill = 0x99FF7A00;
constexpr QRgb kCurrentEdge = 0xFFD84B00;

QString number(int n) { return QLocale(QLocale::English).toString(n); }

}  // namespace

// The bar over the top right corner of the pages, in the app's look: a card holding the field,
// the count and the buttons.
class FindBar : public QWidget {
 public:
  explicit FindBar(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("findBar"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(10, 6, 6, 6);
    row->setSpacing(4);
    count = new QLabel(this);
    count->setObjectName(QStringLiteral("findCount"));
    count->setTextFormat(Qt::PlainText);
    count->setMinimumWidth(84);
    count->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    previous = new IconButton(Icon(0xe316), QStringLiteral("Previous match (Shift+Enter)"), this, 20);
    next = new IconButton(Icon(0xe313), QStringLiteral("Next match (Enter)"), this, 20);
    close = new IconButton(Icon::close, QStringLiteral("Close find (Esc)"), this, 18);
    row->addWidget(count);
    row->addWidget(previous);
    row->addWidget(next);
    row->addWidget(close);
  }

  // The field goes first in the row. It is dressed when the bar first shows: its clear button
  // looks through the icon themes on disk, which would hold up the first page.
  void takeField(QLineEdit* field) {
    field->setParent(this);
    field->setMinimumWidth(220);
    field->setPlaceholderText(QStringLiteral("Find in document"));
    static_cast<QHBoxLayout*>(layout())->insertWidget(0, field, 1);
    field_ = field;
  }

  // In the current theme's look; done for a bar about to show.
  void restyle() {
    const AppTheme& t = AppTheme::current();
    if (styledDark_ == t.isDark()) return;
    styledDark_ = t.isDark();
    if (field_) {
      field_->setClearButtonEnabled(true);
      field_->setStyleSheet(t.textFieldStyle());
      field_->setFont(AppFonts::ui(14).font());
      delete searchIcon_;
      searchIcon_ = field_->addAction(Icons::icon(Icon::search, t.mutedText, 18), QLineEdit::LeadingPosition);
    }
    QPalette pal = count->palette();
    pal.setColor(QPalette::WindowText, t.mutedText);
    count->setPalette(pal);
    count->setFont(AppFonts::ui(13).font());
    update();
  }

  // Top right, kept inside the parent; below `top`.
  void place(int top) {
    if (!parentWidget()) return;
    const QSize hint = sizeHint();
    const int width = std::min(hint.width(), std::max(parentWidget()->width() - 24, 200));
    setGeometry(std::max(parentWidget()->width() - width - 16, 0), top + 12, width, hint.height());
    raise();
  }

  QLabel* count = nullptr;
  IconButton* previous = nullptr;
  IconButton* next = nullptr;
  IconButton* close = nullptr;

 protected:
  void paintEvent(QPaintEvent*) override {
    const AppTheme& t = AppTheme::current();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF card = QRectF(rect()).adjusted(1, 1, -1, -1);
    // A soft shadow under the card lifts it off the page.
    for (int i = 3; i >= 1; --i) {
      QPainterPath shadow;
      shadow.addRoundedRect(card.adjusted(-i + 1, -i + 2, i - 1, i), 14 + i, 14 + i);
      p.fillPath(shadow, QColor(0, 0, 0, t.isDark() ? 0 : 10));
    }
    QPainterPath path;
    path.addRoundedRect(card, 14, 14);
    p.fillPath(path, t.surface);
    p.setPen(QPen(t.isDark() ? QColor(0x3A, 0x3A, 0x3C) : t.divider, 1));
    p.drawPath(path);
  }

 private:
  QPointer<QLineEdit> field_;
  QPointer<QAction> searchIcon_;
  std::optional<bool> styledDark_;
};

ReaderFind::ReaderFind(ReaderContext& reader, QLineEdit* field, QWidget* barParent) : reader_(reader), field_(field) {
  bar_ = new FindBar(barParent);
  bar_->takeField(field);
  bar_->hide();
  QObject::connect(field, &QLineEdit::textChanged, bar_.data(), [this] { restart(); });
  // Enter and Shift+Enter in the field go to the next and the previous place; the field's
  // focus decides whether the bar shows.
  struct Keys : QObject {
    ReaderFind* find;
    explicit Keys(ReaderFind* f, QObject* parent) : QObject(parent), find(f) {}
    bool eventFilter(QObject*, QEvent* event) override {
      if (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut) {
        find->syncBar();
        return false;
      }
      if (event->type() != QEvent::KeyPress) return false;
      auto* key = static_cast<QKeyEvent*>(event);
      if (key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) return false;
      const Qt::KeyboardModifiers held = key->modifiers() & (Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier);
      if (held != Qt::NoModifier && held != Qt::ShiftModifier) return false;
      if (find->commands_)
        find->commands_->trigger(held == Qt::ShiftModifier ? ReaderCommandId::findPrevious : ReaderCommandId::findNext,
                                 ReaderSurface::findBar);
      return true;
    }
  };
  keys_ = new Keys(this, bar_);
  field->installEventFilter(keys_);
}

ReaderFind::~ReaderFind() {
  // The search that runs on stops at its next page; the field, which outlives this, tells nothing more.
  ++serial_;
  ++moveSerial_;
  if (field_) {
    if (keys_) field_->removeEventFilter(keys_);
    if (bar_) QObject::disconnect(field_, nullptr, bar_, nullptr);
  }
}

void ReaderFind::addCommands(ReaderCommandTable& table) {
  using C = ReaderCommandId;
  commands_ = &table;
  table.add(C::findNext, [this] { next(); });
  table.add(C::findPrevious, [this] { previous(); });
  // Closing is the reader's: it owns the search text (see ReaderScreen::clearSearch).
  bindCommand(bar_->previous, table, C::findPrevious, ReaderSurface::findBar);
  bindCommand(bar_->next, table, C::findNext, ReaderSurface::findBar);
  bindCommand(bar_->close, table, C::closeFind, ReaderSurface::findBar);
}

QWidget* ReaderFind::bar() const { return bar_; }

bool ReaderFind::shown() const { return field_ && (field_->hasFocus() || !field_->text().isEmpty()); }

int ReaderFind::documentId() const {
  PdfRasterViewState* pages = reader_.pages();
  return pages && pages->document() ? pages->document()->id() : -1;
}

QString ReaderFind::countText() const {
  if (query_.isEmpty()) return {};
  if (total_ == 0) return counting_ ? QStringLiteral("Searching\u2026") : QStringLiteral("No matches");
  int at = 0;
  if (current_) {
    for (int p = 1; p < current_->page && p <= int(found_.size()); ++p) at += int(found_[size_t(p - 1)].size());
    at += current_->index + 1;
  }
  const QString text = QStringLiteral("%1 of %2").arg(number(at), number(total_));
  return counting_ ? text + QStringLiteral("\u2026") : text;
}

void ReaderFind::sync(const ReaderCommandState& state) {
  if (!bar_) return;
  const bool shown = surfaceShown(ReaderSurface::findBar, state);
  if (shown) bar_->restyle();
  bar_->setVisible(shown);
  if (commands_) {
    syncCommand(bar_->previous, *commands_, ReaderCommandId::findPrevious, ReaderSurface::findBar);
    syncCommand(bar_->next, *commands_, ReaderCommandId::findNext, ReaderSurface::findBar);
  }
  bar_->count->setText(countText());
  bar_->count->setToolTip(counting_ ? QStringLiteral("Still counting") : QString());
  placeBar();
  // A search typed before the document was open, or whose document was opened again, starts now.
  if (!query_.isEmpty() && searchedDocument_ != documentId()) restart();
}

void ReaderFind::placeBar() {
  if (!bar_ || !bar_->parentWidget()) return;
  int top = 0;
  for (QWidget* sibling : bar_->parentWidget()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    // What floats over the top of the pages (the peek bar of a book layout) stays readable.
    if (sibling != bar_ && sibling->isVisible() && sibling->y() == 0 && sibling->height() < 80) top = sibling->height();
  }
  bar_->place(top);
}

void ReaderFind::syncBar() {
  if (commands_) sync(commands_->snapshot());
}

void ReaderFind::focus() {
  if (!bar_ || !field_) return;
  bar_->restyle();
  bar_->show();
  syncBar();
  field_->setFocus(Qt::ShortcutFocusReason);
  field_->selectAll();
}

void ReaderFind::restart() {
  ++serial_;
  ++moveSerial_;
  const bool hadMarks = total_ > 0;
  query_ = field_ ? field_->text().simplified() : QString();
  found_.clear();
  total_ = 0;
  current_.reset();
  counting_ = false;
  searchedDocument_ = -1;
  PdfRasterViewState* pages = reader_.pages();
  if (!query_.isEmpty() && pages && pages->document()) {
    const EngineDocument document = *pages->document();
    // Searched, even when it has no page to search: the next sync does not start it again.
    searchedDocument_ = document.id();
  }
  if (searchedDocument_ >= 0 && pages->document()->pageCount() > 0) {
    const EngineDocument document = *pages->document();
    found_.assign(size_t(document.pageCount()), {});
    counting_ = true;
    // From the page the reader is on, round to the one before it.
    const int start = std::clamp(reader_.position().currentPage, 1, document.pageCount());
    runDetached(reader_.view(), run(serial_, query_, document, start));
  }
  if (hadMarks) repaint();
  syncBar();
}

QCoro::Task<> ReaderFind::run(quint64 serial, QString query, EngineDocument document, int startPage) {
  QPointer<QWidget> view(reader_.view());
  const int count = document.pageCount();
  struct Asked {
    int page;
    QCoro::Task<QList<PageTextMatch>> matches;
  };
  std::deque<Asked> asked;
  int next = 0;
  while (next < count || !asked.empty()) {
    while (int(asked.size()) < kPagesInFlight && next < count) {
      const int page = (startPage - 1 + next) % count + 1;
      ++next;
      asked.push_back({page, document.page(page).findText(query)});
    }
    Asked oldest = std::move(asked.front());
    asked.pop_front();
    QList<PageTextMatch> matches;
    try {
      matches = co_await std::move(oldest.matches);
    } catch (const std::exception&) {
      // A page whose text cannot be read holds nothing to find; the others are still searched.
    }
    if (!view || serial != serial_) co_return;
    take(oldest.page, std::move(matches));
  }
  counting_ = false;
  syncBar();
}

void ReaderFind::take(int page, QList<PageTextMatch> matches) {
  if (matches.isEmpty() || page < 1 || page > int(found_.size())) return;
  total_ += int(matches.size());
  found_[size_t(page - 1)] = std::move(matches);
  PdfRasterViewState* pages = reader_.pages();
  if (!current_) {
    // The pages come in order from the reader's page on: the first place is the one to show.
    moveTo({page, 0});
    return;
  }
  if (pages && pages->pageFrame(page)) repaint();
  syncBar();
}

void ReaderFind::next() {
  if (total_ == 0) return;
  const int n = int(found_.size());
  if (!current_) {
    const int from = std::clamp(reader_.position().currentPage, 1, n);
    for (int k = 0; k < n; ++k) {
      const int q = (from - 1 + k) % n + 1;
      if (!found_[size_t(q - 1)].isEmpty()) return moveTo({q, 0});
    }
    return;
  }
  if (current_->index + 1 < int(found_[size_t(current_->page - 1)].size()))
    return moveTo({current_->page, current_->index + 1});
  for (int k = 1; k <= n; ++k) {
    const int q = (current_->page - 1 + k) % n + 1;
    if (!found_[size_t(q - 1)].isEmpty()) return moveTo({q, 0});
  }
}

void ReaderFind::previous() {
  if (total_ == 0) return;
  const int n = int(found_.size());
  if (current_ && current_->index > 0) return moveTo({current_->page, current_->index - 1});
  const int from = current_ ? current_->page : std::clamp(reader_.position().currentPage, 1, n);
  for (int k = current_ ? 1 : 0; k <= n; ++k) {
    const int q = ((from - 1 - k) % n + n) % n + 1;
    const QList<PageTextMatch>& places = found_[size_t(q - 1)];
    if (!places.isEmpty()) return moveTo({q, int(places.size()) - 1});
  }
}

void ReaderFind::moveTo(FoundPlace place) {
  current_ = place;
  repaint();
  syncBar();
  runDetached(reader_.view(), reveal(++moveSerial_));
}

bool ReaderFind::inView(const FoundPlace& place, QRect* where) const {
  PdfRasterViewState* pages = reader_.pages();
  QWidget* frame = pages ? pages->pageFrame(place.page) : nullptr;
  const std::optional<EnginePage> page = pages ? pages->pageAt(place.page) : std::nullopt;
  if (!frame || !page || !frame->isVisible()) return false;
  const QList<PageRect>& boxes = found_[size_t(place.page - 1)].at(place.index).boxes;
  QRectF rect;
  for (const PageRect& box : boxes) rect |= pageRectToView(box, *page, QRectF(QPointF(), QSizeF(frame->size())));
  QWidget* view = reader_.pageView();
  const QRect shown(frame->mapTo(view, rect.topLeft().toPoint()), rect.size().toSize());
  if (where) *where = shown;
  return view->rect().adjusted(0, 8, 0, -8).contains(shown);
}

QCoro::Task<> ReaderFind::reveal(quint64 moveSerial) {
  QPointer<QWidget> view(reader_.view());
  if (!current_ || inView(*current_)) co_return;
  PdfRasterViewState* pages = reader_.pages();
  if (!pages) co_return;
  const int page = current_->page;
  if (!pages->pageFrame(page) || !inView(*current_)) {
    co_await pages->goToPage(page, true);
    if (!view || moveSerial != moveSerial_ || !current_) co_return;
  }
  // The page is in view; a place low on a tall page, or out to the side, is scrolled to.
  QRect shown;
  if (inView(*current_, &shown) || shown.isNull()) co_return;
  QWidget* frame = reader_.pages() ? reader_.pages()->pageFrame(page) : nullptr;
  QAbstractScrollArea* area = nullptr;
  for (QWidget* w = frame; w && !area; w = w->parentWidget()) area = qobject_cast<QAbstractScrollArea*>(w);
  if (!area) co_return;
  const QRect viewport = reader_.pageView()->rect();
  const QPoint centre = shown.center() - viewport.center();
  if (shown.top() < viewport.top() + 8 || shown.bottom() > viewport.bottom() - 8)
    area->verticalScrollBar()->setValue(area->verticalScrollBar()->value() + centre.y());
  if (shown.left() < viewport.left() || shown.right() > viewport.right())
    area->horizontalScrollBar()->setValue(area->horizontalScrollBar()->value() + centre.x());
}

void ReaderFind::repaint() { reader_.changed(); }

void ReaderFind::paint(QPainter& painter, QRectF pageRect, const EnginePage& page) const {
  const int number = page.number();
  if (number < 1 || number > int(found_.size()) || page.documentId() != searchedDocument_) return;
  const QList<PageTextMatch>& places = found_[size_t(number - 1)];
  if (places.isEmpty()) return;
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  for (int i = 0; i < places.size(); ++i) {
    const bool isCurrent = current_ && current_->page == number && current_->index == i;
    for (const PageRect& box : places[i].boxes) {
      const QRectF r = pageRectToView(box, page, pageRect).adjusted(-1, -1, 1, 1);
      if (isCurrent) {
        painter.setPen(QPen(QColor::fromRgba(kCurrentEdge), 1.5));
        painter.setBrush(QColor::fromRgba(kCurrentFill));
      } else {
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor::fromRgba(kFoundFill));
      }
      painter.drawRoundedRect(r, 2, 2);
    }
  }
  painter.restore();
}

}  // namespace tovrin
