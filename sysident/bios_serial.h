// The firmware serial numbers, trimmed, sorted and joined into one text.
#pragma once

#include <string>

namespace winsys::sysident {

// The joined serial numbers of all firmware instances, or the empty text on any failure.
std::string ReadBiosId();

}  // namespace winsys::sysident
