#include "sysident/adapter_list.h"

#include <algorithm>

#include "common/ascii.h"

namespace winsys::sysident {

std::string AdapterAddressText(const std::vector<uint8_t>& address) {
  if (std::all_of(address.begin(), address.end(), [](uint8_t byte) { return byte == 0; })) {
    return {};
  }
  std::string text;
  for (const uint8_t byte : address) {
    if (!text.empty()) text += ':';
    text += kLowerHexDigits[byte >> 4];
    text += kLowerHexDigits[byte & 0x0f];
  }
  return text;
}

std::vector<AdapterDescription> DescribeAdapters(
    const std::vector<ext_platform::AdapterEntry>& entries) {
  std::vector<AdapterDescription> adapters;
  adapters.reserve(entries.size());
  for (const ext_platform::AdapterEntry& entry : entries) {
    adapters.push_back(
        {entry.name, AdapterAddressText(entry.hardware_address), entry.physical, entry.up});
  }
  return adapters;
}

}  // namespace winsys::sysident
