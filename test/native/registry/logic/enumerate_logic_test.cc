// The listing's call sequence: one open of the current user's key for reading, with no other
// root or view tried, the count read once, and the capacities offered for each value.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "registry/enumerate.h"
#include "registry/logic/fake_platform.h"

namespace winsys::registry {
namespace {

using Strings = std::vector<std::string>;

const std::u16string kSubkey = u"Software\\Example";

struct Listing {
  Strings names;
  Strings data;
};

Listing List(const std::string& path) {
  Listing listing;
  enumKeyValues(path, listing.names, listing.data);
  return listing;
}

TEST(ListingCalls, OpensTheCurrentUsersKeyOnceForReadingAndOffersFixedCapacities) {
  fake::StoreString(RootKey::kCurrentUser, kSubkey, u"a", u"first");
  fake::StoreDword(RootKey::kCurrentUser, kSubkey, u"b", 0x41);
  const Listing listing = List("Software\\Example");
  EXPECT_EQ(listing.names, (Strings{"a", "b"}));
  EXPECT_EQ(listing.data, (Strings{"first", "A"}));

  ASSERT_EQ(fake::Operations(), (Strings{"open", "count", "enum", "enum", "close"}));
  const auto& calls = fake::State().calls;
  EXPECT_EQ(calls[0].root, RootKey::kCurrentUser);
  EXPECT_EQ(calls[0].subkey, kSubkey);
  EXPECT_EQ(calls[0].access, 0x20019u);  // KEY_READ, in the default view
  for (uint32_t index = 0; index < 2; ++index) {
    const fake::Call& enumeration = calls[2 + index];
    EXPECT_EQ(enumeration.index, index);
    EXPECT_EQ(enumeration.name_capacity, 255u);
    // Room for 8191 UTF-16 units and a stray odd byte; what is listed is decided after the call.
    EXPECT_EQ(enumeration.access, 16383u);
  }
}

// Another view or another hive would hold a key of the same path here, so a second attempt
// would list it.
TEST(ListingCalls, AFailedOpenIsNotRetriedInAnotherViewOrHive) {
  fake::StoreString(RootKey::kCurrentUser, kSubkey, u"a", u"first");
  fake::StoreString(RootKey::kLocalMachine, kSubkey, u"a", u"first");
  fake::State().scripted_open_statuses = {platform::kAccessDenied};
  const Listing listing = List("Software\\Example");
  EXPECT_TRUE(listing.names.empty());
  EXPECT_TRUE(listing.data.empty());
  EXPECT_EQ(fake::Operations(), (Strings{"open"}));
}

TEST(ListingCalls, AFailedCountClosesTheKeyAndListsNothing) {
  fake::StoreString(RootKey::kCurrentUser, kSubkey, u"a", u"first");
  fake::State().value_count_fails = true;
  const Listing listing = List("Software\\Example");
  EXPECT_TRUE(listing.names.empty());
  EXPECT_TRUE(listing.data.empty());
  EXPECT_EQ(fake::Operations(), (Strings{"open", "count", "close"}));
}

TEST(ListingCalls, APathBeyond259BytesIsNeverOpened) {
  const std::string longest(259, 'k');
  fake::StoreString(RootKey::kCurrentUser, std::u16string(longest.begin(), longest.end()), u"a",
                    u"first");
  EXPECT_EQ(List(longest).names, (Strings{"a"}));
  fake::State().calls.clear();
  EXPECT_TRUE(List(longest + "k").names.empty());
  EXPECT_TRUE(fake::Operations().empty());
}

std::vector<uint8_t> Units(size_t count, char16_t unit) {
  return fake::Utf16Bytes(std::u16string(count, unit));
}

template <typename Text>
Text Repeat(const Text& text, size_t count) {
  Text repeated;
  for (size_t i = 0; i < count; ++i) repeated += text;
  return repeated;
}

std::vector<uint8_t> Join(std::vector<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> joined;
  for (const auto& part : parts) joined.insert(joined.end(), part.begin(), part.end());
  return joined;
}

struct SizeCase {
  const char* label;
  uint32_t type;
  std::vector<uint8_t> bytes;
  std::optional<std::string> listed;  // the data text, or nullopt when the value is left out
};

// A string is listed while its whole units, terminator included, fit 8191: as many as the
// narrow listing held in characters. Every other type keeps the 8191-byte limit, although the
// enumeration is offered room for more.
TEST(ListingSizes, StringsFit8191UnitsAndOtherTypes8191Bytes) {
  using namespace platform;
  const std::vector<uint8_t> nul = Units(1, u'\0');
  const std::vector<uint8_t> odd = {'z'};
  const std::vector<uint8_t> first_string = Join({fake::Utf16Bytes(u"first"), nul});
  const std::vector<SizeCase> cases = {
      {"sz 8190 and terminator", kRegSz, Join({Units(8190, u'a'), nul}), std::string(8190, 'a')},
      {"sz 8191 and terminator", kRegSz, Join({Units(8191, u'a'), nul}), std::nullopt},
      {"sz 4095 and terminator, the old limit", kRegSz, Join({Units(4095, u'a'), nul}),
       std::string(4095, 'a')},
      {"sz 8191 without terminator", kRegSz, Units(8191, u'a'), std::string(8191, 'a')},
      {"sz 8192 without terminator", kRegSz, Units(8192, u'a'), std::nullopt},
      {"sz 8191 and an odd byte", kRegSz, Join({Units(8191, u'a'), odd}), std::string(8191, 'a')},
      {"sz 8192 and an odd byte", kRegSz, Join({Units(8192, u'a'), odd}), std::nullopt},
      {"sz of 4095 surrogate pairs and terminator", kRegSz,
       Join({fake::Utf16Bytes(Repeat<std::u16string>(u"\U0001F600", 4095)), nul}),
       Repeat<std::string>("\xF0\x9F\x98\x80", 4095)},
      {"expand sz 8190 and terminator", kRegExpandSz, Join({Units(8190, u'%'), nul}),
       std::string(8190, '%')},
      {"expand sz 8191 and terminator", kRegExpandSz, Join({Units(8191, u'%'), nul}), std::nullopt},
      // The whole multi-string counts, not only the first string that is shown.
      {"multi sz of 8191 units", kRegMultiSz, Join({first_string, Units(8183, u'b'), nul, nul}),
       "first"},
      {"multi sz of 8192 units", kRegMultiSz, Join({first_string, Units(8184, u'b'), nul, nul}),
       std::nullopt},
      {"binary 8191", kRegBinary, std::vector<uint8_t>(8191, 'c'), std::string(8191, 'c')},
      {"binary 8192", kRegBinary, std::vector<uint8_t>(8192, 'c'), std::nullopt},
      {"binary 16383", kRegBinary, std::vector<uint8_t>(16383, 'c'), std::nullopt},
      {"none 8192", kRegNone, std::vector<uint8_t>(8192, 'd'), std::nullopt},
      {"dword", kRegDword, {'A', 'B', 'C', 'D'}, "ABCD"},
  };
  for (const SizeCase& c : cases) {
    SCOPED_TRACE(c.label);
    fake::State() = fake::Platform();
    fake::Store(RootKey::kCurrentUser, kSubkey, u"value", c.type, c.bytes);
    const Listing listing = List("Software\\Example");
    if (c.listed) {
      EXPECT_EQ(listing.names, (Strings{"value"}));
      EXPECT_EQ(listing.data, (Strings{*c.listed}));
    } else {
      EXPECT_TRUE(listing.names.empty());
      EXPECT_TRUE(listing.data.empty());
    }
  }
}

}  // namespace
}  // namespace winsys::registry
