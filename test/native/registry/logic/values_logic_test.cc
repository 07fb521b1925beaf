// The primitives' call sequences: the open and retry rule, the immediate close, the capacities
// offered, the expansion fallbacks and the write's single create.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "registry/logic/fake_platform.h"
#include "registry/values.h"

namespace winsys::registry {
namespace {

using ::testing::ElementsAre;
using Strings = std::vector<std::string>;

const std::u16string kSubkey = u"Software\\Example";

TEST(OpenForReading, RetriesOnceInThe64BitViewAfterAFailedOpen) {
  fake::StoreDword(RootKey::kLocalMachine, kSubkey, u"n", 7);
  fake::State().scripted_open_statuses = {platform::kAccessDenied};
  uint32_t value = 0;
  EXPECT_TRUE(readDwordValue(RootKey::kLocalMachine, kSubkey, u"n", value));
  EXPECT_EQ(value, 7u);
  const auto& calls = fake::State().calls;
  ASSERT_EQ(fake::Operations(), (Strings{"open", "open", "query", "close"}));
  EXPECT_EQ(calls[0].access, 0x0001u);
  EXPECT_EQ(calls[1].access, 0x0101u);
  EXPECT_EQ(calls[1].subkey, kSubkey);
}

TEST(OpenForReading, TwoFailedOpensGiveFalseWithoutAQuery) {
  std::u16string text = u"untouched";
  EXPECT_FALSE(readStringValue(RootKey::kCurrentUser, kSubkey, u"n", text));
  EXPECT_EQ(text, u"untouched");
  EXPECT_EQ(fake::Operations(), (Strings{"open", "open"}));
}

TEST(OpenForReading, ASuccessThatYieldsNoKeyGivesFalse) {
  fake::StoreString(RootKey::kCurrentUser, kSubkey, u"n", u"text");
  fake::State().open_gives_no_key = true;
  std::u16string text;
  EXPECT_FALSE(readStringValue(RootKey::kCurrentUser, kSubkey, u"n", text));
  EXPECT_EQ(fake::Operations(), (Strings{"open"}));
}

TEST(ReadStringValue, QueriesWith4096BytesAndClosesBeforeExpanding) {
  fake::Store(RootKey::kCurrentUser, kSubkey, u"n", platform::kRegExpandSz,
              fake::Utf16Bytes(u"%A%\\b"));
  fake::State().environment[u"A"] = u"a";
  std::u16string text;
  ASSERT_TRUE(readStringValue(RootKey::kCurrentUser, kSubkey, u"n", text));
  EXPECT_EQ(text, u"a\\b");
  EXPECT_EQ(fake::Operations(), (Strings{"open", "query", "close", "expand"}));
  EXPECT_EQ(fake::State().calls[1].access, kValueBufferBytes);
  EXPECT_EQ(fake::State().calls[3].access, 2047u);
  EXPECT_EQ(fake::State().calls[3].subkey, u"%A%\\b");  // the source text, without terminator
}

TEST(ReadDwordValue, QueriesWithACapacityOfFourBytes) {
  fake::StoreDword(RootKey::kCurrentUser, kSubkey, u"n", 1);
  uint32_t value = 0;
  ASSERT_TRUE(readDwordValue(RootKey::kCurrentUser, kSubkey, u"n", value));
  EXPECT_EQ(fake::State().calls[1].access, 4u);
}

TEST(ReadStringValue, DataLargerThanTheBufferIsNotReadable) {
  fake::Store(RootKey::kCurrentUser, kSubkey, u"n", platform::kRegSz,
              std::vector<uint8_t>(kValueBufferBytes + 2, 'x'));
  std::u16string text = u"untouched";
  EXPECT_FALSE(readStringValue(RootKey::kCurrentUser, kSubkey, u"n", text));
  EXPECT_EQ(text, u"untouched");
}

// The expansion is cut at the source's first NUL; a failed one gives the unexpanded data by the
// string rule, NULs inside included.
struct ExpansionFallbackCase {
  const char* label;
  std::vector<uint8_t> data;
  std::u16string expected;
};
// Names the case in test listings instead of dumping its bytes.
void PrintTo(const ExpansionFallbackCase& c, std::ostream* out) { *out << c.label; }

class ExpansionFallback : public ::testing::TestWithParam<ExpansionFallbackCase> {};

TEST_P(ExpansionFallback, GivesTheUnexpandedText) {
  fake::Store(RootKey::kCurrentUser, kSubkey, u"n", platform::kRegExpandSz, GetParam().data);
  fake::State().environment[u"A"] = u"a";
  fake::State().expansion_fails = true;
  std::u16string text = u"untouched";
  ASSERT_TRUE(readStringValue(RootKey::kCurrentUser, kSubkey, u"n", text));
  EXPECT_EQ(text, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ExpansionFallback,
    ::testing::Values(ExpansionFallbackCase{"Terminated",
                                            fake::Utf16Bytes(std::u16string(u"%A%x\0", 5)),
                                            u"%A%x"},
                      ExpansionFallbackCase{"Unterminated", fake::Utf16Bytes(u"%A%x"), u"%A%x"},
                      ExpansionFallbackCase{"InnerNul",
                                            fake::Utf16Bytes(std::u16string(u"%A%\0y\0", 6)),
                                            std::u16string(u"%A%\0y", 5)},
                      ExpansionFallbackCase{"OneByte", {0x41}, u""}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(ReadStringValue, AnExpansionBeyondTheAreaIsExpandedInFull) {
  const std::u16string long_text(5000, u'v');
  fake::Store(RootKey::kCurrentUser, kSubkey, u"n", platform::kRegExpandSz,
              fake::Utf16Bytes(u"<%LONG%>"));
  fake::State().environment[u"LONG"] = long_text;
  std::u16string text;
  ASSERT_TRUE(readStringValue(RootKey::kCurrentUser, kSubkey, u"n", text));
  EXPECT_EQ(text, u"<" + long_text + u">");
  const auto& calls = fake::State().calls;
  ASSERT_EQ(fake::Operations(), (Strings{"open", "query", "close", "expand", "expand"}));
  EXPECT_EQ(calls[4].access, long_text.size() + 3);
}

// 2046 units and the terminator fit the 2047 units offered; one more unit does not.
TEST(ReadStringValue, TheExpansionAreaBoundary) {
  for (size_t length : {2046u, 2047u}) {
    fake::State() = fake::Platform();
    fake::Store(RootKey::kCurrentUser, kSubkey, u"n", platform::kRegExpandSz,
                fake::Utf16Bytes(u"%V%"));
    fake::State().environment[u"V"] = std::u16string(length, u'v');
    std::u16string text;
    ASSERT_TRUE(readStringValue(RootKey::kCurrentUser, kSubkey, u"n", text));
    EXPECT_EQ(text.size(), length);
    EXPECT_EQ(fake::Operations().size(), length == 2046 ? 4u : 5u) << length;
  }
}

TEST(WriteValue, AFailedCreateIsNotRetried) {
  const std::vector<std::function<bool()>> writers = {
      [] { return writeDwordValue(RootKey::kLocalMachine, kSubkey, u"n", 1); },
      [] { return writeStringValue(RootKey::kLocalMachine, kSubkey, u"n", u"text"); }};
  for (const auto& write : writers) {
    fake::State() = fake::Platform();
    fake::State().scripted_open_statuses = {platform::kAccessDenied};
    EXPECT_FALSE(write());
    ASSERT_EQ(fake::Operations(), (Strings{"create"}));
    EXPECT_EQ(fake::State().calls[0].access, 0x0002u);
  }
}

TEST(WriteValue, StoresAndClosesTheKey) {
  ASSERT_TRUE(writeDwordValue(RootKey::kCurrentUser, kSubkey, u"n", 0x01020304));
  EXPECT_EQ(fake::Operations(), (Strings{"create", "set", "close"}));
  const fake::StoredValue& stored =
      fake::State().keys.at({RootKey::kCurrentUser, kSubkey}).at(u"n");
  EXPECT_EQ(stored.type, platform::kRegDword);
  EXPECT_THAT(stored.bytes, ElementsAre(4, 3, 2, 1));
}

}  // namespace
}  // namespace winsys::registry
