// The value primitives against the backend of the build: the persistent store on Linux, the real
// registry under Wine. Fixtures of any type and byte count are stored through the seam itself.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "registry/platform.h"
#include "registry/platform/scratch_key.h"
#include "registry/values.h"

namespace winsys::registry {
namespace {

using ::testing::ElementsAre;
using Bytes = std::vector<uint8_t>;

constexpr RootKey kUser = RootKey::kCurrentUser;

const std::string kLongExpansion(3000, 'L');

fixtures::ScratchKey* g_scratch = nullptr;

const std::u16string& Scratch() { return g_scratch->subkey(); }

class ScratchEnvironment : public ::testing::Environment {
  void SetUp() override {
    g_scratch = new fixtures::ScratchKey(u"values");
    fixtures::SetProcessVariable("WINSYS_TEST_VAR", "expanded");
    fixtures::SetProcessVariable("WINSYS_TEST_LONG", kLongExpansion);
  }
  void TearDown() override {
    const std::u16string subkey = Scratch();
    delete g_scratch;
    g_scratch = nullptr;
#ifdef _WIN32
    // The real registry keeps what a test leaves; the store's folder goes with the process.
    platform::KeyHandle key;
    EXPECT_NE(platform::OpenKey(kUser, subkey, platform::kKeyQueryValue, key), platform::kSuccess)
        << "the scratch key outlived its suite";
#endif
  }
};
const auto* const kScratchEnvironment = ::testing::AddGlobalTestEnvironment(new ScratchEnvironment);

Bytes Utf16(const std::u16string& units) {
  Bytes bytes;
  for (char16_t unit : units) {
    bytes.push_back(static_cast<uint8_t>(unit & 0xFF));
    bytes.push_back(static_cast<uint8_t>(unit >> 8));
  }
  return bytes;
}

Bytes WithByte(Bytes bytes, uint8_t extra) {
  bytes.push_back(extra);
  return bytes;
}

// Stores exactly `bytes`. The buffer runs on past the count with non-NUL units, so that the
// registry adds no terminator of its own.
void StoreFixture(const std::u16string& subkey, const std::u16string& name, uint32_t type,
                  const Bytes& bytes) {
  Bytes buffer = bytes;
  buffer.insert(buffer.end(), {'X', 'X', 'X', 'X'});
  platform::KeyHandle key;
  ASSERT_EQ(platform::CreateKey(kUser, subkey, platform::kKeySetValue, key), platform::kSuccess);
  ASSERT_EQ(platform::SetValue(key, name, type, buffer.data(), static_cast<uint32_t>(bytes.size())),
            platform::kSuccess);
}

struct RawValue {
  uint32_t type = platform::kRegNone;
  Bytes bytes;
};

// The value as stored, by a query large enough for any case here.
std::optional<RawValue> QueryRaw(const std::u16string& subkey, const std::u16string& name) {
  platform::KeyHandle key;
  if (platform::OpenKey(kUser, subkey, platform::kKeyQueryValue, key) != platform::kSuccess) {
    return std::nullopt;
  }
  RawValue raw;
  raw.bytes.resize(16384);
  uint32_t byte_count = static_cast<uint32_t>(raw.bytes.size());
  if (platform::QueryValue(key, name, raw.type, raw.bytes.data(), byte_count) !=
      platform::kSuccess) {
    return std::nullopt;
  }
  raw.bytes.resize(byte_count);
  return raw;
}

// ---- readStringValue ----

struct StringCase {
  const char* label;
  uint32_t type;
  Bytes data;
  std::optional<std::u16string> expected;  // nothing: false, the out text untouched
};
// Names the case in test listings instead of dumping its bytes.
void PrintTo(const StringCase& c, std::ostream* out) { *out << c.label; }

class StringRead : public ::testing::TestWithParam<StringCase> {};

TEST_P(StringRead, FollowsTheTypeAndByteCountRules) {
  const StringCase& c = GetParam();
  const std::u16string name = u"string " + std::u16string(c.label, c.label + strlen(c.label));
  StoreFixture(Scratch(), name, c.type, c.data);
  ASSERT_EQ(QueryRaw(Scratch(), name)->bytes.size(), c.data.size());  // the fixture is exact

  std::u16string text = u"untouched";
  const bool read = readStringValue(kUser, Scratch(), name, text);
  if (c.expected) {
    ASSERT_TRUE(read);
    EXPECT_EQ(text, *c.expected);
  } else {
    EXPECT_FALSE(read);
    EXPECT_EQ(text, u"untouched");
  }
}

const std::u16string kNul(1, u'\0');

INSTANTIATE_TEST_SUITE_P(
    Cases, StringRead,
    ::testing::Values(
        StringCase{"Terminated", platform::kRegSz, Utf16(u"abc" + kNul), u"abc"},
        // A string stored without its terminator keeps its last character.
        StringCase{"Unterminated", platform::kRegSz, Utf16(u"abc"), u"abc"},
        StringCase{"TerminatorOnly", platform::kRegSz, Utf16(kNul), u""},
        StringCase{"OneUnitUnterminated", platform::kRegSz, Utf16(u"a"), u"a"},
        StringCase{"OneByte", platform::kRegSz, Bytes{'a'}, std::nullopt},
        StringCase{"ZeroBytes", platform::kRegSz, Bytes{}, std::nullopt},
        StringCase{"SevenBytesTerminated", platform::kRegSz, WithByte(Utf16(u"ab" + kNul), 'z'),
                   u"ab"},
        StringCase{"SevenBytesUnterminated", platform::kRegSz, WithByte(Utf16(u"abc"), 'z'),
                   u"abc"},
        StringCase{"InnerNul", platform::kRegSz, Utf16(u"a" + kNul + u"b" + kNul),
                   u"a" + kNul + u"b"},
        StringCase{"MultiString", platform::kRegMultiSz, Utf16(u"a" + kNul + u"b" + kNul + kNul),
                   u"a" + kNul + u"b" + kNul},
        StringCase{"NonAscii", platform::kRegSz, Utf16(u"\u00e9\u20ac\U0001F600" + kNul),
                   u"\u00e9\u20ac\U0001F600"},
        StringCase{"Exactly4096Bytes", platform::kRegSz, Utf16(std::u16string(2047, u'x') + kNul),
                   std::u16string(2047, u'x')},
        StringCase{"Over4096Bytes", platform::kRegSz, Utf16(std::u16string(2048, u'x') + kNul),
                   std::nullopt},
        StringCase{"Expanded", platform::kRegExpandSz,
                   Utf16(u"<%WINSYS_TEST_VAR%>" + kNul + u"ignored" + kNul), u"<expanded>"},
        StringCase{"ExpandedUnterminated", platform::kRegExpandSz, Utf16(u"%WINSYS_TEST_VAR%"),
                   u"expanded"},
        StringCase{"UnknownNameKept", platform::kRegExpandSz,
                   Utf16(u"%WINSYS_NO_SUCH_VARIABLE%" + kNul), u"%WINSYS_NO_SUCH_VARIABLE%"},
        // Longer than the fixed 2047-unit area: expanded in full, never cut.
        StringCase{"LongExpansion", platform::kRegExpandSz, Utf16(u"%WINSYS_TEST_LONG%!" + kNul),
                   std::u16string(kLongExpansion.begin(), kLongExpansion.end()) + u"!"},
        StringCase{"ExpandOneByte", platform::kRegExpandSz, Bytes{'a'}, u""},
        StringCase{"ExpandZeroBytes", platform::kRegExpandSz, Bytes{}, std::nullopt},
        StringCase{"Dword", platform::kRegDword, Bytes{'a', 0, 'b', 0}, std::nullopt},
        StringCase{"Binary", platform::kRegBinary, Utf16(u"ab" + kNul), std::nullopt},
        StringCase{"Qword", platform::kRegQword, Bytes(8, 'a'), std::nullopt}),
    [](const auto& info) { return std::string(info.param.label); });

// ---- readDwordValue ----

struct DwordCase {
  const char* label;
  uint32_t type;
  Bytes data;
  std::optional<uint32_t> expected;
};
// Names the case in test listings instead of dumping its bytes.
void PrintTo(const DwordCase& c, std::ostream* out) { *out << c.label; }

class DwordRead : public ::testing::TestWithParam<DwordCase> {};

TEST_P(DwordRead, AcceptsFourByteDwordsAndBinaries) {
  const DwordCase& c = GetParam();
  const std::u16string name = u"dword " + std::u16string(c.label, c.label + strlen(c.label));
  StoreFixture(Scratch(), name, c.type, c.data);
  uint32_t value = 0;
  const bool read = readDwordValue(kUser, Scratch(), name, value);
  if (c.expected) {
    ASSERT_TRUE(read);
    EXPECT_EQ(value, *c.expected);
  } else {
    EXPECT_FALSE(read);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DwordRead,
    ::testing::Values(
        DwordCase{"Dword", platform::kRegDword, Bytes{0x2a, 0, 0, 0}, 42u},
        DwordCase{"DwordAllBits", platform::kRegDword, Bytes{0xff, 0xff, 0xff, 0xff}, 0xffffffffu},
        DwordCase{"Binary4", platform::kRegBinary, Bytes{1, 2, 3, 4}, 0x04030201u},
        DwordCase{"Binary3", platform::kRegBinary, Bytes{1, 2, 3}, std::nullopt},
        DwordCase{"Binary5", platform::kRegBinary, Bytes{1, 2, 3, 4, 5}, std::nullopt},
        DwordCase{"Dword3", platform::kRegDword, Bytes{1, 2, 3}, std::nullopt},
        DwordCase{"Qword", platform::kRegQword, Bytes{1, 0, 0, 0, 0, 0, 0, 0}, std::nullopt},
        DwordCase{"BigEndian", platform::kRegDwordBigEndian, Bytes{0, 0, 0, 1}, std::nullopt},
        DwordCase{"FourByteString", platform::kRegSz, Bytes{'a', 0, 0, 0}, std::nullopt}),
    [](const auto& info) { return std::string(info.param.label); });

// ---- keys, names and writes ----

TEST(ValuePrimitives, AMissingKeyOrValueGivesFalse) {
  const std::u16string missing_key = Scratch() + u"\\missing";
  std::u16string text = u"untouched";
  uint32_t value = 0;
  EXPECT_FALSE(readStringValue(kUser, missing_key, u"n", text));
  EXPECT_FALSE(readDwordValue(kUser, missing_key, u"n", value));
  EXPECT_EQ(text, u"untouched");
  StoreFixture(Scratch(), u"present", platform::kRegSz, Utf16(u"x" + kNul));
  EXPECT_FALSE(readStringValue(kUser, Scratch(), u"absent", text));
  EXPECT_FALSE(readDwordValue(kUser, Scratch(), u"absent", value));
  EXPECT_FALSE(QueryRaw(missing_key, u"n"));  // reads create nothing
}

TEST(ValuePrimitives, WritingBelowAMissingKeyCreatesIt) {
  const std::u16string subkey = Scratch() + u"\\created\\deeper";
  ASSERT_TRUE(writeDwordValue(kUser, subkey, u"n", 0x01020304));
  const auto raw = QueryRaw(subkey, u"n");
  ASSERT_TRUE(raw);
  EXPECT_EQ(raw->type, platform::kRegDword);
  EXPECT_THAT(raw->bytes, ElementsAre(4, 3, 2, 1));
  uint32_t value = 0;
  ASSERT_TRUE(readDwordValue(kUser, subkey, u"n", value));
  EXPECT_EQ(value, 0x01020304u);
}

TEST(ValuePrimitives, AStringIsStoredWithItsTerminator) {
  const std::u16string subkey = Scratch() + u"\\strings";
  struct Case {
    std::u16string written;
    std::u16string stored;
  };
  const std::vector<Case> cases = {
      {u"", u""},
      {u"text", u"text"},
      {u"a" + kNul + u"b", u"a"},
      {u"\u00e9\u20ac", u"\u00e9\u20ac"},
      {std::u16string(2047, u'w'), std::u16string(2047, u'w')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored.size());
    ASSERT_TRUE(writeStringValue(kUser, subkey, u"s", c.written));
    const auto raw = QueryRaw(subkey, u"s");
    ASSERT_TRUE(raw);
    EXPECT_EQ(raw->type, platform::kRegSz);
    EXPECT_EQ(raw->bytes, Utf16(c.stored + kNul));
    std::u16string text;
    ASSERT_TRUE(readStringValue(kUser, subkey, u"s", text));
    EXPECT_EQ(text, c.stored);
  }
  // One unit more does not fit the read's 4096-byte buffer.
  ASSERT_TRUE(writeStringValue(kUser, subkey, u"s", std::u16string(2048, u'w')));
  std::u16string text;
  EXPECT_FALSE(readStringValue(kUser, subkey, u"s", text));
}

TEST(ValuePrimitives, AWriteReplacesAValueOfAnotherType) {
  const std::u16string subkey = Scratch() + u"\\replaced";
  ASSERT_TRUE(writeStringValue(kUser, subkey, u"v", u"text"));
  ASSERT_TRUE(writeDwordValue(kUser, subkey, u"V", 9));  // names ignore case
  std::u16string text;
  EXPECT_FALSE(readStringValue(kUser, subkey, u"v", text));
  uint32_t value = 0;
  ASSERT_TRUE(readDwordValue(kUser, subkey, u"v", value));
  EXPECT_EQ(value, 9u);
}

TEST(ValuePrimitives, TheEmptyNameIsTheUnnamedValue) {
  const std::u16string subkey = Scratch() + u"\\unnamed";
  ASSERT_TRUE(writeStringValue(kUser, subkey, u"", u"default value"));
  ASSERT_TRUE(writeDwordValue(kUser, subkey, u"named", 1));
  std::u16string text;
  ASSERT_TRUE(readStringValue(kUser, subkey, u"", text));
  EXPECT_EQ(text, u"default value");
  ASSERT_TRUE(writeDwordValue(kUser, subkey, u"", 5));
  uint32_t value = 0;
  ASSERT_TRUE(readDwordValue(kUser, subkey, u"", value));
  EXPECT_EQ(value, 5u);
}

}  // namespace
}  // namespace winsys::registry
