#pragma once
// The edit state of one reader: records, selection, modes and caches. The reader's features
// read and change these fields through their context, then ask it to show the change.

#include "models/markup.h"
#include "models/pdf_signature.h"
#include "models/text_edit.h"
#include "screens/reader_commands.h"
#include "screens/reader_undo.h"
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

class GlyphBank;

// One style value of the dock's controls; the others stay unset.
struct WriteRestyle {
  std::optional<QRgb> color{};
  std::optional<QString> fontFamily{};
  std::optional<double> fontSize{};
  std::optional<int> fontWeight{};
  std::optional<bool> italic{};
};


struct ReaderScreenState {
  int currentPage = 1;
  double scrollPage = 1;
  int pageCount = 0;
  bool sidePaneOpen = false;
  int sidePaneTab = 0;  // 0 Bookmarks, 1 Pages, 2 Marks
  ReaderMenuTab menuTab = ReaderMenuTab::home;
  ReaderMode mode = ReaderMode::hand;
  bool menusHidden = false;
  bool windowExpanded = false;
  bool busy = false;
  double writeFontSize = 14.0;
  QRgb writeColor = 0xFF1C2320;
  QString writeFontFamily = QStringLiteral("Arial");
  bool writeBold = false;
  bool writeItalic = false;
  bool locked = false;
  std::optional<QByteArray> pendingSignaturePng;
  QString pendingSigner = QStringLiteral("Signed");
  double pendingAspect = 3.1;
  bool pendingShowCaption = false;
  QList<PdfSignature> signatures;
  bool syncingEditField = false;
  QRgb markupColor = 0xFFF4D35E;
  std::optional<QString> activeEditLabel;
  std::optional<QString> activeEditId;
  std::optional<QString> activeSignatureId;
  QList<PageTextRange> selections;
  QList<Markup> markups;
  QList<TextEdit> textEdits;
  QString editFieldText;  // the edit field's text (the dock and typing boxes hold the field)
  QHash<int, std::shared_ptr<const PageText>> pageTextCache;
  QHash<QString, std::shared_ptr<GlyphBank>> glyphBanks;
  ReaderHistory history;

  bool is(ReaderMode m) const { return mode == m; }
  // Edit, write or sign: the modes in which a tap on the page changes it.
  bool inEditMode() const { return is(ReaderMode::edit) || is(ReaderMode::write) || is(ReaderMode::sign); }
  // The one change of mode: entering one ends the one before; the signature waiting to be placed
  // lives only in sign mode.
  void setMode(ReaderMode next) {
    mode = next;
    if (next != ReaderMode::sign) pendingSignaturePng.reset();
  }
  // Edit, write and sign end; read preview stays.
  void endModes() { setMode(is(ReaderMode::readPreview) ? ReaderMode::readPreview : ReaderMode::hand); }

  // The text edit of that id, or null.
  const TextEdit* findEdit(const QString& id) const;
  // Replaces the entry of that id in a new list; false when the edit is gone.
  bool replaceEdit(const TextEdit& edit);
  // The signature of that id, or none.
  std::optional<PdfSignature> findSignature(const QString& id) const;
  // Whether some selected range has text that is not blank.
  bool hasSelectedText() const;
  // Frees every glyph bank and forgets them.
  void disposeGlyphBanks();
};

}  // namespace tovrin

Q_DECLARE_METATYPE(tovrin::WriteRestyle)
