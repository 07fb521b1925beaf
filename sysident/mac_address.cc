#include "sysident/mac_address.h"

namespace winsys::sysident {

// Adapters are not listed yet: the failure results.
std::string ReadFirstMacAddress() { return {}; }

bool HasMacAddress(std::string) { return false; }

}  // namespace winsys::sysident
