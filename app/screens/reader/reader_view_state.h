#pragma once
// What the reader's views show beside the document, in named parts: each feature is handed the
// parts it reads and changes, and the reader holds them all.

#include "screens/reader/reader_commands.h"
#include "theme/theme_colors.h"

#include <QMetaType>
#include <QRgb>
#include <QString>

#include <optional>

namespace tovrin {

// Where the page view stands.
struct ReaderPagePosition {
  int currentPage = 1;
  double scrollPage = 1;
  int pageCount = 0;
};

// The panes, menus and window around the pages.
struct ReaderChrome {
  bool sidePaneOpen = false;
  int sidePaneTab = 0;  // 0 Bookmarks, 1 Pages, 2 Marks
  ReaderMenuTab menuTab = ReaderMenuTab::home;
  bool menusHidden = false;
  bool windowExpanded = false;
  bool busy = false;
};

// The style a new typed box takes; the dock shows it while no box is active.
struct WriteStyle {
  double writeFontSize = 14.0;
  QRgb writeColor = ThemeColor::brandInk;
  QString writeFontFamily = QStringLiteral("Arial");
  bool writeBold = false;
  bool writeItalic = false;
};

// One style value of the dock's controls; the others stay unset.
struct WriteRestyle {
  std::optional<QRgb> color{};
  std::optional<QString> fontFamily{};
  std::optional<double> fontSize{};
  std::optional<int> fontWeight{};
  std::optional<bool> italic{};
};

// The look of the signature waiting to be placed.
struct SignatureLook {
  QString pendingSigner = QStringLiteral("Signed");
  double pendingAspect = 3.1;
  bool pendingShowCaption = false;
};

// The active edit as the views show it: its label, and the text of the edit field (the dock and
// the typing boxes hold the field). While syncing, the field is being set from the edit.
struct EditFieldState {
  bool syncingEditField = false;
  std::optional<QString> activeEditLabel;
  QString editFieldText;
};

// The colour the Highlight, Underline and Strike commands mark in.
struct MarkupStyle {
  QRgb markupColor = 0xFFF4D35E;
};

struct ReaderViewState : ReaderPagePosition, ReaderChrome, WriteStyle, SignatureLook, EditFieldState, MarkupStyle {};

}  // namespace tovrin

Q_DECLARE_METATYPE(tovrin::WriteRestyle)
