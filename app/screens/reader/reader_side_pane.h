#pragma once
// The reader's side pane: the document's bookmarks, a thumbnail list of the pages and the
// document's marks.
// It reports to the reader through callbacks; its only state of its own is the engine document
// behind the thumbnails.

#include "models/markup.h"
#include "screens/reader/reader_commands.h"
#include "services/engine/program/pdf_engine.h"

#include <QHash>
#include <QImage>
#include <QList>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class QAbstractButton;
class QButtonGroup;
class QLabel;
class QScrollArea;
class QStackedWidget;
class QTreeWidget;
class QTreeWidgetItem;
class QVBoxLayout;

namespace tovrin {

class PageThumbnailView;

// The marks list's texts of one markup.
QString markupListTitle(const Markup& markup);
QString markupListSubtitle(const Markup& markup);

class ReaderSidePane : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kWidth = 300;
  static constexpr int kThumbHeight = 160;

  explicit ReaderSidePane(QString path, QWidget* parent = nullptr);
  ~ReaderSidePane() override;

  std::function<void(int index)> onTab;
  std::function<void(int pageNumber)> onPage;
  // The reader's commands: each mark's bin runs deleteMark with the mark's id.
  void setCommands(const ReaderCommandTable* commands) { commands_ = commands; }

  void setTab(int index);
  int tab() const { return tab_; }
  void setMarkups(const QList<Markup>& markups);
  // The reader's page: the bookmark it lies under is marked.
  void setCurrentPage(int pageNumber);
  // In Night the thumbnails are shown as the pages are.
  void setNight(bool night);

  // While the reader replaces its file the pane lets go of its own open document; afterwards it
  // opens the file again.
  void setFileBusy(bool busy);
  bool holdsDocument() const { return document_.has_value(); }

  // The Pages list, for the reader's tests and ours.
  int pageEntryCount() const { return static_cast<int>(entries_.size()); }
  QWidget* pageEntry(int pageNumber) const;
  // The entry marked as the reader's current page (0 when none).
  int markedPage() const;
  // A thumbnail of the page has been drawn.
  bool hasThumbnail(int pageNumber) const;
  QWidget* marksList() const { return marks_; }
  // The Bookmarks tab: the tree of the outline once read, and the text shown when there is none.
  QTreeWidget* bookmarksTree() const { return bookmarks_; }
  QWidget* noBookmarksText() const { return noBookmarks_; }
  bool outlineRead() const { return outlineRead_; }
  QList<QAbstractButton*> tabButtons() const;

 Q_SIGNALS:
  void pagesListed();
  void outlineShown();
  void thumbnailReady(int pageNumber);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void paintEvent(QPaintEvent*) override;

 private:
  void showTab();
  void rebuildMarks();
  void ensureOpen();
  void closeDocument();
  void clearPages();
  void listPages();
  void renderVisible();
  QCoro::Task<> openDocument(int generation);
  QCoro::Task<> readOutline(int generation);
  void showOutline(const QList<OutlineEntry>& entries);
  void markCurrentBookmark();
  void markCurrentEntry();
  // Scrolls the Pages list so that the current page's entry shows.
  void revealCurrentEntry();
  QCoro::Task<> renderQueue(int generation);

  const QString path_;
  int tab_ = 0;
  bool busy_ = false;
  bool opening_ = false;
  bool rendering_ = false;
  int generation_ = 0;
  QList<Markup> markups_;
  const ReaderCommandTable* commands_ = nullptr;
  std::optional<EngineDocument> document_;
  QList<QWidget*> entries_;
  QHash<int, QPointer<PageThumbnailView>> thumbs_;
  QList<int> wanted_;
  int currentPage_ = 1;
  bool night_ = false;
  bool outlineRead_ = false;
  QList<std::pair<QTreeWidgetItem*, int>> bookmarkPages_;  // in file order

  QButtonGroup* group_;
  QStackedWidget* stack_;
  QStackedWidget* bookmarksStack_;
  QTreeWidget* bookmarks_;
  QWidget* noBookmarks_;
  QScrollArea* pagesScroll_;
  QWidget* pagesColumn_;
  QVBoxLayout* pagesLayout_;
  QWidget* marks_;
  QVBoxLayout* marksLayout_;
};

}  // namespace tovrin
