#pragma once
// Walks the user's folders and the other drives for PDF files and reports what it has found as
// a stream of progress snapshots. It only reads the file system; it never opens the PDFs.

#include <QList>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroAsyncGenerator>

#include <atomic>
#include <functional>
#include <memory>

#include "models/found_pdf.h"

namespace tovrin {

// The caller creates one per scan, keeps it and sets `cancelled` to stop the scan.
struct PdfScanJob {
  std::atomic<bool> cancelled{false};
};

// One progress snapshot. `items` is every PDF found so far, newest `modified` first.
struct PdfScanUpdate {
  QList<FoundPdf> items;
  int folders = 0;
  QString current;  // the folder whose walk has just ended; empty in the last snapshot
  bool done = false;
};

// Where a Linux scan starts; injectable so that tests walk a folder of their own.
struct LinuxScanPlaces {
  QString home;                // the user's home folder
  QString usersFolder;         // "/home"
  QStringList mountParents;    // folders whose sub-folders are mounted volumes
  static LinuxScanPlaces system();
};

class PdfFinder {
 public:
  // The scan of this computer's start folders. The walk runs off the GUI thread; it does not run
  // ahead of its consumer: after a snapshot it goes on when the next one is asked for.
  static QCoro::AsyncGenerator<PdfScanUpdate> scanDevice(std::shared_ptr<PdfScanJob> job);
  // The same walk over the given start folders, in order.
  static QCoro::AsyncGenerator<PdfScanUpdate> scanRoots(std::shared_ptr<PdfScanJob> job, QStringList roots);

  // The start folders of this platform.
  static QStringList roots();
  // The Windows rule, on every platform: USERPROFILE's usual folders, C:\Users, PUBLIC, D:\ to Z:\.
  static QStringList windowsRoots(const std::function<QString(const char*)>& env,
                                  const std::function<bool(const QString&)>& isFolder);
  // The Linux rule: the home folder's usual folders, /home and the mounted volumes.
  static QStringList linuxRoots(const LinuxScanPlaces& places);

  // Whether a folder found during the walk is left out of it.
  static bool skipDirectory(const QString& path);
  // The map key of a file: its path normalised by the platform's rules (lower-cased on Windows).
  static QString scanKey(const QString& path);

  // Snapshots are sent at most once per this many milliseconds.
  static constexpr qint64 kSnapshotIntervalMs = 220;
};

}  // namespace tovrin
