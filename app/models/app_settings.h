#pragma once
#include <QString>

#include <optional>

#include "models/record_json.h"

namespace tovrin {

// Values in declared order; the first is the fallback of a stored name that matches none.
enum class ThemeModeName { system, light, dark };
enum class ReadingMode { paper, sepia, night };
enum class PageLayoutMode { continuous, horizontal, facing, book, bookSingle };

const char* nameOf(ThemeModeName value);
const char* nameOf(ReadingMode value);
const char* nameOf(PageLayoutMode value);

// The settings of the whole application.
struct AppSettings {
  ThemeModeName themeMode = ThemeModeName::system;
  ReadingMode readingMode = ReadingMode::paper;
  PageLayoutMode layoutMode = PageLayoutMode::continuous;
  bool keepScreenOn = false;  // carried through storage only

  struct Changes {
    std::optional<ThemeModeName> themeMode{};
    std::optional<ReadingMode> readingMode{};
    std::optional<PageLayoutMode> layoutMode{};
  };
  AppSettings copyWith(const Changes& changes) const;

  Json toJson() const;
  static AppSettings fromJson(const Json& json);
};

}  // namespace tovrin
