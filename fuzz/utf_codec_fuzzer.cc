// Arbitrary bytes through the UTF-8 <-> UTF-16 codec, read once as UTF-8 and once as UTF-16 units
// (and as UTF-16LE bytes decoded straight to UTF-8).
// Well-formed input round-trips exactly; ill-formed input gives U+FFFD; the output is always
// well-formed. The validators here are written from the Unicode tables, independently of the
// codec.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/utf_codec.h"

namespace {

constexpr char16_t kReplacementCharacter = 0xFFFD;

void Require(bool condition) {
  if (!condition) std::abort();
}

bool IsHighSurrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLowSurrogate(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

bool IsWellFormedUtf16(std::u16string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    if (IsHighSurrogate(text[i])) {
      if (i + 1 >= text.size() || !IsLowSurrogate(text[i + 1])) return false;
      ++i;
    } else if (IsLowSurrogate(text[i])) {
      return false;
    }
  }
  return true;
}

// Table 3-7 of the Unicode Standard: the well-formed UTF-8 byte sequences.
bool IsWellFormedUtf8(std::string_view text) {
  size_t i = 0;
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  const auto in = [&](size_t k, unsigned low, unsigned high) {
    return k < text.size() && byte(k) >= low && byte(k) <= high;
  };
  while (i < text.size()) {
    const unsigned lead = byte(i);
    if (lead <= 0x7F) {
      i += 1;
    } else if (lead >= 0xC2 && lead <= 0xDF && in(i + 1, 0x80, 0xBF)) {
      i += 2;
    } else if (lead == 0xE0 && in(i + 1, 0xA0, 0xBF) && in(i + 2, 0x80, 0xBF)) {
      i += 3;
    } else if (((lead >= 0xE1 && lead <= 0xEC) || lead == 0xEE || lead == 0xEF) &&
               in(i + 1, 0x80, 0xBF) && in(i + 2, 0x80, 0xBF)) {
      i += 3;
    } else if (lead == 0xED && in(i + 1, 0x80, 0x9F) && in(i + 2, 0x80, 0xBF)) {
      i += 3;
    } else if (lead == 0xF0 && in(i + 1, 0x90, 0xBF) && in(i + 2, 0x80, 0xBF) &&
               in(i + 3, 0x80, 0xBF)) {
      i += 4;
    } else if (lead >= 0xF1 && lead <= 0xF3 && in(i + 1, 0x80, 0xBF) && in(i + 2, 0x80, 0xBF) &&
               in(i + 3, 0x80, 0xBF)) {
      i += 4;
    } else if (lead == 0xF4 && in(i + 1, 0x80, 0x8F) && in(i + 2, 0x80, 0xBF) &&
               in(i + 3, 0x80, 0xBF)) {
      i += 4;
    } else {
      return false;
    }
  }
  return true;
}

// Each lone surrogate replaced by U+FFFD: what an encoder must preserve of ill-formed UTF-16.
std::u16string WithLoneSurrogatesReplaced(std::u16string_view text) {
  std::u16string result(text);
  for (size_t i = 0; i < result.size(); ++i) {
    if (IsHighSurrogate(result[i]) && i + 1 < result.size() && IsLowSurrogate(result[i + 1])) {
      ++i;
    } else if (IsHighSurrogate(result[i]) || IsLowSurrogate(result[i])) {
      result[i] = kReplacementCharacter;
    }
  }
  return result;
}

void CheckUtf8Input(std::string_view utf8) {
  const std::u16string wide = winsys::DecodeUtf8(utf8);
  Require(IsWellFormedUtf16(wide));
  // Every input byte gives at most one unit (four bytes give a surrogate pair).
  Require(wide.size() <= utf8.size());
  const std::string back = winsys::EncodeUtf8(wide);
  Require(IsWellFormedUtf8(back));
  if (IsWellFormedUtf8(utf8)) {
    Require(back == utf8);
  } else {
    Require(wide.find(kReplacementCharacter) != std::u16string::npos);
    // Once repaired, the text is stable.
    Require(winsys::DecodeUtf8(back) == wide);
  }
}

void CheckUtf16Input(std::u16string_view wide) {
  const std::string utf8 = winsys::EncodeUtf8(wide);
  Require(IsWellFormedUtf8(utf8));
  Require(utf8.size() <= wide.size() * 3);
  const std::u16string back = winsys::DecodeUtf8(utf8);
  if (IsWellFormedUtf16(wide)) {
    Require(back == wide);
  } else {
    Require(back == WithLoneSurrogatesReplaced(wide));
  }
}

// The same units as UTF-16LE bytes, decoded straight to UTF-8: what the encoder gives for them
// when they are well-formed, else the fault, and the encoder's text of the units before it.
void CheckUtf16LittleEndianInput(std::string_view bytes, std::u16string_view units) {
  std::string utf8;
  winsys::Utf16LittleEndianFault fault = winsys::Utf16LittleEndianFault::kNone;
  const bool decoded = winsys::DecodeUtf16LittleEndian(bytes, utf8, fault);
  size_t well_formed = 0;  // units before the first lone surrogate
  while (well_formed < units.size()) {
    if (IsHighSurrogate(units[well_formed]) && well_formed + 1 < units.size() &&
        IsLowSurrogate(units[well_formed + 1])) {
      well_formed += 2;
    } else if (IsHighSurrogate(units[well_formed]) || IsLowSurrogate(units[well_formed])) {
      break;
    } else {
      ++well_formed;
    }
  }
  if (well_formed < units.size()) {
    Require(!decoded && fault == winsys::Utf16LittleEndianFault::kLoneSurrogate);
  } else if (bytes.size() % 2 != 0) {
    Require(!decoded && fault == winsys::Utf16LittleEndianFault::kHalfAUnitAtTheEnd);
  } else {
    Require(decoded && fault == winsys::Utf16LittleEndianFault::kNone);
  }
  Require(utf8 == winsys::EncodeUtf8(units.substr(0, well_formed)));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CheckUtf8Input(std::string_view(reinterpret_cast<const char*>(data), size));
  std::u16string units(size / 2, u'\0');
  for (size_t i = 0; i < units.size(); ++i) {
    units[i] = static_cast<char16_t>(data[2 * i] | (data[2 * i + 1] << 8));
  }
  CheckUtf16Input(units);
  CheckUtf16LittleEndianInput(std::string_view(reinterpret_cast<const char*>(data), size), units);
  return 0;
}
