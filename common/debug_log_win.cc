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

}  // namespace winsys::debug
