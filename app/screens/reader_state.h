#pragma once
// The state of one reader: its document (records, selection, mode, lock, history) and what its
// views show of it. The reader's features read and change it through their context, then ask it
// to show the change.

#include "models/markup.h"
#include "models/pdf_signature.h"
#include "models/text_edit.h"
#include "screens/reader_commands.h"
#include "screens/reader_document.h"
#include "services/pdf_engine.h"

#include <QByteArray>
#include <QHash>
#include <QMetaType>
#include <QList>
#include <QRgb>
#include <QString>

#include <memory>
#include <optional>

namespace tovrin {

class TovrinController;

// One style value of the dock's controls; the others stay unset.
struct WriteRestyle {
  std::optional<QRgb> color{};
  std::optional<QString> fontFamily{};
  std::optional<double> fontSize{};
  std::optional<int> fontWeight{};
  std::optional<bool> italic{};
};


// The reader's view state over its document: pages, panes, tabs, the typing style, the pending
// signature's look and the edit field. The document part holds the records, selection, mode,
// lock and history.
struct ReaderScreenState : ReaderDocument {
  ReaderScreenState(TovrinController& app, QString path) : ReaderDocument(app, std::move(path)) {}

  int currentPage = 1;
  double scrollPage = 1;
  int pageCount = 0;
  bool sidePaneOpen = false;
  int sidePaneTab = 0;  // 0 Bookmarks, 1 Pages, 2 Marks
  ReaderMenuTab menuTab = ReaderMenuTab::home;
  bool menusHidden = false;
  bool windowExpanded = false;
  bool busy = false;
  double writeFontSize = 14.0;
  QRgb writeColor = 0xFF1C2320;
  QString writeFontFamily = QStringLiteral("Arial");
  bool writeBold = false;
  bool writeItalic = false;
  QString pendingSigner = QStringLiteral("Signed");
  double pendingAspect = 3.1;
  bool pendingShowCaption = false;
  bool syncingEditField = false;
  QRgb markupColor = 0xFFF4D35E;
  std::optional<QString> activeEditLabel;
  QString editFieldText;  // the edit field's text (the dock and typing boxes hold the field)
};

}  // namespace tovrin

Q_DECLARE_METATYPE(tovrin::WriteRestyle)
