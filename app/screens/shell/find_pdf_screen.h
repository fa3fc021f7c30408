#pragma once
#include <QAbstractListModel>
#include <QDateTime>
#include <QList>
#include <QPointer>
#include <QStyledItemDelegate>
#include <QWidget>

#include <QCoro/QCoroAsyncGenerator>
#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>

#include "models/found_pdf.h"
#include "services/system/pdf_finder.h"

class QLabel;
class QLineEdit;
class QListView;
class QScrollArea;
class QStackedWidget;
class QVBoxLayout;

namespace tovrin {

class TovrinController;
class PillButton;
class EmptyState;

// The texts the Find PDF screen derives from the scan and the catalogue.
namespace FindPdfTexts {
// "Looked in 12 folders · 1 PDF", then a line break and the folder when there is one.
QString scanning(int folders, qsizetype count, const QString& current);
// "Not scanned yet", or "Remembered Dec 14, 2026 3:04 PM · 3 PDFs".
QString idle(const std::optional<QDateTime>& at, qsizetype count);
QString shown(qsizetype count);
// "1023 B", "1 KB", "1.0 MB".
QString size(qint64 bytes);
// "Dec 14, 2026".
QString date(const QDateTime& when);
// "Dec 14, 2026 3:04 PM" (a narrow no-break space before the AM or PM).
QString dateTime(const QDateTime& when);
// The entries whose name or path holds the trimmed filter, any case, in their order.
QList<FoundPdf> filtered(const QList<FoundPdf>& items, const QString& filter);
}  // namespace FindPdfTexts

// The found PDFs as a flat list, one row each.
class FoundPdfListModel : public QAbstractListModel {
  Q_OBJECT
 public:
  enum Role { PathRole = Qt::UserRole + 1, NameRole, SizeTextRole, DateTextRole };
  using QAbstractListModel::QAbstractListModel;

  void setItems(QList<FoundPdf> items);
  const QList<FoundPdf>& items() const { return items_; }
  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;

 private:
  QList<FoundPdf> items_;
};

// Paints one row as a soft card: PDF tile, name over path, size over date.
class FoundPdfCardDelegate : public QStyledItemDelegate {
  Q_OBJECT
 public:
  static constexpr int kCardHeight = 84;
  static constexpr int kGap = 10;
  using QStyledItemDelegate::QStyledItemDelegate;
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

// The shell's Find PDF section: scans the device, shows the PDFs found, keeps them as the
// catalogue and opens one with a click.
class FindPdfScreen : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kWideWidth = 900;
  static constexpr int kSaveStep = 25;
  using Scanner = std::function<QCoro::AsyncGenerator<PdfScanUpdate>(std::shared_ptr<PdfScanJob>)>;
  using Opener = std::function<QCoro::Task<>(QWidget* context, QString path)>;

  // The scanner defaults to PdfFinder::scanDevice and the opener to PdfSession::openPdf.
  explicit FindPdfScreen(TovrinController* controller, QWidget* parent = nullptr, Scanner scanner = {},
                         Opener opener = {});
  ~FindPdfScreen() override;

  QCoro::Task<> scan();
  void stop();
  void sync();
  void openAt(int row);

  // For tests and the shell.
  bool isScanning() const { return scanning_; }
  QString summaryText() const;
  QString shownText() const;
  QLineEdit* filterField() const { return filter_; }
  PillButton* scanButton() const { return scanButton_; }
  PillButton* stopButton() const { return stopButton_; }
  QListView* listView() const { return list_; }
  QScrollArea* pageScroll() const { return scroll_; }
  FoundPdfListModel* model() const { return model_; }
  // The empty state shown, or null while the list is shown.
  EmptyState* shownEmptyState() const;

 protected:
  void resizeEvent(QResizeEvent*) override;

 private:
  const QList<FoundPdf>& shownCatalogue() const;
  void restyle();
  void fitList();

  QPointer<TovrinController> controller_;
  Scanner scanner_;
  Opener opener_;
  bool scanning_ = false;
  int folders_ = 0;
  QString current_;
  QList<FoundPdf> items_;
  qsizetype lastSaved_ = 0;
  std::shared_ptr<PdfScanJob> job_;

  QScrollArea* scroll_ = nullptr;
  QVBoxLayout* column_ = nullptr;
  QLabel* headline_ = nullptr;
  QLabel* summary_ = nullptr;
  PillButton* scanButton_ = nullptr;
  QWidget* scanningButton_ = nullptr;
  PillButton* stopButton_ = nullptr;
  QLabel* shown_ = nullptr;
  QLineEdit* filter_ = nullptr;
  QStackedWidget* results_ = nullptr;
  EmptyState* noCatalogue_ = nullptr;
  EmptyState* noMatch_ = nullptr;
  QListView* list_ = nullptr;
  FoundPdfListModel* model_ = nullptr;
};

}  // namespace tovrin
