// Sends WM_COPYDATA records to the running program's window under Wine, one per argument
// TAG:HEX (data bytes) or TAG:- (no data), and prints what each send returned.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

int wmain(int argc, wchar_t** argv) {
  const HWND window = FindWindowW(L"TOVRIN_PDF_READER", nullptr);
  if (!window) {
    puts("no window");
    return 2;
  }
  for (int i = 1; i < argc; ++i) {
    const std::wstring spec = argv[i];
    const auto colon = spec.find(L':');
    const unsigned long long tag = std::stoull(spec.substr(0, colon), nullptr, 16);
    const std::wstring hex = spec.substr(colon + 1);
    std::vector<BYTE> data;
    if (hex != L"-") {
      for (size_t j = 0; j + 1 < hex.size(); j += 2) data.push_back(BYTE(std::stoul(hex.substr(j, 2), nullptr, 16)));
    }
    COPYDATASTRUCT record{};
    record.dwData = ULONG_PTR(tag);
    record.cbData = DWORD(data.size());
    record.lpData = data.empty() ? nullptr : data.data();
    const LRESULT result = SendMessageW(window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&record));
    printf("result %lld\n", static_cast<long long>(result));
  }
  return 0;
}
