#include "common/text.h"

#include <gtest/gtest.h>

#include "common/utf_codec.h"

namespace winsys {
namespace {

using namespace std::string_literals;

struct DecodeCase {
  const char* name;
  std::string utf8;
  std::u16string utf16;
};

// Valid input in every length class, and each kind of malformed input.
const DecodeCase kDecodeCases[] = {
    {"Empty", "", u""},
    {"Ascii", "abc", u"abc"},
    {"InnerNulPassesThrough", "a\0b"s, u"a\0b"s},
    {"TwoByte", "\xC3\xA9", u"\u00E9"},
    {"ThreeByte", "\xE2\x82\xAC", u"\u20AC"},
    {"FourByteToSurrogatePair", "\xF0\x9F\x98\x80", u"\U0001F600"},
    {"HighestCodePoint", "\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
    {"LoneInvalidByte",
     "a\xFF"
     "b",
     u"a\uFFFDb"},
    {"EachInvalidByteReplaced", "\xFF\xFF", u"\uFFFD\uFFFD"},
    {"C0IsNeverALead", "\xC0\x41\x42", u"\uFFFDAB"},
    {"StrayContinuation", "\x80", u"\uFFFD"},
    {"TruncatedIsOneReplacement",
     "\xE2\x82"
     "A",
     u"\uFFFDA"},
    {"TruncatedAtEnd", "\xF0\x9F\x98", u"\uFFFD"},
};

// How many replacements a converter gives for these is a matter of choice; ours follows the
// Unicode recommendation (one per maximal subpart). Wine's groups some of them differently, and
// script text never holds them: the engine hands over well-formed UTF-8.
const DecodeCase kCodecOnlyCases[] = {
    {"OverlongThreeByte", "\xE0\x80\x80", u"\uFFFD\uFFFD\uFFFD"},
    {"EncodedSurrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
    {"PastLastCodePoint", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
};

TEST(Utf8ToWide, MatchesTheWindowsConverter) {
  for (const auto& c : kDecodeCases) {
    EXPECT_EQ(Utf8ToWide(c.utf8), c.utf16) << c.name;
  }
}

TEST(DecodeUtf8, ReplacesEachMaximalSubpart) {
  for (const auto& c : kCodecOnlyCases) {
    EXPECT_EQ(DecodeUtf8(c.utf8), c.utf16) << c.name;
  }
}

TEST(WideToUtf8, EncodesAndReplacesLoneSurrogates) {
  EXPECT_EQ(WideToUtf8(u""), "");
  EXPECT_EQ(WideToUtf8(u"a\0b"s), "a\0b"s);
  EXPECT_EQ(WideToUtf8(u"\u00E9\u20AC\U0001F600"), "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
  EXPECT_EQ(WideToUtf8(std::u16string{u'a', 0xD800, u'b'}),
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(WideToUtf8(std::u16string{0xDC00, 0xD800}), "\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(WideToUtf8, RoundTripsEveryScalarValue) {
  std::u16string all;
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    if (c < 0x10000) {
      all.push_back(static_cast<char16_t>(c));
    } else {
      all.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
      all.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
    }
  }
  EXPECT_EQ(Utf8ToWide(WideToUtf8(all)), all);
}

TEST(ReplaceLoneSurrogates, GivesWhatATripThroughUtf8Gives) {
  const std::u16string cases[] = {
      u"",
      u"plain text",
      u"\U0001F600 pair",
      {u'a', 0xD800, u'b'},
      {0xDC00},
      {0xDBFF},
      {0xDC00, 0xD800},
      {0xD800, 0xD800, 0xDC00},
      {u'x', 0xD83D, 0xDE00, 0xDE00, 0xD83D},
  };
  for (const std::u16string& original : cases) {
    std::u16string replaced = original;
    ReplaceLoneSurrogates(replaced);
    EXPECT_EQ(replaced, Utf8ToWide(WideToUtf8(original)));
    EXPECT_EQ(replaced.size(), original.size());
  }
}

// The bytes of `units`, low byte first.
std::string LittleEndianBytes(std::u16string_view units) {
  std::string bytes;
  AppendLittleEndian(units, bytes);
  return bytes;
}

TEST(DecodeUtf16LittleEndian, GivesUtf8OrTheFaultWithTheTextBeforeIt) {
  struct Case {
    const char* name;
    std::string bytes;
    bool decoded;
    Utf16LittleEndianFault fault;
    std::string utf8;  // all of it, or what comes before the fault
  };
  const Case cases[] = {
      {"Empty", "", true, Utf16LittleEndianFault::kNone, ""},
      {"EveryLength", LittleEndianBytes(u"a\u00E9\u20AC\U0001F600"), true,
       Utf16LittleEndianFault::kNone, "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {"InnerNul", LittleEndianBytes(u"a\0b"s), true, Utf16LittleEndianFault::kNone, "a\0b"s},
      {"LoneHigh", LittleEndianBytes(std::u16string{u'a', 0xD800, u'b'}), false,
       Utf16LittleEndianFault::kLoneSurrogate, "a"},
      {"HighAtTheEnd", LittleEndianBytes(std::u16string{u'a', u'\n', 0xDBFF}), false,
       Utf16LittleEndianFault::kLoneSurrogate, "a\n"},
      {"LoneLow", LittleEndianBytes(std::u16string{0xDC00, 0xD800}), false,
       Utf16LittleEndianFault::kLoneSurrogate, ""},
      {"HalfAUnit", LittleEndianBytes(u"ab") + "c", false,
       Utf16LittleEndianFault::kHalfAUnitAtTheEnd, "ab"},
  };
  for (const Case& c : cases) {
    std::string utf8 = "left over";
    Utf16LittleEndianFault fault = Utf16LittleEndianFault::kHalfAUnitAtTheEnd;
    EXPECT_EQ(DecodeUtf16LittleEndian(c.bytes, utf8, fault), c.decoded) << c.name;
    EXPECT_EQ(fault, c.fault) << c.name;
    EXPECT_EQ(utf8, c.utf8) << c.name;
  }
}

TEST(FirstIllFormedUtf16, FindsTheFirstLoneSurrogate) {
  EXPECT_EQ(FirstIllFormedUtf16(u"plain \U0001F600"), std::u16string_view::npos);
  EXPECT_EQ(FirstIllFormedUtf16(std::u16string{u'a', 0xD83D, 0xDE00, 0xDE00}), 3u);
  EXPECT_EQ(FirstIllFormedUtf16(std::u16string{u'a', u'b', 0xD800}), 2u);
  EXPECT_EQ(FirstIllFormedUtf16(std::u16string{0xD800, 0xD800, 0xDC00}), 0u);
}

// The code page's own table at its edges: the euro sign, one of the five undefined bytes, the
// last of 0x80-0x9F, and bytes that are their own code points.
TEST(Windows1252ToUtf8, MapsEachByteAsTheWindowsConverterDoes) {
  EXPECT_EQ(DecodeWindows1252(0x80), u'\u20AC');
  EXPECT_EQ(DecodeWindows1252(0x81), u'\u0081');
  EXPECT_EQ(DecodeWindows1252(0x9F), u'\u0178');
  EXPECT_EQ(DecodeWindows1252(0xA0), u'\u00A0');
  EXPECT_EQ(DecodeWindows1252(0xFF), u'\u00FF');
  EXPECT_EQ(Windows1252ToUtf8("a\x80\xE9\0"s), "a\xE2\x82\xAC\xC3\xA9\0"s);
}

TEST(CutAtFirstNul, EndsTextAtItsFirstNul) {
  EXPECT_EQ(CutAtFirstNul("ab\0cd"s), "ab");
  EXPECT_EQ(CutAtFirstNul("abc"), "abc");
  EXPECT_EQ(CutAtFirstNul(u"x\0y"s), u"x");
}

}  // namespace
}  // namespace winsys
