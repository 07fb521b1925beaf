#include <windows.h>

#include <string>

#include "common/debug_log.h"
#include "common/text.h"
#include "common/win32_raii.h"

namespace winsys::debug {

std::string SystemMessage(int32_t code) {
  constexpr DWORD kFlags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                           FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_MAX_WIDTH_MASK;
  wchar_t* allocated = nullptr;
  const DWORD length = FormatMessageW(kFlags, nullptr, static_cast<DWORD>(code), 0,
                                      reinterpret_cast<wchar_t*>(&allocated), 0, nullptr);
  const win32::UniqueLocalMemory<wchar_t> owner(allocated);
  if (length == 0 || allocated == nullptr) return {};
  std::u16string text(reinterpret_cast<const char16_t*>(allocated), length);
  // FORMAT_MESSAGE_MAX_WIDTH_MASK turns line ends into spaces; the last one is not wanted.
  while (!text.empty() && (text.back() == u' ' || text.back() == u'\r' || text.back() == u'\n')) {
    text.pop_back();
  }
  return WideToUtf8(text);
}

std::string DescribeSystemError(int32_t code) {
  const std::string message = SystemMessage(code);
  return "error " + std::to_string(code) + (message.empty() ? "" : " (" + message + ")");
}

// A console shows UTF-16 as it is; a file or a pipe takes the UTF-8 bytes, as Node writes them.
void WriteToStandardError(std::string_view text) {
  const DWORD saved_error = GetLastError();  // a caller may still look at the failure it reports
  const HANDLE handle = GetStdHandle(STD_ERROR_HANDLE);
  DWORD mode = 0;
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) {
    // No stderr at all (a GUI process): nothing to write to.
  } else if (GetConsoleMode(handle, &mode)) {
    const std::u16string wide = Utf8ToWide(text);
    DWORD written = 0;
    WriteConsoleW(handle, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
  } else {
    while (!text.empty()) {
      DWORD written = 0;
      if (!WriteFile(handle, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) ||
          written == 0) {
        break;
      }
      text.remove_prefix(written);
    }
  }
  SetLastError(saved_error);
}

uint32_t ProcessId() { return GetCurrentProcessId(); }

}  // namespace winsys::debug
