#include "sysident/mac_address.h"

#include <optional>
#include <vector>

#include "common/text.h"
#include "sysident/platform.h"

namespace winsys::sysident {
namespace {

using platform::AdapterQueryStatus;
using platform::AdapterRecord;

// The adapter list, or nullopt when the system cannot give it within kMaxAdapterQueries calls.
std::optional<std::vector<AdapterRecord>> QueryAdapterList() {
  uint32_t query_size = kInitialAdapterQuerySize;
  for (int call = 0; call < kMaxAdapterQueries; ++call) {
    std::vector<AdapterRecord> records;
    switch (platform::QueryAdapterAddresses(query_size, records)) {
      case AdapterQueryStatus::kOk:
        return records;
      case AdapterQueryStatus::kBufferTooSmall:
        continue;  // query_size now holds the size the system asked for
      case AdapterQueryStatus::kFailed:
        return std::nullopt;
    }
  }
  return std::nullopt;
}

// Empty for an address of another length, or when the system formatter produced nothing.
std::string AddressText(const AdapterRecord& record) {
  if (record.physical_address_length != kHardwareAddressLength) return {};
  return WideToUtf8(platform::FormatHardwareAddress(record.physical_address));
}

}  // namespace

std::string ReadFirstMacAddress() {
  const std::optional<std::vector<AdapterRecord>> records = QueryAdapterList();
  // Only the first adapter counts, even when a later one has an address.
  if (!records || records->empty()) return {};
  return AddressText(records->front());
}

bool HasMacAddress(std::string text) {
  const std::optional<std::vector<AdapterRecord>> records = QueryAdapterList();
  if (!records) return false;
  for (const AdapterRecord& record : *records) {
    if (record.physical_address_length != kHardwareAddressLength) continue;
    // An adapter whose address could not be formatted matches nothing, not even the empty text.
    const std::string address = AddressText(record);
    if (!address.empty() && address == text) return true;
  }
  return false;
}

}  // namespace winsys::sysident
