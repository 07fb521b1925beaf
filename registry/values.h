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

// Why a primitive gave false, for the report under NODE_DEBUG=winsys: the registry call that
// failed and its status, and the rule that refused what the calls gave (a type, a size).
struct ValueFailure {
  const char* call = nullptr;  // "RegOpenKeyExW" and so on; null when no call failed
  platform::Status status = platform::kSuccess;
  const char* rule = nullptr;  // null when the status says it all
  bool has_value = false;      // whether the query gave `type` and `byte_count`
  uint32_t type = platform::kRegNone;
  uint32_t byte_count = 0;
};

// Each primitive fills `failure`, when given, on false only; callers give it only while reports
// are on, so that a fallback otherwise costs nothing more.

// A REG_SZ, REG_MULTI_SZ (NULs inside kept) or expanded REG_EXPAND_SZ value. False leaves `text`
// untouched.
bool readStringValue(RootKey root, const std::u16string& subkey, const std::u16string& name,
                     std::u16string& text, ValueFailure* failure = nullptr);

// A REG_DWORD or REG_BINARY value of exactly 4 bytes. After false `value` is not meaningful.
bool readDwordValue(RootKey root, const std::u16string& subkey, const std::u16string& name,
                    uint32_t& value, ValueFailure* failure = nullptr);

// Stores a 4-byte REG_DWORD, creating the key when it is missing.
bool writeDwordValue(RootKey root, const std::u16string& subkey, const std::u16string& name,
                     uint32_t value, ValueFailure* failure = nullptr);

// Stores `text` up to its first NUL as a REG_SZ with its terminator, creating the key when it is
// missing.
bool writeStringValue(RootKey root, const std::u16string& subkey, const std::u16string& name,
                      const std::u16string& text, ValueFailure* failure = nullptr);

// The expansion of a REG_EXPAND_SZ text, as readStringValue expands it: into an area of the size
// reported when the fixed one is too small, so it is never cut. False when the expansion fails.
bool ExpandEnvironmentText(const std::u16string& source, std::u16string& expanded);

// The reason as a report gives it: "RegOpenKeyExW: error 2 (The system cannot find the file
// specified.)", "REG_DWORD of 4 bytes: not a string type".
std::string DescribeValueFailure(RootKey root, const ValueFailure& failure);

// A value's type by its registry name, and its size: "REG_SZ of 8 bytes".
std::string DescribeValueData(uint32_t type, uint64_t byte_count);

// The text of REG_SZ and REG_MULTI_SZ data: every whole unit, the last one dropped when it is the
// terminator. Data written without a terminator thus keeps all its characters.
std::u16string StringFromData(const uint8_t* data, uint32_t byte_count);

}  // namespace winsys::registry
