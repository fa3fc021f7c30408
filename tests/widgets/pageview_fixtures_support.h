#pragma once
// Small PDFs written by hand for the page view's tests: pages of any size and turn, Helvetica
// text lines at known places, and optionally the standard 40-bit encryption with a password.

#include <QByteArray>
#include <QList>
#include <QString>

namespace tovrin::test {

struct ViewLine {
  double x = 72;
  double y = 700;  // baseline, points from the bottom
  double size = 24;
  QString text;    // ASCII
};

struct ViewPage {
  double width = 612;
  double height = 792;
  int rotate = 0;  // degrees, a multiple of 90
  QList<ViewLine> lines;
};

QByteArray makeFixturePdf(const QList<ViewPage>& pages, const QString& userPassword = {});
// Writes the PDF to dir/name and returns the path.
QString writeFixturePdf(const QString& dir, const QString& name, const QList<ViewPage>& pages,
                        const QString& userPassword = {});

}  // namespace tovrin::test
