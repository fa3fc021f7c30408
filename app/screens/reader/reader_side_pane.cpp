/*
 * Opens its own engine document for the reader's file, lists one clickable entry per page, and
 * draws thumbnails only for entries scrolled into view, one at a time. It also reads the outline
 * into a tree and rebuilds a marks list from the markups the reader passes in. Clicks are reported
 * through onPage and onTab, and the tab only changes when the reader calls setTab. closeDocument
 * raises generation_, and each coroutine (openDocument, readOutline, renderQueue) compares its own
 * generation after every await, so results for a closed or replaced document are dropped.
 * setFileBusy(true) lets go of the document, pages and outline; setFileBusy(false) reopens the
 * document if Bookmarks or Pages shows.
 */
#include "screens/reader/reader_side_pane.h"

#include "theme/app_fonts.h"
#include "theme/app_theme.h"
#include "widgets/page_thumbnail_view.h"
#include "widgets/painted_button.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTimer>
#include <QTreeWidget>
#include <QHeaderView>
#include <QVBoxLayout>

#include "services/engine/program/close_quietly.h"
#include "services/system/sleep_for.h"

#include <algorithm>
#include <chrono>

namespace tovrin {

namespace {

// The lists lie on the pane's own surface, in either theme: neither the scroll area nor its
// content fills a background of its own (the reader's palette holds the paper colour).
void seeThrough(QScrollArea* scroll) {
  scroll->viewport()->setAutoFillBackground(false);
  // The content widget is only touched when it is set; both callers call setWidget before this.
  if (scroll->widget()) scroll->widget()->setAutoFillBackground(false);
}


// Pause between two thumbnails so that the page view's own renders get the worker first.
constexpr auto kThumbGap = std::chrono::milliseconds(25);

// Plain text format keeps a title or note that looks like markup from being read as rich text.
QLabel* plainLabel(const QString& text, QWidget* parent = nullptr) {
  auto* l = new QLabel(parent);
  l->setTextFormat(Qt::PlainText);
  l->setText(text);
  return l;
}

// The box holding a muted, wrapped, centred message, used as the empty state of Bookmarks and
// Marks; its colour is taken from the theme when built.
QWidget* centredText(const QString& text) {
  auto* box = new QWidget;
  auto* col = new QVBoxLayout(box);
  auto* l = plainLabel(text);
  l->setAlignment(Qt::AlignCenter);
  l->setWordWrap(true);
  l->setStyleSheet(QStringLiteral("color: %1;").arg(AppTheme::current().mutedText.name()));
  col->addWidget(l);
  return box;
}

// A bin drawn with lines; the icon font has no delete glyph.
class BinButton : public PaintedButton {
 public:
  explicit BinButton(QWidget* parent = nullptr) : PaintedButton(parent, Qt::StrongFocus) {
    // The drawing spans about 7 px either side of the centre, so a 32 px square leaves padding
    // around it.
    setFixedSize(32, 32);
    setToolTip(QStringLiteral("Delete"));
  }

 protected:
  void paint(QPainter& p, const AppTheme& t) override {
    const QColor c = t.onSurface;
    // The hover tint is the foreground colour at alpha 20 of 255, so it follows the theme.
    if (isHovered()) p.fillRect(rect(), QColor(c.red(), c.green(), c.blue(), 20));
    p.setPen(QPen(c, 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    const QPointF m = QRectF(rect()).center();
    // The lid is 12 px wide, 5 px above the centre; the handle above it is 4 px wide at 7 px.
    p.drawLine(QPointF(m.x() - 6, m.y() - 5), QPointF(m.x() + 6, m.y() - 5));
    p.drawLine(QPointF(m.x() - 2, m.y() - 7), QPointF(m.x() + 2, m.y() - 7));
    // The can tapers from 9 px wide under the lid to 7 px at its foot, 12 px lower.
    QPainterPath can;
    can.moveTo(m.x() - 4.5, m.y() - 5);
    can.lineTo(m.x() - 3.5, m.y() + 7);
    can.lineTo(m.x() + 3.5, m.y() + 7);
    can.lineTo(m.x() + 4.5, m.y() - 5);
    p.drawPath(can);
  }
};

// A row that reports a click on itself.
class ClickRow : public QWidget {
 public:
  std::function<void()> onClick;
  explicit ClickRow(QWidget* parent = nullptr) : QWidget(parent) { setCursor(Qt::PointingHandCursor); }

  // The current page's entry is drawn on a tinted, outlined card.
  void setCurrent(bool current) {
    // Skips the repaint when nothing changes, as markCurrentEntry calls this for every entry.
    if (current == current_) return;
    current_ = current;
    // markedPage reads this property back to find the marked entry.
    setProperty("current", current);
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    // A row that is not current paints nothing, so the pane's surface shows through.
    if (!current_) return;
    const AppTheme& t = AppTheme::current();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(t.accentText, 2));
    // The tint is stronger in the dark theme: 0.22 against 0.12.
    p.setBrush(withOpacity(t.primary, t.isDark() ? 0.22 : 0.12));
    // The 1 px inset keeps the 2 px pen inside the widget.
    p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 8, 8);
  }

  void mouseReleaseEvent(QMouseEvent* e) override {
    // Only a release inside the row counts, so dragging off the row after pressing cancels the
    // click.
    if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && onClick) {
      // Runs a copy, so the callable stays alive if running it reassigns onClick.
      auto run = onClick;
      run();
    }
  }

 private:
  bool current_ = false;
};

}  // namespace

// For example, a text of only spaces falls back to the name of the markup's kind.
QString markupListTitle(const Markup& markup) {
  if (markup.text && !markup.text->trimmed().isEmpty()) return *markup.text;
  return QString::fromLatin1(nameOf(markup.kind));
}

QString markupListSubtitle(const Markup& markup) {
  // For example, page 4 with the note "check" gives "Page 4 · check"; with no note, "Page 4".
  QString out = QStringLiteral("Page %1").arg(markup.pageNumber);
  if (markup.note) out += QStringLiteral(" · ") + *markup.note;
  return out;
}

// Each segment's id, its stack page and tab_ share one index: 0 Bookmarks, 1 Pages, 2 Marks.
// showTab relies on this when it sets the stack's index.
ReaderSidePane::ReaderSidePane(QString path, QWidget* parent)
    : QWidget(parent), path_(std::move(path)), group_(new QButtonGroup(this)), stack_(new QStackedWidget) {
  setFixedWidth(kWidth);
  const AppTheme& t = AppTheme::current();
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(12, 12, 12, 0);
  col->setSpacing(10);

  auto* segments = new QWidget;
  segments->setObjectName(QStringLiteral("segments"));
  auto* row = new QHBoxLayout(segments);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  const QStringList names = {QStringLiteral("Bookmarks"), QStringLiteral("Pages"), QStringLiteral("Marks")};
  for (int i = 0; i < names.size(); ++i) {
    auto* b = new QPushButton(names[i]);
    b->setCheckable(true);
    b->setCursor(Qt::PointingHandCursor);
    b->setFont(AppFonts::ui(13).font());
    b->setMinimumHeight(34);
    // Only the outer ends are rounded, with a radius of 17 px, half the 34 px minimum height.
    const char* radius = i == 0 ? "border-top-left-radius: 17px; border-bottom-left-radius: 17px;"
                         : i == 2 ? "border-top-right-radius: 17px; border-bottom-right-radius: 17px;"
                                  : "";
    b->setStyleSheet(QStringLiteral("QPushButton { border: 1px solid %1; background: transparent; color: %2; %3 }"
                                    "QPushButton:checked { background: %4; }")
                         .arg(t.outlinedBorder.name(), t.onSurface.name(), QString::fromLatin1(radius),
                              t.cardFill.name()));
    group_->addButton(b, i);
    row->addWidget(b, 1);
  }
  group_->setExclusive(true);
  connect(group_, &QButtonGroup::idClicked, this, [this](int id) {
    // The reader owns the choice; the segment follows once it calls setTab.
    if (auto* b = group_->button(tab_)) b->setChecked(true);
    if (onTab) {
      auto run = onTab;
      run(id);
    }
  });
  col->addWidget(segments);
  col->addWidget(stack_, 1);

  // Bookmarks: nothing while the outline is read, then its tree, or the text when it has none.
  bookmarksStack_ = new QStackedWidget;
  // Page 0 is the blank shown while the outline is unread, page 1 the tree and page 2 the
  // no-bookmarks text; showOutline and setFileBusy choose by these indexes.
  bookmarksStack_->addWidget(new QWidget);
  bookmarks_ = new QTreeWidget;
  bookmarks_->setObjectName(QStringLiteral("bookmarks"));
  bookmarks_->setHeaderHidden(true);
  bookmarks_->setColumnCount(1);
  bookmarks_->setFrameShape(QFrame::NoFrame);
  bookmarks_->setUniformRowHeights(true);  // long outlines lay out without measuring every row
  bookmarks_->setIndentation(16);
  bookmarks_->setTextElideMode(Qt::ElideRight);
  bookmarks_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  bookmarks_->setSelectionMode(QAbstractItemView::SingleSelection);
  bookmarks_->setFocusPolicy(Qt::NoFocus);
  bookmarks_->setCursor(Qt::PointingHandCursor);
  bookmarks_->setFont(AppFonts::ui(13).font());
  bookmarks_->viewport()->setAutoFillBackground(false);
  bookmarks_->setStyleSheet(QStringLiteral("QTreeWidget { background: transparent; color: %1; border: none; }"
                                           "QTreeWidget::item { padding: 5px 2px; border-radius: 6px; }"
                                           "QTreeWidget::item:selected { background: %2; color: %1; font-weight: 600; }")
                                .arg(t.onSurface.name(), t.cardFill.name()));
  connect(bookmarks_, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem* item) {
    // The page is the one showOutline stored; an entry below page 1 has no destination and is not
    // reported.
    const int page = item->data(0, Qt::UserRole).toInt();
    // The mark stays with the reader's page; it moves once the reader gets there.
    markCurrentBookmark();
    if (page >= 1 && onPage) {
      auto run = onPage;
      run(page);
    }
  });
  // Folding changes which visible ancestor carries the mark, so it is worked out again.
  connect(bookmarks_, &QTreeWidget::itemExpanded, this, [this] { markCurrentBookmark(); });
  connect(bookmarks_, &QTreeWidget::itemCollapsed, this, [this] { markCurrentBookmark(); });
  bookmarksStack_->addWidget(bookmarks_);
  noBookmarks_ = centredText(QStringLiteral("No bookmarks in this file"));
  bookmarksStack_->addWidget(noBookmarks_);
  stack_->addWidget(bookmarksStack_);

  // Pages tab: a scrolling column of entries that ends in a stretch, so listPages inserts each
  // entry before that stretch and the entries stay packed at the top.
  pagesScroll_ = new QScrollArea;
  pagesScroll_->setFrameShape(QFrame::NoFrame);
  pagesScroll_->setWidgetResizable(true);
  pagesScroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  pagesColumn_ = new QWidget;
  pagesLayout_ = new QVBoxLayout(pagesColumn_);
  pagesLayout_->setContentsMargins(0, 4, 0, 12);
  pagesLayout_->setSpacing(14);
  pagesLayout_->addStretch(1);
  pagesScroll_->setWidget(pagesColumn_);
  seeThrough(pagesScroll_);
  // Watching the viewport lets a resize or a show of the list start thumbnails for the entries
  // that come into view.
  pagesScroll_->viewport()->installEventFilter(this);
  // Scrolling brings new entries into view, so renderVisible checks them.
  connect(pagesScroll_->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { renderVisible(); });
  stack_->addWidget(pagesScroll_);

  auto* marksScroll = new QScrollArea;
  marksScroll->setFrameShape(QFrame::NoFrame);
  marksScroll->setWidgetResizable(true);
  marksScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  marks_ = new QWidget;
  marksLayout_ = new QVBoxLayout(marks_);
  marksLayout_->setContentsMargins(0, 0, 0, 0);
  marksLayout_->setSpacing(2);
  marksScroll->setWidget(marks_);
  seeThrough(marksScroll);
  stack_->addWidget(marksScroll);

  // With no markups yet this shows the hint; setTab(0) then opens the document for Bookmarks.
  rebuildMarks();
  setTab(0);
}

// Raising the generation here makes coroutines still in flight stop when they resume, and the
// engine document is closed.
ReaderSidePane::~ReaderSidePane() { closeDocument(); }

QList<QAbstractButton*> ReaderSidePane::tabButtons() const { return group_->buttons(); }

void ReaderSidePane::paintEvent(QPaintEvent*) {
  // The pane paints its own surface because its lists fill no background.
  QPainter p(this);
  p.fillRect(rect(), AppTheme::current().surface);
}

void ReaderSidePane::setTab(int index) {
  // Out-of-range indexes clamp: 5 shows Marks and -1 shows Bookmarks.
  tab_ = std::clamp(index, 0, 2);
  if (auto* b = group_->button(tab_)) b->setChecked(true);
  showTab();
}

void ReaderSidePane::showTab() {
  stack_->setCurrentIndex(tab_);
  // Bookmarks and Pages both need the document; Marks does not.
  if (tab_ == 0) ensureOpen();
  if (tab_ == 1) {
    ensureOpen();
    // Deferred to the next pass of the event loop, so the newly shown list has its size and layout
    // before it scrolls and checks which entries are in view.
    QTimer::singleShot(0, this, [this] {
      revealCurrentEntry();
      renderVisible();
    });
  }
}

void ReaderSidePane::setCurrentPage(int pageNumber) {
  // Nothing is recomputed when the page is unchanged.
  if (currentPage_ == pageNumber) return;
  currentPage_ = pageNumber;
  markCurrentBookmark();
  markCurrentEntry();
}

void ReaderSidePane::setNight(bool night) {
  if (night_ == night) return;
  night_ = night;
  // Views already deleted with their entries leave null pointers, which are skipped.
  for (const QPointer<PageThumbnailView>& view : std::as_const(thumbs_))
    if (view) view->setNight(night);
}

void ReaderSidePane::markCurrentEntry() {
  // Entries are indexed by page number minus one, so entry i is current when i + 1 is the reader's
  // page.
  for (int i = 0; i < entries_.size(); ++i) static_cast<ClickRow*>(entries_[i])->setCurrent(i + 1 == currentPage_);
  revealCurrentEntry();
}

void ReaderSidePane::revealCurrentEntry() {
  QWidget* entry = pageEntry(currentPage_);
  // Scrolls only while Pages shows.
  if (!entry || tab_ != 1) return;
  // Activating the layout first makes the entry's geometry current before the scroll area measures
  // it; the 12 px margin keeps a gap above and below.
  pagesColumn_->layout()->activate();
  pagesScroll_->ensureWidgetVisible(entry, 0, 12);
}

QCoro::Task<> ReaderSidePane::readOutline(int generation) {
  // The pane may be destroyed while the outline is read; the guard turns null then.
  QPointer<ReaderSidePane> self(this);
  QList<OutlineEntry> entries;
  try {
    auto reading = document_->outline();
    entries = co_await reading;
  } catch (...) {
    // An outline that cannot be read is none.
  }
  // An outline read for a document since closed or replaced is dropped.
  if (!self || self->generation_ != generation) co_return;
  self->showOutline(entries);
}

void ReaderSidePane::showOutline(const QList<OutlineEntry>& entries) {
  bookmarks_->clear();
  bookmarkPages_.clear();
  // Entries come depth first: each one's parent is the last entry one level up.
  QList<QTreeWidgetItem*> parents;
  for (const OutlineEntry& entry : entries) {
    // The depth is clamped to the open levels, and deeper levels are dropped. For example, depths
    // 0, 1, 1, 0 give two children under the first entry, then a new top-level entry; depths 0, 2
    // put the second entry at depth 1, under the first.
    const int depth = std::min<int>(entry.depth, static_cast<int>(parents.size()));
    parents.resize(depth);
    auto* item = depth == 0 ? new QTreeWidgetItem(bookmarks_) : new QTreeWidgetItem(parents.last());
    item->setText(0, entry.title.isEmpty() ? QStringLiteral("Untitled") : entry.title);
    item->setToolTip(0, item->text(0));
    item->setData(0, Qt::UserRole, entry.pageNumber);
    // Whether the entry is open is kept beside it, for the folding pass below.
    item->setData(0, Qt::UserRole + 1, entry.open);
    parents.append(item);
    bookmarkPages_.append({item, entry.pageNumber});
  }
  // Folding is applied once all children are in: an item without children yet cannot unfold.
  for (const auto& [item, page] : bookmarkPages_) {
    if (item->childCount() > 0) item->setExpanded(item->data(0, Qt::UserRole + 1).toBool());
  }
  outlineRead_ = true;
  // The no-bookmarks text for an empty outline, else the tree.
  bookmarksStack_->setCurrentIndex(entries.isEmpty() ? 2 : 1);
  markCurrentBookmark();
  Q_EMIT outlineShown();
}

void ReaderSidePane::markCurrentBookmark() {
  // The entry the reader's page lies under: the one with the highest page not past it, the
  // later one of equals (a section after its chapter); shown on its nearest visible ancestor.
  QTreeWidgetItem* mark = nullptr;
  // best starts at 0 and pages must be at least 1, so entries without a page never carry the mark.
  // For example, with Chapter p5, Section p5 and Section p9 on page 7, the section at p5 wins.
  int best = 0;
  for (const auto& [item, page] : bookmarkPages_) {
    if (page >= 1 && page <= currentPage_ && page >= best) {
      best = page;
      mark = item;
    }
  }
  // The walk goes up to the root, and each collapsed ancestor takes the mark in turn, so the
  // highest collapsed one ends up with it.
  for (QTreeWidgetItem* up = mark ? mark->parent() : nullptr; up; up = up->parent()) {
    if (!up->isExpanded()) mark = up;
  }
  // The selection and current-item changes made here notify no listener of the tree.
  const QSignalBlocker quiet(bookmarks_);
  bookmarks_->clearSelection();
  if (!mark) return;
  mark->setSelected(true);
  bookmarks_->setCurrentItem(mark);
  // Only scrolls while Bookmarks shows.
  if (tab_ == 0) bookmarks_->scrollToItem(mark);
}

void ReaderSidePane::setMarkups(const QList<Markup>& markups) {
  markups_ = markups;
  rebuildMarks();
}

void ReaderSidePane::rebuildMarks() {
  while (QLayoutItem* item = marksLayout_->takeAt(0)) {
    // Hidden at once; deleted later, as a bin button of a row may be the one calling.
    if (QWidget* w = item->widget()) {
      w->hide();
      w->deleteLater();
    }
    // This also deletes the layout item itself, and with it the trailing stretch.
    delete item;
  }
  if (markups_.isEmpty()) {
    marksLayout_->addWidget(centredText(QStringLiteral("Select text, then add a mark")), 1);
    return;
  }
  const AppTheme& t = AppTheme::current();
  for (const Markup& m : markups_) {
    auto* r = new ClickRow;
    r->setObjectName(QStringLiteral("markRow"));
    auto* line = new QHBoxLayout(r);
    line->setContentsMargins(8, 6, 4, 6);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto* title = plainLabel(markupListTitle(m));
    title->setObjectName(QStringLiteral("markTitle"));
    title->setFont(AppFonts::ui(14).font());
    // One line; a long text is elided by the width it gets.
    title->setMinimumWidth(1);
    // Ignoring the text's width keeps a long title from widening the row beyond the pane.
    title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    auto* subtitle = plainLabel(markupListSubtitle(m));
    subtitle->setObjectName(QStringLiteral("markSubtitle"));
    subtitle->setFont(AppFonts::ui(12, {.weight = 400}).font());
    subtitle->setStyleSheet(QStringLiteral("color: %1;").arg(t.mutedText.name()));
    subtitle->setMinimumWidth(1);
    subtitle->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    texts->addWidget(title);
    texts->addWidget(subtitle);
    line->addLayout(texts, 1);
    auto* bin = new BinButton;
    bin->setObjectName(QStringLiteral("markDelete"));
    line->addWidget(bin);
    // The id and page are copied, so the row does not refer to markups_, which setMarkups
    // replaces.
    const QString id = m.id;
    const int page = m.pageNumber;
    // Bins are bound only if setCommands came before this rebuild; setCommands alone does not
    // rebuild.
    if (commands_) bindCommand(bin, *commands_, ReaderCommandId::deleteMark, ReaderSurface::sidePane, id);
    r->onClick = [this, page] {
      if (onPage) {
        auto run = onPage;
        run(page);
      }
    };
    marksLayout_->addWidget(r);
  }
  // The stretch keeps the rows at the top of the list.
  marksLayout_->addStretch(1);
}

void ReaderSidePane::setFileBusy(bool busy) {
  if (busy_ == busy) return;
  busy_ = busy;
  if (busy) {
    // Closing first raises the generation, so work still running for the old file drops its
    // results.
    closeDocument();
    clearPages();
    // The replaced file is read again: its outline may differ.
    bookmarks_->clear();
    bookmarkPages_.clear();
    outlineRead_ = false;
    bookmarksStack_->setCurrentIndex(0);
  } else if (tab_ <= 1) {
    ensureOpen();
  }
}

void ReaderSidePane::closeDocument() {
  // Each coroutine started before this compares its generation to this value and stops.
  ++generation_;
  // The flags are cleared at once, so that ensureOpen and renderVisible can start again even while
  // old coroutines are still running.
  opening_ = false;
  rendering_ = false;
  wanted_.clear();
  if (document_) {
    closeQuietly({std::move(*document_)});
    document_.reset();
  }
}

void ReaderSidePane::clearPages() {
  // Hidden at once and deleted later; thumbs_ is cleared too, as its views live inside these
  // entries.
  for (QWidget* e : entries_) {
    e->hide();
    e->deleteLater();
  }
  entries_.clear();
  thumbs_.clear();
}

void ReaderSidePane::ensureOpen() {
  // Only one open runs at a time, and none while the reader replaces the file.
  if (busy_ || document_ || opening_) return;
  opening_ = true;
  // The task is started but not awaited; it reports back through the pane's members.
  openDocument(generation_);
}

QCoro::Task<> ReaderSidePane::openDocument(int generation) {
  QPointer<ReaderSidePane> self(this);
  std::optional<EngineDocument> doc;
  try {
    doc = co_await EngineDocument::open(path_);
  } catch (...) {
    // No password asked here (the one the reader was given is tried): a locked or broken file
    // lists no pages.
  }
  // A document opened for a stale generation is closed at once rather than kept.
  if (!self || self->generation_ != generation) {
    if (doc) closeQuietly({std::move(*doc)});
    co_return;
  }
  // Reset only for the current generation; closeDocument has already reset it otherwise.
  opening_ = false;
  if (!doc) {
    // A file that does not open here shows no bookmarks either.
    showOutline({});
    co_return;
  }
  document_ = std::move(doc);
  listPages();
  // The outline is read after the pages are listed, with the same generation.
  readOutline(generation);
}

void ReaderSidePane::listPages() {
  clearPages();
  const AppTheme& t = AppTheme::current();
  for (const EnginePage& page : document_->pages()) {
    auto* entry = new ClickRow;
    entry->setObjectName(QStringLiteral("pageEntry"));
    auto* col = new QVBoxLayout(entry);
    // Room for the current page's outline around the thumbnail.
    col->setContentsMargins(6, 6, 6, 4);
    col->setSpacing(6);
    // The fixed height gives the entry its final size before any thumbnail exists, which
    // renderVisible's visibility test depends on.
    auto* thumb = new QWidget;
    thumb->setObjectName(QStringLiteral("thumb"));
    thumb->setFixedHeight(kThumbHeight);
    auto* fill = new QVBoxLayout(thumb);
    fill->setContentsMargins(0, 0, 0, 0);
    auto* number = plainLabel(QString::number(page.number()));
    number->setAlignment(Qt::AlignCenter);
    number->setFont(AppFonts::ui(12).font());
    number->setStyleSheet(QStringLiteral("color: %1;").arg(t.mutedText.name()));
    col->addWidget(thumb);
    col->addWidget(number);
    const int n = page.number();
    entry->onClick = [this, n] {
      if (onPage) {
        auto run = onPage;
        run(n);
      }
    };
    // Inserted before the trailing stretch.
    pagesLayout_->insertWidget(pagesLayout_->count() - 1, entry);
    entries_.append(entry);
  }
  Q_EMIT pagesListed();
  markCurrentEntry();
  // Layout first, then bring the current page into view and see which entries are in view.
  QTimer::singleShot(0, this, [this] {
    revealCurrentEntry();
    renderVisible();
  });
}

bool ReaderSidePane::hasThumbnail(int pageNumber) const {
  // A missing page gives a null pointer; a view not yet drawn has a null image, so both count as
  // false.
  const QPointer<PageThumbnailView> view = thumbs_.value(pageNumber);
  return view && !view->image().isNull();
}

int ReaderSidePane::markedPage() const {
  for (int i = 0; i < entries_.size(); ++i)
    if (entries_[i]->property("current").toBool()) return i + 1;
  return 0;
}

QWidget* ReaderSidePane::pageEntry(int pageNumber) const {
  // Page 0, negative pages and pages past the list give null.
  return pageNumber >= 1 && pageNumber <= entries_.size() ? entries_[pageNumber - 1] : nullptr;
}

bool ReaderSidePane::eventFilter(QObject* watched, QEvent* event) {
  // A resize or a show changes which entries are in view; the check waits until the layout
  // settles.
  if (watched == pagesScroll_->viewport() && (event->type() == QEvent::Resize || event->type() == QEvent::Show)) {
    QTimer::singleShot(0, this, [this] { renderVisible(); });
  }
  // The event is passed on, not consumed.
  return QWidget::eventFilter(watched, event);
}

void ReaderSidePane::renderVisible() {
  if (!document_ || tab_ != 1 || !isVisible()) return;
  // The visible band in the column's coordinates: with the scroll value at 500 and a viewport 600
  // px tall, it spans y 500 to 1099.
  const QRect view(QPoint(0, pagesScroll_->verticalScrollBar()->value()), pagesScroll_->viewport()->size());
  QList<int> visible;
  for (int i = 0; i < entries_.size(); ++i) {
    // Pages that already have a view are left out.
    if (entries_[i]->geometry().intersects(view) && !thumbs_.contains(i + 1)) visible.append(i + 1);
  }
  // The list is replaced rather than appended to.
  wanted_ = visible;  // pages scrolled away are no longer wanted
  // Only one queue runs at a time; a running queue reads wanted_ on each turn, so it picks up this
  // new list.
  if (!rendering_ && !wanted_.isEmpty()) {
    rendering_ = true;
    renderQueue(generation_);
  }
}

QCoro::Task<> ReaderSidePane::renderQueue(int generation) {
  QPointer<ReaderSidePane> self(this);
  // Ends when the pane is gone, the generation changes, nothing is wanted or the document is
  // closed.
  while (self && self->generation_ == generation && !self->wanted_.isEmpty() && self->document_) {
    const int n = self->wanted_.takeFirst();
    QWidget* entry = self->entries_.value(n - 1);
    if (self->thumbs_.contains(n) || !entry) continue;
    // One thumbnail at a time, each after the last has drawn, so that the page view's renders
    // never wait behind a row of thumbnails.
    auto* box = entry->findChild<QWidget*>(QStringLiteral("thumb"));
    // The box is the one named "thumb" in listPages, and the view becomes its child.
    auto* view = new PageThumbnailView(*self->document_, n, box);
    view->setNight(self->night_);
    box->layout()->addWidget(view);
    view->show();
    self->thumbs_.insert(n, view);
    QPointer<PageThumbnailView> guard(view);
    // Polls every 25 ms until the image is drawn, at most 200 waits (waited runs 0, 25, … 4975),
    // about five seconds.
    for (int waited = 0; guard && guard->image().isNull() && waited < 5000; waited += kThumbGap.count()) {
      co_await sleepFor(kThumbGap);
    }
    // After the waits the pane may be gone or its document replaced.
    if (!self || self->generation_ != generation) co_return;
    // A view that timed out stays in thumbs_, so it is not queued again.
    if (guard && !guard->image().isNull()) Q_EMIT self->thumbnailReady(n);
  }
  // Cleared only for the current generation: closeDocument has already cleared it, and a newer
  // queue may own it.
  if (self && self->generation_ == generation) self->rendering_ = false;
}

}  // namespace tovrin
