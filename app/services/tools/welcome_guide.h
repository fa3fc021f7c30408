#pragma once
// The ten-page welcome guide, written on demand into the user's documents folder.
#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QList>
#include <QString>

namespace tovrin {

struct GuidePage {
  QString title;
  QString body;
};

namespace PdfTools {

inline constexpr const char* kWelcomeFileName = "Tovrin Welcome.pdf";

// The pages of the guide, in order.
const QList<GuidePage>& welcomeGuidePages();
// The guide as PDF bytes; without the logo when it cannot be loaded.
QCoro::Task<QByteArray> welcomeGuide();
// Writes the guide into the documents folder (created when missing) and returns its path.
QCoro::Task<QString> ensureWelcomeFile();

}  // namespace PdfTools
}  // namespace tovrin
