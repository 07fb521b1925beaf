// One registry root as a tree of keys and values, and its text form: the syntax of a regedit
// export ("Windows Registry Editor Version 5.00"), in UTF-8 with LF line ends. Platform-free.
//
// What a file may hold, line by line:
//   - first line exactly "Windows Registry Editor Version 5.00" (a UTF-8 byte order mark before
//     it is allowed);
//   - empty lines, and comment lines that begin with ';' (dropped when the hive is written back);
//   - a section "[ROOT\Key\Subkey]": ROOT is the file's root, compared without regard to ASCII
//     case; the names are taken as they stand, so a key name may hold '"' or ']'. A section
//     implies its parents; a section that appears twice adds to the same key;
//   - a value line "name"=FORM or @=FORM (the unnamed value; "" names it too). Inside quotes "\\"
//     is a backslash and "\"" a double quote; no other escape exists. A later line for the same
//     name replaces the data and keeps the first position, as an import would;
//   - FORM is one of "text" (REG_SZ: the text and one NUL), dword:8 hex digits (REG_DWORD),
//     hex:BYTES (REG_BINARY) or hex(N):BYTES (type N, 1 to 8 hex digits). BYTES is a list of
//     two-digit hex numbers joined by ',' and may be empty; a line ending in '\' continues on the
//     next line, whose leading spaces and tabs are skipped (regedit breaks after a ',').
//   A CR before an LF is dropped. Everything else is a parse error: invalid UTF-8, another first
//   line, a value before any section, a section of another root, with an empty key name or deeper
//   than kMaxKeyDepth, an unterminated or wrongly escaped quote, an unknown form (deletions "-"
//   included), bad hex, a continuation at the end of the file, and a name that the store could not
//   write back (see IsStorableName).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace winsys::registry::hive {

inline constexpr std::string_view kFileHeader = "Windows Registry Editor Version 5.00";
// Levels of keys below the root, as the registry allows; it also bounds the recursion over the
// tree.
inline constexpr size_t kMaxKeyDepth = 512;

struct Value {
  std::u16string name;
  uint32_t type = 0;
  std::vector<uint8_t> data;
};

struct Key {
  std::u16string name;
  std::vector<Value> values;  // in creation order
  std::vector<Key> subkeys;   // in creation order

  const Key* FindSubkey(std::u16string_view subkey_name) const;
  Key* FindSubkey(std::u16string_view subkey_name);
  // The subkey of that name, appended when missing; `created` tells which happened.
  Key& FindOrAddSubkey(std::u16string_view subkey_name, bool& created);

  const Value* FindValue(std::u16string_view value_name) const;
  // Replaces the type and data of an existing value (its name keeps the case it was created
  // with), or appends a new value.
  void SetValue(std::u16string_view value_name, uint32_t type, std::vector<uint8_t> data);
};

// Registry names match when they are equal after folding ASCII letters to one case; no other
// character is folded.
bool NamesEqual(std::u16string_view left, std::u16string_view right);

// True for a name that the text form holds losslessly: well-formed UTF-16 (it goes to UTF-8)
// with no NUL, CR or LF (the syntax has no escape for them). Key names must also be non-empty
// and hold no backslash, which separates them.
bool IsStorableName(std::u16string_view name);
bool IsStorableKeyName(std::u16string_view name);

struct ParseError {
  size_t line = 0;  // 1-based line of the fault
  std::string reason;
};

// Parses a file of the root named `root_name` ("HKEY_CURRENT_USER"). On failure `root` is
// unspecified and `error` says where and why.
bool ParseHive(std::string_view text, std::u16string_view root_name, Key& root, ParseError& error);

// The text form of `root`: every key as a section, parents before children, in creation order.
// Names must be storable. Long hex lists wrap onto continuation lines.
std::string SerializeHive(const Key& root, std::u16string_view root_name);

}  // namespace winsys::registry::hive
