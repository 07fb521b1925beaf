#include "common/text.h"

namespace winsys {

std::string_view CutAtFirstNul(std::string_view text) { return text.substr(0, text.find('\0')); }

std::u16string_view CutAtFirstNul(std::u16string_view text) {
  return text.substr(0, text.find(u'\0'));
}

void ReplaceLoneSurrogates(std::u16string& text) {
  // Most texts hold no surrogate at all, which a loop without an early exit finds fastest.
  bool has_surrogate = false;
  for (const char16_t unit : text) has_surrogate |= (unit & 0xF800) == 0xD800;
  if (!has_surrogate) return;
  const auto is_high = [](char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; };
  const auto is_low = [](char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; };
  for (size_t i = 0; i < text.size(); ++i) {
    if (is_high(text[i]) && i + 1 < text.size() && is_low(text[i + 1])) {
      ++i;  // a pair
    } else if (is_high(text[i]) || is_low(text[i])) {
      text[i] = 0xFFFD;
    }
  }
}

}  // namespace winsys
