// Text conversion shared by both addons. Scripts pass UTF-8; the Windows interfaces take UTF-16.
#pragma once

#include <string>
#include <string_view>

namespace winsys {

// Both conversions cover exactly the given length: no terminator is added and inner NUL units
// pass through. Malformed input becomes U+FFFD, as the Windows converter does with flags 0.
std::u16string Utf8ToWide(std::string_view utf8);
std::string WideToUtf8(std::u16string_view wide);

// A script's text ends at its first NUL, as a C string would.
std::string_view CutAtFirstNul(std::string_view text);
std::u16string_view CutAtFirstNul(std::u16string_view text);

// Each lone surrogate becomes U+FFFD, in place: the text that the same UTF-16 gives after a trip
// through UTF-8.
void ReplaceLoneSurrogates(std::u16string& text);

}  // namespace winsys
