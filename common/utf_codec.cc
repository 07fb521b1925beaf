#include "common/utf_codec.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace winsys {
namespace {

constexpr char16_t kReplacementCharacter = 0xFFFD;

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

void AppendUtf8(std::string& out, char32_t code_point) {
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

}  // namespace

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
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 &&
        utf16[i + 1] <= 0xDFFF) {
      const char32_t code_point =
          0x10000 + ((char32_t{unit} - 0xD800) << 10) + (char32_t{utf16[i + 1]} - 0xDC00);
      AppendUtf8(out, code_point);
      ++i;
    } else if (unit >= 0xD800 && unit <= 0xDFFF) {
      AppendUtf8(out, kReplacementCharacter);
    } else {
      AppendUtf8(out, unit);
    }
  }
  return out;
}

}  // namespace winsys
