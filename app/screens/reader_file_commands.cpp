/*
 * Carries out the reader's file commands: save, export a copy, lock and unlock, and the locked
 * banner. Export and lock build PDF bytes from the text edits and signatures through the PDF
 * tools. Lock hands its bytes to readerReplaceAndReload, which hides the page view, swaps the
 * file, runs the caller's cleanup, reloads the edits and signatures and resets the modes. Each
 * coroutine holds the reader by QPointer and checks it after awaits, since the screen may close
 * meanwhile. Outcomes and errors show on a transient bar.
 */
#include "screens/reader_file_commands.h"

#include "screens/reader_screen.h"
#include "screens/screen_tasks.h"
#include "services/glyph_bank.h"
#include "services/pdf_tools_files.h"
#include "services/pdf_tools_flatten.h"
#include "state/tovrin_controller.h"
#include "widgets/icon.h"
#include "widgets/transient_bar.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSaveFile>

#include <QCoro/QCoroTimer>

#include <chrono>

namespace tovrin {
namespace {

constexpr Icon kLockIcon = Icon(0xe897);
constexpr int kProgressMs = 30000;

void bar(ReaderScreen* reader, const QString& text, int durationMs = 4000) {
  TransientBarOptions options;
  options.durationMs = durationMs;
  options.dismissShowing = true;
  TransientBars::show(reader, text, options);
}

// Created or overwritten in one step: a failed write leaves an existing file as it was.
void writeWhole(const QString& path, const QByteArray& bytes) {
  // A failed open, a short write or a failed commit throws with the file's error text.
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
    throw std::runtime_error(file.errorString().toStdString());
}

}  // namespace

// A free-form box counts only with some non-blank text, so an empty typed box is no change. Other
// edits count when changed.
bool textEditCounts(const TextEdit& edit) {
  return edit.freeform ? !edit.text.trimmed().isEmpty() : edit.changed();
}

// Names the first signature: its caption when shown, else the signer. With no signatures the label
// ends in the separator.
QString lockLabelFor(const QList<PdfSignature>& signatures) {
  QString label = QStringLiteral("Signed and locked · ");
  if (!signatures.isEmpty()) {
    const PdfSignature& first = signatures.first();
    label += first.showCaption ? first.caption() : first.signer;
  }
  return label;
}

// completeBaseName drops only the last suffix, so report.v2.pdf gives report.v2 - edited.pdf.
QString exportCopyName(const QString& path) {
  return QFileInfo(path).completeBaseName() + QStringLiteral(" - edited.pdf");
}

// Nothing is written here. The bar only reports whether any counted edit, signature or markup
// exists, after focus is taken from the focused widget.
QCoro::Task<> readerSavePdf(QPointer<ReaderScreen> reader) {
  if (!reader) co_return;
  const ReaderScreenState& s = reader->state();
  const bool changed = std::any_of(s.textEdits.cbegin(), s.textEdits.cend(), textEditCounts) ||
                       !s.signatures.isEmpty() || !s.markups.isEmpty();
  if (QWidget* focused = QApplication::focusWidget()) focused->clearFocus();
  bar(reader, changed ? QStringLiteral("Changes saved. Continue editing, or use Export copy for a finished PDF.")
                      : QFileInfo(reader->path()).fileName() + QStringLiteral(" is up to date"));
  co_return;
}

QCoro::Task<> readerExportCopy(QPointer<ReaderScreen> reader) {
  if (!reader) co_return;
  const QString path = reader->path();
  auto picked = PdfTools::pickSavePath(exportCopyName(path), QFileInfo(path).absolutePath());
  const std::optional<QString> target = co_await picked;
  if (!target || !reader) co_return;
  if (TovrinController::samePath(*target, path)) {
    bar(reader, QStringLiteral("Choose a different filename. Export keeps the working PDF editable."));
    co_return;
  }
  bar(reader, QStringLiteral("Exporting finished PDF…"), kProgressMs);
  const QList<TextEdit> edits = reader->state().textEdits;
  const QList<PdfSignature> signatures = reader->state().signatures;
  try {
    QByteArray bytes;
    // With signatures the copy is flattened with them and an empty label; without any, only the
    // text edits are applied.
    if (!signatures.isEmpty()) {
      auto flattening = PdfTools::flattenLocked(edits, QString(), path, signatures);
      bytes = co_await flattening;
    } else {
      auto applying = PdfTools::applyTextEdits(path, edits);
      bytes = co_await applying;
    }
    // A reader closed meanwhile writes nothing.
    if (!reader) co_return;
    writeWhole(*target, bytes);
  } catch (...) {
    // Left unreported, the progress bar would promise a copy that never comes.
    if (reader) bar(reader, QStringLiteral("Could not export: ") + errorText(std::current_exception()));
    co_return;
  }
  bar(reader, QStringLiteral("Exported ") + QFileInfo(*target).fileName());
}

// A locked document is unlocked and rebuilt. An unlocked one needs at least one signature before
// it can be locked.
QCoro::Task<> readerLockPdf(QPointer<ReaderScreen> reader) {
  if (!reader) co_return;
  TovrinController& app = reader->app();
  const QString path = reader->path();
  if (reader->state().locked) {
    try {
      auto unlocking = app.unlock(path);
      co_await unlocking;
    } catch (...) {
      if (reader) bar(reader, QStringLiteral("Could not unlock: ") + errorText(std::current_exception()));
      co_return;
    }
    if (!reader) co_return;
    reader->state().locked = false;
    reader->rebuild();
    bar(reader, QStringLiteral("Unlocked. You can edit, write, and sign again."));
    co_return;
  }
  if (reader->state().signatures.isEmpty()) {
    bar(reader, QStringLiteral("Add a signature first, then lock the PDF."));
    co_return;
  }
  bar(reader, QStringLiteral("Locking…"), kProgressMs);
  const QList<PdfSignature> signatures = reader->state().signatures;
  QByteArray bytes;
  try {
    auto flattening = PdfTools::flattenLocked(reader->state().textEdits, lockLabelFor(signatures), path, signatures);
    bytes = co_await flattening;
  } catch (...) {
    if (reader) bar(reader, QStringLiteral("Could not lock: ") + errorText(std::current_exception()));
    co_return;
  }
  if (!reader) co_return;
  // Runs after the file is replaced: the stored edits and signatures, now flattened into the file,
  // are cleared, and the path is marked locked.
  auto afterReplace = [&app, path]() -> QCoro::Task<> {
    auto clearingEdits = app.clearTextEdits(path);
    co_await clearingEdits;
    auto clearingSignatures = app.clearSignatures(path);
    co_await clearingSignatures;
    auto marking = app.markLocked(path);
    co_await marking;
  };
  auto replacing = readerReplaceAndReload(reader, afterReplace, std::move(bytes),
                                          QStringLiteral("Locked ") + QFileInfo(path).fileName());
  co_await replacing;
}

QCoro::Task<> readerReplaceAndReload(QPointer<ReaderScreen> reader, std::function<QCoro::Task<>()> afterReplace,
                                     QByteArray bytes, QString successText) {
  if (!reader) co_return;
  TovrinController& app = reader->app();
  const QString path = reader->path();
  // The page view leaves the screen and closes the file before it is replaced.
  reader->setBusy(true);
  // The pause gives the page view time to go before the file is replaced.
  co_await QCoro::sleepFor(std::chrono::milliseconds(120));
  QList<TextEdit> edits;
  QList<PdfSignature> signatures;
  try {
    auto replacing = PdfTools::replaceFile(path, bytes);
    co_await replacing;
    auto after = afterReplace();
    co_await after;
    // The page text cache and glyph banks came from the old file, so each bank is disposed and
    // both are dropped.
    if (reader) {
      reader->state().pageTextCache.clear();
      for (const auto& bank : std::as_const(reader->state().glyphBanks))
        if (bank) bank->dispose();
      reader->state().glyphBanks.clear();
    }
    auto readingEdits = app.textEditsFor(path);
    edits = co_await readingEdits;
    auto readingSignatures = app.signaturesFor(path);
    signatures = co_await readingSignatures;
  } catch (...) {
    // On failure only busy is undone; the state keeps its old edits and signatures.
    const QString text = errorText(std::current_exception());
    if (!reader) co_return;
    reader->setBusy(false);
    bar(reader, QStringLiteral("Could not replace the file: ") + text);
    co_return;
  }
  if (!reader) co_return;
  ReaderScreenState& s = reader->state();
  s.textEdits = std::move(edits);
  s.signatures = std::move(signatures);
  // The lock flag is read back from the controller. Every mode, pending signature and selection is
  // cleared, since they referred to the old file.
  s.locked = app.isLocked(path);
  s.editMode = s.writeMode = s.signMode = false;
  s.pendingSignaturePng.reset();
  s.activeEditId.reset();
  s.activeSignatureId.reset();
  s.activeEditLabel.reset();
  s.busy = false;
  reader->rebuild();
  bar(reader, successText);
}

QWidget* buildLockedBanner(ReaderScreen* reader, QWidget* parent) {
  auto* strip = new QWidget(parent);
  strip->setObjectName(QStringLiteral("lockedBanner"));
  strip->setAutoFillBackground(true);
  QPalette pal = strip->palette();
  pal.setColor(QPalette::Window, QColor::fromRgba(0xFF2F6B4F));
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
  QPointer<ReaderScreen> guarded(reader);
  // The button runs readerLockPdf, which unlocks a locked document. The QPointer makes a click
  // after the screen closes do nothing.
  QObject::connect(unlock, &QPushButton::clicked, strip, [guarded] { runDetached(readerLockPdf(guarded)); });
  row->addWidget(unlock);
  return strip;
}

}  // namespace tovrin
