// The Windows sources of machine identifiers: the storage driver, WMI and the IP helper.
#include <windows.h>
#include <winioctl.h>

#include <array>
#include <string>

#include "common/win32_raii.h"
#include "sysident/platform.h"

namespace winsys::sysident::platform {
namespace {

constexpr UINT kSystemDirectoryBufferSize = 260;

}  // namespace

bool QuerySystemDiskDescriptor(DescriptorBuffer& descriptor, uint32_t& bytes_returned) {
  std::array<char, kSystemDirectoryBufferSize> system_directory{};
  const UINT length = GetSystemDirectoryA(system_directory.data(), kSystemDirectoryBufferSize);
  if (length == 0 || length >= kSystemDirectoryBufferSize) return false;

  // Only the drive letter matters: the volume device of the system directory's drive.
  const std::string device_path = std::string("\\\\.\\") + system_directory[0] + ":";
  win32::UniqueHandle device(CreateFileA(device_path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                         nullptr, OPEN_EXISTING, 0, nullptr));
  if (!device) return false;

  STORAGE_PROPERTY_QUERY query{};
  query.PropertyId = StorageDeviceProperty;
  query.QueryType = PropertyStandardQuery;
  DWORD returned = 0;
  const BOOL queried =
      DeviceIoControl(device.get(), IOCTL_STORAGE_QUERY_PROPERTY, &query, sizeof(query),
                      descriptor.data(), static_cast<DWORD>(descriptor.size()), &returned, nullptr);
  device.reset();
  if (!queried) return false;
  bytes_returned = returned;
  return true;
}

}  // namespace winsys::sysident::platform
