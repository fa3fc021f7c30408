#pragma once
// The installed font files, opened while the engine process may still name paths and kept open
// for good, so that the library reads them behind walls that refuse every open by path. The
// process defines the C library's fopen64 and fopen, which the library's own font lookup calls
// each time it reads a font's data: a path kept here is answered with a stream over its
// descriptor, any other goes to the C library (and, behind the walls, is refused like any path).
// Linux only; elsewhere keep() does nothing.

#include <span>

namespace tovrin::font_files {

// Opens every regular file beneath the folders (links followed, as the library lists them) for
// reading and keeps it, raising the soft limit on descriptors toward the hard one as needed.
// Once only, before the walls and while nothing reads a font. Returns how many files are kept;
// files past a sane bound, or past the descriptors the process may hold, are left out with a note
// on its error output.
int keep(std::span<const char* const> folders);

}  // namespace tovrin::font_files
