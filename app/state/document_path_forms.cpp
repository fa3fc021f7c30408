/*
 * Merges stored lists of document paths that name one document in different spellings.
 * DocumentPathForms maps each path's folded form to the first spelling adopted, so every later
 * spelling comes back as that first one. Each merge function runs its input through one shared
 * DocumentPathForms and keeps the first entry per kept form, in input order. mergeRecordKeys does
 * the same for records stored under a prefix plus a path: it joins each group's JSON arrays under
 * the kept key and lists the other keys for removal.
 */
#include "state/document_path_forms.h"

#include <QSet>

#include "models/record_json.h"

namespace tovrin {

// Windows paths compare without case, so "C:/A.pdf" and "c:/a.pdf" fold to one key. Other styles
// compare exactly.
QString DocumentPathForms::fold(const QString& form) const {
  return style_ == pathrules::PathStyle::windows ? form.toLower() : form;
}

// The first spelling adopted for a folded form wins. Later spellings get it back and record
// nothing.
QString DocumentPathForms::adopt(const QString& path) {
  const QString form = pathrules::documentPath(path, style_);
  const QString folded = fold(form);
  if (const auto it = forms_.constFind(folded); it != forms_.constEnd()) return *it;
  forms_.insert(folded, form);
  return form;
}

// Looks up the same way as adopt, but never records a new form.
std::optional<QString> DocumentPathForms::known(const QString& path) const {
  const auto it = forms_.constFind(fold(pathrules::documentPath(path, style_)));
  if (it == forms_.constEnd()) return std::nullopt;
  return *it;
}

QList<LibraryItem> mergeLibrary(const QList<LibraryItem>& items, DocumentPathForms& forms) {
  QList<LibraryItem> merged;
  QHash<QString, qsizetype> at;
  for (const LibraryItem& item : items) {
    const QString path = forms.adopt(item.path);
    if (const auto seen = at.constFind(path); seen != at.constEnd()) {
      // A duplicate is dropped, but it still marks the kept item as a favorite when it was one.
      if (item.favorite) merged[*seen].favorite = true;
      continue;
    }
    at.insert(path, merged.size());
    LibraryItem kept = item;
    kept.path = path;
    merged.append(kept);
  }
  return merged;
}

QStringList mergePathSet(const QStringList& paths, DocumentPathForms& forms) {
  QStringList merged;
  for (const QString& path : paths) {
    const QString kept = forms.adopt(path);
    if (!merged.contains(kept)) merged.append(kept);
  }
  return merged;
}

QList<FoundPdf> mergeFound(const QList<FoundPdf>& items, DocumentPathForms& forms) {
  QList<FoundPdf> merged;
  QSet<QString> seen;
  for (const FoundPdf& item : items) {
    FoundPdf kept = item;
    kept.path = forms.adopt(item.path);
    if (seen.contains(kept.path)) continue;
    seen.insert(kept.path);
    merged.append(kept);
  }
  return merged;
}

RecordKeyMerge mergeRecordKeys(const QList<std::pair<QString, QString>>& stored, const QStringList& prefixes,
                               DocumentPathForms& forms) {
  // Each document's keys, under the key of its kept form, in the order met.
  QMap<QString, QStringList> groups;
  QHash<QString, QString> texts;
  for (const auto& [key, text] : stored) {
    for (const QString& prefix : prefixes) {
      if (!key.startsWith(prefix)) continue;
      // Only the first matching prefix counts. Keys with no listed prefix take no part in the
      // merge.
      groups[prefix + forms.adopt(key.mid(prefix.size()))].append(key);
      texts.insert(key, text);
      break;
    }
  }
  RecordKeyMerge merge;
  for (auto group = groups.cbegin(); group != groups.cend(); ++group) {
    const QString& target = group.key();
    QStringList keys = group.value();
    // A group that holds only its kept key needs no write.
    if (keys.size() == 1 && keys.first() == target) continue;
    // The kept key's own list leads.
    if (keys.removeOne(target)) keys.prepend(target);
    Json joined = Json::array();
    QSet<QString> ids;
    bool readable = true;
    for (const QString& key : keys) {
      Json list;
      try {
        list = Json::parse(texts.value(key).toStdString());
      } catch (const Json::exception&) {
        readable = false;
        break;
      }
      if (!list.is_array()) {
        readable = false;
        break;
      }
      // Records with a string id are kept once, the first one met winning. Records without a
      // string id are always kept.
      for (const Json& record : list) {
        const auto id = record.is_object() ? record.find("id") : record.end();
        if (id != record.end() && id->is_string()) {
          const QString text = QString::fromStdString(id->get<std::string>());
          if (ids.contains(text)) continue;
          ids.insert(text);
        }
        joined.push_back(record);
      }
    }
    // An unparsable or non-array list leaves the whole group as stored, with nothing written and
    // nothing removed.
    if (!readable) continue;
    // Compact output. The replace handler swaps invalid UTF-8 in strings for replacement
    // characters instead of throwing.
    merge.writes.insert(target, QString::fromStdString(joined.dump(-1, ' ', false, Json::error_handler_t::replace)));
    for (const QString& key : keys) {
      if (key != target) merge.removals.append(key);
    }
  }
  return merge;
}

}  // namespace tovrin
