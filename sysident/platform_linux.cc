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

#include "common/debug_log.h"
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

std::optional<std::string> ReadAttribute(const std::string& path, std::string* failure = nullptr) {
  std::optional<std::string> value = ReadRegularFile(path, kSysfsAttributeMaxSize, failure);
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

std::optional<std::vector<InterfaceLink>> ListInterfaceLinks(std::string* detail) {
  const auto fail = [detail](const char* step,
                             int error) -> std::optional<std::vector<InterfaceLink>> {
    if (detail) *detail = debug::Line({kLinkDump, step, debug::DescribeSystemError(error)});
    return std::nullopt;
  };
  const UniqueFd socket_fd(socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE));
  if (!socket_fd) return fail("socket", errno);

  LinkDumpRequest request{};
  request.header.nlmsg_len = NLMSG_LENGTH(sizeof(ifinfomsg));
  request.header.nlmsg_type = RTM_GETLINK;
  request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  request.header.nlmsg_seq = 1;
  request.info.ifi_family = AF_UNSPEC;
  if (send(socket_fd.get(), &request, request.header.nlmsg_len, 0) < 0) return fail("send", errno);

  std::vector<InterfaceLink> links;
  std::vector<char> datagram;
  for (;;) {
    // Peek for the datagram's size first, so that no part of it is cut off.
    const ssize_t size = recv(socket_fd.get(), nullptr, 0, MSG_PEEK | MSG_TRUNC);
    if (size <= 0) return fail("recv", size < 0 ? errno : ENODATA);
    datagram.resize(static_cast<size_t>(size));
    const ssize_t received = recv(socket_fd.get(), datagram.data(), datagram.size(), 0);
    if (received != size) return fail("recv", received < 0 ? errno : EMSGSIZE);

    auto length = static_cast<unsigned>(received);
    for (auto* message = reinterpret_cast<const nlmsghdr*>(datagram.data());
         NLMSG_OK(message, length); message = NLMSG_NEXT(message, length)) {
      if (message->nlmsg_seq != request.header.nlmsg_seq) continue;
      if (message->nlmsg_type == NLMSG_DONE) return links;
      if (message->nlmsg_type == NLMSG_ERROR) {
        const auto* error = static_cast<const nlmsgerr*>(NLMSG_DATA(message));
        const bool whole = message->nlmsg_len >= NLMSG_LENGTH(sizeof(nlmsgerr));
        return fail("NLMSG_ERROR", whole ? -error->error : EPROTO);
      }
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

AdapterQueryStatus QueryAdapterAddresses(uint32_t& query_size, std::vector<AdapterRecord>& records,
                                         std::string* detail) {
  std::optional<std::vector<linux_sources::InterfaceLink>> links =
      linux_sources::ListInterfaceLinks(detail);
  if (!links) return AdapterQueryStatus::kFailed;
  if (detail) *detail = linux_sources::kLinkDump;
  const AdapterQueryStatus status =
      linux_sources::AnswerAdapterQuery(std::move(*links), query_size, records);
  if (detail && status == AdapterQueryStatus::kFailed) {
    *detail = debug::Line({linux_sources::kLinkDump, "the list needs more than 4 GiB"});
  }
  return status;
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

bool EnumerateFirmwareSerialNumbers(const FirmwareSerialSink& on_serial, std::string* detail) {
  return linux_sources::EnumerateFirmwareSerials({}, on_serial, detail);
}

}  // namespace platform
}  // namespace winsys::sysident
