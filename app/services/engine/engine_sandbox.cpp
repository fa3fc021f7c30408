#include "services/engine/engine_sandbox.h"

#ifndef _WIN32
#include <QFile>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sched.h>
#include <seccomp.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#endif

namespace tovrin::engine_sandbox {

#ifdef _WIN32

bool enter(QString*) { return true; }

void limitMemory(qint64) {}

#else

namespace {

// The address space mapped now, from /proc (readable under the filter).
qint64 mappedNow() {
  QFile status(QStringLiteral("/proc/self/status"));
  if (!status.open(QIODevice::ReadOnly)) return 0;
  for (const QByteArray& line : status.readAll().split('\n')) {
    if (line.startsWith("VmSize:")) return line.mid(7).trimmed().split(' ').value(0).toLongLong() * 1024;
  }
  return 0;
}

}  // namespace

bool enter(QString* why) {
  // A crash leaves no core file behind: the program reports it.
  const rlimit noCore{0, 0};
  ::setrlimit(RLIMIT_CORE, &noCore);
  // Shared memory is sized like a file: a limit on the files the program writes is not this
  // process's, which writes none.
  rlimit files{};
  if (::getrlimit(RLIMIT_FSIZE, &files) == 0 && files.rlim_cur != files.rlim_max) {
    files.rlim_cur = files.rlim_max;
    ::setrlimit(RLIMIT_FSIZE, &files);
  }
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) {
    *why = QStringLiteral("no new privileges: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
    return false;
  }
  scmp_filter_ctx filter = ::seccomp_init(SCMP_ACT_ALLOW);
  if (!filter) {
    *why = QStringLiteral("the filter could not be made");
    return false;
  }
  const auto refuse = [&](int error, int call, unsigned count = 0, scmp_arg_cmp arg = {}) {
    return count ? ::seccomp_rule_add(filter, SCMP_ACT_ERRNO(error), call, 1, arg)
                 : ::seccomp_rule_add(filter, SCMP_ACT_ERRNO(error), call, 0);
  };
  int failed = 0;
  // New processes: threads are clones with CLONE_THREAD, processes are not. clone3 hides its
  // flags in memory the filter cannot read: without it glibc falls back to clone.
  for (int call : {SCMP_SYS(fork), SCMP_SYS(vfork), SCMP_SYS(execve), SCMP_SYS(execveat)}) failed |= refuse(EPERM, call);
  failed |= refuse(EPERM, SCMP_SYS(clone), 1, SCMP_A0(SCMP_CMP_MASKED_EQ, CLONE_THREAD, 0));
  failed |= refuse(ENOSYS, SCMP_SYS(clone3));
  failed |= refuse(EPERM, SCMP_SYS(connect));
  // Files opened for writing, made or cut; openat2 hides its flags too.
  for (scmp_datum_t flag : {O_WRONLY, O_RDWR, O_CREAT, O_TRUNC}) {
    failed |= refuse(EACCES, SCMP_SYS(open), 1, SCMP_A1(SCMP_CMP_MASKED_EQ, flag, flag));
    failed |= refuse(EACCES, SCMP_SYS(openat), 1, SCMP_A2(SCMP_CMP_MASKED_EQ, flag, flag));
  }
  failed |= refuse(EACCES, SCMP_SYS(creat));
  failed |= refuse(ENOSYS, SCMP_SYS(openat2));
  if (failed || ::seccomp_load(filter) != 0) {
    ::seccomp_release(filter);
    *why = QStringLiteral("the filter could not be installed");
    return false;
  }
  ::seccomp_release(filter);
  return true;
}

void limitMemory(qint64 budget) {
  const qint64 now = mappedNow();
  if (now <= 0 || budget <= 0) return;
  const rlimit limit{rlim_t(now + budget), rlim_t(now + budget)};
  ::setrlimit(RLIMIT_AS, &limit);
}

#endif

}  // namespace tovrin::engine_sandbox
