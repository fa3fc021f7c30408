#pragma once
// Find in the document: the find bar over the pages (the reader's search text, the count of the
// places found, the arrows and a close button), the search that goes through the pages in the
// engine processes as the user types, the marks of the places found on the pages shown, the
// current one more strongly, and the moves from one place to the next.

#include "screens/reader/reader_commands.h"
#include "services/engine/program/pdf_engine.h"

#include <QList>
#include <QPointer>
#include <QRectF>
#include <QString>

#include <QCoro/QCoroTask>

#include <optional>
#include <vector>

class QLabel;
class QLineEdit;
class QPainter;
class QWidget;

namespace tovrin {

class ReaderContext;
class FindBar;

// A place found: its page (1-based) and its number among that page's places (0-based).
struct FoundPlace {
  int page = 0;
  int index = 0;
  friend bool operator==(const FoundPlace&, const FoundPlace&) = default;
};

class ReaderFind {
 public:
  // The bar takes in the reader's search text and lies over barParent, the page area.
  ReaderFind(ReaderContext& reader, QLineEdit* field, QWidget* barParent);
  ~ReaderFind();
  ReaderFind(const ReaderFind&) = delete;
  ReaderFind& operator=(const ReaderFind&) = delete;

  // Next and previous place, and closing the bar.
  void addCommands(ReaderCommandTable& table);

  // The field has the keyboard or holds text.
  bool shown() const;
  int matchCount() const { return total_; }
  // Pages are still being searched.
  bool counting() const { return counting_; }
  std::optional<FoundPlace> current() const { return current_; }
  // What the bar says: "3 of 17", "No matches", while counting "3 of 17…" or "Searching…".
  QString countText() const;
  QWidget* bar() const;

  // Follows the snapshot: the bar shown or not, its arrows greyed or not; a search waiting for
  // the document starts once it is open.
  void sync(const ReaderCommandState& state);
  // Places the bar in the top right corner of the pages, below what floats over their top.
  void placeBar();
  // Shows the bar and gives its field the keyboard with its text selected.
  void focus();
  // The places found on the page, the current one more strongly.
  void paint(QPainter& painter, QRectF pageRect, const EnginePage& page) const;
  void next();
  void previous();

 private:
  void restart();
  QCoro::Task<> run(quint64 serial, QString query, EngineDocument document, int startPage);
  void take(int page, QList<PageTextMatch> matches);
  void moveTo(FoundPlace place);
  // Turns to the current place and scrolls it into view when it is not in view already.
  QCoro::Task<> reveal(quint64 moveSerial);
  bool inView(const FoundPlace& place, QRect* where = nullptr) const;
  void repaint();
  void syncBar();
  int documentId() const;

  ReaderContext& reader_;
  QPointer<QLineEdit> field_;
  QPointer<FindBar> bar_;
  QPointer<QObject> keys_;
  const ReaderCommandTable* commands_ = nullptr;
  QString query_;
  quint64 serial_ = 0;      // bumped by every new search: the pages of an older one are dropped
  quint64 moveSerial_ = 0;  // bumped by every move: an older turn to a place stops
  int searchedDocument_ = -1;  // the document the places belong to, -1 before a search ran
  std::vector<QList<PageTextMatch>> found_;  // by page
  int total_ = 0;
  bool counting_ = false;
  std::optional<FoundPlace> current_;
};

}  // namespace tovrin
