#include "services/engine/process/engine_sandbox.h"

#ifndef _WIN32
#include "services/engine/process/font_files.h"

#include <QByteArray>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <initializer_list>
#include <utility>

#include <fcntl.h>
#include <signal.h>
#include <ucontext.h>
#include <linux/capability.h>
#include <linux/landlock.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <seccomp.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace tovrin::engine_sandbox {

#ifdef _WIN32

bool enter(QString*) { return true; }

int giveUpFiles(QString*) { return 0; }

bool hidePaths(QString*) { return true; }

int landlockAbi() { return 0; }

void limitMemory(qint64) {}

#else

namespace {

// ---- the system-call filter ----

// What a rendering process calls, whatever its arguments.
constexpr const char* kAllowed[] = {
    // memory
    "brk", "mmap", "munmap", "mremap", "mprotect", "madvise", "membarrier",
    // descriptors it holds: the channel, documents, shared blocks, its error output
    "read", "readv", "pread64", "preadv", "preadv2", "write", "writev", "close",
    "close_range", "dup", "dup3", "fcntl", "fstat", "newfstatat", "statx", "stat", "lstat", "fstatfs", "fadvise64",
    "memfd_create", "sendmsg", "recvmsg", "recvfrom", "shutdown", "poll", "ppoll", "select",
    "pselect6", "epoll_create1", "epoll_ctl", "epoll_wait", "epoll_pwait", "epoll_pwait2", "eventfd2", "pipe2",
    // the library's listing of the font folders, until the paths are hidden (see hidePaths)
    "getdents64", "getdents", "readlink", "readlinkat", "access", "faccessat", "faccessat2", "getcwd",
    // time
    "clock_gettime", "clock_getres", "clock_nanosleep", "nanosleep", "gettimeofday", "time", "getrusage", "times",
    // threads and their locks
    "futex", "futex_waitv", "set_robust_list", "get_robust_list", "rseq", "set_tid_address", "sched_yield",
    "sched_getaffinity", "sched_getparam", "sched_getscheduler", "sched_get_priority_min",
    "sched_get_priority_max", "gettid", "getpid", "getppid", "getuid", "geteuid", "getgid", "getegid", "getresuid",
    "getresgid", "arch_prctl", "rt_sigaction", "rt_sigprocmask", "rt_sigreturn", "rt_sigtimedwait", "sigaltstack",
    "restart_syscall", "exit", "exit_group",
    // the rest of what the C library and the library's allocator ask
    "getrandom", "uname", "sysinfo", "getrlimit", "setrlimit",
    // walls of its own, which can only narrow what it may do
    "landlock_create_ruleset", "landlock_add_rule", "landlock_restrict_self",
};

// Calls that nothing but code planted in the process makes: they end it.
constexpr const char* kAttacks[] = {
    "ptrace", "process_vm_readv", "process_vm_writev", "tkill", "pidfd_open", "pidfd_send_signal", "pidfd_getfd",
    "kcmp",
};

// Calls answered with an error of their own, so that the library falls back as it would on an
// older kernel (clone3 and openat2 carry their flags in memory that the filter cannot read).
constexpr std::pair<const char*, int> kAnsweredWith[] = {
    {"clone3", ENOSYS}, {"openat2", ENOSYS}, {"io_uring_setup", ENOSYS}, {"ioctl", ENOTTY}, {"creat", EACCES},
};

int callNumber(const char* name) { return ::seccomp_syscall_resolve_name(name); }

// ---- hiding paths ----

// Refused once the paths are hidden: each tells of a path by its name.
constexpr const char* kByName[] = {"stat", "lstat", "access", "faccessat", "faccessat2", "readlink", "readlinkat",
                                   "getdents", "getdents64"};

#if defined(__x86_64__)
// The C library asks for what it knows of a descriptor through newfstatat with an empty path and
// AT_EMPTY_PATH; the filter cannot read the path, so the call traps here, in the thread that made
// it, and is answered: that form by fstat of the descriptor, any other by -EACCES. Only raw calls,
// and errno as it was: the signal may come in the middle of anything.
void answerTrappedCall(int, siginfo_t* info, void* context) {
  constexpr int kSeccompCode = 1;  // SYS_SECCOMP
  if (info->si_code != kSeccompCode) return;
  const int saved = errno;
  greg_t* registers = static_cast<ucontext_t*>(context)->uc_mcontext.gregs;
  long result = -ENOSYS;
  if (info->si_syscall == __NR_newfstatat) {
    const char* path = reinterpret_cast<const char*>(registers[REG_RSI]);
    result = -EACCES;
    if ((!path || path[0] == 0) && (registers[REG_R10] & AT_EMPTY_PATH)) {  // newer kernels take no path
      result = ::syscall(SYS_fstat, registers[REG_RDI], registers[REG_RDX]);
      if (result < 0) result = -errno;
    }
  }
  registers[REG_RAX] = result;
  errno = saved;
}
constexpr bool kTrapsNewfstatat = true;
#else
constexpr bool kTrapsNewfstatat = false;  // newfstatat stays as it was where no answer is written
#endif

// /proc/self/status, opened before the walls and read again each time.
int gStatusFile = -1;

qint64 mappedNow() {
  if (gStatusFile < 0) return 0;
  char text[4096];
  const ssize_t got = ::pread(gStatusFile, text, sizeof text - 1, 0);
  if (got <= 0) return 0;
  text[got] = 0;
  const char* line = std::strstr(text, "VmSize:");
  return line ? std::strtoll(line + 7, nullptr, 10) * 1024 : 0;
}

// ---- Landlock ----

// What newer kernels add to the UAPI header installed here, by ABI.
#ifndef LANDLOCK_ACCESS_FS_TRUNCATE
#define LANDLOCK_ACCESS_FS_TRUNCATE (1ULL << 14)
#endif
#ifndef LANDLOCK_ACCESS_FS_IOCTL_DEV
#define LANDLOCK_ACCESS_FS_IOCTL_DEV (1ULL << 15)
#endif
#ifndef LANDLOCK_ACCESS_NET_BIND_TCP
#define LANDLOCK_ACCESS_NET_BIND_TCP (1ULL << 0)
#define LANDLOCK_ACCESS_NET_CONNECT_TCP (1ULL << 1)
#endif
#ifndef LANDLOCK_SCOPE_ABSTRACT_UNIX_SOCKET
#define LANDLOCK_SCOPE_ABSTRACT_UNIX_SOCKET (1ULL << 0)
#define LANDLOCK_SCOPE_SIGNAL (1ULL << 1)
#endif
#ifndef __NR_landlock_create_ruleset
#define __NR_landlock_create_ruleset 444
#define __NR_landlock_add_rule 445
#define __NR_landlock_restrict_self 446
#endif

// The ruleset as ABI 6 reads it; an older kernel is given the prefix it knows.
struct RulesetAttributes {
  __u64 handledAccessFs;
  __u64 handledAccessNet;
  __u64 scoped;
};

constexpr __u64 kFsAbi1 = (1ULL << 13) - 1;  // execute through make-symlink

__u64 handledFs(int abi) {
  __u64 handled = kFsAbi1;
  if (abi >= 2) handled |= LANDLOCK_ACCESS_FS_REFER;
  if (abi >= 3) handled |= LANDLOCK_ACCESS_FS_TRUNCATE;
  if (abi >= 5) handled |= LANDLOCK_ACCESS_FS_IOCTL_DEV;
  return handled;
}

// Where the fonts are that the library's own lookup reads.
constexpr const char* kFontFolders[] = {"/usr/share/fonts", "/usr/local/share/fonts", "/usr/share/X11/fonts"};

QByteArray ownFolder() {
  char path[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return {};
  QByteArray folder(path, n);
  return folder.left(folder.lastIndexOf('/'));
}

QString errorText(const char* what) {
  return QStringLiteral("%1: %2").arg(QLatin1String(what), QString::fromLocal8Bit(std::strerror(errno)));
}

}  // namespace

int landlockAbi() {
  const long abi = ::syscall(__NR_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
  return abi > 0 ? int(abi) : 0;
}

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
  if (gStatusFile < 0) gStatusFile = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC);
  // The time zone is read now and kept: with TZ unset the C library reads /etc/localtime again
  // on each local-time call, and behind the walls no file opens by its path.
  if (!::getenv("TZ")) ::setenv("TZ", ":/etc/localtime", 1);
  ::tzset();
  // Started by root, the process would keep root's powers behind its walls: it gives them up
  // (the bounding set as far as it may; the process's own sets wholly).
  for (int capability = 0; ::prctl(PR_CAPBSET_READ, capability, 0, 0, 0) >= 0; ++capability) {
    ::prctl(PR_CAPBSET_DROP, capability, 0, 0, 0);
  }
  ::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0);
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct none[_LINUX_CAPABILITY_U32S_3]{};
  if (::syscall(SYS_capset, &header, none) != 0) {
    *why = errorText("dropping capabilities");
    return false;
  }
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) {
    *why = errorText("no new privileges");
    return false;
  }
  scmp_filter_ctx filter = ::seccomp_init(SCMP_ACT_ERRNO(EPERM));
  if (!filter) {
    *why = QStringLiteral("the filter could not be made");
    return false;
  }
  int failed = 0;
  const auto rule = [&](uint32_t action, int call, std::initializer_list<scmp_arg_cmp> args = {}) {
    if (call < 0) return;  // not a call of this architecture
    failed |= ::seccomp_rule_add_array(filter, action, call, unsigned(args.size()), args.begin());
  };
  for (const char* name : kAllowed) rule(SCMP_ACT_ALLOW, callNumber(name));
  for (const char* name : kAttacks) rule(SCMP_ACT_KILL_PROCESS, callNumber(name));
  for (const auto& [name, error] : kAnsweredWith) rule(SCMP_ACT_ERRNO(error), callNumber(name));

  // Sizing, seeking and writing in place on its own descriptors only: the standard ones are the
  // program's, maybe a file of the user's.
  for (const char* name : {"ftruncate", "lseek", "pwrite64"}) {
    rule(SCMP_ACT_ALLOW, callNumber(name), {SCMP_A0(SCMP_CMP_GT, 2)});
  }
  // Threads, not processes: a thread is a clone with CLONE_THREAD.
  rule(SCMP_ACT_ALLOW, SCMP_SYS(clone), {SCMP_A0(SCMP_CMP_MASKED_EQ, CLONE_THREAD, CLONE_THREAD)});
  // Files are opened for reading only.
  const scmp_datum_t writing = O_WRONLY | O_RDWR | O_CREAT | O_TRUNC | O_APPEND;
  rule(SCMP_ACT_ALLOW, callNumber("open"), {SCMP_A1(SCMP_CMP_MASKED_EQ, writing, 0)});
  rule(SCMP_ACT_ALLOW, SCMP_SYS(openat), {SCMP_A2(SCMP_CMP_MASKED_EQ, writing, 0)});
  for (scmp_datum_t flag : {scmp_datum_t(O_WRONLY), scmp_datum_t(O_RDWR), scmp_datum_t(O_CREAT), scmp_datum_t(O_TRUNC),
                            scmp_datum_t(O_APPEND)}) {
    rule(SCMP_ACT_ERRNO(EACCES), callNumber("open"), {SCMP_A1(SCMP_CMP_MASKED_EQ, flag, flag)});
    rule(SCMP_ACT_ERRNO(EACCES), SCMP_SYS(openat), {SCMP_A2(SCMP_CMP_MASKED_EQ, flag, flag)});
  }
  // Signals to itself only (abort and thread signals); one to anyone else, or to its process
  // group, is an attack.
  const scmp_datum_t self = scmp_datum_t(::getpid());
  for (const char* name : {"kill", "tgkill", "rt_sigqueueinfo", "rt_tgsigqueueinfo"}) {
    rule(SCMP_ACT_ALLOW, callNumber(name), {SCMP_A0(SCMP_CMP_EQ, self)});
    rule(SCMP_ACT_KILL_PROCESS, callNumber(name), {SCMP_A0(SCMP_CMP_NE, self)});
  }
  // Its own limits only, through prlimit64 as the C library asks them.
  rule(SCMP_ACT_ALLOW, callNumber("prlimit64"), {SCMP_A0(SCMP_CMP_EQ, 0)});
  rule(SCMP_ACT_ALLOW, callNumber("prlimit64"), {SCMP_A0(SCMP_CMP_EQ, self)});
  // A filter of its own over this one (see hidePaths), which can only narrow what it may do:
  // neither lifting the guard against speculative reads nor handing its calls to a listener.
  rule(SCMP_ACT_ALLOW, callNumber("seccomp"),
       {SCMP_A0(SCMP_CMP_EQ, SECCOMP_SET_MODE_FILTER),
        SCMP_A1(SCMP_CMP_MASKED_EQ, SECCOMP_FILTER_FLAG_SPEC_ALLOW | SECCOMP_FILTER_FLAG_NEW_LISTENER, 0)});
  // Naming its threads and its allocator's mappings.
  for (scmp_datum_t option : {scmp_datum_t(PR_SET_NAME), scmp_datum_t(PR_GET_NAME), scmp_datum_t(0x53564d41)}) {
    rule(SCMP_ACT_ALLOW, SCMP_SYS(prctl), {SCMP_A0(SCMP_CMP_EQ, option)});
  }
  if (failed || ::seccomp_load(filter) != 0) {
    ::seccomp_release(filter);
    *why = QStringLiteral("the filter could not be installed");
    return false;
  }
  ::seccomp_release(filter);
  return true;
}

bool hidePaths(QString* why) {
#if defined(__x86_64__)
  struct sigaction answer{};
  answer.sa_sigaction = answerTrappedCall;
  answer.sa_flags = SA_SIGINFO;
  sigemptyset(&answer.sa_mask);
  if (::sigaction(SIGSYS, &answer, nullptr) != 0) {
    *why = errorText("the answer to trapped calls");
    return false;
  }
#endif
  font_files::keep(kFontFolders);
  scmp_filter_ctx filter = ::seccomp_init(SCMP_ACT_ALLOW);
  if (!filter) {
    *why = QStringLiteral("the filter of paths could not be made");
    return false;
  }
  // The first filter set no new privileges already, and refuses asking it again; this one holds
  // the threads already started too.
  int failed = ::seccomp_attr_set(filter, SCMP_FLTATR_CTL_NNP, 0);
  failed |= ::seccomp_attr_set(filter, SCMP_FLTATR_CTL_TSYNC, 1);
  const auto rule = [&](uint32_t action, int call, std::initializer_list<scmp_arg_cmp> args = {}) {
    if (call < 0) return;
    failed |= ::seccomp_rule_add_array(filter, action, call, unsigned(args.size()), args.begin());
  };
  for (const char* name : kByName) rule(SCMP_ACT_ERRNO(EACCES), callNumber(name));
  // Opening by path at all, whatever the flags: Landlock would tell a file that is there (EACCES)
  // from one that is not (ENOENT). The fonts are read from the descriptors kept above.
  for (const char* name : {"open", "openat", "creat"}) rule(SCMP_ACT_ERRNO(EACCES), callNumber(name));
  // The C library falls back to newfstatat where statx is missing.
  rule(SCMP_ACT_ERRNO(ENOSYS), callNumber("statx"));
  if (kTrapsNewfstatat) rule(SCMP_ACT_TRAP, callNumber("newfstatat"));
  const bool loaded = !failed && ::seccomp_load(filter) == 0;
  ::seccomp_release(filter);
  if (!loaded) *why = QStringLiteral("the filter of paths could not be installed");
  return loaded;
}

int giveUpFiles(QString* why) {
  const int abi = landlockAbi();
  if (abi <= 0) return 0;  // an older kernel, or Landlock not enabled: the filter alone
  RulesetAttributes attributes{};
  attributes.handledAccessFs = handledFs(abi);
  size_t size = sizeof attributes.handledAccessFs;
  if (abi >= 4) {
    attributes.handledAccessNet = LANDLOCK_ACCESS_NET_BIND_TCP | LANDLOCK_ACCESS_NET_CONNECT_TCP;
    size += sizeof attributes.handledAccessNet;
  }
  if (abi >= 6) {
    attributes.scoped = LANDLOCK_SCOPE_ABSTRACT_UNIX_SOCKET | LANDLOCK_SCOPE_SIGNAL;
    size += sizeof attributes.scoped;
  }
  const int ruleset = int(::syscall(__NR_landlock_create_ruleset, &attributes, size, 0));
  if (ruleset < 0) {
    *why = errorText("landlock_create_ruleset");
    return -1;
  }
  // Reading, beneath each folder that is there.
  const auto allowReading = [ruleset](const QByteArray& folder) {
    if (folder.isEmpty()) return;
    const int fd = ::open(folder.constData(), O_PATH | O_CLOEXEC | O_DIRECTORY);
    if (fd < 0) return;
    landlock_path_beneath_attr beneath{};
    beneath.allowed_access = LANDLOCK_ACCESS_FS_READ_FILE | LANDLOCK_ACCESS_FS_READ_DIR;
    beneath.parent_fd = fd;
    ::syscall(__NR_landlock_add_rule, ruleset, LANDLOCK_RULE_PATH_BENEATH, &beneath, 0);
    ::close(fd);
  };
  for (const char* folder : kFontFolders) allowReading(folder);
  allowReading(ownFolder());
  const bool enforced = ::syscall(__NR_landlock_restrict_self, ruleset, 0) == 0;
  if (!enforced) *why = errorText("landlock_restrict_self");
  ::close(ruleset);
  return enforced ? abi : -1;
}

void limitMemory(qint64 budget) {
  const qint64 now = mappedNow();
  if (now <= 0 || budget <= 0) return;
  const rlimit limit{rlim_t(now + budget), rlim_t(now + budget)};
  ::setrlimit(RLIMIT_AS, &limit);
}

#endif

}  // namespace tovrin::engine_sandbox
