#pragma once
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>

namespace tovrin {

class TovrinController;

// The tabbed reading view: one live reader, the active tab's, keyed by its path, and the tab
// shortcuts Ctrl+T, Ctrl+W, Ctrl+Tab and Ctrl+Shift+Tab.
class ReaderTabsScreen : public QWidget {
  Q_OBJECT
 public:
  explicit ReaderTabsScreen(QWidget* parent);

  // Brings the reader in line with the controller's active tab.
  void sync();
  QWidget* reader() const { return reader_; }
  QString readerPath() const { return readerPath_; }

  // Builds the reader of one tab: its path, the page it opens at, and that it is embedded in
  // the tabbed view. Until the reader screen exists, a placeholder keyed by the path.
  using ReaderFactory = std::function<QWidget*(const QString& path, int initialPage, QWidget* parent)>;
  // An empty factory brings back the placeholder.
  static void setReaderFactory(ReaderFactory factory);

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void cycle(int step);

  TovrinController* controller_;
  QPointer<QWidget> reader_;
  QString readerPath_;
  bool focusedOnce_ = false;
};

}  // namespace tovrin
