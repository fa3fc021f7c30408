#include "services/document/pdf_session.h"

#include <QPointer>

#include "services/tools/pdf_tools_files.h"
#include "state/tovrin_controller.h"
#include "state/tovrin_scope.h"

namespace tovrin {

QCoro::Task<> PdfSession::openPdf(QWidget* context, QString path, std::optional<int> page) {
  QStringList paths;
  paths.append(path);
  co_await openPdfs(context, std::move(paths), page);
}

QCoro::Task<> PdfSession::openPdfs(QWidget* context, QStringList paths, std::optional<int> page) {
  if (paths.isEmpty()) co_return;
  TovrinController* controller = &TovrinScope::of(context);
  // "Still shown" is asked of the app's root: the calling view itself may be replaced as soon as
  // the first tab opens, and the other documents must open all the same.
  QPointer<TovrinScope> root = TovrinScope::find(context);
  for (qsizetype i = 0; i < paths.size(); ++i) {
    const std::optional<int> given = i == 0 ? page : std::nullopt;
    const LibraryItem item = co_await controller->rememberOpened(paths[i], given);
    if (!root) co_return;
    controller->addOrFocusTab(paths[i], given ? *given : item.page);
  }
}

QCoro::Task<> PdfSession::openPdfsInto(TovrinController* controller, QStringList paths) {
  // Recorded and opened before the task first waits; the write of the recent list follows.
  for (const QString& path : paths) {
    const LibraryItem item = controller->recordOpened(path);
    controller->addOrFocusTab(path, item.page);
  }
  if (!paths.isEmpty()) co_await controller->writeRecent();
}

void PdfSession::closeTab(QWidget* context, int index) { TovrinScope::of(context).closeTab(index); }

QCoro::Task<> PdfSession::pickAndOpen(QWidget* context) {
  QPointer<QWidget> view = context;
  const QStringList picked = co_await PdfTools::pickPdfs(/*allowMultiple=*/true);
  // A view that went, or is no longer shown, while the dialog was up opens nothing.
  if (picked.isEmpty() || !view || !view->isVisible()) co_return;
  co_await openPdfs(view, picked);
}

}  // namespace tovrin
