#pragma once
// Page rasters are megabytes each and come and go page by page, on several threads. The C
// library's allocator would keep them in its heaps once freed (it raises its threshold for
// mapping memory directly to the largest block freed), so memory only grows while paging or
// printing. Blocks of a few megabytes and up are mapped directly instead and go back to the
// system when freed.

namespace tovrin::LargeBuffers {

// Once per process, from any thread; does nothing where the allocator has no such setting.
void returnToTheSystem();

}  // namespace tovrin::LargeBuffers
