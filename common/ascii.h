// Character rules of ASCII alone, shared by both addons: the registry compares names without
// regard to the case of ASCII letters only, and hex digits are read in either case.
#pragma once

#include <optional>
#include <string_view>

namespace winsys {

// A..Z as a..z; every other unit, a non-ASCII letter too, stays itself.
constexpr char16_t FoldAsciiCase(char16_t unit) {
  return (unit >= u'A' && unit <= u'Z') ? static_cast<char16_t>(unit - u'A' + u'a') : unit;
}

constexpr bool EqualIgnoringAsciiCase(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (FoldAsciiCase(a[i]) != FoldAsciiCase(b[i])) return false;
  }
  return true;
}

inline constexpr char kLowerHexDigits[] = "0123456789abcdef";

// The value of a hex digit 0-9, a-f or A-F; nullopt for any other character.
constexpr std::optional<unsigned> HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<unsigned>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<unsigned>(c - 'A' + 10);
  return std::nullopt;
}

}  // namespace winsys
