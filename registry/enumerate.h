// Listing every value of one key under the current user's hive.
#pragma once

#include <string>
#include <vector>

namespace winsys::registry {

// Appends the name and the data text of each value of HKEY_CURRENT_USER\path that can be read,
// in enumeration order; the two lists stay paired. Appends nothing when the key cannot be opened.
void enumKeyValues(const std::string& path, std::vector<std::string>& names,
                   std::vector<std::string>& data);

}  // namespace winsys::registry
