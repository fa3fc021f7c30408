// Stands in for the system's dwmapi.dll beside the program under Wine (loaded first by a DLL
// override), so the tests see which window attributes the program sets.
#include <windows.h>

#include <cstdio>

extern "C" __declspec(dllexport) HRESULT WINAPI DwmSetWindowAttribute(HWND, DWORD attribute, LPCVOID value, DWORD size) {
  wchar_t path[4096];
  const DWORD length = GetEnvironmentVariableW(L"TOVRIN_TEST_LOG", path, 4096);
  if (length == 0 || length >= 4096) return S_OK;
  if (FILE* file = _wfopen(path, L"ab")) {
    const unsigned long long number = size == 4 ? *static_cast<const DWORD*>(value) : 0;
    fprintf(file, "dwm attribute=%lu value=%llu size=%lu\n", attribute, number, size);
    fclose(file);
  }
  return S_OK;
}
