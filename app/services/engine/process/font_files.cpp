#include "services/engine/process/font_files.h"

#ifndef _WIN32
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace tovrin::font_files {

#ifdef _WIN32

int keep(std::span<const char* const>) { return 0; }

#else

namespace {

// Far more fonts than a desktop installs; past it the rest are read as any other path.
constexpr std::size_t kMostKept = 4096;
// Descriptors left free for the channel, documents, shared blocks and the library's own.
constexpr rlim_t kSpare = 256;
constexpr int kDeepest = 16;  // folders below a font folder, links to folders followed

struct Kept {
  std::string path;
  int fd = -1;
  off64_t size = 0;
};

// Sorted by path; written once by keep(), read only after it is published.
std::vector<Kept>* gKept = nullptr;
std::atomic<bool> gPublished{false};

const Kept* kept(const char* path) {
  if (!path || !gPublished.load(std::memory_order_acquire)) return nullptr;
  const auto at = std::lower_bound(gKept->begin(), gKept->end(), path,
                                   [](const Kept& k, const char* p) { return std::strcmp(k.path.c_str(), p) < 0; });
  return at != gKept->end() && at->path == path ? &*at : nullptr;
}

// A stream's own position over a kept descriptor: reads are pread, so streams over one file never
// move each other, and closing one leaves the descriptor kept.
struct Reading {
  int fd;
  off64_t size;
  off64_t position = 0;
};

ssize_t readKept(void* cookie, char* buffer, size_t size) {
  auto* r = static_cast<Reading*>(cookie);
  const ssize_t got = ::pread(r->fd, buffer, size, r->position);
  if (got > 0) r->position += got;
  return got;
}

int seekKept(void* cookie, off64_t* offset, int whence) {
  auto* r = static_cast<Reading*>(cookie);
  off64_t from = 0;
  if (whence == SEEK_CUR) from = r->position;
  else if (whence == SEEK_END) from = r->size;
  else if (whence != SEEK_SET) return errno = EINVAL, -1;
  if (*offset < -from) return errno = EINVAL, -1;
  r->position = from + *offset;
  *offset = r->position;
  return 0;
}

int closeKept(void* cookie) {
  delete static_cast<Reading*>(cookie);
  return 0;
}

// A stream over the kept file at `path` when it is opened for reading only; else null.
FILE* openKept(const char* path, const char* mode) {
  if (!mode || mode[0] != 'r' || std::strchr(mode, '+')) return nullptr;
  const Kept* k = kept(path);
  if (!k) return nullptr;
  auto* reading = new (std::nothrow) Reading{k->fd, k->size};
  if (!reading) return nullptr;
  FILE* stream = ::fopencookie(reading, "r", cookie_io_functions_t{readKept, nullptr, seekKept, closeKept});
  if (!stream) delete reading;
  return stream;
}

using Fopen = FILE* (*)(const char*, const char*);

// The C library's own, for every path not kept.
Fopen next(const char* name) {
  auto real = reinterpret_cast<Fopen>(::dlsym(RTLD_NEXT, name));
  return real ? real : [](const char*, const char*) -> FILE* { return errno = ENOSYS, nullptr; };
}

void walk(const std::string& folder, int depth, std::vector<Kept>& into, std::size_t most, bool* full) {
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return;
  while (dirent* entry = *full ? nullptr : ::readdir(dir)) {
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    const std::string path = folder + '/' + entry->d_name;
    struct stat facts{};
    if (::stat(path.c_str(), &facts) != 0) continue;
    if (S_ISDIR(facts.st_mode)) {
      if (depth < kDeepest) walk(path, depth + 1, into, most, full);
    } else if (S_ISREG(facts.st_mode)) {
      if (into.size() >= most) {
        *full = true;
        break;
      }
      const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
      if (fd < 0) continue;
      if (::fstat(fd, &facts) != 0 || !S_ISREG(facts.st_mode)) {
        ::close(fd);
        continue;
      }
      into.push_back({path, fd, facts.st_size});
    }
  }
  ::closedir(dir);
}

}  // namespace

int keep(std::span<const char* const> folders) {
  if (gPublished.load()) return int(gKept->size());
  // As many descriptors as it may have, less those it needs for its work.
  std::size_t most = kMostKept;
  rlimit files{};
  if (::getrlimit(RLIMIT_NOFILE, &files) == 0) {
    const rlim_t wanted = std::min<rlim_t>(files.rlim_max, kMostKept + kSpare);  // RLIM_INFINITY is the largest
    if (wanted > files.rlim_cur) {
      const rlimit raised{wanted, files.rlim_max};
      if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) files.rlim_cur = wanted;
    }
    most = files.rlim_cur > kSpare ? std::min<std::size_t>(most, files.rlim_cur - kSpare) : 0;
  }
  auto* table = new std::vector<Kept>;
  bool full = false;
  for (const char* folder : folders) walk(folder, 0, *table, most, &full);
  std::sort(table->begin(), table->end(), [](const Kept& a, const Kept& b) { return a.path < b.path; });
  if (full) {
    std::fprintf(stderr, "tovrin_engine: %zu font files kept open; the rest cannot be read behind the walls\n",
                 table->size());
    std::fflush(stderr);
  }
  gKept = table;
  gPublished.store(true, std::memory_order_release);
  return int(table->size());
}

#endif

}  // namespace tovrin::font_files

#ifndef _WIN32
// The library's font lookup reads each font through these, by its path.
extern "C" FILE* fopen64(const char* path, const char* mode) {
  if (FILE* stream = tovrin::font_files::openKept(path, mode)) return stream;
  static const auto real = tovrin::font_files::next("fopen64");
  return real(path, mode);
}

extern "C" FILE* fopen(const char* path, const char* mode) {
  if (FILE* stream = tovrin::font_files::openKept(path, mode)) return stream;
  static const auto real = tovrin::font_files::next("fopen");
  return real(path, mode);
}
#endif
