// The operations over the seam: absence is a result and never a failure, a failure keeps the
// call and code that the platform gave, and a root key is never deleted.
#include "registry/ext/operations.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "registry/ext/logic/fake_platform.h"

namespace winsys::registry::ext {
namespace {

namespace p = platform;

class Operations : public ::testing::Test {
 protected:
  void SetUp() override { fake::State() = {}; }
  static void Answer(p::Status status) { fake::State().statuses.push_back(std::move(status)); }
  const KeyPath key_{Root::kLocalMachine, u"SOFTWARE\\x", View::k64};
};

const p::Status kAbsent = p::Status::Failed(p::kFileNotFound, "RegOpenKeyExW");
const p::Status kDenied = p::Status::Failed(p::kAccessDenied, "RegOpenKeyExW");

TEST_F(Operations, AbsenceIsNothingOrFalseWithAnOkStatus) {
  for (int step = 0; step < 7; ++step) Answer(kAbsent);
  const Outcome<p::Value> value = ReadValue(key_, u"v");
  EXPECT_TRUE(value.status.ok());
  EXPECT_FALSE(value.result);
  const Outcome<bool> value_removed = RemoveValue(key_, u"v");
  EXPECT_TRUE(value_removed.status.ok());
  EXPECT_EQ(value_removed.result, false);
  const Outcome<bool> key_removed = RemoveKey(key_, true);
  EXPECT_TRUE(key_removed.status.ok());
  EXPECT_EQ(key_removed.result, false);
  EXPECT_FALSE(SubkeyNames(key_).result);
  EXPECT_FALSE(KeyValues(key_).result);
  EXPECT_FALSE(DescribeKey(key_).result);
  EXPECT_TRUE(DescribeKey(key_).status.ok());
}

TEST_F(Operations, AFailureKeepsThePlatformsCodeAndCallAndGivesNoResult) {
  const auto expect_denied = [](const p::Status& status) {
    EXPECT_EQ(status.error, p::kAccessDenied);
    EXPECT_STREQ(status.call, "RegOpenKeyExW");
  };
  for (int step = 0; step < 8; ++step) Answer(kDenied);
  Outcome<p::Value> value = ReadValue(key_, u"v");
  expect_denied(value.status);
  EXPECT_FALSE(value.result);
  expect_denied(WriteValue(key_, u"v", p::kRegDword, uint32_t{1}));
  Outcome<bool> removed = RemoveValue(key_, u"v");
  expect_denied(removed.status);
  EXPECT_FALSE(removed.result);
  Outcome<bool> made = MakeKey(key_);
  expect_denied(made.status);
  EXPECT_FALSE(made.result);
  expect_denied(RemoveKey(key_, false).status);
  expect_denied(SubkeyNames(key_).status);
  expect_denied(KeyValues(key_).status);
  expect_denied(DescribeKey(key_).status);
}

TEST_F(Operations, ResultsComeThroughAsThePlatformGaveThem) {
  fake::State().value = {u"v", p::kRegQword, std::vector<uint8_t>(8, 1)};
  fake::State().created = true;
  fake::State().names = {u"a", u"b"};
  fake::State().info = {3, 4, 42};
  EXPECT_EQ(ReadValue(key_, u"v").result->type, p::kRegQword);
  EXPECT_EQ(MakeKey(key_).result, true);
  fake::State().created = false;
  EXPECT_EQ(MakeKey(key_).result, false);
  EXPECT_EQ(RemoveValue(key_, u"v").result, true);
  EXPECT_EQ(RemoveKey(key_, false).result, true);
  EXPECT_EQ(*SubkeyNames(key_).result, (std::vector<std::u16string>{u"a", u"b"}));
  EXPECT_EQ(DescribeKey(key_).result->last_write_time, 42u);
  // The data goes to the platform encoded, with the key as given.
  ASSERT_TRUE(WriteValue(key_, u"v", p::kRegMultiSz, TextList{}).ok());
  EXPECT_EQ(fake::State().stored, (std::vector<uint8_t>{0, 0}));
  EXPECT_EQ(fake::State().calls.back(), "SetValue HKEY_LOCAL_MACHINE SOFTWARE\\x 64");
}

TEST_F(Operations, ARootKeyIsRefusedAsAccessDeniedWithoutAskingThePlatform) {
  for (const bool recursive : {false, true}) {
    const Outcome<bool> removed =
        RemoveKey(KeyPath{Root::kCurrentUser, u"", View::kDefault}, recursive);
    EXPECT_EQ(removed.status.error, p::kAccessDenied);
    EXPECT_STREQ(removed.status.call, "RegDeleteKeyExW");
    EXPECT_FALSE(removed.result);
  }
  EXPECT_TRUE(fake::State().calls.empty());
}

TEST_F(Operations, ADeleteAsksForTheTreeOnlyWhenRecursive) {
  RemoveKey(key_, false);
  RemoveKey(key_, true);
  EXPECT_EQ(fake::State().calls,
            (std::vector<std::string>{"DeleteKey HKEY_LOCAL_MACHINE SOFTWARE\\x 64",
                                      "DeleteTree HKEY_LOCAL_MACHINE SOFTWARE\\x 64"}));
}

TEST(FiletimeToDate, TheUnixEpochAndAfter) {
  EXPECT_EQ(EpochMillisecondsFromFiletime(kFiletimeOfUnixEpoch), 0);
  // 2026-12-25T00:00:00.123Z, from its FILETIME.
  EXPECT_EQ(EpochMillisecondsFromFiletime(kFiletimeOfUnixEpoch + 17981568001230000ULL),
            1798156800123.0);
  EXPECT_EQ(EpochMillisecondsFromFiletime(kFiletimeOfUnixEpoch - 10000), -1);
}

}  // namespace
}  // namespace winsys::registry::ext
