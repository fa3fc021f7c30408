#include "linux/ocr_library/tovrin_ocr_library.h"

#include <tesseract/baseapi.h>

#include <dlfcn.h>

#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>

namespace {

// Tesseract parallelises with OpenMP, partly with a fixed team size, and idle OpenMP threads spin;
// with several engines at once that only makes them fight for the cores, many times slower on a
// busy machine. No active parallel regions: the worker pool is the parallelism. These settings
// belong to the calling thread in the OpenMP runtime, so every thread that runs Tesseract makes
// them itself. Looked up at run time because the runtime comes in with Tesseract and may be absent.
void serialiseOpenMpOnThisThread() {
  using SetInt = void (*)(int);
  // The runtime Tesseract brought in, if any; never loaded here.
  static void* const runtime = [] {
    void* gomp = dlopen("libgomp.so.1", RTLD_LAZY | RTLD_NOLOAD);
    return gomp ? gomp : RTLD_DEFAULT;
  }();
  static const auto setLevels = reinterpret_cast<SetInt>(dlsym(runtime, "omp_set_max_active_levels"));
  static const auto setThreads = reinterpret_cast<SetInt>(dlsym(runtime, "omp_set_num_threads"));
  thread_local bool done = false;
  if (done) return;
  done = true;
  if (setLevels) setLevels(0);
  if (setThreads) setThreads(1);
}

struct TextDeleter {
  void operator()(char* text) const { delete[] text; }
};

char* copied(const char* text) {
  if (!text) return nullptr;
  const size_t size = std::strlen(text) + 1;
  char* copy = static_cast<char*>(std::malloc(size));
  if (copy) std::memcpy(copy, text, size);
  return copy;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int tovrin_ocr_recognize(const unsigned char* rgb, int width,
                                                                           int height, int bytesPerLine, int dpi,
                                                                           const char* dataPath, char** text) {
  *text = nullptr;
  try {
    serialiseOpenMpOnThisThread();
    auto engine = std::make_unique<tesseract::TessBaseAPI>();
    if (engine->Init(dataPath, "eng") != 0) return kTovrinOcrNoLanguageData;
    engine->SetImage(rgb, width, height, 3, bytesPerLine);
    if (dpi >= 70 && dpi <= 2400) engine->SetSourceResolution(dpi);
    if (engine->Recognize(nullptr) != 0) return kTovrinOcrFailed;
    std::unique_ptr<char[], TextDeleter> result(engine->GetUTF8Text());
    engine->End();
    *text = copied(result.get());
    if (result && !*text) return kTovrinOcrFailed;
    return kTovrinOcrDone;
  } catch (const std::exception& e) {
    *text = copied(e.what());
    return kTovrinOcrFailed;
  } catch (...) {
    return kTovrinOcrFailed;
  }
}

extern "C" __attribute__((visibility("default"))) void tovrin_ocr_free(char* text) { std::free(text); }
