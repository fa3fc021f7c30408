#pragma once
#include <QImage>
#include <QString>

namespace tovrin::AppAssets {

// The folder of the app's assets: "assets" beside the app library.
QString root();
// Full path of an asset, e.g. path("images/tovrin_logo.png").
QString path(const QString& relative);
// For tests: look for assets under another folder instead (empty restores the default).
void setRootOverride(const QString& folder);

inline constexpr const char* kLogo = "images/tovrin_logo.png";

// The logo picture, decoded once for every view that shows it (again only when the assets' folder
// changes); null when missing or unreadable. GUI thread.
QImage logo();
// Starts decoding the logo on a worker, so that it is there when the first view wants it. GUI
// thread; logo() waits for it.
void decodeLogoSoon();

}  // namespace tovrin::AppAssets
