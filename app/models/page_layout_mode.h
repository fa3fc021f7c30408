#pragma once

namespace tovrin {

// Page layout of the reader. Stored by value name; the first value is the default.
enum class PageLayoutMode { continuous, horizontal, facing, book, bookSingle };

}  // namespace tovrin
