// The hardware addresses of the machine's network adapters, as six lower-case hexadecimal pairs
// joined by colons.
#pragma once

#include <cstdint>
#include <string>

namespace winsys::sysident {

// The first adapter-list query uses a block of this size; a larger list costs one more query with
// the size the system reports.
inline constexpr uint32_t kInitialAdapterQuerySize = 15360;
// A list that is still "too small" on the last of these queries counts as unreadable.
inline constexpr int kMaxAdapterQueries = 3;
// Only addresses of exactly this many bytes are formatted.
inline constexpr uint32_t kHardwareAddressLength = 6;

// The address text of the first adapter in the system's list, or the empty text.
std::string ReadFirstMacAddress();

// True when `text` equals, byte for byte, the address text of any adapter.
bool HasMacAddress(const std::string& text);

}  // namespace winsys::sysident
