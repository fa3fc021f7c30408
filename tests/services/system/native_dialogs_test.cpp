/*
 * Drives NativeDialogService's save dialog by hand: the test finds the visible QFileDialog among
 * the top-level widgets, then cancels it or chooses a file. It also checks that finishedOf wakes
 * its waiter with Rejected when the dialog is destroyed along with its parent.
 */
#include "services/system/dialog_service.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QFileDialog>
#include <QPointer>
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
    // The outer optional is set once the coroutine resumes; the inner one is empty for a cancel
    // and holds the path for a choice.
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
      // accept is called through QDialog, where it is public; the virtual call still runs the file
      // dialog's own accept.
      static_cast<QDialog*>(dialog)->accept();
    } else {
      dialog->reject();
    }
    while (!answer && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(*answer, accept ? std::optional<QString>(chosen) : std::nullopt);
  }
}

// A dialog that goes with its parent before it finishes still wakes its waiter, as a cancel.
TEST(NativeDialogs, ADialogDestroyedWithItsParentEndsTheWait) {
  auto* parent = new QWidget;
  // QPointer, so the handle reads null once deleting the parent takes the dialog with it.
  QPointer<QDialog> dialog = new QDialog(parent);
  std::optional<int> result;
  auto wait = [&]() -> QCoro::Task<> {
    auto finished = finishedOf(dialog.data());
    result = co_await finished;
  };
  dialog->open();
  auto task = wait();
  // One pass of the loop before deleting the parent confirms that the wait has not finished on its
  // own.
  QCoreApplication::processEvents();
  EXPECT_FALSE(result);
  delete parent;
  QDeadlineTimer deadline(5000);
  while (!result && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  EXPECT_EQ(result, std::optional<int>(QDialog::Rejected));
}

}  // namespace
}  // namespace tovrin
