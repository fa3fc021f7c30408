/*
 * Checks the CUPS print service against a private cupsd shared by the suite: the printer list with
 * names, default and availability, a PDF spooled byte for byte, and a PrintServiceError for an
 * unknown printer.
 */
#include "services/print_service.h"

#include <gtest/gtest.h>

#include "cupsd_support.h"
#include "test_support.h"

namespace tovrin {
namespace {

class CupsPrintServiceTest : public ::testing::Test {
 protected:
  static inline std::unique_ptr<test::PrivateCupsd> cups;

  static void SetUpTestSuite() { cups = test::PrivateCupsd::start(); }
  static void TearDownTestSuite() { cups.reset(); }

  void SetUp() override {
    // Without a daemon every test here is skipped, not failed.
    if (!cups) GTEST_SKIP() << "no cupsd could be started here";
  }

  CupsPrintService service;
};

TEST_F(CupsPrintServiceTest, ListsPrintersWithNamesDefaultAndAvailability) {
  QList<Printer> printers = test::await(service.printers());
  // Sorted by id so the check does not depend on the service's listing order.
  std::sort(printers.begin(), printers.end(), [](const Printer& a, const Printer& b) { return a.id < b.id; });
  const QList<Printer> expected = {
      {"held", "held", false, false},
      {"ready", "Front desk", true, true},
  };
  EXPECT_EQ(printers, expected);
}

TEST_F(CupsPrintServiceTest, QueuesThePdfBytesUnchanged) {
  const QByteArray pdf = "%PDF-1.4\n% composed print\n%%EOF\n";
  test::await(service.printPdf("held", "report.pdf", pdf));
  EXPECT_EQ(cups->lastSpooled(), pdf);
}

TEST_F(CupsPrintServiceTest, UnknownPrinterFails) {
  EXPECT_THROW(test::await(service.printPdf("no-such-printer", "x.pdf", "%PDF-1.4\n")), PrintServiceError);
}

}  // namespace
}  // namespace tovrin
