#pragma once
// The walls of an engine process on Linux. It needs its channel, the document handles it is
// given, shared memory, time, threads and the fonts, so it allows itself only those system calls
// (no new privileges, a seccomp filter that refuses everything else with an error, and ends the
// process on calls that only an attack makes), then, where the kernel has Landlock, gives up the
// file system but for reading the fonts and its own folder, TCP, and signals to and abstract
// sockets of other processes. Once the library has listed the fonts, it keeps every font file
// open and a second filter hides every path from it: nothing opens, stats or lists by name any
// more. Its memory stays under a limit. On Windows the program
// shuts each engine process in instead (a restricted token at low integrity in a Job Object).

#include <QString>

namespace tovrin::engine_sandbox {

// Installs the filter; false, with the reason, where it cannot be installed. Before any thread.
bool enter(QString* why);
// Closes its view of the file system by name, once the library has listed the installed fonts
// and before the process reads a document: the font files are opened and kept (see font_files.h),
// then open, stat, access, readlink and directory listings of any path are refused alike, whether
// the path is there or not; learning about descriptors it holds stays. Holds every thread of the
// process.
bool hidePaths(QString* why);
// Gives up the file system, before the process reads a document and while it has a single
// thread (Landlock holds the thread that asks and the threads it starts). Returns the Landlock
// ABI enforced, 0 where the kernel has none, -1 with the reason where it could not be enforced.
int giveUpFiles(QString* why);
// The Landlock ABI of the running kernel; 0 where it has none.
int landlockAbi();
// Limits the address space to what the process has now plus `budget` bytes, so that a document
// that asks for more fails its allocation in this process only.
void limitMemory(qint64 budget);

}  // namespace tovrin::engine_sandbox
