#pragma once
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>
#include <vector>

#include "models/library_item.h"

class QLabel;
class QGridLayout;
class QScrollArea;
class QVBoxLayout;

namespace tovrin {

class TovrinController;
class SoftCard;
class EmptyState;
class ContinueCard;
class RecentCard;

// The texts and progress the home screen derives from a recent item.
namespace HomeTexts {
double progress(const LibraryItem& item);
QString status(const LibraryItem& item);
QString detail(const LibraryItem& item);
QString recentCount(int count);
}  // namespace HomeTexts

// The first section of the shell: ways to open a document, the continue card and the recents.
class HomeScreen : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kWideWidth = 900;

  HomeScreen(TovrinController* controller, std::function<void()> onFindPdf, std::function<void()> onOpenTools,
             QWidget* parent = nullptr);

  void sync();
  int gridColumns() const { return columns_; }
  bool showsContinueCard() const;
  QString countText() const;
  EmptyState* emptyState() const { return empty_; }
  ContinueCard* continueCard() const { return continue_; }
  const std::vector<RecentCard*>& recentCards() const { return cards_; }
  // Runs the quick tour: writes the welcome guide and opens it.
  QCoro::Task<> quickTour();
  // The height kept free at the bottom for the shell's floating button: the scrolling content
  // ends above it, so that it covers nothing that can be pressed.
  void setFloatingButtonRoom(int height);

 protected:
  void resizeEvent(QResizeEvent*) override;

 private:
  void buildHeader(QVBoxLayout* column);
  void relayoutGrid();
  void restyle();
  void runAction(std::function<QCoro::Task<>()> action);

  QPointer<TovrinController> controller_;
  std::function<void()> onFindPdf_;
  std::function<void()> onOpenTools_;
  QScrollArea* scroll_ = nullptr;
  QLabel* headline_ = nullptr;
  QLabel* recentTitle_ = nullptr;
  QLabel* count_ = nullptr;
  ContinueCard* continue_ = nullptr;
  EmptyState* empty_ = nullptr;
  QWidget* gridHost_ = nullptr;
  QGridLayout* grid_ = nullptr;
  std::vector<RecentCard*> cards_;
  int columns_ = 0;
};

// The card that continues the newest recent document.
class ContinueCard : public QWidget {
  Q_OBJECT
 public:
  ContinueCard(std::function<void()> onOpen, QWidget* parent = nullptr);
  void setItem(const LibraryItem& item);
  QString name() const;
  QString status() const;
  double progress() const { return progress_; }

 private:
  QLabel* name_;
  QLabel* status_;
  QWidget* bar_;
  double progress_ = 0;
};

// One recent document: tile, name, detail line, favourite and remove buttons.
class RecentCard : public QWidget {
  Q_OBJECT
 public:
  RecentCard(std::function<void(const QString&)> onOpen, std::function<void(const QString&)> onFavorite,
             std::function<void(const QString&)> onRemove, QWidget* parent = nullptr);
  void setItem(const LibraryItem& item);
  const QString& path() const { return path_; }
  QString name() const;
  QString detail() const;
  QWidget* favoriteButton() const { return favorite_; }
  QWidget* removeButton() const { return remove_; }

 private:
  QString path_;
  QLabel* name_;
  QLabel* detail_;
  QWidget* favorite_;
  QWidget* remove_;
};

}  // namespace tovrin
