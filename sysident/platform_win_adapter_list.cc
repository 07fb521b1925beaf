// The Windows source of the full adapter list: the IP helper's adapters with their interface
// rows, whose flags say which are hardware.
// The IP helper's types need winsock2.h and ws2tcpip.h (for netioapi.h's) before them.
// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <iphlpapi.h>
#include <netioapi.h>
// clang-format on

#include <string>
#include <vector>

#include "common/debug_log.h"
#include "common/text.h"
#include "sysident/ext_platform.h"

namespace winsys::sysident::ext_platform {
namespace {

// No addresses are needed, only the adapters: skipping them also keeps clear of the prefix
// walk that fails under some Wine versions (GAA_FLAG_INCLUDE_PREFIX, ERROR_INVALID_DATA).
constexpr ULONG kListFlags = GAA_FLAG_SKIP_UNICAST | GAA_FLAG_SKIP_ANYCAST |
                             GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER;
static_assert(kListFlags == 0x0f);
constexpr char kSource[] = "GetAdaptersAddresses(AF_UNSPEC, GAA_FLAG_SKIP_* addresses)";
constexpr ULONG kInitialBlockSize = 15360;
// The list may grow between the call that sizes it and the next one.
constexpr int kMaxQueries = 3;

// Whether the interface is backed by hardware, as its row's flags say; false when the row cannot
// be had.
bool IsHardwareInterface(const NET_LUID& luid) {
  MIB_IF_ROW2 row{};
  row.InterfaceLuid = luid;
  return GetIfEntry2(&row) == NO_ERROR && row.InterfaceAndOperStatusFlags.HardwareInterface;
}

std::vector<AdapterEntry> Entries(const IP_ADAPTER_ADDRESSES* first) {
  std::vector<AdapterEntry> entries;
  for (const IP_ADAPTER_ADDRESSES* adapter = first; adapter != nullptr; adapter = adapter->Next) {
    AdapterEntry entry;
    if (adapter->FriendlyName != nullptr) {
      entry.name = WideToUtf8(reinterpret_cast<const char16_t*>(adapter->FriendlyName));
    }
    const ULONG length = adapter->PhysicalAddressLength <= MAX_ADAPTER_ADDRESS_LENGTH
                             ? adapter->PhysicalAddressLength
                             : MAX_ADAPTER_ADDRESS_LENGTH;
    entry.hardware_address.assign(adapter->PhysicalAddress, adapter->PhysicalAddress + length);
    entry.physical = IsHardwareInterface(adapter->Luid);
    entry.up = adapter->OperStatus == IfOperStatusUp;
    entries.push_back(std::move(entry));
  }
  return entries;
}

}  // namespace

std::optional<std::vector<AdapterEntry>> ListAdapters(std::string* detail) {
  ULONG size = kInitialBlockSize;
  ULONG status = ERROR_BUFFER_OVERFLOW;
  for (int query = 0; query < kMaxQueries && status == ERROR_BUFFER_OVERFLOW; ++query) {
    // operator new aligns the block for the records' pointers and 64-bit fields.
    std::vector<unsigned char> block(size);
    auto* const first = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(block.data());
    status = GetAdaptersAddresses(AF_UNSPEC, kListFlags, nullptr, first, &size);
    if (status == NO_ERROR) return Entries(first);
    // No adapter at all is an empty list.
    if (status == ERROR_NO_DATA) return std::vector<AdapterEntry>();
  }
  if (detail) *detail = debug::Line({kSource, debug::DescribeSystemError(status)});
  return std::nullopt;
}

}  // namespace winsys::sysident::ext_platform
