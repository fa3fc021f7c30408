#pragma once
#include <QPointer>
#include <QWidget>

namespace tovrin {

class TovrinController;

// A column of the title bar with its tab strip over either the shell (no tab open, or the
// library shown over the tabs) or the tabbed reader.
class AppRoot : public QWidget {
  Q_OBJECT
 public:
  explicit AppRoot(QWidget* parent);

  // Swaps the content when the controller asks for the other one; keeps it otherwise.
  void sync();

  QWidget* titleBar() const { return titleBar_; }
  QWidget* content() const { return content_; }
  bool showingShell() const { return showing_ == Showing::shell; }

  // Full pages (tool screens) stand over the content, which stays below and shows again when
  // the page is popped. A change of content drops them. pushPage takes the page (deleted when
  // popped) and answers false, deleting it, when from is not inside an AppRoot.
  static bool pushPage(QWidget* from, QWidget* page);
  static void popPage(QWidget* page);
  QWidget* topPage() const { return pages_.isEmpty() ? nullptr : pages_.last().data(); }

 private:
  enum class Showing { nothing, shell, tabs };

  TovrinController* controller_;
  QWidget* titleBar_;
  QPointer<QWidget> content_;
  QList<QPointer<QWidget>> pages_;

  void dropPage(QWidget* page);
  void showTop();
  Showing showing_ = Showing::nothing;
};

}  // namespace tovrin
