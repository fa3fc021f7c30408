/*
 * Holds the preferences file in memory as a map of JSON values and writes the whole map back.
 * open() ends in one of three states: values read; file moved aside and store empty; or store
 * empty with unsavable_ set, so that nothing is ever written. Each change raises changes_.
 * commit() writes through the serial writer and records in written_ the count that write holds.
 * commitSoon() gathers changes behind a single-shot timer. flushNow(), run at quit and at
 * destruction, writes on the calling thread when written_ lags changes_.
 */
#include "state/preferences_store.h"

#include "state/regular_file.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>

#include <QCoro/QCoroFuture>

#include <utility>

namespace tovrin {

namespace {

constexpr QFileDevice::Permissions kOwnerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

}  // namespace

std::unique_ptr<PreferencesStore> PreferencesStore::open(const QString& folder) {
  const QString path = QDir(folder).filePath(QString::fromLatin1(kFileName));
  QMap<QString, Json> values;
  std::optional<QString> unsavable;
  std::optional<QString> keptAside;
  const QFileInfo info(path);
  // Kept aside like a file that is not settings: anything but a regular file (a folder, a link to
  // a device) and a file too big to be settings, which are never read.
  const auto keepAside = [&] {
    // A second rescue in the same second gets "-2", then "-3". The test also skips a name held by
    // a dangling link, which exists() alone would not see.
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString aside = path + QStringLiteral(".unreadable-") + stamp;
    for (int n = 2; QFileInfo::exists(aside) || QFileInfo(aside).isSymLink(); ++n)
      aside = path + QStringLiteral(".unreadable-") + stamp + u'-' + QString::number(n);
    QFile moving(path);
    // When the rename fails, unsavable is set, so the unread file is never written over.
    if (moving.rename(aside))
      keptAside = QFileInfo(aside).fileName();
    else
      unsavable = QStringLiteral("%1 is not readable as settings and could not be moved aside (%2)")
                      .arg(QDir::toNativeSeparators(path), moving.errorString());
  };
  const auto cannotRead = [&](const QString& why) {
    unsavable = QStringLiteral("%1 could not be read (%2)").arg(QDir::toNativeSeparators(path), why);
  };
  // A dangling link fails exists() but still enters here. Its open fails and, because exists() is
  // false, it is reported as unreadable rather than moved.
  if (info.exists() || info.isSymLink()) {
    QString reason;
    const auto file = RegularFile::open(path, &reason);
    if (!file) {
      // The cause alone, as it stands in brackets.
      const QString sentence = QStringLiteral("The file could not be read: ");
      // Example: "The file could not be read: Permission denied." becomes "Permission denied",
      // which then fits into "%1 could not be read (%2)".
      if (reason.startsWith(sentence)) reason.remove(0, sentence.size());
      if (reason.endsWith(u'.')) reason.chop(1);
      // Only an existing non-file, such as a folder, is moved aside. Any other open failure leaves
      // the file alone and makes the store unsavable.
      if (info.exists() && !info.isFile())
        keepAside();
      else
        cannotRead(reason);
    } else if (file->size() > kMaxFileBytes) {
      keepAside();
    } else {
      QByteArray bytes(file->size(), Qt::Uninitialized);
      if (!file->readAt(0, bytes.data(), bytes.size())) {
        cannotRead(QStringLiteral("it changed while it was read"));
      } else {
        // With exceptions off, bad JSON yields a discarded value, which is not an object. An empty
        // file is neither moved nor reported, so the store starts empty and will write.
        const Json json = Json::parse(bytes.begin(), bytes.end(), nullptr, /*allow_exceptions=*/false);
        if (json.is_object()) {
          for (auto it = json.begin(); it != json.end(); ++it) values.insert(QString::fromStdString(it.key()), it.value());
        } else if (!bytes.isEmpty()) {
          // Keep the unreadable file, and every one kept before: the first write would otherwise replace it.
          keepAside();
        }
      }
    }
  }
  if (unsavable) qWarning("Preferences will not be saved: %s", qPrintable(*unsavable));
  // Built with new because the constructor is private.
  auto store = std::unique_ptr<PreferencesStore>(new PreferencesStore(path, std::move(values), std::move(unsavable)));
  store->keptAside_ = std::move(keptAside);
  return store;
}

PreferencesStore::PreferencesStore(QString path, QMap<QString, Json> values, std::optional<QString> unsavable)
    : path_(std::move(path)), values_(std::move(values)), unsavable_(std::move(unsavable)) {
  soon_.setSingleShot(true);
  soon_.setInterval(kCoalesceMs);
  connect(&soon_, &QTimer::timeout, this, [this] { commit(); });
  // The destructor also flushes, so unwritten changes reach disk whether the application quits or
  // the store is destroyed.
  if (auto* app = QCoreApplication::instance()) connect(app, &QCoreApplication::aboutToQuit, this, &PreferencesStore::flushNow);
}

PreferencesStore::~PreferencesStore() { flushNow(); }

std::optional<QString> PreferencesStore::string(const QString& key) const {
  auto it = values_.constFind(key);
  // A non-string value reads as absent, although contains() still reports it.
  if (it == values_.constEnd() || !it->is_string()) return std::nullopt;
  return QString::fromStdString(it->get_ref<const std::string&>());
}

std::optional<QStringList> PreferencesStore::stringList(const QString& key) const {
  auto it = values_.constFind(key);
  if (it == values_.constEnd() || !it->is_array()) return std::nullopt;
  QStringList list;
  for (const auto& v : *it) {
    // One non-string element makes the whole list absent.
    if (!v.is_string()) return std::nullopt;
    list.append(QString::fromStdString(v.get_ref<const std::string&>()));
  }
  return list;
}

QStringList PreferencesStore::keys() const { return values_.keys(); }

void PreferencesStore::setString(const QString& key, const QString& value) {
  values_.insert(key, Json(value.toStdString()));
  ++changes_;
}

void PreferencesStore::setStringList(const QString& key, const QStringList& value) {
  Json list = Json::array();
  for (const QString& v : value) list.push_back(v.toStdString());
  values_.insert(key, std::move(list));
  ++changes_;
}

void PreferencesStore::remove(const QString& key) {
  // Only an actual removal counts, so removing a missing key causes no write.
  if (values_.remove(key) > 0) ++changes_;
}

QByteArray PreferencesStore::snapshot() const {
  Json json = Json::object();
  for (auto it = values_.constBegin(); it != values_.constEnd(); ++it) json[it.key().toStdString()] = it.value();
  return QByteArray::fromStdString(json.dump(-1, ' ', false, Json::error_handler_t::replace));
}

QCoro::Task<> PreferencesStore::commit() {
  soon_.stop();
  if (unsavable_) co_return;
  // Captured before the await; changes made while writing raise changes_ above it, so flushNow
  // still sees them as unwritten.
  const quint64 generation = changes_;
  written_ = generation;
  QPointer<PreferencesStore> self(this);
  // The store may be destroyed during the await, so it is reached afterwards only through the
  // QPointer.
  const QString error = co_await writer_.write(path_, snapshot(), kOwnerOnly);
  if (error.isEmpty()) co_return;
  qWarning("Preferences were not written: %s", qPrintable(error));
  if (!self) co_return;
  // Let the exit flush try again when nothing newer was issued.
  if (self->written_ == generation) self->written_ = generation - 1;
  // The exchange ensures that only the first failure of the session emits notSaved.
  if (!std::exchange(self->failureTold_, true)) Q_EMIT self->notSaved(error);
}

void PreferencesStore::commitSoon() {
  // The window is not restarted, so changes arriving during it never delay the write beyond
  // kCoalesceMs after the first change.
  if (!soon_.isActive()) soon_.start();
}

void PreferencesStore::flushNow() {
  soon_.stop();
  if (unsavable_) return;
  writer_.waitForDone();
  if (written_ == changes_) return;
  // Marked as written before the attempt; a failure here is only logged.
  written_ = changes_;
  const QString error = SerialFileWriter::writeNow(path_, snapshot(), kOwnerOnly);
  if (!error.isEmpty()) qWarning("Preferences were not written: %s", qPrintable(error));
}

}  // namespace tovrin
