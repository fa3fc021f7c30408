#pragma once
// The smaller door of an engine process: it needs its channel, the document handles it is given
// and shared memory, so on Linux it refuses for the rest of its life to create processes, connect
// sockets and open files for writing (no new privileges, a seccomp filter), and keeps its memory
// under a limit. On Windows the program puts each engine process in a Job Object instead.

#include <QString>

namespace tovrin::engine_sandbox {

// Installs the filter; false, with the reason, where it cannot be installed.
bool enter(QString* why);
// Limits the address space to what the process has now plus `budget` bytes, so that a document
// that asks for more fails its allocation in this process only.
void limitMemory(qint64 budget);

}  // namespace tovrin::engine_sandbox
