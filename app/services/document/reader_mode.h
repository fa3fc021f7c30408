#pragma once

namespace tovrin {

// What a tap on the page does. Read preview shows the pages without the editing chrome; it is
// no editing mode, and the reader is in exactly one of these.
enum class ReaderMode { hand, edit, write, sign, readPreview };

}  // namespace tovrin
