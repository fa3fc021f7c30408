#pragma once
#include <QPointer>
#include <QWidget>

namespace tovrin {

// A content view with full pages (tool screens) standing over it: the content stays below and
// shows again when the last page is popped. A new content drops every page.
class PageStack : public QWidget {
  Q_OBJECT
 public:
  explicit PageStack(QWidget* parent = nullptr);

  // Takes the view; the old one is hidden and deleted on a later turn of the event loop (it may
  // have started this change itself).
  void setContent(QWidget* content);
  QWidget* content() const { return content_; }
  QWidget* topPage() const { return pages_.isEmpty() ? nullptr : pages_.last().data(); }

  // push takes the page (deleted when popped) into the stack that holds from, and answers
  // false, deleting the page, when from is in none. pop drops a page from its stack.
  static bool push(QWidget* from, QWidget* page);
  static void pop(QWidget* page);

 private:
  void drop(QWidget* page);
  void showTop();

  QPointer<QWidget> content_;
  QList<QPointer<QWidget>> pages_;
};

}  // namespace tovrin
