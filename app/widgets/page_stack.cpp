/*
 * Holds one content view and a stack of full pages over it in a column layout with no margins or
 * spacing, where only the topmost widget is left visible. The static push and pop find their stack
 * by walking up the parent chain, so any widget inside a stack can open or close a page. Every
 * widget that leaves is hidden, taken out of the layout and deleted on a later event-loop turn.
 */
#include "widgets/page_stack.h"

#include <QVBoxLayout>

namespace tovrin {

namespace {

// Starts at w itself, so a stack passed in is its own nearest stack; answers null when no ancestor
// is a PageStack.
PageStack* stackOf(QWidget* w) {
  for (; w; w = w->parentWidget()) {
    if (auto* stack = qobject_cast<PageStack*>(w)) return stack;
  }
  return nullptr;
}

void retire(QLayout* layout, QWidget* view) {
  // Hidden first so it leaves the screen at once, even though deleteLater keeps it alive while its
  // own handler may still be running.
  view->hide();
  layout->removeWidget(view);
  view->deleteLater();
}

}  // namespace

PageStack::PageStack(QWidget* parent) : QWidget(parent) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
}

void PageStack::setContent(QWidget* content) {
  while (!pages_.isEmpty()) drop(pages_.last());
  if (content_) retire(layout(), content_);
  content_ = content;
  content->setParent(this);
  layout()->addWidget(content);
  content->show();
}

bool PageStack::push(QWidget* from, QWidget* page) {
  PageStack* stack = stackOf(from);
  if (!stack) {
    delete page;
    return false;
  }
  // Only the current top is hidden; widgets lower down were hidden when the ones above them were
  // pushed.
  if (QWidget* below = stack->topPage() ? stack->topPage() : stack->content_.data()) below->hide();
  page->setParent(stack);
  stack->pages_.append(page);
  stack->layout()->addWidget(page);
  page->show();
  page->setFocus();
  return true;
}

void PageStack::pop(QWidget* page) {
  // The page is in the stack nearest above it, never in its own.
  PageStack* stack = page ? stackOf(page->parentWidget()) : nullptr;
  // A page already dropped, or one held by a different stack, is ignored, so a second pop of the
  // same page does nothing.
  if (!stack || !stack->pages_.contains(page)) return;
  stack->drop(page);
  // Shows the page now on top, or the content when the stack is empty.
  stack->showTop();
}

void PageStack::drop(QWidget* page) {
  pages_.removeAll(page);
  // The page may be popping itself from one of its own handlers.
  if (page) retire(layout(), page);
}

void PageStack::showTop() {
  if (QWidget* top = topPage() ? topPage() : content_.data()) top->show();
}

}  // namespace tovrin
