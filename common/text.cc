#include "common/text.h"

#include "common/utf_codec.h"

namespace winsys {

std::string_view CutAtFirstNul(std::string_view text) { return text.substr(0, text.find('\0')); }

std::u16string_view CutAtFirstNul(std::u16string_view text) {
  return text.substr(0, text.find(u'\0'));
}

void ReplaceLoneSurrogates(std::u16string& text) {
  // Most texts hold no surrogate at all, which a loop without an early exit finds fastest.
  bool has_surrogate = false;
  for (const char16_t unit : text) has_surrogate |= IsSurrogate(unit);
  if (!has_surrogate) return;
  for (size_t i = 0; i < text.size(); ++i) {
    if (IsHighSurrogate(text[i]) && i + 1 < text.size() && IsLowSurrogate(text[i + 1])) {
      ++i;  // a pair
    } else if (IsSurrogate(text[i])) {
      text[i] = kReplacementCharacter;
    }
  }
}

}  // namespace winsys
