#pragma once
// One kept form per document. A path that names a document (in the recent list, the locked set,
// the keys of its records, the scan catalogue) is kept in its platform's document form, and two
// forms of one path by the platform's sameness rule (on Windows "C:/Docs/a.pdf" and
// "c:\docs\A.pdf") become the form first met. On Linux every path is its own form.

#include <QHash>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>

#include "models/found_pdf.h"
#include "models/library_item.h"
#include "state/path_rules.h"

namespace tovrin {

class DocumentPathForms {
 public:
  explicit DocumentPathForms(pathrules::PathStyle style = pathrules::kNativeStyle) : style_(style) {}

  // The form the path is kept in: the one already known for it, else its document form, which
  // is known from then on.
  QString adopt(const QString& path);
  std::optional<QString> known(const QString& path) const;

 private:
  QString fold(const QString& form) const;

  pathrules::PathStyle style_;
  QHash<QString, QString> forms_;  // folded form -> kept form
};

// The recent list in kept forms; an item met again further down merges into the first one (which
// is the newer), keeping a favourite mark of either.
QList<LibraryItem> mergeLibrary(const QList<LibraryItem>& items, DocumentPathForms& forms);
// A set of paths (the locked documents) in kept forms, each once, in first-met order.
QStringList mergePathSet(const QStringList& paths, DocumentPathForms& forms);
// Found files in kept forms, each once.
QList<FoundPdf> mergeFound(const QList<FoundPdf>& items, DocumentPathForms& forms);

// The per-document lists stored as "<prefix><path>" -> JSON array text, gathered under the key
// of the kept form. Lists of one document met under several keys are joined, the kept key's list
// first, a record met again (same "id") only once. A document any of whose lists is not a JSON
// array keeps every key as it is: nothing is dropped.
struct RecordKeyMerge {
  QMap<QString, QString> writes;  // key -> list text
  QStringList removals;           // keys whose lists went into another key
  bool isEmpty() const { return writes.isEmpty() && removals.isEmpty(); }
};
RecordKeyMerge mergeRecordKeys(const QList<std::pair<QString, QString>>& stored, const QStringList& prefixes,
                               DocumentPathForms& forms);

}  // namespace tovrin
