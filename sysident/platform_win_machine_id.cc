// The Windows source of the machine id: MachineGuid, read in process in the 64-bit view, so that
// a 32-bit process gets what a 64-bit one gets, and no REG.exe is started.
#include <windows.h>

#include <array>
#include <string>

#include "common/debug_log.h"
#include "common/text.h"
#include "common/win32_raii.h"
#include "sysident/ext_platform.h"

namespace winsys::sysident::ext_platform {
namespace {

constexpr wchar_t kCryptographyKey[] = L"SOFTWARE\\Microsoft\\Cryptography";
constexpr wchar_t kMachineGuidValue[] = L"MachineGuid";
constexpr REGSAM kReadAccess = KEY_QUERY_VALUE | KEY_WOW64_64KEY;
static_assert(kReadAccess == 0x0101);
// A GUID's text is 38 units at most; a longer value is no machine id.
constexpr DWORD kMachineGuidBufferUnits = 256;
constexpr char kSource[] = "HKLM\\SOFTWARE\\Microsoft\\Cryptography MachineGuid";

}  // namespace

std::vector<std::string> ReadMachineIdSources(std::string* detail) {
  const auto fail = [detail](const char* step, LSTATUS status) {
    if (detail) *detail = debug::Line({kSource, step, debug::DescribeSystemError(status)});
    return std::vector<std::string>();
  };
  HKEY opened = nullptr;
  const LSTATUS open_status =
      RegOpenKeyExW(HKEY_LOCAL_MACHINE, kCryptographyKey, 0, kReadAccess, &opened);
  if (open_status != ERROR_SUCCESS) return fail("RegOpenKeyExW", open_status);
  const win32::UniqueRegistryKey key(opened);

  std::array<wchar_t, kMachineGuidBufferUnits> data{};
  DWORD type = REG_NONE;
  DWORD byte_count = sizeof(data);
  const LSTATUS query_status = RegQueryValueExW(key.get(), kMachineGuidValue, nullptr, &type,
                                                reinterpret_cast<BYTE*>(data.data()), &byte_count);
  if (query_status != ERROR_SUCCESS) return fail("RegQueryValueExW", query_status);
  if (type != REG_SZ) {
    if (detail) *detail = debug::Line({kSource, "not a REG_SZ value"});
    return {};
  }
  // The stored text may or may not end with its NUL.
  const std::u16string_view text(reinterpret_cast<const char16_t*>(data.data()),
                                 byte_count / sizeof(wchar_t));
  return {WideToUtf8(CutAtFirstNul(text))};
}

}  // namespace winsys::sysident::ext_platform
