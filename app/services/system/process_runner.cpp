/*
 * Starts a real system process with all three standard streams on the null device and awaits its
 * end through QProcess signals, turning a failed start into ProcessStartError and a crash into -1.
 * ProcessRunner::system() hands out one instance of this runner, shared by the whole program.
 */
#include "services/system/process_runner.h"

#include <QPointer>
#include <QProcess>

#include <QCoro/QCoroSignal>

#include <memory>

namespace tovrin {

namespace {

class SystemProcessRunner final : public ProcessRunner {
 public:
  QCoro::Task<int> run(ProcessCommand command) override {
    auto process = std::make_unique<QProcess>();
    process->setProgram(command.program);
    process->setArguments(command.arguments);
    process->setStandardInputFile(QProcess::nullDevice());
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setStandardErrorFile(QProcess::nullDevice());
    process->start();
    // Without a running event loop between start() and here, neither signal can have gone yet.
    if (process->state() == QProcess::Starting) {
      co_await qCoro(process.get(), &QProcess::stateChanged);
    }
    // A start failure leaves the state NotRunning with FailedToStart, and finished never comes
    // after it, so this is checked before any wait.
    if (process->state() == QProcess::NotRunning && process->error() == QProcess::FailedToStart) {
      throw ProcessStartError(QStringLiteral("Could not start %1: %2").arg(command.program, process->errorString()));
    }
    if (process->state() == QProcess::Running) {
      co_await qCoro(process.get(), &QProcess::finished);
    }
    // A process that already ended while starting is not awaited; its status is read at once.
    co_return process->exitStatus() == QProcess::NormalExit ? process->exitCode() : -1;
  }
};

}  // namespace

ProcessRunner& ProcessRunner::system() {
  static SystemProcessRunner runner;
  return runner;
}

}  // namespace tovrin
