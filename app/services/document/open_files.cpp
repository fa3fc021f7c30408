/*
 * Routes documents forwarded over the open-files channel into PdfSession. The handler that listen
 * installs turns the "open" argument into paths and passes them to open. Until attachRootView
 * supplies a live root, the paths wait in a process-wide queue. The queue is drained either by
 * flushQueue or by the next open, which merges queued and new paths, removes repeats and opens
 * them as one batch in the root's context.
 */
#include "services/document/open_files.h"

#include <QSet>

#include "services/document/pdf_session.h"
#include "services/system/host_channel.h"

namespace tovrin {

namespace {

// A QPointer, so a root that has been deleted reads as null and later paths go to the queue
// instead.
QPointer<QWidget>& attachedRoot() {
  static QPointer<QWidget> root;
  return root;
}

QStringList& queue() {
  static QStringList paths;
  return paths;
}

}  // namespace

void OpenFiles::listen() {
  HostChannel::named(QString::fromLatin1(kOpenFilesChannel))
      .setHandler(ChannelEnd::app, [](MethodCall call) -> QCoro::Task<MethodResult> {
        if (call.method == QLatin1String("open")) {
          try {
            co_await open(coercePaths(call.argument));
          } catch (const std::exception& e) {
            // "open" never answers with an error; the document simply does not open.
            qWarning("A forwarded document did not open: %s", e.what());
          }
        }
        // Success is returned for every call, whether the method is unknown or the open failed.
        co_return MethodResult::success();
      });
}

void OpenFiles::attachRootView(QWidget* root) { attachedRoot() = root; }

QWidget* OpenFiles::rootView() { return attachedRoot().data(); }

QStringList OpenFiles::queued() { return queue(); }

QStringList OpenFiles::coercePaths(const QVariant& argument) {
  QStringList paths;
  const auto take = [&paths](const QVariant& v) {
    // Entries that are not strings are skipped silently, so ["  a.pdf ", 3, ""] gives ["a.pdf"].
    if (v.typeId() != QMetaType::QString) return;
    const QString trimmed = v.toString().trimmed();
    if (!trimmed.isEmpty()) paths.append(trimmed);
  };
  switch (argument.typeId()) {
    case QMetaType::QString:
      take(argument);
      break;
    case QMetaType::QVariantList:
    case QMetaType::QStringList:
      for (const QVariant& v : argument.toList()) take(v);
      break;
    default:
      break;
  }
  return paths;
}

QStringList OpenFiles::unique(const QStringList& paths, pathrules::PathStyle style) {
  QStringList kept;
  QSet<QString> seen;
  for (const QString& p : paths) {
    // Only the comparison key is lower-cased, and the first spelling is the one kept: "C:\A.pdf"
    // followed by "c:\a.pdf" keeps only "C:\A.pdf".
    const QString folded = style == pathrules::PathStyle::windows ? p.toLower() : p;
    if (seen.contains(folded)) continue;
    seen.insert(folded);
    kept.append(p);
  }
  return kept;
}

QCoro::Task<> OpenFiles::open(QStringList paths) {
  paths = unique(paths);
  if (paths.isEmpty()) co_return;
  QWidget* context = rootView();
  if (!context) {
    queue().append(paths);
    co_return;
  }
  // Queued paths go first, so documents forwarded before the root existed open first. The queue is
  // cleared before the await, so a later call does not open them a second time.
  const QStringList batch = unique(queue() + paths);
  queue().clear();
  co_await PdfSession::openPdfs(context, batch);
}

QCoro::Task<> OpenFiles::flushQueue() {
  QWidget* context = rootView();
  if (queue().isEmpty() || !context) co_return;
  const QStringList batch = unique(queue());
  queue().clear();
  co_await PdfSession::openPdfs(context, batch);
}

}  // namespace tovrin
