// Linux stand-ins for the Windows sources of machine identifiers. They read the machine's real
// data, so the addon answers usefully on Linux too.
#include "sysident/platform_linux.h"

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

#include "common/posix_file.h"
#include "common/posix_raii.h"
#include "common/text.h"
#include "sysident/disk_serial.h"

namespace winsys::sysident {
namespace linux_sources {
namespace {

using posix::ReadRegularFile;
using posix::UniqueFd;

// sizeof(STORAGE_DEVICE_DESCRIPTOR): the serial string follows the fixed header.
constexpr size_t kDescriptorHeaderSize = 40;

// The most that each source may hold. A sysfs text attribute is at most one page; the unit
// serial page is its 4-byte header and a length of up to 16 bits; a udev entry is a few
// kilobytes.
constexpr size_t kSysfsAttributeMaxSize = 4096;
constexpr size_t kUnitSerialPageMaxSize = 4 + 0xFFFF;
constexpr size_t kUdevEntryMaxSize = 64 * 1024;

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
  const std::string numbers = std::to_string(major) + ":" + std::to_string(minor);
  std::optional<std::string> device = CanonicalPath(sources.sysfs + "/dev/block/" + numbers);
  if (!device) return std::nullopt;
  // A partition's directory lies inside its disk's.
  if (Exists(*device + "/partition")) device = ParentOf(*device);
  const std::string disk_name = LastComponent(*device);
  const std::string disk_numbers = ReadAttribute(*device + "/dev").value_or(numbers);

  if (const auto entry =
          ReadRegularFile(sources.udev_data + "/b" + disk_numbers, kUdevEntryMaxSize)) {
    const std::string serial = UdevProperty(*entry, "ID_SERIAL_SHORT");
    if (!serial.empty()) return serial;
  }
  const std::string block = sources.sysfs + "/block/" + disk_name;
  for (const char* attribute : {"/serial", "/device/serial"}) {
    const std::optional<std::string> serial = ReadAttribute(block + attribute);
    if (serial && !serial->empty()) return *serial;
  }
  if (const auto page = ReadRegularFile(block + "/device/vpd_pg80", kUnitSerialPageMaxSize)) {
    return SerialFromUnitSerialPage(*page);
  }
  return std::string();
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
  // An overlay or tmpfs root has no block device behind it, like a volume that cannot be queried.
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
