#pragma once
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <functional>

class QLabel;
class QStackedLayout;

namespace tovrin {

class TovrinController;
class IconButton;
class PillButton;
class BrandMark;
class NavDestinations;

// The library side of the app: Home, Find PDF, Tools and Settings with a side rail (wide) or a
// bottom bar (narrow), the way back to open tabs, "Open PDF" and the drop target for PDFs.
class ShellScreen : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kWideWidth = 980;
  using SectionFactory = std::function<QWidget*(TovrinController*, QWidget* parent)>;

  explicit ShellScreen(TovrinController* controller, QWidget* parent = nullptr);

  // The view of a section (1 Find PDF, 2 Tools, 3 Settings); without one it shows its caption.
  static void registerSection(int index, SectionFactory factory);
  static QStringList sectionNames();
  // The dropped paths that are PDFs, in the order dropped.
  static QStringList pdfPaths(const QStringList& paths);

  int section() const { return section_; }
  void selectSection(int index);
  bool isWide() const { return wide_; }
  QWidget* sectionView() const { return sectionView_; }
  // Opens the PDFs among the dropped paths.
  void dropPaths(const QStringList& paths);
  void sync();

  // For tests and the root view.
  bool showsBackControls() const;
  QString backText() const;
  bool showsRail() const;
  bool showsBottomBar() const;
  bool showsOpenButton() const;
  QWidget* openPdfButton() const;
  QWidget* floatingOpenButton() const;

 protected:
  void resizeEvent(QResizeEvent*) override;
  void dragEnterEvent(QDragEnterEvent*) override;
  void dragLeaveEvent(QDragLeaveEvent*) override;
  void dropEvent(QDropEvent*) override;
  void paintEvent(QPaintEvent*) override;

 private:
  void buildSection();
  void applyLayout();
  void placeFab();
  void restyle();

  QPointer<TovrinController> controller_;
  int section_ = 0;
  bool wide_ = true;
  bool dropHover_ = false;
  IconButton* back_ = nullptr;
  QLabel* title_ = nullptr;
  BrandMark* brand_ = nullptr;
  PillButton* backText_ = nullptr;
  IconButton* open_ = nullptr;
  NavDestinations* rail_ = nullptr;
  QWidget* railDivider_ = nullptr;
  NavDestinations* bar_ = nullptr;
  QWidget* body_ = nullptr;
  QWidget* sectionHost_ = nullptr;
  QWidget* sectionView_ = nullptr;
  PillButton* fab_ = nullptr;
};

// The four destinations, as a vertical rail or a horizontal bar.
class NavDestinations : public QWidget {
  Q_OBJECT
 public:
  NavDestinations(Qt::Orientation orientation, std::function<void(int)> onSelect, QWidget* parent = nullptr);
  void setSelected(int index);
  int selected() const { return selected_; }
  QRect itemRect(int index) const;
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;

 private:
  Qt::Orientation orientation_;
  std::function<void(int)> onSelect_;
  int selected_ = 0;
};

}  // namespace tovrin
