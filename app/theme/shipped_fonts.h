#pragma once
// The faces the Windows program ships in data\fonts, registered at start.

#include <QString>

namespace tovrin {

// Registers every face in `dataFolder`/fonts; where the system lacks a Windows family the app
// names (as Wine does), the shipped metric-compatible face stands in for it. The interface font
// becomes Inter.
void registerShippedFonts(const QString& dataFolder);

}  // namespace tovrin
