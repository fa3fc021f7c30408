/*
 * Drives the native save dialog through NativeDialogService, once cancelled and once accepted: the
 * save request runs as a coroutine, the test pumps the event loop until a visible QFileDialog is
 * among the top-level widgets, answers it, then pumps again until the coroutine has stored its
 * result.
 */
#include "services/dialog_service.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QFileDialog>
#include <QTemporaryDir>

namespace tovrin {
namespace {

// The native save dialog, answered by hand: both a cancel and a choice end the wait.
TEST(NativeDialogs, SaveDialogAnswersOnCancelAndOnChoice) {
  QTemporaryDir dir;
  const QString chosen = dir.filePath("out.pdf");
  for (const bool accept : {false, true}) {
    SCOPED_TRACE(accept);
    NativeDialogService service;
    // Stays empty until the awaited save returns, so "no answer yet" differs from a cancel, which
    // arrives as an empty inner optional.
    std::optional<std::optional<QString>> answer;
    auto ask = [&]() -> QCoro::Task<> {
      auto saving = service.saveFile({QStringLiteral("Save"), QStringLiteral("out.pdf"), dir.path(), "pdf", true});
      answer = co_await saving;
    };
    auto task = ask();
    QFileDialog* dialog = nullptr;
    QDeadlineTimer deadline(10000);
    while (!dialog && !deadline.hasExpired()) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
      for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* d = qobject_cast<QFileDialog*>(w); d && d->isVisible()) dialog = d;
    }
    ASSERT_TRUE(dialog);
    if (accept) {
      dialog->selectFile(chosen);
      static_cast<QDialog*>(dialog)->accept();
    } else {
      dialog->reject();
    }
    while (!answer && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(*answer, accept ? std::optional<QString>(chosen) : std::nullopt);
  }
}

}  // namespace
}  // namespace tovrin
