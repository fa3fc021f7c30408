/*
 * Runs the CUPS print service against a private cupsd that the whole suite shares. It checks the
 * printer list and that a printed PDF is spooled byte for byte with the page format's paper and
 * margins. It also checks how page sizes map to CUPS media names, printing through Qt's print
 * dialog, and the error for an unknown printer. The media mapping test is a plain test and runs
 * even without a daemon.
 */
#include "services/print/print_service.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QPrintDialog>

#include "cupsd_support.h"
#include "test_support.h"

namespace tovrin {
namespace {

class CupsPrintServiceTest : public ::testing::Test {
 protected:
  // One daemon for the whole suite, started before the first test and dropped after the last, so
  // every test sees the same queues and the same spool.
  static inline std::unique_ptr<test::PrivateCupsd> cups;

  static void SetUpTestSuite() { cups = test::PrivateCupsd::start(); }
  static void TearDownTestSuite() { cups.reset(); }

  void SetUp() override {
    // Where requiredHere() says a daemon is needed, a missing one fails the test instead of
    // skipping it, so the print checks cannot pass unrun.
    if (!cups && test::PrivateCupsd::requiredHere()) FAIL() << "no cupsd could be started, and CI needs one";
    if (!cups) GTEST_SKIP() << "no cupsd could be started here";
  }

  CupsPrintService service;
};

TEST_F(CupsPrintServiceTest, ListsPrintersWithNamesDefaultAndAvailability) {
  QList<Printer> printers = test::await(service.printers());
  // Sorted by id so the comparison does not depend on the order in which the service lists
  // printers.
  std::sort(printers.begin(), printers.end(), [](const Printer& a, const Printer& b) { return a.id < b.id; });
  const QList<Printer> expected = {
      {"held", "held", false, false},
      {"ready", "Front desk", true, true},
  };
  EXPECT_EQ(printers, expected);
}

// Printed directly, the job carries the page format's paper and margins.
TEST_F(CupsPrintServiceTest, QueuesThePdfBytesUnchangedOnTheFormatsPaper) {
  const QByteArray pdf = "%PDF-1.4\n% composed print\n%%EOF\n";
  // Per the checks below, the first margin lands in page-left and the second in page-top.
  test::await(service.printPdf("held", "report.pdf", PdfPageFormat::a4().withMargins({18, 36, 18, 36}),
                                test::fileHolding(pdf)));
  EXPECT_EQ(cups->lastSpooled(), pdf);
  const QMap<QString, QString> job = test::PrivateCupsd::newestJob(QStringLiteral("held"));
  EXPECT_EQ(job.value("media"), QStringLiteral("iso_a4_210x297mm"));
  EXPECT_EQ(job.value("page-left"), QStringLiteral("18"));
  EXPECT_EQ(job.value("page-top"), QStringLiteral("36"));
}

TEST(CupsMedia, StandardSizesByTheirNamesOthersAsCustomSizes) {
  EXPECT_EQ(cupsMediaFor(PdfPageFormat::a4()), QByteArray("iso_a4_210x297mm"));
  EXPECT_EQ(cupsMediaFor(PdfPageFormat::letter()), QByteArray("na_letter_8.5x11in"));
  // 612 by 1008 points is 8.5 by 14 inches at 72 points per inch, hence legal; 297.64 by 419.53
  // points is about 105 by 148 mm, hence A6.
  EXPECT_EQ(cupsMediaFor({612, 1008, {}}), QByteArray("na_legal_8.5x14in"));
  EXPECT_EQ(cupsMediaFor({297.64, 419.53, {}}), QByteArray("iso_a6_105x148mm"));
  EXPECT_EQ(cupsMediaFor({500, 500, {}}), QByteArray("Custom.500x500"));
}

// Qt's print dialog over the same queues: cancelled it prints nothing; accepted it queues the
// bytes unchanged on the printer chosen there.
TEST_F(CupsPrintServiceTest, SystemDialogPrintsWhereTheUserChose) {
  const QByteArray pdf = "%PDF-1.4\n% through the dialog\n%%EOF\n";
  // Returns an empty optional if no visible print dialog appears before the deadline; otherwise it
  // returns what the print call resolved to, and any exception the call threw is rethrown here.
  const auto answer = [&](bool accept) {
    std::optional<bool> printed;
    std::exception_ptr error;
    auto run = [&]() -> QCoro::Task<> {
      try {
        auto printing = service.printWithSystemDialog("report.pdf", PdfPageFormat::letter(), false, test::fileHolding(pdf));
        printed = co_await printing;
      } catch (...) {
        error = std::current_exception();
      }
    };
    auto task = run();
    QPrintDialog* dialog = nullptr;
    // This one deadline covers both the wait for the dialog and the wait for the result.
    QDeadlineTimer deadline(15000);
    while (!dialog && !deadline.hasExpired()) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
      for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* d = qobject_cast<QPrintDialog*>(w); d && d->isVisible()) dialog = d;
    }
    if (!dialog) return std::optional<bool>();
    // Every combo box that offers the held queue is switched to it, so an accepted dialog prints
    // there.
    for (auto* box : dialog->findChildren<QComboBox*>()) {
      const int held = box->findText(QStringLiteral("held"));
      if (held >= 0) box->setCurrentIndex(held);
    }
    accept ? dialog->accept() : dialog->reject();
    while (!printed && !error && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    if (error) std::rethrow_exception(error);
    return printed;
  };
  // Compared with the spool as it was, since earlier tests in the suite may already have spooled a
  // job.
  const QByteArray before = cups->lastSpooled();
  EXPECT_EQ(answer(false), std::optional<bool>(false));
  EXPECT_EQ(cups->lastSpooled(), before);
  EXPECT_EQ(answer(true), std::optional<bool>(true));
  EXPECT_EQ(cups->lastSpooled(), pdf);
}

TEST_F(CupsPrintServiceTest, UnknownPrinterFails) {
  EXPECT_THROW(test::await(service.printPdf("no-such-printer", "x.pdf", PdfPageFormat::letter(),
                                                 test::fileHolding("%PDF-1.4\n"))),
               PrintServiceError);
}

}  // namespace
}  // namespace tovrin
