#include "services/large_buffers.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace tovrin::LargeBuffers {

void returnToTheSystem() {
#if defined(__GLIBC__)
  // A fixed threshold: 2 MB and up is mapped (a screen page is several MB, a print page tens).
  static const bool done = mallopt(M_MMAP_THRESHOLD, 2 * 1024 * 1024) != 0;
  (void)done;
#endif
}

}  // namespace tovrin::LargeBuffers
