#pragma once
#include <QString>

#include <optional>

#include "models/record_json.h"

namespace tovrin {

enum class MarkupKind { highlight, underline, strike, note };

const char* nameOf(MarkupKind value);

// One highlight, underline, strike-through or note. The box is in PDF points, y upwards, so
// top > bottom.
struct Markup {
  QString id;
  int pageNumber = 1;
  MarkupKind kind = MarkupKind::highlight;
  quint32 color = 0;  // ARGB
  double left = 0;
  double top = 0;
  double right = 0;
  double bottom = 0;
  std::optional<QString> note;
  std::optional<QString> text;  // the page text it covers

  Json toJson() const;
  static Markup fromJson(const Json& json);
};

}  // namespace tovrin
