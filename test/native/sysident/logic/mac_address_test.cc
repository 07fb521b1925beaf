#include "sysident/mac_address.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sysident/logic/fake_platform.h"

namespace winsys::sysident {
namespace {

using ::testing::ElementsAre;

const platform::AdapterRecord kFirst = fake::Adapter({0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e});
const platform::AdapterRecord kSecond = fake::Adapter({0x02, 0xfc, 0x00, 0x00, 0x00, 0x01});
const platform::AdapterRecord kThird = fake::Adapter({0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff});

// Scripts the answers of the next operation's queries, starting from a fresh count.
void ScriptAdapterQueries(std::vector<fake::AdapterAnswer> answers) {
  fake::State().adapter_answers = std::move(answers);
  fake::State().adapter_query_sizes.clear();
  fake::State().addresses_formatted = 0;
}

std::string FirstWith(std::vector<fake::AdapterAnswer> answers) {
  ScriptAdapterQueries(std::move(answers));
  return ReadFirstMacAddress();
}

bool HasWith(std::vector<fake::AdapterAnswer> answers, const std::string& text) {
  ScriptAdapterQueries(std::move(answers));
  return HasMacAddress(text);
}

TEST(AdapterQuery, OneQueryOf15360BytesWhenTheListFits) {
  EXPECT_EQ(FirstWith({fake::AdapterList({kFirst})}), "00:1a:2b:3c:4d:5e");
  EXPECT_THAT(fake::State().adapter_query_sizes, ElementsAre(15360u));
}

TEST(AdapterQuery, TooSmallIsRetriedWithTheReportedSize) {
  EXPECT_EQ(FirstWith({fake::AdapterListTooSmall(40000), fake::AdapterList({kFirst})}),
            "00:1a:2b:3c:4d:5e");
  EXPECT_THAT(fake::State().adapter_query_sizes, ElementsAre(15360u, 40000u));

  EXPECT_TRUE(HasWith({fake::AdapterListTooSmall(40000), fake::AdapterListTooSmall(41000),
                       fake::AdapterList({kFirst, kSecond})},
                      "02:fc:00:00:00:01"));
  EXPECT_THAT(fake::State().adapter_query_sizes, ElementsAre(15360u, 40000u, 41000u));
}

TEST(AdapterQuery, ThreeTooSmallAnswersInARowGiveUp) {
  // The fourth answer would succeed, but is never asked for.
  const std::vector<fake::AdapterAnswer> answers = {
      fake::AdapterListTooSmall(20000), fake::AdapterListTooSmall(30000),
      fake::AdapterListTooSmall(40000), fake::AdapterList({kFirst})};
  EXPECT_EQ(FirstWith(answers), "");
  EXPECT_THAT(fake::State().adapter_query_sizes, ElementsAre(15360u, 20000u, 30000u));
  EXPECT_FALSE(HasWith(answers, "00:1a:2b:3c:4d:5e"));
  EXPECT_EQ(fake::State().adapter_query_sizes.size(), 3u);
}

TEST(AdapterQuery, FailureOrAnEmptyListGivesNothing) {
  const fake::AdapterAnswer failed{platform::AdapterQueryStatus::kFailed, 0, {kFirst}};
  EXPECT_EQ(FirstWith({failed, fake::AdapterList({kFirst})}), "");
  EXPECT_EQ(fake::State().adapter_query_sizes.size(), 1u);
  EXPECT_FALSE(HasWith({failed, fake::AdapterList({kFirst})}, "00:1a:2b:3c:4d:5e"));

  EXPECT_EQ(FirstWith({fake::AdapterList({})}), "");
  EXPECT_FALSE(HasWith({fake::AdapterList({})}, "00:1a:2b:3c:4d:5e"));
}

TEST(FirstMacAddress, OnlyTheFirstRecordCountsAndOnlyWithSixBytes) {
  for (const uint32_t length : {0u, 4u, 5u, 7u, 8u}) {
    const platform::AdapterRecord first =
        fake::Adapter({0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88}, length);
    const std::vector<fake::AdapterAnswer> list = {fake::AdapterList({first, kSecond})};
    EXPECT_EQ(FirstWith(list), "") << length;
    // The later six-byte record is still found; the first is skipped even though it has six
    // bytes to format.
    EXPECT_TRUE(HasWith(list, "02:fc:00:00:00:01")) << length;
    EXPECT_FALSE(HasWith(list, "11:22:33:44:55:66")) << length;
  }
}

TEST(FirstMacAddress, AllZeroAddressIsAnAddress) {
  const platform::AdapterRecord zero = fake::Adapter({0, 0, 0, 0, 0, 0});
  EXPECT_EQ(FirstWith({fake::AdapterList({zero})}), "00:00:00:00:00:00");
  EXPECT_TRUE(HasWith({fake::AdapterList({kFirst, zero})}, "00:00:00:00:00:00"));
}

TEST(HasMacAddress, ComparesExactly) {
  const std::vector<fake::AdapterAnswer> list = {fake::AdapterList({kFirst, kThird})};
  EXPECT_TRUE(HasWith(list, "aa:bb:cc:dd:ee:ff"));
  for (const std::string& text : std::vector<std::string>{
           "AA:BB:CC:DD:EE:FF", "aa-bb-cc-dd-ee-ff", " aa:bb:cc:dd:ee:ff", "aa:bb:cc:dd:ee:ff ",
           "aabbccddeeff", "aa:bb:cc:dd:ee", "aa:bb:cc:dd:ee:ff:", "", "undefined",
           std::string("aa:bb:cc:dd:ee:ff\0", 18)}) {
    EXPECT_FALSE(HasWith(list, text)) << text;
  }
}

TEST(HasMacAddress, StopsAtTheFirstMatchEvenWithDuplicates) {
  const std::vector<fake::AdapterAnswer> list = {
      fake::AdapterList({kFirst, kSecond, kSecond, kThird})};
  EXPECT_TRUE(HasWith(list, "02:fc:00:00:00:01"));
  EXPECT_EQ(fake::State().addresses_formatted, 2);
  EXPECT_FALSE(HasWith(list, "02:fc:00:00:00:02"));
  EXPECT_EQ(fake::State().addresses_formatted, 4);
}

TEST(HasMacAddress, AnAddressTheFormatterCannotWriteMatchesNothing) {
  fake::State().unformattable_addresses.insert(kFirst.physical_address);
  const std::vector<fake::AdapterAnswer> list = {fake::AdapterList({kFirst, kThird})};
  EXPECT_EQ(FirstWith(list), "");
  EXPECT_FALSE(HasWith(list, ""));
  EXPECT_FALSE(HasWith(list, "00:1a:2b:3c:4d:5e"));
  EXPECT_TRUE(HasWith(list, "aa:bb:cc:dd:ee:ff"));
}

}  // namespace
}  // namespace winsys::sysident
