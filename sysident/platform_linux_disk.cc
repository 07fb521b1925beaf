// The Linux stand-in for the system disk's serial: the physical disk beneath the root
// filesystem, found through sysfs, and its serial from udev, sysfs or the unit serial page.
#include <dirent.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <string_view>

#include "common/debug_log.h"
#include "common/posix_file.h"
#include "common/posix_raii.h"
#include "sysident/disk_serial.h"
#include "sysident/platform_linux.h"
#include "sysident/sysfs_attribute_linux.h"

namespace winsys::sysident {
namespace linux_sources {
namespace {

using posix::ReadRegularFile;
using posix::UniqueDirectory;

// sizeof(STORAGE_DEVICE_DESCRIPTOR): the serial string follows the fixed header.
constexpr size_t kDescriptorHeaderSize = 40;

// The most that each source may hold. The unit serial page is its 4-byte header and a length of
// up to 16 bits; a udev entry is a few kilobytes; the mount table of a host with thousands of
// mounts is a few megabytes.
constexpr size_t kUnitSerialPageMaxSize = 4 + 0xFFFF;
constexpr size_t kUdevEntryMaxSize = 64 * 1024;
constexpr size_t kMountTableMaxSize = 16 * 1024 * 1024;

// Device-mapper and md stacks are a few levels deep; the bound only stops a looping tree.
constexpr int kMaxDeviceStackDepth = 16;

std::optional<std::string> CanonicalPath(const std::string& path) {
  const posix::UniqueMallocBlock<char> resolved(realpath(path.c_str(), nullptr));
  if (!resolved) return std::nullopt;
  return std::string(resolved.get());
}

bool Exists(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0;
}

std::string LastComponent(const std::string& path) { return path.substr(path.rfind('/') + 1); }

std::string ParentOf(const std::string& path) { return path.substr(0, path.rfind('/')); }

// The first entry of a folder in byte order of the names, or nullopt for an empty or missing
// folder. Name order, not the folder's own order, so that the choice is the same on every boot.
std::optional<std::string> FirstEntryByName(const std::string& folder) {
  const UniqueDirectory directory(opendir(folder.c_str()));
  if (!directory) return std::nullopt;
  std::optional<std::string> first;
  while (const dirent* entry = readdir(directory.get())) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    if (!first || name < *first) first = name;
  }
  return first;
}

// The mount table writes space, tab, newline and backslash as a backslash and three octal digits.
std::string UnescapeMountField(std::string_view field) {
  const auto is_octal = [](char c) { return c >= '0' && c <= '7'; };
  std::string text;
  for (size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size() && is_octal(field[i + 1]) &&
        is_octal(field[i + 2]) && is_octal(field[i + 3])) {
      text += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 +
                                (field[i + 3] - '0'));
      i += 3;
    } else {
      text += field[i];
    }
  }
  return text;
}

struct MountSource {
  std::string filesystem_type;
  std::string device;
};

// The filesystem type and source of the mount at "/". A later mount at "/" hides an earlier one,
// so the last one counts.
std::optional<MountSource> RootMountSource(const std::string& mountinfo, std::string* detail) {
  std::string failure;
  const std::optional<std::string> table =
      ReadRegularFile(mountinfo, kMountTableMaxSize, detail ? &failure : nullptr);
  if (!table) {
    if (detail) *detail = debug::Line({debug::Quote(mountinfo), failure});
    return std::nullopt;
  }
  std::optional<MountSource> root;
  std::istringstream lines(*table);
  for (std::string line; std::getline(lines, line);) {
    // ID PARENT MAJ:MIN ROOT MOUNT_POINT OPTIONS [TAGS...] - TYPE SOURCE SUPER_OPTIONS
    std::istringstream words(line);
    std::vector<std::string> fields;
    for (std::string word; words >> word;) fields.push_back(word);
    if (fields.size() < 5 || UnescapeMountField(fields[4]) != "/") continue;
    const auto separator = std::find(fields.begin() + 5, fields.end(), "-");
    if (fields.end() - separator < 3) continue;
    root = MountSource{UnescapeMountField(separator[1]), UnescapeMountField(separator[2])};
  }
  if (!root && detail) *detail = debug::Line({debug::Quote(mountinfo), "no mount at \"/\""});
  return root;
}

// The sysfs folder of the block device that a mount source such as /dev/nvme0n1p3,
// /dev/mapper/NAME or /dev/disk/by-uuid/ID names. The device node's name is the kernel's name,
// with '!' for '/' as sysfs writes it.
std::optional<std::string> BlockDeviceOfMountSource(const DiskSources& sources,
                                                    const std::string& source) {
  const std::string_view kDevPrefix = "/dev/";
  if (source.compare(0, kDevPrefix.size(), kDevPrefix) != 0) return std::nullopt;
  std::string name = source.substr(kDevPrefix.size());
  const std::optional<std::string> dev_root = CanonicalPath(sources.dev);
  const std::optional<std::string> node = CanonicalPath(sources.dev + "/" + name);
  // A container may show the mount table without the device nodes; the name still holds.
  if (dev_root && node && node->compare(0, dev_root->size() + 1, *dev_root + "/") == 0) {
    name = node->substr(dev_root->size() + 1);
  }
  std::replace(name.begin(), name.end(), '/', '!');
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  return CanonicalPath(sources.sysfs + "/class/block/" + name);
}

// A btrfs filesystem may span several devices, and the mount table names whichever the kernel
// last scanned; its member list does not change with that, so take the first member by name.
std::optional<std::string> FirstBtrfsMember(const DiskSources& sources, const std::string& device) {
  const std::string filesystems = sources.sysfs + "/fs/btrfs";
  const UniqueDirectory directory(opendir(filesystems.c_str()));
  if (!directory) return std::nullopt;
  const std::string name = LastComponent(device);
  while (const dirent* entry = readdir(directory.get())) {
    const std::string members = filesystems + "/" + entry->d_name + "/devices/";
    if (entry->d_name[0] == '.' || !Exists(members + name)) continue;
    const std::optional<std::string> first = FirstEntryByName(members);
    if (first) return CanonicalPath(members + *first);
  }
  return std::nullopt;
}

// The sysfs folder of the block device that holds the root filesystem. `detail`, when given,
// receives why there is none.
std::optional<std::string> RootBlockDevice(const DiskSources& sources, unsigned major,
                                           unsigned minor, std::string* detail) {
  const std::string numbers = std::to_string(major) + ":" + std::to_string(minor);
  // Major 0 is an anonymous device number, which no block device has.
  if (major != 0) {
    const std::string link = sources.sysfs + "/dev/block/" + numbers;
    std::optional<std::string> device = CanonicalPath(link);
    if (!device && detail) {
      *detail = debug::Line(
          {"\"/\" is on device " + numbers, debug::Quote(link), debug::DescribeSystemError(errno)});
    }
    return device;
  }
  const std::optional<MountSource> root = RootMountSource(sources.mountinfo, detail);
  if (!root) return std::nullopt;
  std::optional<std::string> device = BlockDeviceOfMountSource(sources, root->device);
  if (!device && detail) {
    *detail = "the mount at \"/\" (" + root->filesystem_type + ", source " +
              debug::Quote(root->device) + ") is on no block device";
  }
  if (!device || root->filesystem_type != "btrfs") return device;
  return FirstBtrfsMember(sources, *device).value_or(*device);
}

// Down from a partition, a device-mapper or an md device to the whole physical disk beneath.
std::string PhysicalDiskBeneath(std::string device) {
  for (int depth = 0; depth < kMaxDeviceStackDepth; ++depth) {
    // A partition's folder lies inside its disk's.
    if (Exists(device + "/partition")) {
      device = ParentOf(device);
      continue;
    }
    const std::optional<std::string> slave = FirstEntryByName(device + "/slaves");
    if (!slave) break;
    const std::optional<std::string> beneath = CanonicalPath(device + "/slaves/" + *slave);
    if (!beneath) break;
    device = *beneath;
  }
  return device;
}

std::string UdevProperty(const std::string& database_entry, const std::string& key) {
  std::istringstream lines(database_entry);
  const std::string prefix = "E:" + key + "=";
  for (std::string line; std::getline(lines, line);) {
    if (line.compare(0, prefix.size(), prefix) == 0) return line.substr(prefix.size());
  }
  return {};
}

// SCSI page 0x80: a 4-byte header, whose bytes 2 and 3 are the big-endian length of the serial
// that follows. A page cut short, or another page, gives nothing.
std::optional<std::string> SerialFromUnitSerialPage(const std::string& page) {
  constexpr size_t kHeaderSize = 4;
  constexpr unsigned char kUnitSerialPageCode = 0x80;
  if (page.size() < kHeaderSize || static_cast<unsigned char>(page[1]) != kUnitSerialPageCode) {
    return std::nullopt;
  }
  const size_t length = static_cast<size_t>(static_cast<unsigned char>(page[2])) << 8 |
                        static_cast<unsigned char>(page[3]);
  if (page.size() - kHeaderSize < length) return std::nullopt;
  return page.substr(kHeaderSize, length);
}

// The serial of a whole disk from the first of its sources that has one. `detail`, when given,
// names the disk and the source of its serial, or what each source lacked.
std::string SerialOfDisk(const DiskSources& sources, const std::string& disk, std::string* detail) {
  // What each source lacked, while reports are on.
  std::string lacks;
  std::string failure;
  std::string* const why = detail ? &failure : nullptr;
  // Both are called only while reports are on.
  const auto lacking = [&](std::string_view source, std::string_view reason) {
    if (!lacks.empty()) lacks += "; ";
    lacks += debug::Line({source, reason});
  };
  const auto found = [&](std::string_view source) {
    *detail = debug::Line({debug::Quote(disk), source});
  };

  if (const auto numbers = ReadAttribute(disk + "/dev", why)) {
    const std::string udev_entry = sources.udev_data + "/b" + *numbers;
    if (const auto entry = ReadRegularFile(udev_entry, kUdevEntryMaxSize, why)) {
      std::string serial = UdevProperty(*entry, "ID_SERIAL_SHORT");
      if (!serial.empty()) {
        if (detail) found("udev ID_SERIAL_SHORT");
        return serial;
      }
      if (detail) lacking("udev " + debug::Quote(udev_entry), "no ID_SERIAL_SHORT");
    } else if (detail) {
      lacking("udev " + debug::Quote(udev_entry), failure);
    }
  } else if (detail) {
    lacking("dev", failure);
  }
  for (const char* attribute : {"serial", "device/serial"}) {
    std::optional<std::string> serial = ReadAttribute(disk + "/" + attribute, why);
    if (serial && !serial->empty()) {
      if (detail) found(attribute);
      return std::move(*serial);
    }
    if (detail) lacking(attribute, serial ? "empty" : failure);
  }
  constexpr const char* kUnitSerialPage = "device/vpd_pg80";
  if (const auto page =
          ReadRegularFile(disk + "/" + kUnitSerialPage, kUnitSerialPageMaxSize, why)) {
    std::optional<std::string> serial = SerialFromUnitSerialPage(*page);
    if (serial && !serial->empty()) {
      if (detail) found(kUnitSerialPage);
      return std::move(*serial);
    }
    if (detail) lacking(kUnitSerialPage, serial ? "empty" : "no unit serial page");
  } else if (detail) {
    lacking(kUnitSerialPage, failure);
  }
  if (detail) *detail = debug::Line({debug::Quote(disk), "no serial in any source", lacks});
  return {};
}

}  // namespace

std::optional<std::string> FindDiskSerial(const DiskSources& sources, unsigned major,
                                          unsigned minor, std::string* detail) {
  const std::optional<std::string> device = RootBlockDevice(sources, major, minor, detail);
  if (!device) return std::nullopt;
  return SerialOfDisk(sources, PhysicalDiskBeneath(*device), detail);
}

void PlaceSerialInDescriptor(const std::string& serial, platform::DescriptorBuffer& descriptor) {
  // A driver string ends at its first NUL, and must leave room for its own.
  const std::string_view text = std::string_view(serial).substr(
      0, std::min(serial.find('\0'), descriptor.size() - kDescriptorHeaderSize - 1));
  if (text.empty()) return;
  const auto offset = static_cast<uint32_t>(kDescriptorHeaderSize);
  for (size_t i = 0; i < 4; ++i) {
    descriptor[kSerialNumberOffsetPosition + i] = static_cast<uint8_t>(offset >> (8 * i));
  }
  std::copy(text.begin(), text.end(), descriptor.begin() + kDescriptorHeaderSize);
  descriptor[kDescriptorHeaderSize + text.size()] = 0;
}

}  // namespace linux_sources

namespace platform {

bool QuerySystemDiskDescriptor(DescriptorBuffer& descriptor, std::string* detail) {
  struct stat root {};
  if (stat("/", &root) != 0) {
    if (detail) *detail = debug::Line({"\"/\"", "stat", debug::DescribeSystemError(errno)});
    return false;
  }
  // An overlay or tmpfs root has no block device beneath, like a volume that cannot be queried.
  const std::optional<std::string> serial =
      linux_sources::FindDiskSerial({}, major(root.st_dev), minor(root.st_dev), detail);
  if (!serial) return false;
  linux_sources::PlaceSerialInDescriptor(*serial, descriptor);
  return true;
}

}  // namespace platform
}  // namespace winsys::sysident
