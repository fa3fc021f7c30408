#include "services/engine/wire/zlib_stream.h"

#include <zlib.h>
#ifdef TOVRIN_HAVE_LIBDEFLATE
#include <libdeflate.h>
#endif

#include <algorithm>
#include <array>

namespace tovrin {

#ifdef TOVRIN_HAVE_LIBDEFLATE
namespace {
// One compressor per level and thread: they are not shareable, and allocating one costs more
// than compressing a small page.
libdeflate_compressor* compressorFor(int level) {
  struct Compressors {
    std::array<libdeflate_compressor*, 13> byLevel{};
    ~Compressors() {
      for (auto* c : byLevel) libdeflate_free_compressor(c);
    }
  };
  thread_local Compressors compressors;
  auto*& c = compressors.byLevel[size_t(std::clamp(level, 0, 12))];
  if (!c) c = libdeflate_alloc_compressor(std::clamp(level, 0, 12));
  return c;
}
}  // namespace
#endif

QByteArray zlibCompress(const void* data, size_t size, int level) {
#ifdef TOVRIN_HAVE_LIBDEFLATE
  libdeflate_compressor* compressor = compressorFor(level);
  if (!compressor) return {};
  // Rendered pages deflate to a small part of their rows (a print raster's runs to a fifth): a
  // buffer of that size is tried first, so that no buffer as large as the rows is needed beside
  // them, and a second try is rare.
  const size_t bound = libdeflate_zlib_compress_bound(compressor, size);
  for (size_t room : {std::min(bound, size / 3 + 65536), bound}) {
    QByteArray out(qsizetype(room), Qt::Uninitialized);
    const size_t written = libdeflate_zlib_compress(compressor, data, size, out.data(), room);
    if (written == 0) continue;
    out.truncate(qsizetype(written));
    out.squeeze();
    return out;
  }
  return {};
#else
  uLongf bound = compressBound(uLong(size));
  QByteArray out(qsizetype(bound), Qt::Uninitialized);
  if (compress2(reinterpret_cast<Bytef*>(out.data()), &bound, static_cast<const Bytef*>(data), uLong(size),
                std::clamp(level, 0, 9)) != Z_OK)
    return {};
  out.resize(qsizetype(bound));
  return out;
#endif
}

qint64 zlibInflate(const void* data, size_t size, void* out, size_t outSize) {
#ifdef TOVRIN_HAVE_LIBDEFLATE
  struct Decompressor {
    libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    ~Decompressor() { libdeflate_free_decompressor(d); }
  };
  thread_local Decompressor decompressor;
  size_t written = 0;
  if (!decompressor.d ||
      libdeflate_zlib_decompress(decompressor.d, data, size, out, outSize, &written) != LIBDEFLATE_SUCCESS)
    return -1;
  return qint64(written);
#else
  uLongf written = uLongf(outSize);
  if (uncompress(static_cast<Bytef*>(out), &written, static_cast<const Bytef*>(data), uLong(size)) != Z_OK) return -1;
  return qint64(written);
#endif
}

bool zlibDecompress(const void* data, size_t size, void* out, size_t outSize) {
  return zlibInflate(data, size, out, outSize) == qint64(outSize);
}

}  // namespace tovrin
