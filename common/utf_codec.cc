#include "common/utf_codec.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace winsys {
namespace {

bool IsContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// The range that the second byte of a sequence must fall in; it depends on the lead byte because
// overlong forms, surrogates and code points past U+10FFFF are excluded there.
struct SequenceShape {
  int length;  // 0 for a byte that cannot start a sequence
  unsigned char second_min;
  unsigned char second_max;
};

SequenceShape ShapeOf(unsigned char lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return {2, 0x80, 0xBF};
  if (lead == 0xE0) return {3, 0xA0, 0xBF};
  if (lead == 0xED) return {3, 0x80, 0x9F};
  if (lead >= 0xE1 && lead <= 0xEF) return {3, 0x80, 0xBF};
  if (lead == 0xF0) return {4, 0x90, 0xBF};
  if (lead == 0xF4) return {4, 0x80, 0x8F};
  if (lead >= 0xF1 && lead <= 0xF3) return {4, 0x80, 0xBF};
  return {0, 0, 0};
}

void AppendCodePoint(std::u16string& out, char32_t code_point) {
  if (code_point < 0x10000) {
    out.push_back(static_cast<char16_t>(code_point));
  } else {
    code_point -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (code_point >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (code_point & 0x3FF)));
  }
}

}  // namespace

void AppendCodePointAsUtf8(char32_t code_point, std::string& out) {
  if (code_point < 0x80) {
    out.push_back(static_cast<char>(code_point));
  } else if (code_point < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (code_point >> 6)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  } else if (code_point < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (code_point >> 12)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (code_point >> 18)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  }
}

std::u16string DecodeUtf8(std::string_view utf8) {
  // ASCII, the bulk of most text, unit for byte without a look at sequences.
  size_t i = 0;
  while (i < utf8.size() && static_cast<unsigned char>(utf8[i]) < 0x80) ++i;
  std::u16string out(utf8.begin(), utf8.begin() + static_cast<std::ptrdiff_t>(i));
  if (i == utf8.size()) return out;
  out.reserve(utf8.size());
  while (i < utf8.size()) {
    const auto lead = static_cast<unsigned char>(utf8[i]);
    if (lead < 0x80) {
      out.push_back(lead);
      ++i;
      continue;
    }
    const SequenceShape shape = ShapeOf(lead);
    if (shape.length == 0) {
      out.push_back(kReplacementCharacter);
      ++i;
      continue;
    }
    char32_t code_point = lead & (0xFF >> (shape.length + 1));
    size_t consumed = 1;
    bool complete = true;
    for (int k = 1; k < shape.length; ++k) {
      if (i + consumed >= utf8.size()) {
        complete = false;
        break;
      }
      const auto byte = static_cast<unsigned char>(utf8[i + consumed]);
      const bool in_range =
          k == 1 ? (byte >= shape.second_min && byte <= shape.second_max) : IsContinuation(byte);
      if (!in_range) {
        complete = false;
        break;
      }
      code_point = (code_point << 6) | (byte & 0x3F);
      ++consumed;
    }
    if (complete) {
      AppendCodePoint(out, code_point);
    } else {
      // The bytes accepted so far form one maximal subpart; the byte that broke it starts anew.
      out.push_back(kReplacementCharacter);
    }
    i += consumed;
  }
  return out;
}

size_t FirstIllFormedUtf8(std::string_view utf8) {
  const auto* const bytes = reinterpret_cast<const unsigned char*>(utf8.data());
  const size_t size = utf8.size();
  size_t i = 0;
  while (i < size) {
    // ASCII, the bulk of most text, eight bytes at a time.
    while (i + 8 <= size) {
      uint64_t block;
      std::memcpy(&block, bytes + i, sizeof block);
      if ((block & 0x8080808080808080) != 0) break;
      i += 8;
    }
    if (i == size) break;
    const unsigned char lead = bytes[i];
    if (lead < 0x80) {
      ++i;
      continue;
    }
    const SequenceShape shape = ShapeOf(lead);
    if (shape.length == 0 || i + static_cast<size_t>(shape.length) > size) return i;
    if (bytes[i + 1] < shape.second_min || bytes[i + 1] > shape.second_max) return i;
    for (int k = 2; k < shape.length; ++k) {
      if (!IsContinuation(bytes[i + k])) return i;
    }
    i += static_cast<size_t>(shape.length);
  }
  return std::string_view::npos;
}

std::string EncodeUtf8(std::u16string_view utf16) {
  size_t i = 0;
  while (i < utf16.size() && utf16[i] < 0x80) ++i;
  std::string out(utf16.begin(), utf16.begin() + static_cast<std::ptrdiff_t>(i));
  if (i == utf16.size()) return out;
  out.reserve(utf16.size() + utf16.size() / 2);
  for (; i < utf16.size(); ++i) {
    const char16_t unit = utf16[i];
    if (IsHighSurrogate(unit) && i + 1 < utf16.size() && IsLowSurrogate(utf16[i + 1])) {
      AppendCodePointAsUtf8(CodePointOfPair(unit, utf16[i + 1]), out);
      ++i;
    } else {
      AppendCodePointAsUtf8(IsSurrogate(unit) ? kReplacementCharacter : unit, out);
    }
  }
  return out;
}

size_t FirstIllFormedUtf16(std::u16string_view utf16) {
  for (size_t i = 0; i < utf16.size(); ++i) {
    if (IsHighSurrogate(utf16[i]) && i + 1 < utf16.size() && IsLowSurrogate(utf16[i + 1])) {
      ++i;
    } else if (IsSurrogate(utf16[i])) {
      return i;
    }
  }
  return std::u16string_view::npos;
}

bool DecodeUtf16LittleEndian(std::string_view bytes, std::string& utf8,
                             Utf16LittleEndianFault& fault) {
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
  const size_t unit_count = bytes.size() / 2;
  utf8.clear();
  utf8.reserve(unit_count + unit_count / 8);
  for (size_t i = 0; i < unit_count; ++i) {
    const char32_t unit = UnitFromLittleEndian(data + 2 * i);
    if (unit < 0x80) {
      utf8 += static_cast<char>(unit);
      continue;
    }
    char32_t code_point = unit;
    if (IsSurrogate(unit)) {
      const char32_t next = i + 1 < unit_count ? UnitFromLittleEndian(data + 2 * i + 2) : 0;
      if (!IsHighSurrogate(unit) || !IsLowSurrogate(next)) {
        fault = Utf16LittleEndianFault::kLoneSurrogate;
        return false;
      }
      code_point = CodePointOfPair(unit, next);
      ++i;
    }
    AppendCodePointAsUtf8(code_point, utf8);
  }
  if (bytes.size() % 2 != 0) {
    fault = Utf16LittleEndianFault::kHalfAUnitAtTheEnd;
    return false;
  }
  fault = Utf16LittleEndianFault::kNone;
  return true;
}

char16_t DecodeWindows1252(uint8_t byte) {
  static constexpr char16_t kFrom80To9F[32] = {
      0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
      0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
      0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
  return (byte >= 0x80 && byte < 0xA0) ? kFrom80To9F[byte - 0x80] : byte;
}

std::string Windows1252ToUtf8(std::string_view text) {
  std::string utf8;
  utf8.reserve(text.size() + text.size() / 8);
  for (const char c : text) AppendCodePointAsUtf8(DecodeWindows1252(static_cast<uint8_t>(c)), utf8);
  return utf8;
}

}  // namespace winsys
