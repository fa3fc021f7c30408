#pragma once
#include <QDateTime>
#include <QString>

#include <optional>

#include "models/record_json.h"

namespace tovrin {

// One document in the recent list.
struct LibraryItem {
  QString path;  // exactly as it was opened
  QString name;  // last segment of the path
  QDateTime lastOpened;
  int page = 1;  // last page read, 1-based
  int pageCount = 0;  // 0 while unknown
  qint64 sizeBytes = 0;
  bool favorite = false;

  struct Changes {
    std::optional<bool> favorite{};
    std::optional<int> page{};
    std::optional<int> pageCount{};
  };
  LibraryItem copyWith(const Changes& changes) const;

  Json toJson() const;
  static LibraryItem fromJson(const Json& json);
};

}  // namespace tovrin
