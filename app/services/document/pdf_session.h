#pragma once
#include <QStringList>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <optional>

namespace tovrin {

class TovrinController;

// The one road by which a document is opened anywhere in the app: it is recorded in the recent
// list, then its tab is opened or focused. context is the calling view; the controller is found
// above it.
class PdfSession {
 public:
  static QCoro::Task<> openPdf(QWidget* context, QString path, std::optional<int> page = std::nullopt);
  // Records and opens each path in order; the last one ends active. The page applies to the
  // first path only. Stops when the app's root view goes away meanwhile; the view that started
  // the open may go (opening the first tab replaces the shell) without stopping the rest.
  static QCoro::Task<> openPdfs(QWidget* context, QStringList paths, std::optional<int> page = std::nullopt);
  // Start-up form, before any view exists: the documents are in the recent list and open as tabs
  // as soon as it is called; the task ends once the recent list is written.
  static QCoro::Task<> openPdfsInto(TovrinController* controller, QStringList paths);
  static void closeTab(QWidget* context, int index);
  // The open dialog for PDF files (several allowed), then openPdfs while the view is shown.
  static QCoro::Task<> pickAndOpen(QWidget* context);
};

}  // namespace tovrin
