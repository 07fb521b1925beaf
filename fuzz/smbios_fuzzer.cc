// Arbitrary firmware tables through the SMBIOS walk, and arbitrary text through the Linux
// form's reading. Whatever the firmware holds, systemUuid must give "" or one canonical UUID that
// is no placeholder, and read nothing outside the bytes it was given.
//
// Input layout: a RawSMBIOSData block as GetSystemFirmwareTable('RSMB') gives it (8 header bytes
// with the version and the table's stated length, then the table).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "sysident/smbios.h"

namespace {

void CheckCanonical(const std::string& uuid) {
  if (uuid.empty()) return;
  if (uuid.size() != 36 || winsys::sysident::IsPlaceholderUuid(uuid)) std::abort();
  for (size_t i = 0; i < uuid.size(); ++i) {
    const char c = uuid[i];
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A copy of exactly `size` bytes, so that ASan sees any read past the end.
  const std::vector<uint8_t> block(data, data + size);
  CheckCanonical(winsys::sysident::SystemUuidFromRawSmbios(block.data(), block.size()));
  CheckCanonical(winsys::sysident::SystemUuidFromText(
      std::string_view(reinterpret_cast<const char*>(block.data()), block.size())));
  return 0;
}
