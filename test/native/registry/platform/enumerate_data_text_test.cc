// The data text rule of the value listing, free of any backend.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "registry/enumerate.h"
#include "registry/platform.h"

namespace winsys::registry {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes WideBytes(const std::u16string& text) {
  Bytes bytes(text.size() * sizeof(char16_t));
  if (!bytes.empty()) std::memcpy(bytes.data(), text.data(), bytes.size());
  return bytes;
}

Bytes NarrowBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

struct DataTextCase {
  const char* label;
  uint32_t type;
  Bytes data;
  std::string expected;
};

void PrintTo(const DataTextCase& c, std::ostream* out) { *out << c.label; }

class DataTextTest : public testing::TestWithParam<DataTextCase> {};

TEST_P(DataTextTest, GivesTheTextOfTheData) {
  const DataTextCase& c = GetParam();
  EXPECT_EQ(DataText(c.type, c.data.data(), c.data.size()), c.expected);
}

using namespace platform;

INSTANTIATE_TEST_SUITE_P(
    Types, DataTextTest,
    testing::Values(
        DataTextCase{"sz_with_terminator", kRegSz, WideBytes(std::u16string(u"text\0", 5)), "text"},
        DataTextCase{"sz_without_terminator", kRegSz, WideBytes(u"abc"), "abc"},
        // A stray last byte is no whole unit and is left out.
        DataTextCase{"sz_odd_byte_count", kRegSz, NarrowBytes(std::string("a\0b\0c", 5)), "ab"},
        DataTextCase{"sz_empty", kRegSz, {}, ""},
        DataTextCase{"sz_non_ascii", kRegSz, WideBytes(u"\u00e9\u20ac\U0001F600"),
                     "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
        DataTextCase{"multi_sz_first_string", kRegMultiSz,
                     WideBytes(std::u16string(u"one\0two\0\0", 9)), "one"},
        DataTextCase{"expand_sz_unexpanded", kRegExpandSz,
                     WideBytes(std::u16string(u"%PATH%\\bin\0", 11)), "%PATH%\\bin"},
        DataTextCase{"dword_65", kRegDword, Bytes{65, 0, 0, 0}, "A"},
        DataTextCase{"dword_1", kRegDword, Bytes{1, 0, 0, 0}, "\x01"},
        DataTextCase{"dword_0", kRegDword, Bytes{0, 0, 0, 0}, ""},
        DataTextCase{"dword_without_zero_byte", kRegDword, Bytes{'A', 'B', 'C', 'D'}, "ABCD"},
        DataTextCase{"qword_65", kRegQword, Bytes{65, 0, 0, 0, 0, 0, 0, 0}, "A"},
        DataTextCase{"binary_to_first_zero", kRegBinary, Bytes{1, 2, 0, 3}, "\x01\x02"},
        DataTextCase{"binary_empty", kRegBinary, {}, ""},
        // Bytes of other types are handed on as they are, to be read as UTF-8.
        DataTextCase{"none_utf8_bytes", kRegNone, NarrowBytes("\xC3\xA9"), "\xC3\xA9"},
        // A UTF-16 string stored under a byte type is not decoded: its first zero byte ends it.
        DataTextCase{"binary_holding_utf16", kRegBinary, WideBytes(u"AB"), "A"}),
    [](const testing::TestParamInfo<DataTextCase>& info) { return info.param.label; });

}  // namespace
}  // namespace winsys::registry
