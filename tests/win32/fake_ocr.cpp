// Stands in for the system's OCR engine class under Wine, registered in the test prefix: an
// engine that can't be made for any language. It logs each call with its thread, so the tests
// see the order of the fallbacks and that overlapping requests run side by side.
#include <windows.h>
#include <inspectable.h>
#include <winstring.h>

#include <cstdio>
#include <string>

#include "winrt_ocr.h"

namespace {

using namespace tovrin::host;

void Log(const std::string& line) {
  wchar_t path[4096];
  const DWORD length = GetEnvironmentVariableW(L"TOVRIN_TEST_LOG", path, 4096);
  if (length == 0 || length >= 4096) return;
  char thread[16];
  snprintf(thread, sizeof thread, " thread=%04lx", GetCurrentThreadId());
  if (FILE* file = _wfopen(path, L"ab")) {
    fputs((line + thread + "\n").c_str(), file);
    fclose(file);
  }
}

std::string Narrow(HSTRING text) {
  UINT32 length = 0;
  const wchar_t* units = WindowsGetStringRawBuffer(text, &length);
  return std::string(units, units + length);  // language tags are ASCII
}

// {AF86E2E0-B12D-4C6A-9C5A-D7AA65101E90}
constexpr GUID kInspectable = {0xAF86E2E0, 0xB12D, 0x4C6A, {0x9C, 0x5A, 0xD7, 0xAA, 0x65, 0x10, 0x1E, 0x90}};

// The IUnknown and IInspectable part of an object with one interface of its own.
template <typename Interface>
class Object : public Interface {
 public:
  explicit Object(const GUID& iid) : iid_(iid) {}
  virtual ~Object() = default;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    // The activation factory's own interface is answered by the same object.
    static constexpr GUID kActivationFactory = {0x00000035, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
    if (iid == IID_IUnknown || iid == kInspectable || iid == iid_ || iid == kActivationFactory) {
      *out = static_cast<Interface*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ULONG(InterlockedIncrement(&count_)); }
  ULONG STDMETHODCALLTYPE Release() override {
    const LONG left = InterlockedDecrement(&count_);
    if (left == 0) delete this;
    return ULONG(left);
  }
  HRESULT STDMETHODCALLTYPE GetIids(ULONG* count, IID** iids) override {
    *count = 0;
    *iids = nullptr;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetRuntimeClassName(HSTRING* name) override {
    *name = nullptr;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTrustLevel(TrustLevel* level) override {
    *level = BaseTrust;
    return S_OK;
  }

 private:
  GUID iid_;
  LONG count_ = 1;
};

struct Language : Object<IInspectable> {
  explicit Language(std::string t) : Object(kInspectable), tag(std::move(t)) {}
  std::string tag;
};

struct LanguageFactory : Object<winrt::ILanguageFactory> {
  LanguageFactory() : Object(winrt::IID_ILanguageFactory) {}
  HRESULT STDMETHODCALLTYPE CreateLanguage(HSTRING tag, IInspectable** language) override {
    Log("language " + Narrow(tag));
    *language = new Language(Narrow(tag));
    return S_OK;
  }
};

struct OcrEngineStatics : Object<winrt::IOcrEngineStatics> {
  OcrEngineStatics() : Object(winrt::IID_IOcrEngineStatics) {}
  HRESULT STDMETHODCALLTYPE get_MaxImageDimension(UINT32*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_AvailableRecognizerLanguages(IInspectable**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE IsLanguageSupported(IInspectable*, BYTE*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE TryCreateFromLanguage(IInspectable* language, winrt::IOcrEngine** engine) override {
    Log("engine from-language " + static_cast<Language*>(language)->tag);
    *engine = nullptr;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE TryCreateFromUserProfileLanguages(winrt::IOcrEngine** engine) override {
    Log("engine from-user-profile begin");
    Sleep(300);  // long enough for overlapping requests to meet here
    Log("engine from-user-profile end");
    *engine = nullptr;
    return S_OK;
  }
};

}  // namespace

extern "C" __declspec(dllexport) HRESULT WINAPI DllGetActivationFactory(HSTRING classId, IInspectable** factory) {
  const std::string name = Narrow(classId);
  if (name == "Windows.Media.Ocr.OcrEngine") {
    *factory = static_cast<winrt::IOcrEngineStatics*>(new OcrEngineStatics);
  } else if (name == "Windows.Globalization.Language") {
    *factory = static_cast<winrt::ILanguageFactory*>(new LanguageFactory);
  } else {
    *factory = nullptr;
    return CLASS_E_CLASSNOTAVAILABLE;
  }
  return S_OK;
}
