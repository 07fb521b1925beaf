// The hardware addresses of the machine's network adapters, as six lower-case hexadecimal pairs
// joined by colons.
#pragma once

#include <string>

namespace winsys::sysident {

// The address text of the first adapter in the system's list, or the empty text.
std::string ReadFirstMacAddress();

// True when `text` equals, byte for byte, the address text of any adapter.
bool HasMacAddress(std::string text);

}  // namespace winsys::sysident
