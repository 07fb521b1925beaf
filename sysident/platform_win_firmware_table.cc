// The Windows source of the system UUID: the SMBIOS tables as the firmware table provider gives
// them, in process, without WMI.
#include <windows.h>

#include <string>
#include <vector>

#include "common/debug_log.h"
#include "sysident/ext_platform.h"

namespace winsys::sysident::ext_platform {
namespace {

// 'RSMB': the raw SMBIOS firmware table provider.
constexpr DWORD kRawSmbiosProvider = 0x52534D42;
constexpr char kSource[] = "GetSystemFirmwareTable('RSMB')";
// The table may change between the call that sizes it and the one that reads it.
constexpr int kMaxReads = 3;

}  // namespace

SystemUuidSource ReadSystemUuidSource(std::string* detail) {
  UINT size = GetSystemFirmwareTable(kRawSmbiosProvider, 0, nullptr, 0);
  for (int read = 0; read < kMaxReads && size != 0; ++read) {
    std::vector<uint8_t> table(size);
    const UINT written = GetSystemFirmwareTable(kRawSmbiosProvider, 0, table.data(), size);
    if (written == 0) break;
    if (written <= size) {
      table.resize(written);
      return {std::move(table), std::nullopt};
    }
    size = written;  // the size it needs now
  }
  if (detail) *detail = debug::Line({kSource, debug::DescribeSystemError(GetLastError())});
  return {};
}

}  // namespace winsys::sysident::ext_platform
