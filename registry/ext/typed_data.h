// A value's data as scripts see it, by its type, and the bytes that the registry keeps:
//   REG_SZ, REG_EXPAND_SZ   a text
//   REG_MULTI_SZ            a list of texts
//   REG_DWORD, REG_DWORD_BIG_ENDIAN   a number of 32 bits
//   REG_QWORD               a number of 64 bits
//   every other type        the bytes as they are
// A value whose bytes do not have its type's shape (a REG_DWORD of 3 bytes) reads as its bytes,
// so that nothing stored is lost.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace winsys::registry::ext {

using TextList = std::vector<std::u16string>;
using Bytes = std::vector<uint8_t>;
// In the order of DataKind.
using Data = std::variant<std::u16string, TextList, uint32_t, uint64_t, Bytes>;

enum class DataKind { kText, kTextList, kNumber32, kNumber64, kBytes };

// What a script passes for a value of this type.
DataKind KindOfType(uint32_t type);

// The Win32 name of a type, "REG_SZ"; empty for a number that Win32 names no type.
std::string_view TypeName(uint32_t type);
// The type that Win32 calls `name` (in that case exactly); nothing for another name.
std::optional<uint32_t> TypeByName(std::string_view name);

// The bytes stored for `data`, which has the kind of `type`: a text with its terminator, each
// text of a list with its own and the list's after them (an empty list is the list's terminator
// alone, as Windows stores it), numbers in the type's byte order.
Bytes EncodeData(uint32_t type, const Data& data);

// The data that a script sees for the stored bytes. A text keeps every whole unit, the last one
// dropped only when it is the terminator; a list ends at its first empty text or at the end of
// the data.
Data DecodeData(uint32_t type, const Bytes& bytes);

// Why a list cannot be stored so that it reads back the same, or null: a text in it is empty
// (it would end the list) or holds a NUL.
const char* TextListRefusal(const TextList& texts);

// A script number as a REG_DWORD's 32 bits: integers from 0 to 2^32 - 1 only.
std::optional<uint32_t> Number32FromScript(double number);

}  // namespace winsys::registry::ext
