/*
 * Converts the app-wide settings to and from stored JSON. Each enum is written as its name and
 * read back by its position in the same name table, so each table's order must match its enum's
 * declared order. Reading an enum field never fails: a missing or unknown name gives the first
 * value.
 */
#include "models/app_settings.h"

namespace tovrin {

namespace {

constexpr const char* kThemeNames[] = {"system", "light", "dark"};
constexpr const char* kReadingNames[] = {"paper", "sepia", "night"};
constexpr const char* kLayoutNames[] = {"continuous", "horizontal", "facing", "book", "bookSingle"};

}  // namespace

// Indexes the table by the enumerator's value, so only declared values are valid input;
// ThemeModeName::dark gives index 2, "dark".
const char* nameOf(ThemeModeName value) { return kThemeNames[static_cast<int>(value)]; }
const char* nameOf(ReadingMode value) { return kReadingNames[static_cast<int>(value)]; }
const char* nameOf(PageLayoutMode value) { return kLayoutNames[static_cast<int>(value)]; }

// Only the fields set in changes replace values in the copy; keepScreenOn has no entry in Changes,
// so it always carries over.
AppSettings AppSettings::copyWith(const Changes& changes) const {
  AppSettings copy = *this;
  if (changes.themeMode) copy.themeMode = *changes.themeMode;
  if (changes.readingMode) copy.readingMode = *changes.readingMode;
  if (changes.layoutMode) copy.layoutMode = *changes.layoutMode;
  return copy;
}

Json AppSettings::toJson() const {
  Json json = Json::object();
  json["themeMode"] = nameOf(themeMode);
  json["readingMode"] = nameOf(readingMode);
  json["layoutMode"] = nameOf(layoutMode);
  json["keepScreenOn"] = keepScreenOn;
  return json;
}

AppSettings AppSettings::fromJson(const Json& json) {
  using namespace recordjson;
  object(json, "settings");
  AppSettings settings;
  settings.themeMode = static_cast<ThemeModeName>(enumIndex(json, "themeMode", kThemeNames));
  settings.readingMode = static_cast<ReadingMode>(enumIndex(json, "readingMode", kReadingNames));
  settings.layoutMode = static_cast<PageLayoutMode>(enumIndex(json, "layoutMode", kLayoutNames));
  // This field throws, through optionalFlag, only when it is present, not null and not a boolean;
  // when absent it is false.
  settings.keepScreenOn = optionalFlag(json, "keepScreenOn", false);
  return settings;
}

}  // namespace tovrin
