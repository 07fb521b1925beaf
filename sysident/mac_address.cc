#include "sysident/mac_address.h"

#include <optional>
#include <string_view>
#include <vector>

#include "common/debug_log.h"
#include "common/text.h"
#include "sysident/platform.h"

namespace winsys::sysident {
namespace {

using platform::AdapterQueryStatus;
using platform::AdapterRecord;

// The script functions whose results these are, for the reports under NODE_DEBUG=winsys.
constexpr std::string_view kGetMacAddress = "GetMacAddress";
constexpr std::string_view kMacAddressExists = "MacAddressExists";

// The adapter list, or nullopt when the system cannot give it within kMaxAdapterQueries calls.
// `detail`, while reports are on, names the list's source, and its failure as `function`
// reports it.
std::optional<std::vector<AdapterRecord>> QueryAdapterList(std::string_view function,
                                                           std::string* detail) {
  uint32_t query_size = kInitialAdapterQuerySize;
  for (int call = 0; call < kMaxAdapterQueries; ++call) {
    std::vector<AdapterRecord> records;
    switch (platform::QueryAdapterAddresses(query_size, records, detail)) {
      case AdapterQueryStatus::kOk:
        return records;
      case AdapterQueryStatus::kBufferTooSmall:
        continue;  // query_size now holds the size the system asked for
      case AdapterQueryStatus::kFailed:
        if (detail) {
          debug::Print(
              debug::Line({function, detail->empty() ? "the adapter query failed" : *detail}));
        }
        return std::nullopt;
    }
  }
  if (detail) {
    debug::Print(debug::Line({function, *detail,
                              "still too small after " + std::to_string(kMaxAdapterQueries) +
                                  " queries, the last asking for " + std::to_string(query_size) +
                                  " bytes"}));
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
  std::string detail;
  std::string* const reporting = debug::Enabled() ? &detail : nullptr;
  const std::optional<std::vector<AdapterRecord>> records =
      QueryAdapterList(kGetMacAddress, reporting);
  if (!records) return {};
  // Only the first adapter counts, even when a later one has an address.
  if (records->empty()) {
    if (reporting) debug::Print(debug::Line({kGetMacAddress, detail, "no adapter"}));
    return {};
  }
  std::string address = AddressText(records->front());
  if (reporting && address.empty()) {
    const uint32_t length = records->front().physical_address_length;
    debug::Print(debug::Line(
        {kGetMacAddress, detail,
         length != kHardwareAddressLength
             ? "the first adapter's address has " + std::to_string(length) + " bytes, not 6"
             : "the first adapter's address could not be formatted"}));
  }
  return address;
}

bool HasMacAddress(const std::string& text) {
  std::string detail;
  // Not finding the text is an answer; only a list that cannot be had is a fallback.
  const std::optional<std::vector<AdapterRecord>> records =
      QueryAdapterList(kMacAddressExists, debug::Enabled() ? &detail : nullptr);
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
