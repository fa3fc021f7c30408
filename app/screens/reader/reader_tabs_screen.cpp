/*
 * Keeps one reader widget alive, built for the controller's active tab, and replaces it when a
 * change arrives whose active tab has a different path from the one shown. TovrinScope::watch
 * calls sync on each controller change. The shortcuts open and close tabs through PdfSession and
 * cycle them through the controller, and the result comes back through sync. Readers come from one
 * factory shared by all instances, which defaults to a centred plain-text label of the path that
 * carries the initial page as a property.
 */
#include "screens/reader/reader_tabs_screen.h"

#include <QApplication>
#include <QLabel>
#include <QShortcut>
#include <QVBoxLayout>

#include "widgets/error_view.h"
#include "services/document/pdf_session.h"
#include "state/tovrin_controller.h"
#include "state/tovrin_scope.h"

namespace tovrin {

namespace {

QWidget* placeholderReader(const QString& path, int initialPage, QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setObjectName(QStringLiteral("ReaderPlaceholder"));
  label->setTextFormat(Qt::PlainText);
  label->setAlignment(Qt::AlignCenter);
  label->setText(path);
  label->setProperty("initialPage", initialPage);
  return label;
}

// A function-local static, so every tabbed view shares one factory and it is set up on first use;
// setReaderFactory assigns through this reference.
ReaderTabsScreen::ReaderFactory& factory() {
  static ReaderTabsScreen::ReaderFactory current = placeholderReader;
  return current;
}

}  // namespace

ReaderTabsScreen::ReaderTabsScreen(QWidget* parent)
    : QWidget(parent), controller_(&TovrinScope::watch(this, [this] { sync(); })) {
  setObjectName(QStringLiteral("ReaderTabsScreen"));
  setFocusPolicy(Qt::StrongFocus);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  // WidgetWithChildrenShortcut lets the shortcuts fire while focus is anywhere inside this screen,
  // including in the reader child.
  const auto bind = [this](const QKeySequence& keys, auto action) {
    auto* shortcut = new QShortcut(keys, this);
    shortcut->setContext(Qt::WidgetWithChildrenShortcut);
    connect(shortcut, &QShortcut::activated, this, action);
  };
  bind(QKeySequence(Qt::CTRL | Qt::Key_T), [this] { PdfSession::pickAndOpen(this); });
  bind(QKeySequence(Qt::CTRL | Qt::Key_W), [this] { PdfSession::closeTab(this, controller_->activeTabIndex()); });
  bind(QKeySequence(Qt::CTRL | Qt::Key_Tab), [this] { cycle(1); });
  // Shift+Tab reaches Qt as Backtab; both spellings are bound.
  bind(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Backtab), [this] { cycle(-1); });
  bind(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Tab), [this] { cycle(-1); });
  sync();
}

void ReaderTabsScreen::setReaderFactory(ReaderFactory f) { factory() = f ? std::move(f) : placeholderReader; }

// Wraps around. With 3 tabs and active index 2, a step of 1 gives (2+1+3)%3 = 0; from 0, a step of
// -1 gives (0-1+3)%3 = 2. Adding count keeps the left operand non-negative. With fewer than two
// tabs there is nothing to cycle.
void ReaderTabsScreen::cycle(int step) {
  const int count = static_cast<int>(controller_->tabs().size());
  if (count < 2) return;
  const int active = std::clamp(controller_->activeTabIndex(), 0, count - 1);
  controller_->activateTab((active + step + count) % count);
}

void ReaderTabsScreen::sync() {
  const auto& tabs = controller_->tabs();
  const bool none = tabs.isEmpty();
  const PdfTab* tab = none ? nullptr : &tabs[std::clamp(controller_->activeTabIndex(), 0, static_cast<int>(tabs.size() - 1))];
  // The same path is already shown, so a change to the tab's page or to other fields does not
  // rebuild the reader.
  if (reader_ && tab && readerPath_ == tab->path) return;
  // The keyboard stays in the tabbed view when its reader is replaced.
  QWidget* focus = QApplication::focusWidget();
  // Focus is checked before the old reader goes, because removing it would take the focus widget
  // with it.
  const bool focused = focus && (focus == this || isAncestorOf(focus));
  if (reader_) {
    // The old reader may be the sender of what led here: it goes on a later turn.
    reader_->hide();
    layout()->removeWidget(reader_);
    reader_->deleteLater();
    reader_ = nullptr;
    readerPath_.clear();
  }
  if (!tab) {
    if (focused) setFocus(Qt::OtherFocusReason);
    return;
  }
  const QString path = tab->path;
  const int page = tab->page;
  // path and page are copied out of the tab before the factory runs. ErrorView::guard wraps the
  // call with this screen as parent, and readerPath_ records what the early return above compares
  // against.
  reader_ = ErrorView::guard([&] { return factory()(path, page, this); }, this);
  readerPath_ = path;
  layout()->addWidget(reader_);
  reader_->show();
  if (focused) reader_->setFocus(Qt::OtherFocusReason);
}

void ReaderTabsScreen::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Only on the first show; later shows keep the focus the user left.
  if (!focusedOnce_) {
    focusedOnce_ = true;
    // The reader inside holds the keyboard, so that its keys and the tab keys work at once.
    if (reader_)
      reader_->setFocus(Qt::OtherFocusReason);
    else
      setFocus(Qt::OtherFocusReason);
  }
}

}  // namespace tovrin
