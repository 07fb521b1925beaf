// The Linux stand-ins' sources, with their roots as parameters so that tests can point them at a
// fixture tree.
#pragma once

#include <optional>
#include <string>

#include "sysident/platform.h"

namespace winsys::sysident::linux_sources {

struct DiskSources {
  std::string sysfs = "/sys";
  std::string udev_data = "/run/udev/data";
};

// The serial of the whole disk that holds block device major:minor, from the first source that
// has one: udev's ID_SERIAL_SHORT, DISK/serial, DISK/device/serial, then the unit serial page.
// Empty when the disk has no serial; nullopt when major:minor is no block device of this machine.
std::optional<std::string> FindDiskSerial(const DiskSources& sources, unsigned major,
                                          unsigned minor);

// A descriptor image as the storage driver would write it: SerialNumberOffset at byte 24 and the
// NUL-terminated serial behind the fixed header, or the offset 0 for an empty serial.
void PlaceSerialInDescriptor(const std::string& serial, platform::DescriptorBuffer& descriptor,
                             uint32_t& bytes_returned);

}  // namespace winsys::sysident::linux_sources
