// UTF-16 data as the registry stores it: two bytes a unit, the low byte first, whatever the
// host's byte order and however the bytes are aligned.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace winsys {

// The first `unit_count` units of `data`, which holds at least twice as many bytes.
inline std::u16string UnitsFromLittleEndian(const uint8_t* data, size_t unit_count) {
  std::u16string units(unit_count, u'\0');
  for (size_t i = 0; i < unit_count; ++i) {
    units[i] = static_cast<char16_t>(data[2 * i] | (data[2 * i + 1] << 8));
  }
  return units;
}

inline void AppendLittleEndian(std::u16string_view units, std::vector<uint8_t>& bytes) {
  bytes.reserve(bytes.size() + 2 * units.size());
  for (const char16_t unit : units) {
    bytes.push_back(static_cast<uint8_t>(unit & 0xFF));
    bytes.push_back(static_cast<uint8_t>(unit >> 8));
  }
}

}  // namespace winsys
