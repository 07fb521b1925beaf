// The four value primitives: each opens (or creates) one key below a chosen root, makes exactly
// one query or one store, closes the key at once and reports success as a boolean.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "registry/platform.h"

namespace winsys::registry {

// The string query's buffer and capacity.
inline constexpr uint32_t kValueBufferBytes = 4096;
// The expansion area of REG_EXPAND_SZ reads, and the capacity offered to the expansion: one unit
// less than the area holds.
inline constexpr size_t kExpansionAreaUnits = 2048;
inline constexpr uint32_t kExpansionCapacityUnits = kExpansionAreaUnits - 1;

// A REG_SZ, REG_MULTI_SZ (NULs inside kept) or expanded REG_EXPAND_SZ value. False leaves `text`
// untouched.
bool readStringValue(RootKey root, const std::u16string& subkey, const std::u16string& name,
                     std::u16string& text);

// A REG_DWORD or REG_BINARY value of exactly 4 bytes. After false `value` is not meaningful.
bool readDwordValue(RootKey root, const std::u16string& subkey, const std::u16string& name,
                    uint32_t& value);

// Stores a 4-byte REG_DWORD, creating the key when it is missing.
bool writeDwordValue(RootKey root, const std::u16string& subkey, const std::u16string& name,
                     uint32_t value);

// Stores `text` up to its first NUL as a REG_SZ with its terminator, creating the key when it is
// missing.
bool writeStringValue(RootKey root, const std::u16string& subkey, const std::u16string& name,
                      const std::u16string& text);

// The text of REG_SZ and REG_MULTI_SZ data: every whole unit, the last one dropped when it is the
// terminator. Data written without a terminator thus keeps all its characters.
std::u16string StringFromData(const uint8_t* data, uint32_t byte_count);

}  // namespace winsys::registry
