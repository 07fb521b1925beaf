// The Linux stand-in for the firmware serials, and the source of the system UUID: the SMBIOS
// fields that sysfs shows.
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

std::optional<std::string> ReadSystemUuidText(const FirmwareSources& sources, std::string* detail) {
  std::string failure;
  std::optional<std::string> text =
      ReadAttribute(sources.product_uuid, detail ? &failure : nullptr);
  if (!text && detail) *detail = debug::Line({debug::Quote(sources.product_uuid), failure});
  return text;
}

}  // namespace linux_sources

namespace ext_platform {

SystemUuidSource ReadSystemUuidSource(std::string* detail) {
  return {std::nullopt, linux_sources::ReadSystemUuidText({}, detail)};
}

}  // namespace ext_platform

namespace platform {

bool EnumerateFirmwareSerialNumbers(const FirmwareSerialSink& on_serial, std::string* detail) {
  return linux_sources::EnumerateFirmwareSerials({}, on_serial, detail);
}

}  // namespace platform
}  // namespace winsys::sysident
