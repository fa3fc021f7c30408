#pragma once
// zlib streams (FlateDecode's data), made and read with libdeflate where the build has it, else
// with zlib. Safe to call from any thread.

#include <QByteArray>

#include <cstddef>

namespace tovrin {

// A zlib stream of the bytes; empty on failure. `level` is 0..9, and up to 12 with libdeflate.
QByteArray zlibCompress(const void* data, size_t size, int level);
// Inflates a zlib stream into exactly outSize bytes; false when it is damaged or of another size.
bool zlibDecompress(const void* data, size_t size, void* out, size_t outSize);
// Inflates a zlib stream of at most outSize bytes; the length, or -1 when it is damaged or longer.
qint64 zlibInflate(const void* data, size_t size, void* out, size_t outSize);

}  // namespace tovrin
