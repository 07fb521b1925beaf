// The firmware's system UUID (SMBIOS type 1, System Information), from the structure table or
// from the text an operating system made of it. The table comes from the firmware, so every
// length and offset in it is checked before it is followed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace winsys::sysident {

// What GetSystemFirmwareTable('RSMB') puts before the structure table (RawSMBIOSData):
// Used20CallingMethod, SMBIOSMajorVersion, SMBIOSMinorVersion, DmiRevision, then the table's
// length as 4 little-endian bytes.
inline constexpr size_t kRawSmbiosHeaderSize = 8;

// The UUID of the first System Information structure of a RawSMBIOSData block, as
// SystemUuidFromTable gives it. The table is taken as far as both its stated length and `size`
// reach. Empty for a block shorter than its header.
std::string SystemUuidFromRawSmbios(const uint8_t* data, size_t size);

// The UUID of the first System Information structure of the structure table, in canonical form
// (8-4-4-4-12 upper-case hexadecimal digits). From SMBIOS 2.6 on the first three fields are stored
// little-endian, before that big-endian, as Windows shows them. Empty when the table has no
// whole type 1 structure with a UUID before its end (type 127) or before a structure that does
// not fit, or when the UUID is a placeholder (IsPlaceholderUuid).
std::string SystemUuidFromTable(const uint8_t* table, size_t size, uint8_t major_version,
                                uint8_t minor_version);

// The canonical form of a UUID text in 8-4-4-4-12 form with digits of either case, as Linux
// shows it in /sys/class/dmi/id/product_uuid (the kernel has applied the byte order already).
// Empty for any other text, and for a placeholder.
std::string SystemUuidFromText(std::string_view text);

// Whether a canonical UUID is one that firmware writes where the maker set none: all zeros and
// all F (SMBIOS: "not present" and "present but not set"), and the byte counter 00 02 00 03 ...
// 00 09 of boards left "To be filled by O.E.M.", in the order of either version rule.
bool IsPlaceholderUuid(std::string_view canonical);

}  // namespace winsys::sysident
