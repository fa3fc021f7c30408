#pragma once
#include <QWidget>

namespace tovrin {

class PageStack;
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
  // Full pages (tool screens) stand over the content in this stack; a change of content drops them.
  PageStack* pages() const { return pages_; }
  QWidget* content() const;
  QWidget* topPage() const;
  bool showingShell() const { return showing_ == Showing::shell; }

 private:
  enum class Showing { nothing, shell, tabs };

  TovrinController* controller_;
  QWidget* titleBar_;
  PageStack* pages_;
  Showing showing_ = Showing::nothing;
};

}  // namespace tovrin
