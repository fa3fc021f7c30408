#pragma once
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <stdexcept>

namespace tovrin {

// One system program started directly (never through a shell), with its arguments as a list.
struct ProcessCommand {
  QString program;  // absolute path
  QStringList arguments;

  friend bool operator==(const ProcessCommand&, const ProcessCommand&) = default;
};

// The program could not be started at all (missing, not executable, ...).
class ProcessStartError : public std::runtime_error {
 public:
  explicit ProcessStartError(const QString& message) : std::runtime_error(message.toStdString()) {}
};

// Starts processes and waits for them; injectable so that tests record instead of running.
class ProcessRunner {
 public:
  virtual ~ProcessRunner() = default;
  // Completes with the exit code when the process has ended (-1 after a crash); throws
  // ProcessStartError when it cannot be started. Output is discarded; the environment is
  // inherited.
  virtual QCoro::Task<int> run(ProcessCommand command) = 0;

  // The runner that starts real processes.
  static ProcessRunner& system();
};

}  // namespace tovrin
