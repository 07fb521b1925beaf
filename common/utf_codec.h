// The text encodings that the addons read and write where no system converter serves: UTF-8 and
// UTF-16 (with the results of the Windows converter, code page 65001, flags 0), UTF-16LE bytes,
// and Windows-1252.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/utf16le.h"

namespace winsys {

inline constexpr char16_t kReplacementCharacter = 0xFFFD;

// A high surrogate followed by a low one is a pair, one code point past U+FFFF; any other
// surrogate is lone, and ill-formed.
constexpr bool IsSurrogate(char32_t unit) { return unit >= 0xD800 && unit <= 0xDFFF; }
constexpr bool IsHighSurrogate(char32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
constexpr bool IsLowSurrogate(char32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }
constexpr char32_t CodePointOfPair(char32_t high, char32_t low) {
  return 0x10000 + ((high - 0xD800) << 10) + (low - 0xDC00);
}

// Each maximal ill-formed subsequence (overlong forms, surrogates, code points past U+10FFFF,
// stray continuation bytes, truncated sequences) becomes one U+FFFD.
std::u16string DecodeUtf8(std::string_view utf8);

// The offset of the first byte of the first ill-formed subsequence (what DecodeUtf8 would
// replace), or npos for well-formed UTF-8: a check that converts nothing.
size_t FirstIllFormedUtf8(std::string_view utf8);

// The offset of the first lone surrogate, or npos for well-formed UTF-16.
size_t FirstIllFormedUtf16(std::u16string_view utf16);

// A lone surrogate becomes U+FFFD.
std::string EncodeUtf8(std::u16string_view utf16);

// Appends the UTF-8 bytes of one code point, which is no surrogate.
void AppendCodePointAsUtf8(char32_t code_point, std::string& out);

// Appends UTF-8 text as UTF-16LE bytes to `bytes`, a std::vector<uint8_t> or a std::string;
// ill-formed input is decoded as DecodeUtf8 decodes it.
template <typename Bytes>
void AppendUtf8AsUtf16LittleEndian(std::string_view utf8, Bytes& bytes) {
  using Byte = typename Bytes::value_type;
  // ASCII, the bulk of most text, byte for byte without the decoder.
  size_t ascii = 0;
  while (ascii < utf8.size() && static_cast<uint8_t>(utf8[ascii]) < 0x80) ++ascii;
  const size_t start = bytes.size();
  bytes.resize(start + 2 * ascii);
  Byte* next = bytes.data() + start;
  for (size_t i = 0; i < ascii; ++i) {
    *next++ = static_cast<Byte>(utf8[i]);
    *next++ = 0;
  }
  if (ascii < utf8.size()) AppendLittleEndian(DecodeUtf8(utf8.substr(ascii)), bytes);
}

enum class Utf16LittleEndianFault : uint8_t { kNone, kLoneSurrogate, kHalfAUnitAtTheEnd };

// UTF-16LE bytes (after any byte order mark) as UTF-8, in one pass. False for ill-formed input,
// with `fault` saying what; `utf8` then holds the text before the fault.
bool DecodeUtf16LittleEndian(std::string_view bytes, std::string& utf8,
                             Utf16LittleEndianFault& fault);

// Windows-1252, the ANSI code page of a REGEDIT4 file: bytes below 0x80 and from 0xA0 on are the
// code points of the same number; the five that the code page leaves undefined map to the C1
// control of their number, as the Windows converter does.
char16_t DecodeWindows1252(uint8_t byte);
std::string Windows1252ToUtf8(std::string_view text);

}  // namespace winsys
