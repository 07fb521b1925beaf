#include "sysident/smbios.h"

#include <array>
#include <optional>
#include <utility>

#include "common/ascii.h"

namespace winsys::sysident {
namespace {

constexpr uint8_t kSystemInformationType = 1;
constexpr uint8_t kEndOfTableType = 127;
// Every structure starts with its type, its formatted length and its handle.
constexpr size_t kStructureHeaderSize = 4;
// The UUID's place in the System Information structure (SMBIOS 2.1 on).
constexpr size_t kUuidOffset = 8;
constexpr size_t kUuidSize = 16;

using UuidBytes = std::array<uint8_t, kUuidSize>;

constexpr std::string_view kPlaceholders[] = {
    "00000000-0000-0000-0000-000000000000",
    "FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF",
    "03000200-0400-0500-0006-000700080009",
    "00020003-0004-0005-0006-000700080009",
};

// The digit groups of the canonical form, in bytes.
constexpr size_t kGroupSizes[] = {4, 2, 2, 2, 6};

// The bytes in the order of the canonical text: from 2.6 on the first three fields are stored
// little-endian.
std::string CanonicalText(UuidBytes bytes, bool little_endian_fields) {
  if (little_endian_fields) {
    std::swap(bytes[0], bytes[3]);
    std::swap(bytes[1], bytes[2]);
    std::swap(bytes[4], bytes[5]);
    std::swap(bytes[6], bytes[7]);
  }
  constexpr char kUpperHexDigits[] = "0123456789ABCDEF";
  std::string text;
  size_t index = 0;
  for (const size_t group : kGroupSizes) {
    if (!text.empty()) text += '-';
    for (size_t i = 0; i < group; ++i, ++index) {
      text += kUpperHexDigits[bytes[index] >> 4];
      text += kUpperHexDigits[bytes[index] & 0x0f];
    }
  }
  return text;
}

std::string UnlessPlaceholder(std::string canonical) {
  return IsPlaceholderUuid(canonical) ? std::string() : std::move(canonical);
}

// The offset just past the strings that follow a structure's formatted part at `strings`: they
// end with two NULs (two NULs also where there are none). Nullopt when the table ends first.
std::optional<size_t> EndOfStrings(const uint8_t* table, size_t size, size_t strings) {
  for (size_t i = strings; i + 1 < size; ++i) {
    if (table[i] == 0 && table[i + 1] == 0) return i + 2;
  }
  return std::nullopt;
}

}  // namespace

std::string SystemUuidFromRawSmbios(const uint8_t* data, size_t size) {
  if (size < kRawSmbiosHeaderSize) return {};
  const uint32_t stated_length = uint32_t{data[4]} | (uint32_t{data[5]} << 8) |
                                 (uint32_t{data[6]} << 16) | (uint32_t{data[7]} << 24);
  const size_t available = size - kRawSmbiosHeaderSize;
  const size_t table_size = stated_length < available ? stated_length : available;
  return SystemUuidFromTable(data + kRawSmbiosHeaderSize, table_size, data[1], data[2]);
}

std::string SystemUuidFromTable(const uint8_t* table, size_t size, uint8_t major_version,
                                uint8_t minor_version) {
  const bool little_endian_fields = major_version > 2 || (major_version == 2 && minor_version >= 6);
  size_t offset = 0;
  while (size - offset >= kStructureHeaderSize) {
    const uint8_t type = table[offset];
    const size_t formatted_length = table[offset + 1];
    // A length below the header's would never move on; one past the end is cut off.
    if (formatted_length < kStructureHeaderSize || formatted_length > size - offset) return {};
    if (type == kEndOfTableType) return {};
    if (type == kSystemInformationType) {
      if (formatted_length < kUuidOffset + kUuidSize) return {};  // SMBIOS 2.0 had no UUID
      UuidBytes bytes;
      for (size_t i = 0; i < kUuidSize; ++i) bytes[i] = table[offset + kUuidOffset + i];
      return UnlessPlaceholder(CanonicalText(bytes, little_endian_fields));
    }
    const std::optional<size_t> next = EndOfStrings(table, size, offset + formatted_length);
    if (!next) return {};
    offset = *next;
  }
  return {};
}

std::string SystemUuidFromText(std::string_view text) {
  constexpr size_t kCanonicalLength = 36;
  if (text.size() != kCanonicalLength) return {};
  std::string canonical;
  size_t position = 0;
  for (const size_t group : kGroupSizes) {
    if (position != 0) {
      if (text[position] != '-') return {};
      canonical += '-';
      ++position;
    }
    for (size_t i = 0; i < 2 * group; ++i, ++position) {
      const char c = text[position];
      if (!HexDigitValue(c)) return {};
      canonical += (c >= 'a' && c <= 'f') ? static_cast<char>(c - 'a' + 'A') : c;
    }
  }
  return UnlessPlaceholder(std::move(canonical));
}

bool IsPlaceholderUuid(std::string_view canonical) {
  for (const std::string_view placeholder : kPlaceholders) {
    if (canonical == placeholder) return true;
  }
  return false;
}

}  // namespace winsys::sysident
