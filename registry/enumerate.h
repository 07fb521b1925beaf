// Listing every value of one key under the current user's hive.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace winsys::registry {

// A listed value's data fits 8191 bytes, as the narrow registry interface delivered it into the
// listing's 8192-byte buffer. That interface hands a string over in the ANSI code page, one byte
// per UTF-16 unit, so a string is listed while its units fit the same count: its text and
// terminator in 8191 units.
inline constexpr uint32_t kDataCapacityBytes = 8191;
inline constexpr uint32_t kStringCapacityUnits = kDataCapacityBytes;
// What each enumeration is offered: the longest listed string with a stray odd byte behind its
// last whole unit, which the conversion to the ANSI code page drops.
inline constexpr uint32_t kEnumerationCapacityBytes = 2 * kStringCapacityUnits + 1;

// Appends the name and the data text of each value of HKEY_CURRENT_USER\path that can be read,
// in enumeration order; the two lists stay paired. Appends nothing when the key cannot be opened.
void enumKeyValues(const std::string& path, std::vector<std::string>& names,
                   std::vector<std::string>& data);

// The text that the listing shows for a value's data, as UTF-8. The string types are read as
// UTF-16 up to their first NUL unit (the first string of a multi-string, unexpanded); every other
// type gives its bytes up to the first zero byte.
std::string DataText(uint32_t type, const uint8_t* data, size_t byte_count);

// Whether a value of this type and data size is listed: a REG_SZ, REG_EXPAND_SZ or REG_MULTI_SZ
// (the whole multi-string, not only its first string) when its whole units fit
// kStringCapacityUnits, any other type when its bytes fit kDataCapacityBytes.
bool IsListedDataSize(uint32_t type, size_t byte_count);

}  // namespace winsys::registry
