#include "sysident/bios_serial.h"

namespace winsys::sysident {

// Firmware is not queried yet: the failure result.
std::string ReadBiosId() { return {}; }

}  // namespace winsys::sysident
