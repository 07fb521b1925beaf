// The adapter list as scripts get it: each adapter's name, address text, and whether it is
// physical and up.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sysident/ext_platform.h"

namespace winsys::sysident {

struct AdapterDescription {
  std::string name;
  std::string mac;
  bool physical = false;
  bool up = false;
};

// Every byte of the address as a lower-case hexadecimal pair, joined by colons
// ("00:1a:2b:3c:4d:5e"; InfiniBand's 20 bytes are all kept). Empty for an adapter without an
// address, and for one of zeros only, which Linux gives loopback and which names no hardware.
std::string AdapterAddressText(const std::vector<uint8_t>& address);

std::vector<AdapterDescription> DescribeAdapters(
    const std::vector<ext_platform::AdapterEntry>& entries);

}  // namespace winsys::sysident
