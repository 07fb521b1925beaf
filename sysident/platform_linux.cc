// Linux stand-ins for the Windows sources of machine identifiers. They read the machine's real
// data, so the addon answers usefully on Linux too.
#include "sysident/platform_linux.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>

#include "sysident/disk_serial.h"

namespace winsys::sysident {
namespace linux_sources {
namespace {

// sizeof(STORAGE_DEVICE_DESCRIPTOR): the serial string follows the fixed header.
constexpr size_t kDescriptorHeaderSize = 40;

std::optional<std::string> ReadWholeFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  std::string content((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (file.bad()) return std::nullopt;
  return content;
}

// sysfs attributes end in one newline that is not part of the value.
std::string WithoutTrailingNewline(std::string text) {
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

std::optional<std::string> CanonicalPath(const std::string& path) {
  const std::unique_ptr<char, decltype(&std::free)> resolved(realpath(path.c_str(), nullptr),
                                                             &std::free);
  if (!resolved) return std::nullopt;
  return std::string(resolved.get());
}

bool Exists(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0;
}

std::string LastComponent(const std::string& path) { return path.substr(path.rfind('/') + 1); }

std::string ParentOf(const std::string& path) { return path.substr(0, path.rfind('/')); }

std::optional<std::string> ReadDevNumbers(const std::string& device_directory) {
  const std::optional<std::string> dev = ReadWholeFile(device_directory + "/dev");
  if (!dev) return std::nullopt;
  return WithoutTrailingNewline(*dev);
}

std::string UdevProperty(const std::string& database_entry, const std::string& key) {
  std::istringstream lines(database_entry);
  const std::string prefix = "E:" + key + "=";
  for (std::string line; std::getline(lines, line);) {
    if (line.compare(0, prefix.size(), prefix) == 0) return line.substr(prefix.size());
  }
  return {};
}

// SCSI page 0x80: a 4-byte header whose byte 3 is the length of the serial that follows.
std::string SerialFromUnitSerialPage(const std::string& page) {
  if (page.size() < 4) return {};
  const size_t length = static_cast<unsigned char>(page[3]);
  return page.substr(4, length);
}

}  // namespace

std::optional<std::string> FindDiskSerial(const DiskSources& sources, unsigned major,
                                          unsigned minor) {
  const std::string numbers = std::to_string(major) + ":" + std::to_string(minor);
  std::optional<std::string> device = CanonicalPath(sources.sysfs + "/dev/block/" + numbers);
  if (!device) return std::nullopt;
  // A partition's directory lies inside its disk's.
  if (Exists(*device + "/partition")) device = ParentOf(*device);
  const std::string disk_name = LastComponent(*device);
  const std::string disk_numbers = ReadDevNumbers(*device).value_or(numbers);

  if (const auto entry = ReadWholeFile(sources.udev_data + "/b" + disk_numbers)) {
    const std::string serial = UdevProperty(*entry, "ID_SERIAL_SHORT");
    if (!serial.empty()) return serial;
  }
  const std::string block = sources.sysfs + "/block/" + disk_name;
  for (const char* attribute : {"/serial", "/device/serial"}) {
    if (const auto serial = ReadWholeFile(block + attribute)) {
      const std::string value = WithoutTrailingNewline(*serial);
      if (!value.empty()) return value;
    }
  }
  if (const auto page = ReadWholeFile(block + "/device/vpd_pg80")) {
    return SerialFromUnitSerialPage(*page);
  }
  return std::string();
}

void PlaceSerialInDescriptor(const std::string& serial, platform::DescriptorBuffer& descriptor,
                             uint32_t& bytes_returned) {
  // A driver string ends at its first NUL, and must leave room for its own.
  const std::string_view text =
      std::string_view(serial).substr(0, std::min(serial.find('\0'), descriptor.size() -
                                                                          kDescriptorHeaderSize - 1));
  bytes_returned = kDescriptorHeaderSize;
  if (text.empty()) return;
  const auto offset = static_cast<uint32_t>(kDescriptorHeaderSize);
  for (size_t i = 0; i < 4; ++i) {
    descriptor[kSerialNumberOffsetPosition + i] = static_cast<uint8_t>(offset >> (8 * i));
  }
  std::copy(text.begin(), text.end(), descriptor.begin() + kDescriptorHeaderSize);
  descriptor[kDescriptorHeaderSize + text.size()] = 0;
  bytes_returned = static_cast<uint32_t>(kDescriptorHeaderSize + text.size() + 1);
}

}  // namespace linux_sources

namespace platform {

bool QuerySystemDiskDescriptor(DescriptorBuffer& descriptor, uint32_t& bytes_returned) {
  struct stat root {};
  if (stat("/", &root) != 0) return false;
  // An overlay or tmpfs root has no block device behind it, like a volume that cannot be queried.
  const std::optional<std::string> serial =
      linux_sources::FindDiskSerial({}, major(root.st_dev), minor(root.st_dev));
  if (!serial) return false;
  linux_sources::PlaceSerialInDescriptor(*serial, descriptor, bytes_returned);
  return true;
}

}  // namespace platform
}  // namespace winsys::sysident
