#pragma once
// Documents whose pages cost what real pages cost: pages of a typeset manual found on this
// machine (embedded fonts, dense text) in runs, between pages set in the four standard fonts.

#include <QString>
#include <QStringList>

namespace tovrin::bench {

// The real typeset PDF used, as found by the last realContentDocument (empty when none).
QString realSourceName();
// Writes a document of `pages` pages to dir/name and returns its path.
QString realContentDocument(const QString& dir, const QString& name, int pages);
// Peak resident memory of this process in MB, and a reset of that peak.
long peakRssMb();
void resetPeakRss();
// CPU time of this process (all threads), in ms.
double ownCpuMs();
// Resident memory of this process now, in MB.
long currentRssMb();

}  // namespace tovrin::bench
