// Hive files as the tests of the .reg text form write them.
#pragma once

#include <string>
#include <string_view>

namespace winsys::testing_support {

// The bytes of a UTF-16LE file with its byte order mark, as regedit writes it.
inline std::string Utf16File(std::u16string_view text) {
  std::string bytes = "\xFF\xFE";
  for (char16_t unit : text) {
    bytes += static_cast<char>(unit & 0xFF);
    bytes += static_cast<char>(unit >> 8);
  }
  return bytes;
}

}  // namespace winsys::testing_support
