#pragma once
#include <QDateTime>
#include <QString>

#include "models/record_json.h"

namespace tovrin {

// One entry of the disk-scan catalogue.
struct FoundPdf {
  QString path;
  QString name;
  qint64 sizeBytes = 0;
  QDateTime modified;

  Json toJson() const;
  static FoundPdf fromJson(const Json& json);
};

}  // namespace tovrin
