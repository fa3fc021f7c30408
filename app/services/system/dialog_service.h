#pragma once
#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <variant>

class QDialog;
class QWidget;

namespace tovrin {

struct OpenFilesRequest {
  QString title;  // empty: the platform's default title
  QStringList extensions;  // without dots, e.g. {"pdf"}
  bool allowMultiple = false;
};

struct SaveFileRequest {
  QString title;
  QString suggestedName;
  QString initialFolder;  // empty: the platform's choice
  QString extension;      // filter and default suffix
  bool confirmOverwrite = true;
};

struct FolderRequest {
  QString title;
  QString initialFolder;
};

// The native file dialogs. Each call shows one modal dialog and completes when it closes; the
// caller's event loop keeps running meanwhile.
class DialogService {
 public:
  virtual ~DialogService() = default;
  // The chosen paths in the dialog's order; empty when cancelled.
  virtual QCoro::Task<QStringList> openFiles(OpenFilesRequest request) = 0;
  virtual QCoro::Task<std::optional<QString>> saveFile(SaveFileRequest request) = 0;
  virtual QCoro::Task<std::optional<QString>> folder(FolderRequest request) = 0;
  // Asks whether an existing file may be replaced.
  virtual QCoro::Task<bool> confirmReplace(QString path) = 0;

  // The service in use: the native one unless another was installed.
  static DialogService& current();
  // Installs a service (tests install a ScriptedDialogService); null restores the native one.
  static void install(std::shared_ptr<DialogService> service);
};

class NativeDialogService : public DialogService {
 public:
  QCoro::Task<QStringList> openFiles(OpenFilesRequest request) override;
  QCoro::Task<std::optional<QString>> saveFile(SaveFileRequest request) override;
  QCoro::Task<std::optional<QString>> folder(FolderRequest request) override;
  QCoro::Task<bool> confirmReplace(QString path) override;
};

// A stand-in for tests: answers from a script, in order, and records every request.
class ScriptedDialogService : public DialogService {
 public:
  using Request = std::variant<OpenFilesRequest, SaveFileRequest, FolderRequest, QString>;

  void answerOpen(QStringList paths) { opens_.append(paths); }
  void answerSave(std::optional<QString> path) { saves_.append(path); }
  void answerFolder(std::optional<QString> path) { folders_.append(path); }
  void answerConfirm(bool yes) { confirms_.append(yes); }

  const QList<Request>& requests() const { return requests_; }
  // Unanswered calls behave as a cancelled dialog.
  QCoro::Task<QStringList> openFiles(OpenFilesRequest request) override;
  QCoro::Task<std::optional<QString>> saveFile(SaveFileRequest request) override;
  QCoro::Task<std::optional<QString>> folder(FolderRequest request) override;
  QCoro::Task<bool> confirmReplace(QString path) override;

 private:
  QList<Request> requests_;
  QList<QStringList> opens_;
  QList<std::optional<QString>> saves_;
  QList<std::optional<QString>> folders_;
  QList<bool> confirms_;
};

// Draws the window that owns a system dialog again, now and once more a moment later, when what
// the choice opened is in place: a system dialog that closes does not always make the window
// under it draw again, and the old picture would stay until the mouse moved.
void redrawAfterSystemDialog(QWidget* owner);

// Waits until the dialog finishes and gives its result; a dialog destroyed before it finishes
// (with its parent) gives Rejected. A later finish (a second reject while the
// dialog waits for its deletion) then reaches nobody: a signal awaiter left connected would
// resume a coroutine that has already ended.
QCoro::Task<int> finishedOf(QDialog* dialog);

}  // namespace tovrin
