#pragma once
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <QCoro/QCoroTask>

#include <optional>

#include "models/record_json.h"
#include "state/serial_file_writer.h"

namespace tovrin {

// A JSON object of strings and string lists in one file, held in memory once opened. Keys are
// kept byte for byte. Every change rewrites the whole file atomically, readable by the owner
// only. Values of other types found in the file are kept as they are and read as absent.
class PreferencesStore : public QObject {
  Q_OBJECT
 public:
  static constexpr const char* kFileName = "preferences.json";
  // Settings are far smaller; a larger file is not read.
  static constexpr qint64 kMaxFileBytes = qint64(16) << 20;

  // Reads the file in folder. A file that is not a JSON object (or not a regular file, or larger
  // than kMaxFileBytes) is moved aside (to
  // "preferences.json.unreadable-" and the time, each rescue under a name of its own) so that
  // nothing in it is lost, and the store starts empty. A file that cannot be read, or that cannot
  // be moved aside, is never written over: the store starts empty and writes nothing.
  static std::unique_ptr<PreferencesStore> open(const QString& folder);
  ~PreferencesStore() override;

  QString filePath() const { return path_; }
  // Why nothing is written this session (a sentence without its full stop), or none.
  const std::optional<QString>& unsavableReason() const { return unsavable_; }
  // The name (without folder) the unreadable file was kept under at open, or none.
  const std::optional<QString>& keptAsideAs() const { return keptAside_; }
  bool contains(const QString& key) const { return values_.contains(key); }
  std::optional<QString> string(const QString& key) const;
  std::optional<QStringList> stringList(const QString& key) const;
  QStringList keys() const;

  // Change the value in memory; the file follows with commit() or commitSoon().
  void setString(const QString& key, const QString& value);
  void setStringList(const QString& key, const QStringList& value);
  void remove(const QString& key);

  // Writes the current values; completes when they are on disk. A failed write keeps the values in
  // memory and the next write tries again; the first one of the session emits notSaved.
  QCoro::Task<> commit();
  // Writes soon, coalescing every change made until then into one write.
  void commitSoon();
  // Writes now on this thread when anything is unwritten (at exit).
  void flushNow();

  static constexpr int kCoalesceMs = 750;

 Q_SIGNALS:
  // A write failed, with its reason; once a session, however many fail after it.
  void notSaved(const QString& reason);

 private:
  PreferencesStore(QString path, QMap<QString, Json> values, std::optional<QString> unsavable);
  QByteArray snapshot() const;

  QString path_;
  QMap<QString, Json> values_;
  std::optional<QString> unsavable_;
  std::optional<QString> keptAside_;
  quint64 changes_ = 0;   // counts changes made in memory
  quint64 written_ = 0;   // the change count that the last issued write holds
  bool failureTold_ = false;
  SerialFileWriter writer_;
  QTimer soon_;
};

}  // namespace tovrin
