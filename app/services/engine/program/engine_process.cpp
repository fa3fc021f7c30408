/*
 * Starts the engine program as a separate, confined process and gives the pool a handle to it. On
 * Windows it runs under a restricted, low-integrity token where the system allows one, inside a
 * job that allows one process, limits UI and may cap memory; elsewhere it is spawned with only the
 * channel on descriptor 3 and the status block on 4. start() builds the channel and a shared
 * status block, launches the program, then starts a detached thread in read(). That thread hands
 * each frame to the events' message callback until the channel ends, then kills the process, reaps
 * it on POSIX and calls ended. status() and blocksLent() read counters the child keeps in the
 * shared block, and cpuTime() reads the process's CPU time, which the pool's deadlines are counted
 * in.
 */
#include "services/engine/program/engine_process.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <thread>

#ifdef _WIN32
#include <windows.h>
#include <tlhelp32.h>
#else
#include <cerrno>
#include <csignal>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// posix_spawn takes the environment explicitly; passing this gives the child the program's own
// environment.
extern char** environ;
#endif

namespace tovrin::engine_pool {

using engine_ipc::Native;
using engine_ipc::OwnedHandle;
using engine_ipc::SharedBlock;

namespace {

#ifdef _WIN32
// engineProgram() joins this name to the folder of the module holding this code.
constexpr const char* kProgramName = "tovrin_engine.exe";

// Wine (8) answers a query of another process's times with a figure that never grows, while
// its threads' times are true; there the deadlines count those.
bool processTimesTold() {
  // Looked up once and kept: an ntdll export named wine_get_version marks Wine, where told is
  // false and cpuTime() sums thread times instead.
  static const bool told = !GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version");
  return told;
}

// The program's own token with every privilege but the one to walk folders taken away, the
// administrators' group only ever denying, and low integrity, so that the process can no
// longer write where the user can. Null, with the reason, where the system gives none.
OwnedHandle restrictedToken(QString* why) {
  // Each failing step records the call's name and GetLastError in *why and returns an empty
  // handle, so the caller always learns which step failed.
  const auto lastError = [why](const char* what) {
    *why = QStringLiteral("%1 failed (error %2)").arg(QLatin1String(what)).arg(GetLastError());
    return OwnedHandle();
  };
  HANDLE own = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(),
                        TOKEN_DUPLICATE | TOKEN_QUERY | TOKEN_ASSIGN_PRIMARY | TOKEN_ADJUST_DEFAULT, &own)) {
    return lastError("OpenProcessToken");
  }
  OwnedHandle ownToken(own);
  // If the administrators SID cannot be made, the token is still restricted, with its privileges
  // removed but no group set to deny-only.
  BYTE administratorsSid[SECURITY_MAX_SID_SIZE];
  DWORD sidSize = sizeof administratorsSid;
  SID_AND_ATTRIBUTES disabled{};
  DWORD disabledCount = 0;
  if (CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, administratorsSid, &sidSize)) {
    disabled.Sid = administratorsSid;
    disabledCount = 1;
  }
  HANDLE restricted = nullptr;
  // DISABLE_MAX_PRIVILEGE drops every privilege but the one to traverse folders; the one SID
  // passed in the disable list becomes deny-only.
  if (!CreateRestrictedToken(own, DISABLE_MAX_PRIVILEGE, disabledCount, disabledCount ? &disabled : nullptr, 0,
                             nullptr, 0, nullptr, &restricted)) {
    return lastError("CreateRestrictedToken");
  }
  OwnedHandle token(restricted);
  BYTE lowSid[SECURITY_MAX_SID_SIZE];
  sidSize = sizeof lowSid;
  if (!CreateWellKnownSid(WinLowLabelSid, nullptr, lowSid, &sidSize)) return lastError("CreateWellKnownSid");
  TOKEN_MANDATORY_LABEL label{};
  label.Label.Attributes = SE_GROUP_INTEGRITY;
  label.Label.Sid = lowSid;
  // The size covers the label structure and the SID bytes it points to.
  if (!SetTokenInformation(token.get(), TokenIntegrityLevel, &label, DWORD(sizeof label + GetLengthSid(lowSid)))) {
    return lastError("SetTokenInformation");
  }
  return token;
}
#else
constexpr const char* kProgramName = "tovrin_engine";
#endif

}  // namespace

// The program is looked for beside the module that holds this function, found from the function's
// own address, not in the working folder.
QString engineProgram() {
  QString module;
#ifdef _WIN32
  HMODULE self = nullptr;
  if (GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                         reinterpret_cast<LPCWSTR>(&engineProgram), &self)) {
    wchar_t name[MAX_PATH * 4];
    const DWORD length = GetModuleFileNameW(self, name, DWORD(std::size(name)));
    // A length that fills the whole buffer means the name was cut short, so it is not used.
    if (length > 0 && length < std::size(name)) module = QString::fromWCharArray(name, int(length));
  }
#else
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&engineProgram), &info) && info.dli_fname) {
    module = QFile::decodeName(info.dli_fname);
  }
#endif
  return QFileInfo(module).absolutePath() + QLatin1Char('/') + QLatin1String(kProgramName);
}

EngineProcess::~EngineProcess() { kill(); }

bool EngineProcess::send(const QByteArray& body, const std::vector<Native>& handles) {
  return channel_->send(body, handles);
}

// Returns {job, begun}, both loaded with acquire, so what the child wrote before storing them is
// seen here; begun is loaded first.
std::pair<quint64, quint64> EngineProcess::status() const {
  const auto* status = reinterpret_cast<const engine_wire::Status*>(status_->data());
  const quint64 begun = status->begun.load(std::memory_order_acquire);
  return {status->job.load(std::memory_order_acquire), begun};
}

// A relaxed load: a single count with no other data ordered by it.
quint64 EngineProcess::blocksLent() const {
  return reinterpret_cast<const engine_wire::Status*>(status_->data())->blocksLent.load(std::memory_order_relaxed);
}

std::optional<std::chrono::milliseconds> EngineProcess::cpuTime() const {
#ifdef _WIN32
  if (!process_.valid()) return std::nullopt;
  // FILETIME counts 100-nanosecond units, so dividing by 10000 gives milliseconds; 25,000,000
  // units are 2,500 ms.
  const auto ticks = [](const FILETIME& t) { return (quint64(t.dwHighDateTime) << 32) | t.dwLowDateTime; };
  FILETIME created, exited, kernel, user;
  if (processTimesTold()) {
    if (!GetProcessTimes(process_.get(), &created, &exited, &kernel, &user)) return std::nullopt;
    return std::chrono::milliseconds((ticks(kernel) + ticks(user)) / 10000);
  }
  // The sum over its threads now running (one that has ended drops out, which only puts the
  // deadline off).
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return std::nullopt;
  OwnedHandle snapshotHandle(snapshot);
  quint64 total = 0;
  bool any = false;
  THREADENTRY32 entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
    // The snapshot lists threads of the whole system; only this process's threads are counted.
    if (qint64(entry.th32OwnerProcessID) != pid_) continue;
    OwnedHandle thread(OpenThread(THREAD_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ThreadID));
    if (thread.valid() && GetThreadTimes(thread.get(), &created, &exited, &kernel, &user)) {
      total += ticks(kernel) + ticks(user);
      any = true;
    }
  }
  // When no thread could be read the time is unknown, not zero.
  if (!any) return std::nullopt;
  return std::chrono::milliseconds(total / 10000);
#else
  // pid_ is not positive before a process has been started.
  if (pid_ <= 0) return std::nullopt;
  QFile stat(QStringLiteral("/proc/%1/stat").arg(pid_));
  if (!stat.open(QIODevice::ReadOnly)) return std::nullopt;
  const QByteArray line = stat.read(1024);
  // The name in brackets may hold blanks: the fields are counted from its closing bracket.
  const qsizetype close = line.lastIndexOf(')');
  if (close < 0) return std::nullopt;
  // Skipping ") " starts the list at the state field, the third, so fields[11] is utime and
  // fields[12] stime; at 100 ticks a second, 150 plus 50 ticks give 2,000 ms.
  const QList<QByteArray> fields = line.mid(close + 2).split(' ');
  // utime and stime, the 14th and 15th fields, are the 12th and 13th after the name.
  if (fields.size() < 13) return std::nullopt;
  static const long ticksPerSecond = ::sysconf(_SC_CLK_TCK);
  if (ticksPerSecond <= 0) return std::nullopt;
  const qint64 ticks = fields[11].toLongLong() + fields[12].toLongLong();
  return std::chrono::milliseconds(ticks * 1000 / ticksPerSecond);
#endif
}

// Runs on the thread start() detaches; receive() blocks until a frame arrives and returns nothing
// once the channel ends.
void EngineProcess::read() {
  for (;;) {
    std::optional<engine_ipc::Frame> frame = channel_->receive();
    if (!frame) break;
    events_.message(std::move(*frame));
  }
  // Whatever ended the channel ends the process.
  kill();
#ifndef _WIN32
  int status = 0;
  // The child is reaped, retrying when a signal interrupts the wait, so ended() is only called
  // once the process is gone.
  while (::waitpid(pid_t(pid_), &status, 0) < 0 && errno == EINTR) {
  }
#endif
  events_.ended();
}

#ifdef _WIN32

void EngineProcess::kill() {
  // killed_ lets only the first caller terminate, whether that is the read thread, the destructor
  // or the pool.
  if (process_.valid() && !killed_.exchange(true)) TerminateProcess(process_.get(), 1);
}

std::shared_ptr<EngineProcess> EngineProcess::start(const QString& program, qint64 memoryLimit, Events events,
                                                    QString* why) {
  const auto lastError = [why](const char* what) {
    *why = QStringLiteral("%1 failed (error %2)").arg(QLatin1String(what)).arg(GetLastError());
    return nullptr;
  };
  // events_ is set before the read thread exists, so that thread never sees it change.
  std::shared_ptr<EngineProcess> self(new EngineProcess);
  self->events_ = std::move(events);
  // Nothing is made inheritable but the copies handed to this one process as it starts.
  HANDLE childRead = nullptr, parentWrite = nullptr, parentRead = nullptr, childWrite = nullptr;
  // Pipes are made non-inheritable; only duplicated copies of the child's ends are made
  // inheritable, and the originals are closed.
  if (!CreatePipe(&childRead, &parentWrite, nullptr, 0)) return lastError("CreatePipe");
  OwnedHandle childReadEnd(childRead), parentWriteEnd(parentWrite);
  if (!CreatePipe(&parentRead, &childWrite, nullptr, 0)) return lastError("CreatePipe");
  OwnedHandle parentReadEnd(parentRead), childWriteEnd(childWrite);
  self->status_ = SharedBlock::create(qint64(sizeof(engine_wire::Status)));
  if (!self->status_) return lastError("CreateFileMapping");
  const auto inheritable = [](HANDLE h) {
    HANDLE copy = nullptr;
    if (h) DuplicateHandle(GetCurrentProcess(), h, GetCurrentProcess(), &copy, 0, TRUE, DUPLICATE_SAME_ACCESS);
    return OwnedHandle(copy);
  };
  OwnedHandle givenRead = inheritable(childRead), givenWrite = inheritable(childWrite),
              givenStatus = inheritable(self->status_->handle());
  if (!givenRead.valid() || !givenWrite.valid() || !givenStatus.valid()) return lastError("DuplicateHandle");
  // Once start() returns, the inheritable copies are closed too, so the parent holds no child end
  // and the pipe reports its end when the child dies.
  childReadEnd.reset();
  childWriteEnd.reset();

  // Its own job: no child process, no UI, a memory limit, ended with the program.
  self->job_ = OwnedHandle(CreateJobObjectW(nullptr, nullptr));
  if (!self->job_.valid()) return lastError("CreateJobObject");
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  // The job handle is owned by this object, so closing it ends the process; one active process
  // forbids children, and memory is capped only when memoryLimit is positive.
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_ACTIVE_PROCESS |
                                            JOB_OBJECT_LIMIT_DIE_ON_UNHANDLED_EXCEPTION |
                                            (memoryLimit > 0 ? JOB_OBJECT_LIMIT_PROCESS_MEMORY : 0);
  limits.BasicLimitInformation.ActiveProcessLimit = 1;
  limits.ProcessMemoryLimit = SIZE_T(std::max<qint64>(memoryLimit, 0));
  if (!SetInformationJobObject(self->job_.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
    return lastError("SetInformationJobObject");
  }
  JOBOBJECT_BASIC_UI_RESTRICTIONS ui{};
  ui.UIRestrictionsClass = JOB_OBJECT_UILIMIT_DESKTOP | JOB_OBJECT_UILIMIT_DISPLAYSETTINGS |
                           JOB_OBJECT_UILIMIT_EXITWINDOWS | JOB_OBJECT_UILIMIT_GLOBALATOMS |
                           JOB_OBJECT_UILIMIT_HANDLES | JOB_OBJECT_UILIMIT_READCLIPBOARD |
                           JOB_OBJECT_UILIMIT_SYSTEMPARAMETERS | JOB_OBJECT_UILIMIT_WRITECLIPBOARD;
  // Failing to set UI limits does not stop the start.
  SetInformationJobObject(self->job_.get(), JobObjectBasicUIRestrictions, &ui, sizeof ui);

  // Only these handles are inherited.
  // Its standard handles are given, so that it needs no console of its own: nothing to read or
  // write, and the program's error output where there is one.
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  // NUL is opened inheritable for the standard handles; if it cannot be opened they are left null.
  HANDLE none = CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                            OPEN_EXISTING, 0, nullptr);
  OwnedHandle nothing(none == INVALID_HANDLE_VALUE ? nullptr : none);
  OwnedHandle errorOutput;
  if (const HANDLE ours = GetStdHandle(STD_ERROR_HANDLE); ours && ours != INVALID_HANDLE_VALUE) {
    errorOutput = inheritable(ours);
  }
  const HANDLE errors = errorOutput.valid() ? errorOutput.get() : nothing.get();
  // The handle list restricts inheritance to exactly these; if the list cannot be built, the child
  // inherits every inheritable handle of the program.
  std::vector<HANDLE> inherited{givenRead.get(), givenWrite.get(), givenStatus.get()};
  if (nothing.valid()) inherited.push_back(nothing.get());
  if (errorOutput.valid()) inherited.push_back(errorOutput.get());
  SIZE_T attributeBytes = 0;
  // This first call only reports the size the attribute list needs.
  InitializeProcThreadAttributeList(nullptr, 1, 0, &attributeBytes);
  std::vector<char> attributeBuffer(attributeBytes);
  auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributeBuffer.data());
  const bool listed = InitializeProcThreadAttributeList(attributes, 1, 0, &attributeBytes) &&
                      UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited.data(),
                                                inherited.size() * sizeof(HANDLE), nullptr, nullptr);
  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = nothing.get();
  startup.StartupInfo.hStdOutput = nothing.get();
  startup.StartupInfo.hStdError = errors;
  if (listed) startup.lpAttributeList = attributes;
  const QString native = QDir::toNativeSeparators(program);
  const auto handleText = [](HANDLE h) { return QString::number(quintptr(h)); };
  // Inherited handles keep their values in the child, so the command line passes them as decimal
  // numbers after --channel.
  QString command = QLatin1Char('"') + native + QStringLiteral("\" --channel ") + handleText(givenRead.get()) +
                    QLatin1Char(' ') + handleText(givenWrite.get()) + QLatin1Char(' ') + handleText(givenStatus.get());
  std::wstring line = command.toStdWString();
  PROCESS_INFORMATION info{};
  // Started suspended so that it is in its job before it runs.
  const DWORD flags = CREATE_SUSPENDED | CREATE_NO_WINDOW | (listed ? EXTENDED_STARTUPINFO_PRESENT : 0);
  QString tokenWhy;
  OwnedHandle token = restrictedToken(&tokenWhy);
  BOOL started = FALSE;
  // The restricted token is tried first; if it cannot be made or used, CreateProcessW runs up to
  // two more times, unrestricted, with a 100 ms pause before the second.
  if (token.valid()) {
    started = CreateProcessAsUserW(token.get(), reinterpret_cast<LPCWSTR>(native.utf16()), line.data(), nullptr,
                                   nullptr, TRUE, flags, nullptr, nullptr, &startup.StartupInfo, &info);
    if (!started) tokenWhy = QStringLiteral("CreateProcessAsUser failed (error %1)").arg(GetLastError());
  }
  // A system that makes no restricted token (or will not start a process with one) still runs
  // documents, in the job alone; walls() tells which.
  self->walls_ = started ? QStringLiteral("restricted token, low integrity, job") : QStringLiteral("job only: ") + tokenWhy;
  // A start refused once is tried again: Wine, busy setting up its prefix, can refuse the first.
  for (int attempt = 0; !started && attempt < 2; ++attempt) {
    if (attempt) Sleep(100);
    started = CreateProcessW(reinterpret_cast<LPCWSTR>(native.utf16()), line.data(), nullptr, nullptr, TRUE, flags,
                             nullptr, nullptr, &startup.StartupInfo, &info);
  }
  if (listed) DeleteProcThreadAttributeList(attributes);
  if (!started) return lastError("CreateProcess");
  self->process_ = OwnedHandle(info.hProcess);
  OwnedHandle thread(info.hThread);
  // In its job before it runs a single instruction.
  if (!AssignProcessToJobObject(self->job_.get(), info.hProcess)) {
    TerminateProcess(info.hProcess, 1);
    return lastError("AssignProcessToJobObject");
  }
  ResumeThread(info.hThread);
  self->pid_ = qint64(info.dwProcessId);
  self->channel_.emplace(std::move(parentReadEnd), std::move(parentWriteEnd), info.hProcess);
  // The detached thread holds a shared_ptr to the object, so it lives until read() returns.
  std::thread([self] { self->read(); }).detach();
  return self;
}

#else

void EngineProcess::kill() {
  // SIGKILL is sent at most once, for the same reason as on Windows.
  if (pid_ > 0 && !killed_.exchange(true)) ::kill(pid_t(pid_), SIGKILL);
}

// The memory limit is not applied here.
std::shared_ptr<EngineProcess> EngineProcess::start(const QString& program, qint64, Events events, QString* why) {
  std::shared_ptr<EngineProcess> self(new EngineProcess);
  self->events_ = std::move(events);
  auto ends = engine_ipc::socketPair();
  self->status_ = SharedBlock::create(qint64(sizeof(engine_wire::Status)));
  if (!ends || !self->status_ || !self->status_->seal()) {
    *why = QString::fromLocal8Bit(std::strerror(errno));
    return nullptr;
  }
  const QByteArray path = QFile::encodeName(program);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The channel as descriptor 3 and the status block as 4; nothing else of the program's, and
  // nothing to write on its output (its error output stays the program's).
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, ends->second.get(), 3);
  posix_spawn_file_actions_adddup2(&actions, self->status_->handle(), 4);
  posix_spawn_file_actions_addclosefrom_np(&actions, 5);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  // The child starts with no signal blocked and every signal at its default action, whatever the
  // program had blocked or ignored.
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  // No descriptor numbers are passed: the child finds the channel on 3 and the status block on 4.
  char* const argv[] = {const_cast<char*>(path.constData()), const_cast<char*>("--channel"), nullptr};
  pid_t pid = 0;
  const int failed = posix_spawn(&pid, path.constData(), &actions, &attributes, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  // posix_spawn returns its error number rather than setting errno.
  if (failed) {
    *why = QStringLiteral("%1: %2").arg(program, QString::fromLocal8Bit(std::strerror(failed)));
    return nullptr;
  }
  self->pid_ = pid;
  // The parent closes its copy of the child's end, so receive() sees the channel end when the
  // child exits.
  ends->second.reset();
  self->channel_.emplace(std::move(ends->first));
  std::thread([self] { self->read(); }).detach();
  return self;
}

#endif

}  // namespace tovrin::engine_pool
