/*
 * Adds every .ttf and .otf file in the data folder's fonts directory to the application's font
 * database. Then, for each Windows family name in the list that the system lacks, it registers a
 * shipped face as its substitute. Finally it makes Inter at 9 points the application font. The
 * list of families is read after the shipped files are added, so a shipped face that carries one
 * of those names counts as installed and gets no substitute.
 */
#include "theme/shipped_fonts.h"

#include <QApplication>
#include <QDir>
#include <QFont>
#include <QFontDatabase>

#include <utility>

namespace tovrin {

void registerShippedFonts(const QString& dataFolder) {
  const QDir fonts(QDir(dataFolder).filePath(QStringLiteral("fonts")));
  for (const QString& file : fonts.entryList({QStringLiteral("*.ttf"), QStringLiteral("*.otf")}, QDir::Files))
    QFontDatabase::addApplicationFont(fonts.filePath(file));
  const QStringList installed = QFontDatabase::families();
  const std::pair<const char*, const char*> standIns[] = {
      {"Arial", "Liberation Sans"},         {"Helvetica", "Liberation Sans"}, {"Times New Roman", "Liberation Serif"},
      {"Courier New", "Liberation Mono"},   {"Calibri", "Carlito"},           {"Cambria", "Caladea"},
      {"Segoe UI", "Inter"},                {"MS Shell Dlg 2", "Inter"},
  };
  for (const auto& [family, standIn] : standIns) {
    // The name check ignores case; a family the system already has is never substituted.
    if (!installed.contains(QLatin1String(family), Qt::CaseInsensitive))
      QFont::insertSubstitution(QLatin1String(family), QLatin1String(standIn));
  }
  QFont interfaceFont(QStringLiteral("Inter"));
  interfaceFont.setPointSizeF(9);
  QApplication::setFont(interfaceFont);
}

}  // namespace tovrin
