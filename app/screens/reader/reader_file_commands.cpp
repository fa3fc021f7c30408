/*
 * Runs the reader's file commands and builds the strip for a locked document. addCommands
 * registers each command as a lambda that starts one of the coroutines detached on the reader
 * view, and stores the table for lockedBanner, so it must run before lockedBanner. Each coroutine
 * keeps a QPointer to the view and checks it after awaits, since the reader can close while a
 * dialog or PDF job is pending. Locking flattens the edits and signatures into new bytes and hands
 * them to replaceAndReload, which takes the view away, replaces the file, runs the given store
 * clean-up and reloads the records.
 */
#include "screens/reader/reader_file_commands.h"

#include "services/document/pdf_session.h"
#include "screens/print/print_dialog.h"
#include "screens/reader/reader_context.h"
#include "widgets/run_detached.h"
#include "services/tools/pdf_tools_files.h"
#include "services/tools/pdf_tools_flatten.h"
#include "services/tools/pdf_tools_pages.h"
#include "services/system/share_sheet.h"
#include "state/tovrin_controller.h"
#include "widgets/icon.h"
#include "widgets/transient_bar.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

#include "services/system/sleep_for.h"
#include "theme/theme_colors.h"

#include <chrono>

namespace tovrin {
namespace {

constexpr Icon kLockIcon = Icon(0xe897);
// Duration for progress messages, long enough to stay up while the work runs until the result
// message follows.
constexpr int kProgressMs = 30000;

void bar(ReaderContext& reader, const QString& text, int durationMs = 4000) {
  TransientBarOptions options;
  options.durationMs = durationMs;
  options.dismissShowing = true;
  TransientBars::show(reader.view(), text, options);
}

}  // namespace

// A typed box counts when its text is not blank after trimming, so "  " does not; an in-place edit
// counts when changed() says so.
bool textEditCounts(const TextEdit& edit) {
  return edit.freeform ? !edit.text.trimmed().isEmpty() : edit.changed();
}

// With no signatures the label is the prefix alone, separator included.
QString lockLabelFor(const QList<PdfSignature>& signatures) {
  QString label = QStringLiteral("Signed and locked · ");
  if (!signatures.isEmpty()) {
    const PdfSignature& first = signatures.first();
    label += first.showCaption ? first.caption() : first.signer;
  }
  return label;
}

// completeBaseName drops the folder and only the last suffix: "/d/a.b.pdf" → "a.b - edited.pdf".
QString exportCopyName(const QString& path) {
  return QFileInfo(path).completeBaseName() + QStringLiteral(" - edited.pdf");
}

ReaderFileCommands::ReaderFileCommands(ReaderContext& reader, EditFieldState& editField)
    : reader_(reader), editField_(editField) {}

void ReaderFileCommands::addCommands(ReaderCommandTable& table) {
  table.add(ReaderCommandId::open, [this] { runDetached(reader_.view(), open()); });
  // Stored between registrations; lockedBanner dereferences it, so the strip may only be built
  // after addCommands.
  commands_ = &table;
  table.add(ReaderCommandId::save, [this] { runDetached(reader_.view(), confirmSaved()); });
  table.add(ReaderCommandId::exportCopy, [this] { runDetached(reader_.view(), exportCopy()); });
  table.add(ReaderCommandId::lock, [this] { runDetached(reader_.view(), lock()); });
  table.add(ReaderCommandId::print, [this] { runDetached(reader_.view(), print()); });
  table.add(ReaderCommandId::share, [this] { runDetached(reader_.view(), share()); });
}

QCoro::Task<> ReaderFileCommands::open() {
  QPointer<QWidget> alive(reader_.view());
  co_await PdfSession::pickAndOpen(reader_.view());
  // Cancelled, or the document opened in this tab: the keyboard is the reader's again.
  if (alive && alive->isVisible()) reader_.takeFocus();
}

QCoro::Task<> ReaderFileCommands::confirmSaved() {
  const ReaderDocument& s = reader_.document();
  // Anything worth keeping is a counting text edit, any signature or any markup; the message is
  // chosen from that alone.
  const bool changed = std::any_of(s.textEdits().cbegin(), s.textEdits().cend(), textEditCounts) ||
                       !s.signatures().isEmpty() || !s.markups().isEmpty();
  if (QWidget* focused = QApplication::focusWidget()) focused->clearFocus();
  bar(reader_, changed ? QStringLiteral("Changes saved. Continue editing, or use Export copy for a finished PDF.")
                       : QFileInfo(reader_.path()).fileName() + QStringLiteral(" is up to date"));
  // The reader's keys work on after the field let go.
  reader_.takeFocus();
  co_return;
}

QCoro::Task<> ReaderFileCommands::exportCopy() {
  QPointer<QWidget> alive(reader_.view());
  const QString path = reader_.path();
  auto picked = PdfTools::pickSavePath(exportCopyName(path), QFileInfo(path).absolutePath());
  const std::optional<QString> target = co_await picked;
  // The view may be gone once the save dialog returns; a cancelled pick with no target ends
  // quietly after focus returns to the reader.
  if (!alive) co_return;
  reader_.takeFocus();
  if (!target) co_return;
  // Also through another spelling of the path or a symbolic link: the copy never replaces the
  // working file.
  if (TovrinController::sameFile(*target, path)) {
    bar(reader_, QStringLiteral("Choose a different filename. Export keeps the working PDF editable."));
    co_return;
  }
  bar(reader_, QStringLiteral("Exporting finished PDF…"), kProgressMs);
  // Value copies taken before the awaits, so the export works on the records as they stood when it
  // began.
  const QList<TextEdit> edits = reader_.document().textEdits();
  const QList<PdfSignature> signatures = reader_.document().signatures();
  // A page that cannot be drawn is copied without its edits and signatures, and the result says so.
  PdfTools::NotFlattened notFlattened;
  try {
    QByteArray bytes;
    // With signatures the copy is flattened with them and an empty lock label; without, only the
    // text edits are applied. Both record the pages they could not draw in notFlattened.
    if (!signatures.isEmpty()) {
      auto flattening = PdfTools::flattenLocked(edits, QString(), path, signatures, &notFlattened);
      bytes = co_await flattening;
    } else {
      auto applying = PdfTools::applyTextEdits(path, edits, &notFlattened);
      bytes = co_await applying;
    }
    // A reader closed meanwhile writes nothing.
    if (!alive) co_return;
    AtomicFile::write(*target, bytes);
  } catch (...) {
    // Left unreported, the progress bar would promise a copy that never comes.
    if (alive) bar(reader_, QStringLiteral("Could not export: ") + errorText(std::current_exception()));
    co_return;
  }
  QString done = QStringLiteral("Exported ") + QFileInfo(*target).fileName();
  if (!notFlattened.pages.isEmpty()) {
    // Only when a page was left out: with 5 pages asked and pages 2 and 4 left out, 3 are counted
    // as flattened.
    const int flattened = notFlattened.asked - static_cast<int>(notFlattened.pages.size());
    done += QStringLiteral(". ") +
            PdfTools::leftOutText(QStringLiteral("Flattened"), flattened, notFlattened.asked, notFlattened.pages);
  }
  bar(reader_, done);
}

QCoro::Task<> ReaderFileCommands::lock() {
  QPointer<QWidget> alive(reader_.view());
  const ReaderStore store = reader_.store();
  const QString path = reader_.path();
  // A locked document is unlocked instead; a false result from unlock ends without a message.
  if (reader_.document().locked()) {
    try {
      auto unlocking = reader_.document().unlock();
      if (!co_await unlocking) co_return;
    } catch (...) {
      if (alive) bar(reader_, QStringLiteral("Could not unlock: ") + errorText(std::current_exception()));
      co_return;
    }
    if (!alive) co_return;
    reader_.changed();
    bar(reader_, QStringLiteral("Unlocked. You can edit, write, and sign again."));
    co_return;
  }
  // Locking needs at least one signature, whose caption or signer becomes the lock label.
  if (reader_.document().signatures().isEmpty()) {
    bar(reader_, QStringLiteral("Add a signature first, then lock the PDF."));
    co_return;
  }
  bar(reader_, QStringLiteral("Locking…"), kProgressMs);
  const QList<PdfSignature> signatures = reader_.document().signatures();
  QByteArray bytes;
  try {
    const QList<TextEdit>& edits = reader_.document().textEdits();
    auto flattening = PdfTools::flattenLocked(edits, lockLabelFor(signatures), path, signatures);
    bytes = co_await flattening;
  } catch (...) {
    if (alive) bar(reader_, QStringLiteral("Could not lock: ") + errorText(std::current_exception()));
    co_return;
  }
  if (!alive) co_return;
  // Run by replaceAndReload once the new bytes are in place: clears the stored edits, then the
  // signatures, then marks the store locked, each awaited in turn, using the store captured by
  // value.
  auto afterReplace = [store]() -> QCoro::Task<> {
    auto clearingEdits = store.clearTextEdits();
    co_await clearingEdits;
    auto clearingSignatures = store.clearSignatures();
    co_await clearingSignatures;
    auto marking = store.markLocked();
    co_await marking;
  };
  co_await replaceAndReload(afterReplace, std::move(bytes), QStringLiteral("Locked ") + QFileInfo(path).fileName());
}

QCoro::Task<> ReaderFileCommands::replaceAndReload(std::function<QCoro::Task<>()> afterReplace, QByteArray bytes,
                                                   QString successText) {
  QPointer<QWidget> alive(reader_.view());
  const ReaderStore store = reader_.store();
  const QString path = reader_.path();
  // The page view leaves the screen and closes the file before it is replaced.
  reader_.setBusy(true);
  // The view's document closes on the engine's worker after the view goes; a moment's grace lets
  // that close run before the file is replaced under it.
  co_await sleepFor(std::chrono::milliseconds(120));
  // Filled from the store after the clean-up, so the reader shows what the store now holds.
  QList<TextEdit> edits;
  QList<PdfSignature> signatures;
  try {
    auto replacing = PdfTools::replaceFile(path, bytes);
    co_await replacing;
    auto after = afterReplace();
    co_await after;
    auto readingEdits = store.textEdits();
    edits = co_await readingEdits;
    auto readingSignatures = store.signatures();
    signatures = co_await readingSignatures;
  } catch (...) {
    // The error text is taken inside the handler, where std::current_exception() still refers to
    // the thrown error; with the view gone nothing else is done.
    const QString text = errorText(std::current_exception());
    if (!alive) co_return;
    reader_.setBusy(false);
    bar(reader_, QStringLiteral("Could not replace the file: ") + text);
    co_return;
  }
  if (!alive) co_return;
  // On success the reloaded records replace the document's, the lock state is read again, modes
  // end and no edit or signature stays active.
  ReaderDocument& s = reader_.document();
  s.replaceTextEdits(std::move(edits));
  s.replaceSignatures(std::move(signatures));
  s.rereadLock();
  s.endModes();
  s.setActiveEdit(std::nullopt);
  s.setActiveSignature(std::nullopt);
  editField_.activeEditLabel.reset();
  reader_.setBusy(false);
  bar(reader_, successText);
}

QCoro::Task<> ReaderFileCommands::print() {
  QPointer<QWidget> alive(reader_.view());
  const ReaderDocument& s = reader_.document();
  const ReaderPagePosition& at = reader_.position();
  // The dialog is given the edits, markups, signatures, page count and current page along with the
  // path.
  co_await showTovrinPrintDialog(reader_.view(), s.textEdits(), s.markups(), at.pageCount, at.currentPage,
                                 reader_.path(), s.signatures());
  if (alive) reader_.takeFocus();
}

QCoro::Task<> ReaderFileCommands::share() {
  QPointer<QWidget> alive(reader_.view());
  const std::optional<QString> failure = co_await ShareSheet::shareFile(reader_.view(), reader_.path());
  // Otherwise the result is ignored.
  if (alive && failure) bar(reader_, QStringLiteral("Could not share: ") + *failure);
}

// White text and icon on the brand green. Its Unlock button runs the lock command, which unlocks a
// locked document.
QWidget* ReaderFileCommands::lockedBanner(QWidget* parent) {
  auto* strip = new QWidget(parent);
  strip->setObjectName(QStringLiteral("lockedBanner"));
  strip->setAutoFillBackground(true);
  QPalette pal = strip->palette();
  pal.setColor(QPalette::Window, QColor::fromRgba(ThemeColor::brandGreen));
  pal.setColor(QPalette::WindowText, Qt::white);
  pal.setColor(QPalette::ButtonText, Qt::white);
  strip->setPalette(pal);
  auto* row = new QHBoxLayout(strip);
  row->setContentsMargins(16, 8, 12, 8);
  row->setSpacing(10);
  row->addWidget(new IconView(kLockIcon, 18, Qt::white, strip));
  auto* text = new QLabel(QStringLiteral("Signed and locked. Unlock to edit this copy."), strip);
  QFont bold = text->font();
  bold.setBold(true);
  text->setFont(bold);
  row->addWidget(text, 1);
  auto* unlock = new QPushButton(QStringLiteral("Unlock"), strip);
  unlock->setObjectName(QStringLiteral("lockedBannerUnlock"));
  unlock->setFlat(true);
  unlock->setCursor(Qt::PointingHandCursor);
  unlock->setStyleSheet(QStringLiteral("QPushButton { color: white; font-weight: 600; border: none; padding: 4px 8px; }"));
  bindCommand(unlock, *commands_, ReaderCommandId::lock, ReaderSurface::lockedBanner);
  row->addWidget(unlock);
  return strip;
}

}  // namespace tovrin
