#pragma once
#include <QPointer>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <functional>
#include <vector>

#include "screens/tools/tool_workbench_screen.h"

class QGridLayout;
class QLabel;

namespace tovrin {

class TovrinController;
class SoftCard;

// The shell's Tools section: one card per tool. Most open the tool workbench as a full page
// over the hub; "Convert files" opens the conversion page; "Print" and "Markup" open a PDF in
// the reader, where those live.
class ToolsScreen : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kWideWidth = 900;
  using PageFactory = std::function<QWidget*()>;

  explicit ToolsScreen(TovrinController* controller, QWidget* parent = nullptr);

  // The conversion page; while none is set its card does nothing.
  static void setConversionPageFactory(PageFactory factory);

  // Push the workbench of that tool, or the conversion page, over the screen that from belongs to.
  static void open(QWidget* from, PdfToolKind kind);
  static void openConversion(QWidget* from);
  // A file dialog for one PDF, then the reader on it.
  QCoro::Task<> openInReader();

  // For tests.
  int gridColumns() const { return columns_; }
  // The card of that title, or null.
  SoftCard* card(const QString& title) const;
  QStringList cardTitles() const;

 protected:
  void resizeEvent(QResizeEvent*) override;

 private:
  struct Grid {
    QGridLayout* layout;
    std::vector<QWidget*> cards;
  };
  void addGroup(const QString& caption, std::vector<QWidget*> cards);
  void relayout();

  QPointer<TovrinController> controller_;
  QLabel* headline_ = nullptr;
  std::vector<Grid> grids_;
  int columns_ = 0;
};

}  // namespace tovrin
