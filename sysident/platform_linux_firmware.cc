// The Linux stand-in for the firmware serials: the SMBIOS system serial that sysfs shows.
#include "common/debug_log.h"
#include "common/text.h"
#include "sysident/platform_linux.h"
#include "sysident/sysfs_attribute_linux.h"

namespace winsys::sysident {
namespace linux_sources {

bool EnumerateFirmwareSerials(const FirmwareSources& sources,
                              const platform::FirmwareSerialSink& on_serial, std::string* detail) {
  std::string failure;
  const std::optional<std::string> serial =
      ReadAttribute(sources.product_serial, detail ? &failure : nullptr);
  if (serial) {
    on_serial(Utf8ToWide(*serial));
  } else if (detail) {
    *detail = debug::Line({debug::Quote(sources.product_serial), failure});
  }
  return true;
}

}  // namespace linux_sources

namespace platform {

bool EnumerateFirmwareSerialNumbers(const FirmwareSerialSink& on_serial, std::string* detail) {
  return linux_sources::EnumerateFirmwareSerials({}, on_serial, detail);
}

}  // namespace platform
}  // namespace winsys::sysident
