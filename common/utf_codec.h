// A UTF-8 <-> UTF-16 codec with the results of the Windows converter (code page 65001, flags 0),
// for platforms that have no such converter.
#pragma once

#include <string>
#include <string_view>

namespace winsys {

// Each maximal ill-formed subsequence (overlong forms, surrogates, code points past U+10FFFF,
// stray continuation bytes, truncated sequences) becomes one U+FFFD.
std::u16string DecodeUtf8(std::string_view utf8);

// The offset of the first byte of the first ill-formed subsequence (what DecodeUtf8 would
// replace), or npos for well-formed UTF-8: a check that converts nothing.
size_t FirstIllFormedUtf8(std::string_view utf8);

// A lone surrogate becomes U+FFFD.
std::string EncodeUtf8(std::u16string_view utf16);

}  // namespace winsys
