// The listing's call sequence: one open of the current user's key for reading, with no other
// root or view tried, the count read once, and the capacities offered for each value.
#include <gtest/gtest.h>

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
    EXPECT_EQ(enumeration.access, 8191u);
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

}  // namespace
}  // namespace winsys::registry
