// Listing every value of one key under the current user's hive.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace winsys::registry {

// Appends the name and the data text of each value of HKEY_CURRENT_USER\path that can be read,
// in enumeration order; the two lists stay paired. Appends nothing when the key cannot be opened.
void enumKeyValues(const std::string& path, std::vector<std::string>& names,
                   std::vector<std::string>& data);

// The text that the listing shows for a value's data, as UTF-8. The string types are read as
// UTF-16 up to their first NUL unit (the first string of a multi-string, unexpanded); every other
// type gives its bytes up to the first zero byte.
std::string DataText(uint32_t type, const uint8_t* data, size_t byte_count);

}  // namespace winsys::registry
