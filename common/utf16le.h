// UTF-16 data as the registry stores it: two bytes a unit, the low byte first, whatever the
// host's byte order and however the bytes are aligned.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace winsys {

// The unit whose two bytes start at `bytes`.
inline char16_t UnitFromLittleEndian(const uint8_t* bytes) {
  return static_cast<char16_t>(bytes[0] | (bytes[1] << 8));
}

// The first `unit_count` units of `data`, which holds at least twice as many bytes.
inline std::u16string UnitsFromLittleEndian(const uint8_t* data, size_t unit_count) {
  std::u16string units(unit_count, u'\0');
  for (size_t i = 0; i < unit_count; ++i) units[i] = UnitFromLittleEndian(data + 2 * i);
  return units;
}

// Appends the units' bytes to `bytes`, a std::vector<uint8_t> or a std::string.
template <typename Bytes>
void AppendLittleEndian(std::u16string_view units, Bytes& bytes) {
  using Byte = typename Bytes::value_type;
  const size_t start = bytes.size();
  bytes.resize(start + 2 * units.size());
  Byte* next = bytes.data() + start;
  for (const char16_t unit : units) {
    *next++ = static_cast<Byte>(unit & 0xFF);
    *next++ = static_cast<Byte>(unit >> 8);
  }
}

}  // namespace winsys
