// The reason that each primitive gives for a false result, as the report under NODE_DEBUG shows
// it: the call whose status decided, and the rule that refused a type or size.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "registry/logic/fake_platform.h"
#include "registry/values.h"

namespace winsys::registry {
namespace {

const std::u16string kSubkey = u"Software\\Example";

struct ReasonCase {
  const char* label;
  std::function<void()> arrange;
  // Calls one primitive with `failure`, and gives its result.
  std::function<bool(ValueFailure* failure)> call;
  std::string reason;
};

bool ReadString(ValueFailure* failure) {
  std::u16string text;
  return readStringValue(RootKey::kCurrentUser, kSubkey, u"n", text, failure);
}

bool ReadDword(ValueFailure* failure) {
  uint32_t value = 0;
  return readDwordValue(RootKey::kCurrentUser, kSubkey, u"n", value, failure);
}

void Store(uint32_t type, size_t byte_count) {
  fake::Store(RootKey::kCurrentUser, kSubkey, u"n", type, std::vector<uint8_t>(byte_count, 'x'));
}

TEST(FailureReasons, NameTheDecidingCallOrTheRuleThatRefused) {
  const ReasonCase cases[] = {
      // The second open decides, in the 64-bit view.
      {"two failed opens",
       [] {
         fake::State().scripted_open_statuses = {platform::kAccessDenied, 87};
       },
       ReadString, "RegOpenKeyExW: status 87"},
      {"an open without a key", [] { fake::State().open_gives_no_key = true; }, ReadDword,
       "RegOpenKeyExW: success without a key"},
      {"no such value",
       [] {
         fake::State().keys[{RootKey::kCurrentUser, kSubkey}];
       },
       ReadString, "RegQueryValueExW: status 2"},
      {"a string larger than the buffer", [] { Store(platform::kRegSz, 4098); }, ReadString,
       "RegQueryValueExW: status 234: REG_SZ of 4098 bytes: larger than the 4096-byte buffer"},
      {"a string of one byte", [] { Store(platform::kRegMultiSz, 1); }, ReadString,
       "REG_MULTI_SZ of 1 byte: shorter than 2 bytes"},
      {"an empty expandable string", [] { Store(platform::kRegExpandSz, 0); }, ReadString,
       "REG_EXPAND_SZ of 0 bytes: empty"},
      {"a number read as a string", [] { Store(platform::kRegDword, 4); }, ReadString,
       "REG_DWORD of 4 bytes: not a string type"},
      {"a type without a name", [] { Store(0x1234, 2); }, ReadString,
       "type 4660 of 2 bytes: not a string type"},
      {"three binary bytes", [] { Store(platform::kRegBinary, 3); }, ReadDword,
       "REG_BINARY of 3 bytes: not 4 bytes"},
      {"a string read as a number", [] { Store(platform::kRegSz, 4); }, ReadDword,
       "REG_SZ of 4 bytes: neither REG_DWORD nor REG_BINARY"},
      {"a 64-bit number", [] { Store(platform::kRegQword, 8); }, ReadDword,
       "RegQueryValueExW: status 234: REG_QWORD of 8 bytes: larger than 4 bytes"},
      {"a key that cannot be created",
       [] { fake::State().scripted_open_statuses = {platform::kAccessDenied}; },
       [](ValueFailure* failure) {
         return writeStringValue(RootKey::kLocalMachine, kSubkey, u"n", u"text", failure);
       },
       "RegCreateKeyExW: status 5"},
  };
  for (const ReasonCase& c : cases) {
    fake::State() = fake::Platform();
    c.arrange();
    ValueFailure failure;
    EXPECT_FALSE(c.call(&failure)) << c.label;
    EXPECT_EQ(DescribeValueFailure(RootKey::kCurrentUser, failure), c.reason) << c.label;
  }
}

TEST(FailureReasons, ASuccessLeavesTheReasonAlone) {
  fake::StoreDword(RootKey::kCurrentUser, kSubkey, u"n", 7);
  ValueFailure failure{"untouched", 99};
  EXPECT_TRUE(ReadDword(&failure));
  EXPECT_TRUE(writeDwordValue(RootKey::kCurrentUser, kSubkey, u"m", 1, &failure));
  EXPECT_STREQ(failure.call, "untouched");
  EXPECT_EQ(failure.status, 99);
}

}  // namespace
}  // namespace winsys::registry
