// The Linux stand-in for the adapter list: every interface of the network namespace from an
// rtnetlink link dump, answered as the adapter query answers on Windows; and the same dump with
// names, states and sysfs's devices for the full adapter list.
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>

#include "common/debug_log.h"
#include "common/posix_raii.h"
#include "sysident/platform_linux.h"

namespace winsys::sysident {
namespace linux_sources {
namespace {

using posix::UniqueFd;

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
  // The kernel sets IFF_RUNNING only on an interface that is up and operational.
  link.up = (info->ifi_flags & IFF_RUNNING) != 0;
  int attributes_length = static_cast<int>(IFLA_PAYLOAD(&message));
  for (const rtattr* attribute = IFLA_RTA(info); RTA_OK(attribute, attributes_length);
       attribute = RTA_NEXT(attribute, attributes_length)) {
    const auto* bytes = static_cast<const uint8_t*>(RTA_DATA(attribute));
    if (attribute->rta_type == IFLA_ADDRESS) {
      link.hardware_address.assign(bytes, bytes + RTA_PAYLOAD(attribute));
    } else if (attribute->rta_type == IFLA_IFNAME) {
      // NUL-terminated within its payload.
      const auto* name = reinterpret_cast<const char*>(bytes);
      link.name.assign(name, strnlen(name, RTA_PAYLOAD(attribute)));
    }
  }
  links.push_back(std::move(link));
}

}  // namespace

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

std::vector<ext_platform::AdapterEntry> AdapterEntries(const std::vector<InterfaceLink>& links,
                                                       const std::string& sysfs_net) {
  std::vector<ext_platform::AdapterEntry> entries;
  entries.reserve(links.size());
  for (const InterfaceLink& link : links) {
    struct stat device {};
    // A name from the kernel has no slash; an empty one would name the folder itself.
    const bool physical =
        !link.name.empty() && stat((sysfs_net + "/" + link.name + "/device").c_str(), &device) == 0;
    entries.push_back({link.name, link.hardware_address, physical, link.up});
  }
  return entries;
}

}  // namespace linux_sources

namespace ext_platform {

std::optional<std::vector<AdapterEntry>> ListAdapters(std::string* detail) {
  std::optional<std::vector<linux_sources::InterfaceLink>> links =
      linux_sources::ListInterfaceLinks(detail);
  if (!links) return std::nullopt;
  return linux_sources::AdapterEntries(*links, "/sys/class/net");
}

}  // namespace ext_platform

namespace platform {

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

}  // namespace platform
}  // namespace winsys::sysident
