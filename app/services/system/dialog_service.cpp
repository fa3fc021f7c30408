#include "services/system/dialog_service.h"

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>

#include <QCoro/QCoroSignal>

#ifdef _WIN32
#include <windows.h>
#endif

namespace tovrin {
namespace {

// Long enough for a tab or a list that the dialog's choice opens to be in place.
constexpr int kRedrawAgainMs = 300;

std::shared_ptr<DialogService>& installed() {
  static std::shared_ptr<DialogService> service;
  return service;
}

QString filterFor(const QStringList& extensions) {
  QStringList patterns;
  for (const QString& e : extensions) patterns << QStringLiteral("*.") + e;
  return QStringLiteral("%1 (%2)").arg(extensions.join(QStringLiteral(", ")).toUpper(), patterns.join(QLatin1Char(' ')));
}

// Shows the dialog window-modally and waits for it without blocking the event loop. Deleted
// on close, the dialog could go before the wait resumes, and the wait would never end; it is
// deleted once the caller has read it instead.
QCoro::Task<bool> run(QPointer<QFileDialog> dialog) {
  QPointer<QWidget> owner = dialog->parentWidget();
  dialog->open();
  const auto result = co_await finishedOf(dialog.data());
  redrawAfterSystemDialog(owner);
  if (dialog) dialog->deleteLater();
  co_return dialog && result == QDialog::Accepted;
}

}  // namespace

DialogService& DialogService::current() {
  if (!installed()) installed() = std::make_shared<NativeDialogService>();
  return *installed();
}

void DialogService::install(std::shared_ptr<DialogService> service) { installed() = std::move(service); }

QCoro::Task<QStringList> NativeDialogService::openFiles(OpenFilesRequest request) {
  QPointer<QFileDialog> dialog = new QFileDialog(QApplication::activeWindow(), request.title);
  dialog->setAcceptMode(QFileDialog::AcceptOpen);
  dialog->setFileMode(request.allowMultiple ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
  dialog->setNameFilter(filterFor(request.extensions));
  const bool accepted = co_await run(dialog);
  co_return accepted && dialog ? dialog->selectedFiles() : QStringList{};
}

QCoro::Task<std::optional<QString>> NativeDialogService::saveFile(SaveFileRequest request) {
  QPointer<QFileDialog> dialog = new QFileDialog(QApplication::activeWindow(), request.title);
  dialog->setAcceptMode(QFileDialog::AcceptSave);
  dialog->setFileMode(QFileDialog::AnyFile);
  dialog->setNameFilter(filterFor({request.extension}));
  // The dialog adds the suffix itself, so its overwrite question is about the final name.
  dialog->setDefaultSuffix(request.extension);
  dialog->setOption(QFileDialog::DontConfirmOverwrite, !request.confirmOverwrite);
  if (!request.initialFolder.isEmpty()) dialog->setDirectory(request.initialFolder);
  dialog->selectFile(request.suggestedName);
  const bool accepted = co_await run(dialog);
  if (!accepted || !dialog || dialog->selectedFiles().isEmpty()) co_return std::nullopt;
  co_return dialog->selectedFiles().first();
}

QCoro::Task<std::optional<QString>> NativeDialogService::folder(FolderRequest request) {
  QPointer<QFileDialog> dialog = new QFileDialog(QApplication::activeWindow(), request.title);
  dialog->setFileMode(QFileDialog::Directory);
  dialog->setOption(QFileDialog::ShowDirsOnly, true);
  if (!request.initialFolder.isEmpty()) dialog->setDirectory(request.initialFolder);
  const bool accepted = co_await run(dialog);
  if (!accepted || !dialog || dialog->selectedFiles().isEmpty()) co_return std::nullopt;
  co_return dialog->selectedFiles().first();
}

QCoro::Task<bool> NativeDialogService::confirmReplace(QString path) {
  QPointer<QMessageBox> box = new QMessageBox(QMessageBox::Question, QString::fromLatin1("Save file"),
                                              QString::fromLatin1("%1 already exists.\nDo you want to replace it?")
                                                  .arg(QFileInfo(path).fileName()),
                                              QMessageBox::Yes | QMessageBox::No, QApplication::activeWindow());
  box->setDefaultButton(QMessageBox::No);
  QPointer<QWidget> owner = box->parentWidget();
  box->open();
  const auto result = co_await finishedOf(box.data());
  redrawAfterSystemDialog(owner);
  if (box) box->deleteLater();
  co_return result == QMessageBox::Yes;
}

QCoro::Task<QStringList> ScriptedDialogService::openFiles(OpenFilesRequest request) {
  requests_.append(request);
  co_return opens_.isEmpty() ? QStringList{} : opens_.takeFirst();
}

QCoro::Task<std::optional<QString>> ScriptedDialogService::saveFile(SaveFileRequest request) {
  requests_.append(request);
  co_return saves_.isEmpty() ? std::nullopt : saves_.takeFirst();
}

QCoro::Task<std::optional<QString>> ScriptedDialogService::folder(FolderRequest request) {
  requests_.append(request);
  co_return folders_.isEmpty() ? std::nullopt : folders_.takeFirst();
}

QCoro::Task<bool> ScriptedDialogService::confirmReplace(QString path) {
  requests_.append(path);
  co_return confirms_.isEmpty() ? false : confirms_.takeFirst();
}

void redrawAfterSystemDialog(QWidget* owner) {
  if (!owner) return;
  QPointer<QWidget> window = owner->window();
  const auto redraw = [window] {
    if (!window) return;
    window->update();
#ifdef _WIN32
    // The window itself too, not only Qt's picture of it: the system sends it a fresh paint.
    RedrawWindow(GetAncestor(reinterpret_cast<HWND>(window->winId()), GA_ROOT), nullptr, nullptr,
                 RDW_INVALIDATE | RDW_ALLCHILDREN);
#endif
  };
  redraw();
  QTimer::singleShot(kRedrawAgainMs, window, redraw);
}

QCoro::Task<int> finishedOf(QDialog* dialog) {
  // A dialog can finish twice before a queued wake-up runs (rejected, then rejected again as its
  // owner goes): the second wake-up would resume an ended coroutine. Only the first finish
  // starts a one-shot timer, and the timer is what is awaited.
  auto relay = std::make_unique<QTimer>();
  relay->setSingleShot(true);
  auto result = std::make_shared<std::optional<int>>();
  QTimer* timer = relay.get();
  QObject::connect(dialog, &QDialog::finished, timer, [timer, result](int code) {
    if (*result) return;
    *result = code;
    timer->start(0);
  });
  // A dialog deleted with its parent never finishes: its going wakes the waiter as a cancel.
  QObject::connect(dialog, &QObject::destroyed, timer, [timer, result] {
    if (*result) return;
    *result = QDialog::Rejected;
    timer->start(0);
  });
  auto woken = qCoro(timer, &QTimer::timeout);
  co_await woken;
  co_return result->value_or(QDialog::Rejected);
}

}  // namespace tovrin
