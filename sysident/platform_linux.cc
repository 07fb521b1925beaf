// Linux stand-ins for the Windows sources of machine identifiers. They read the machine's real
// data, so the addon answers usefully on Linux too.
#include "sysident/platform_linux.h"

#include <dirent.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string_view>

#include "common/posix_file.h"
#include "common/posix_raii.h"
#include "common/text.h"
#include "sysident/disk_serial.h"

namespace winsys::sysident {
namespace linux_sources {
namespace {

using posix::ReadRegularFile;
using posix::UniqueDirectory;
using posix::UniqueFd;

// sizeof(STORAGE_DEVICE_DESCRIPTOR): the serial string follows the fixed header.
constexpr size_t kDescriptorHeaderSize = 40;

// The most that each source may hold. A sysfs text attribute is at most one page; the unit
// serial page is its 4-byte header and a length of up to 16 bits; a udev entry is a few
// kilobytes; the mount table of a host with thousands of mounts is a few megabytes.
constexpr size_t kSysfsAttributeMaxSize = 4096;
constexpr size_t kUnitSerialPageMaxSize = 4 + 0xFFFF;
constexpr size_t kUdevEntryMaxSize = 64 * 1024;
constexpr size_t kMountTableMaxSize = 16 * 1024 * 1024;

// Device-mapper and md stacks are a few levels deep; the bound only stops a looping tree.
constexpr int kMaxDeviceStackDepth = 16;

// sysfs attributes end in one newline that is not part of the value.
std::string WithoutTrailingNewline(std::string text) {
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

std::optional<std::string> ReadAttribute(const std::string& path) {
  std::optional<std::string> value = ReadRegularFile(path, kSysfsAttributeMaxSize);
  if (value) *value = WithoutTrailingNewline(std::move(*value));
  return value;
}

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
std::optional<MountSource> RootMountSource(const std::string& mountinfo) {
  const std::optional<std::string> table = ReadRegularFile(mountinfo, kMountTableMaxSize);
  if (!table) return std::nullopt;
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
    const std::string members = filesystems + "/" + entry->d_name + "/devices";
    if (entry->d_name[0] == '.' || !Exists(members + "/" + name)) continue;
    const std::optional<std::string> first = FirstEntryByName(members);
    if (first) return CanonicalPath(members + "/" + *first);
  }
  return std::nullopt;
}

// The sysfs folder of the block device that holds the root filesystem.
std::optional<std::string> RootBlockDevice(const DiskSources& sources, unsigned major,
                                           unsigned minor) {
  // Major 0 is an anonymous device number, which no block device has.
  if (major != 0) {
    return CanonicalPath(sources.sysfs + "/dev/block/" + std::to_string(major) + ":" +
                         std::to_string(minor));
  }
  const std::optional<MountSource> root = RootMountSource(sources.mountinfo);
  if (!root) return std::nullopt;
  const std::optional<std::string> device = BlockDeviceOfMountSource(sources, root->device);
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

// The serial of a whole disk from the first of its sources that has one.
std::string SerialOfDisk(const DiskSources& sources, const std::string& disk) {
  if (const auto numbers = ReadAttribute(disk + "/dev")) {
    if (const auto entry =
            ReadRegularFile(sources.udev_data + "/b" + *numbers, kUdevEntryMaxSize)) {
      const std::string serial = UdevProperty(*entry, "ID_SERIAL_SHORT");
      if (!serial.empty()) return serial;
    }
  }
  for (const char* attribute : {"/serial", "/device/serial"}) {
    const std::optional<std::string> serial = ReadAttribute(disk + attribute);
    if (serial && !serial->empty()) return *serial;
  }
  const auto page = ReadRegularFile(disk + "/device/vpd_pg80", kUnitSerialPageMaxSize);
  if (!page) return {};
  return SerialFromUnitSerialPage(*page).value_or(std::string());
}

struct LinkDumpRequest {
  nlmsghdr header;
  ifinfomsg info;
};

// Appends the interface that one RTM_NEWLINK message describes.
void AppendLink(const nlmsghdr& message, std::vector<InterfaceLink>& links) {
  if (message.nlmsg_len < NLMSG_LENGTH(sizeof(ifinfomsg))) return;
  const auto* info = static_cast<const ifinfomsg*>(NLMSG_DATA(&message));
  InterfaceLink link;
  link.index = info->ifi_index;
  link.loopback = (info->ifi_flags & IFF_LOOPBACK) != 0;
  int attributes_length = static_cast<int>(IFLA_PAYLOAD(&message));
  for (const rtattr* attribute = IFLA_RTA(info); RTA_OK(attribute, attributes_length);
       attribute = RTA_NEXT(attribute, attributes_length)) {
    if (attribute->rta_type != IFLA_ADDRESS) continue;
    const auto* bytes = static_cast<const uint8_t*>(RTA_DATA(attribute));
    link.hardware_address.assign(bytes, bytes + RTA_PAYLOAD(attribute));
  }
  links.push_back(std::move(link));
}

}  // namespace

std::optional<std::string> FindDiskSerial(const DiskSources& sources, unsigned major,
                                          unsigned minor) {
  const std::optional<std::string> device = RootBlockDevice(sources, major, minor);
  if (!device) return std::nullopt;
  return SerialOfDisk(sources, PhysicalDiskBeneath(*device));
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

std::optional<std::vector<InterfaceLink>> ListInterfaceLinks() {
  const UniqueFd socket_fd(socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE));
  if (!socket_fd) return std::nullopt;

  LinkDumpRequest request{};
  request.header.nlmsg_len = NLMSG_LENGTH(sizeof(ifinfomsg));
  request.header.nlmsg_type = RTM_GETLINK;
  request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  request.header.nlmsg_seq = 1;
  request.info.ifi_family = AF_UNSPEC;
  if (send(socket_fd.get(), &request, request.header.nlmsg_len, 0) < 0) return std::nullopt;

  std::vector<InterfaceLink> links;
  std::vector<char> datagram;
  for (;;) {
    // Peek for the datagram's size first, so that no part of it is cut off.
    const ssize_t size = recv(socket_fd.get(), nullptr, 0, MSG_PEEK | MSG_TRUNC);
    if (size <= 0) return std::nullopt;
    datagram.resize(static_cast<size_t>(size));
    const ssize_t received = recv(socket_fd.get(), datagram.data(), datagram.size(), 0);
    if (received != size) return std::nullopt;

    auto length = static_cast<unsigned>(received);
    for (auto* message = reinterpret_cast<const nlmsghdr*>(datagram.data());
         NLMSG_OK(message, length); message = NLMSG_NEXT(message, length)) {
      if (message->nlmsg_seq != request.header.nlmsg_seq) continue;
      if (message->nlmsg_type == NLMSG_DONE) return links;
      if (message->nlmsg_type == NLMSG_ERROR) return std::nullopt;
      if (message->nlmsg_type == RTM_NEWLINK) AppendLink(*message, links);
    }
  }
}

platform::AdapterQueryStatus AnswerAdapterQuery(std::vector<InterfaceLink> links,
                                                uint32_t& query_size,
                                                std::vector<platform::AdapterRecord>& records) {
  const uint64_t size_needed = uint64_t{kAdapterRecordSize} * links.size();
  if (size_needed > UINT32_MAX) return platform::AdapterQueryStatus::kFailed;
  if (query_size < size_needed) {
    query_size = static_cast<uint32_t>(size_needed);
    return platform::AdapterQueryStatus::kBufferTooSmall;
  }

  std::stable_sort(links.begin(), links.end(), [](const InterfaceLink& a, const InterfaceLink& b) {
    return a.index < b.index;
  });
  std::stable_partition(links.begin(), links.end(),
                        [](const InterfaceLink& link) { return !link.loopback; });
  records.clear();
  for (const InterfaceLink& link : links) {
    platform::AdapterRecord record;
    if (!link.loopback) {
      // Longer addresses (InfiniBand has 20 bytes) keep their length, as on Windows, and only
      // the bytes that the record holds.
      const size_t kept = std::min(link.hardware_address.size(), record.physical_address.size());
      std::copy_n(link.hardware_address.begin(), kept, record.physical_address.begin());
      record.physical_address_length = static_cast<uint32_t>(link.hardware_address.size());
    }
    records.push_back(record);
  }
  return platform::AdapterQueryStatus::kOk;
}

bool EnumerateFirmwareSerials(const FirmwareSources& sources,
                              const platform::FirmwareSerialSink& on_serial) {
  const std::optional<std::string> serial = ReadAttribute(sources.product_serial);
  if (serial) on_serial(Utf8ToWide(*serial));
  return true;
}

}  // namespace linux_sources

namespace platform {

bool QuerySystemDiskDescriptor(DescriptorBuffer& descriptor) {
  struct stat root {};
  if (stat("/", &root) != 0) return false;
  // An overlay or tmpfs root has no block device beneath, like a volume that cannot be queried.
  const std::optional<std::string> serial =
      linux_sources::FindDiskSerial({}, major(root.st_dev), minor(root.st_dev));
  if (!serial) return false;
  linux_sources::PlaceSerialInDescriptor(*serial, descriptor);
  return true;
}

AdapterQueryStatus QueryAdapterAddresses(uint32_t& query_size,
                                         std::vector<AdapterRecord>& records) {
  std::optional<std::vector<linux_sources::InterfaceLink>> links =
      linux_sources::ListInterfaceLinks();
  if (!links) return AdapterQueryStatus::kFailed;
  return linux_sources::AnswerAdapterQuery(std::move(*links), query_size, records);
}

std::u16string FormatHardwareAddress(const std::array<uint8_t, 8>& address) {
  constexpr size_t kFormattedBytes = 6;
  constexpr char16_t kHexDigits[] = u"0123456789abcdef";
  std::u16string text;
  for (size_t i = 0; i < kFormattedBytes; ++i) {
    if (i != 0) text += u':';
    text += kHexDigits[address[i] >> 4];
    text += kHexDigits[address[i] & 0x0f];
  }
  return text;
}

bool EnumerateFirmwareSerialNumbers(const FirmwareSerialSink& on_serial) {
  return linux_sources::EnumerateFirmwareSerials({}, on_serial);
}

}  // namespace platform
}  // namespace winsys::sysident
