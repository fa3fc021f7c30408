#pragma once
// One kind of per-document record (markups, text edits, signatures): each document's list as a
// JSON array under its own preferences key, read on first use and kept in memory; every change
// writes the whole list and tells the views.

#include "models/record_json.h"
#include "state/preferences_store.h"

#include <QHash>
#include <QList>
#include <QString>

#include <QCoro/QCoroTask>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <utility>

namespace tovrin {

namespace recordlist {

inline Json parse(const std::string& text) {
  try {
    return Json::parse(text);
  } catch (const Json::exception& e) {
    throw RecordDecodeError(std::string("Stored value is not JSON: ") + e.what());
  }
}

template <typename Record>
QList<Record> decode(const std::string& text) {
  const Json json = parse(text);
  if (!json.is_array()) throw RecordDecodeError("Stored value is not a JSON array");
  QList<Record> list;
  list.reserve(static_cast<qsizetype>(json.size()));
  for (const auto& element : json) list.append(Record::fromJson(element));
  return list;
}

template <typename Record>
std::string encode(const QList<Record>& list) {
  Json json = Json::array();
  for (const Record& r : list) json.push_back(r.toJson());
  return json.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace recordlist

template <typename Record>
class DocumentRecords {
 public:
  // How the lists reach the store: the owner's own writing, key removal and notification.
  struct Store {
    const std::unique_ptr<PreferencesStore>& prefs;
    std::function<QCoro::Task<>(QString key, QString text)> write;
    std::function<QCoro::Task<>(QString key)> erase;
    std::function<void()> notify;
  };

  DocumentRecords(QString keyPrefix, Store store) : prefix_(std::move(keyPrefix)), store_(std::move(store)) {}
  DocumentRecords(const DocumentRecords&) = delete;
  DocumentRecords& operator=(const DocumentRecords&) = delete;

  QString key(const QString& path) const { return prefix_ + path; }
  const QHash<QString, QList<Record>>& cache() const { return cache_; }

  // The document's list; throws the decoding error of a stored list that does not decode (and
  // caches nothing then).
  QList<Record> current(const QString& path) {
    if (auto it = cache_.constFind(path); it != cache_.constEnd()) return *it;
    const QString k = key(path);
    PreferencesStore* prefs = store_.prefs.get();
    const auto text = prefs ? prefs->string(k) : std::nullopt;
    if (!text) {
      if (prefs && prefs->contains(k)) throw RecordDecodeError("Stored records are not text");
      cache_.insert(path, {});
      return {};
    }
    QList<Record> list = recordlist::decode<Record>(text->toStdString());
    cache_.insert(path, list);
    return list;
  }

  QCoro::Task<> add(QString path, Record record) {
    QList<Record> list = current(path);
    list.append(std::move(record));
    co_await replace(std::move(path), std::move(list));
  }

  // The record of the same id replaced, or the record appended.
  QCoro::Task<> upsert(QString path, Record record) {
    QList<Record> list = current(path);
    auto it = std::find_if(list.begin(), list.end(), [&](const Record& r) { return r.id == record.id; });
    if (it != list.end()) {
      *it = std::move(record);
    } else {
      list.append(std::move(record));
    }
    co_await replace(std::move(path), std::move(list));
  }

  QCoro::Task<> remove(QString path, QString id) {
    QList<Record> list = current(path);
    list.removeIf([&](const Record& r) { return r.id == id; });
    co_await replace(std::move(path), std::move(list));
  }

  QCoro::Task<> replace(QString path, QList<Record> list) {
    cache_.insert(path, list);
    const std::weak_ptr<const bool> alive = alive_;
    co_await store_.write(key(path), QString::fromStdString(recordlist::encode(list)));
    if (!alive.expired()) store_.notify();
  }

  // An empty list, with its key gone from the store.
  QCoro::Task<> clear(QString path) {
    cache_.insert(path, {});
    const std::weak_ptr<const bool> alive = alive_;
    co_await store_.erase(key(path));
    if (!alive.expired()) store_.notify();
  }

  // The document's list dropped from memory and store, without a notification.
  QCoro::Task<> forget(QString path) {
    cache_.remove(path);
    co_await store_.erase(key(path));
  }

 private:
  QString prefix_;
  Store store_;
  QHash<QString, QList<Record>> cache_;
  // Gone with the lists: a write that ends after them tells nobody.
  const std::shared_ptr<const bool> alive_ = std::make_shared<const bool>(true);
};

}  // namespace tovrin
