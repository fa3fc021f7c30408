#pragma once
// Files made to stall, crash or exhaust the engine, one family each: every file has two pages,
// the hostile one first and a plain one after it. For the tests and the fuzz benchmark.

#include <QByteArray>
#include <QList>

namespace tovrin::test {

struct HostileFamily {
  const char* name;
  QByteArray bytes;
};

// A page that takes seconds to draw, in small steps: `images` inline one-bit images of 65536 x
// 46341 pixels; a plain page after it when `plainPageAfter`.
QByteArray slowPagePdf(int images, bool plainPageAfter);
// Form XObjects that fan out: each draws the next twice, `depth` deep.
QByteArray fanOutFormsPdf(int depth);
// A content stream of about `operators` path operators, compressed.
QByteArray longContentPdf(int operators);
// One page whose tree lists it `times` times (a single file of one page, unlike the families).
QByteArray repeatedPagePdf(int times);
// Every family: fan-out forms, form and pattern cycles, long content, broken appearance streams,
// a self-masked image.
QList<HostileFamily> hostileFamilies();

}  // namespace tovrin::test
