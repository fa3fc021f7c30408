#pragma once
#include <QList>
#include <QString>

#include <optional>

#include "models/record_json.h"

namespace tovrin {

// A list of boxes, each stored as numbers left, top, right, bottom (any length is kept; readers
// use only those of at least four). QList shares its data, so copies stay cheap and read-only.
using BoxList = QList<QList<double>>;

// One edit of existing page text in place, or one free-form typed text box.
struct TextEdit {
  QString id;
  int pageNumber = 1;
  double left = 0;
  double top = 0;
  double right = 0;
  double bottom = 0;
  QString text;
  QString fontFamily = QStringLiteral("Arial");
  double fontSize = 12;
  quint32 color = 0xFF000000;
  QString originalText;
  double letterSpacing = 0;
  int fontWeight = 400;
  BoxList covers;  // rectangles that hide the old text
  bool freeform = false;
  bool italic = false;
  quint32 paperColor = 0xFFFFFFFF;
  BoxList glyphs;  // one box per character of the old text

  // Every field except id, pageNumber and freeform.
  struct Changes {
    std::optional<double> left{};
    std::optional<double> top{};
    std::optional<double> right{};
    std::optional<double> bottom{};
    std::optional<QString> text{};
    std::optional<QString> fontFamily{};
    std::optional<double> fontSize{};
    std::optional<quint32> color{};
    std::optional<QString> originalText{};
    std::optional<double> letterSpacing{};
    std::optional<int> fontWeight{};
    std::optional<BoxList> covers{};
    std::optional<bool> italic{};
    std::optional<quint32> paperColor{};
    std::optional<BoxList> glyphs{};
  };
  TextEdit copyWith(const Changes& changes) const;

  // The text differs from the text it replaces.
  bool changed() const { return text != originalText; }
  // Such as "Bold Arial 12 pt".
  QString label() const;

  Json toJson() const;
  static TextEdit fromJson(const Json& json);
};

}  // namespace tovrin
