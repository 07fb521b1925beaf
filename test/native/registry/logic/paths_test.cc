// Path resolution: which root and subkey each path reaches, and the fallback roots.
#include "registry/paths.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "registry/logic/fake_platform.h"

namespace winsys::registry {
namespace {

struct Attempt {
  RootKey root;
  std::u16string subkey;
  bool operator==(const Attempt& other) const {
    return root == other.root && subkey == other.subkey;
  }
};

// The first open of each read attempt (the retry of a failed open repeats it in the 64-bit view).
std::vector<Attempt> ReadAttempts() {
  std::vector<Attempt> attempts;
  for (const fake::Call& call : fake::State().calls) {
    if (call.operation == "open" && call.access == platform::kKeyQueryValue) {
      attempts.push_back({call.root, call.subkey});
    }
  }
  return attempts;
}

constexpr RootKey kUser = RootKey::kCurrentUser;
constexpr RootKey kMachine = RootKey::kLocalMachine;
constexpr RootKey kClasses = RootKey::kClassesRoot;

struct PrefixCase {
  const char* label;
  std::u16string path;
  std::vector<Attempt> attempts;  // the roots and subkeys that a string read tries, in order
};
// Names the case in test listings instead of dumping its bytes.
void PrintTo(const PrefixCase& c, std::ostream* out) { *out << c.label; }

class PrefixRecognition : public ::testing::TestWithParam<PrefixCase> {};

TEST_P(PrefixRecognition, ReachesTheExpectedRootsAndSubkeys) {
  EXPECT_EQ(readStringByPath(GetParam().path, u"name", u"default"), u"default");
  EXPECT_EQ(ReadAttempts(), GetParam().attempts);
}

const std::u16string kRelative = u"Software\\Example";

INSTANTIATE_TEST_SUITE_P(
    Cases, PrefixRecognition,
    ::testing::Values(
        PrefixCase{"UpperCase", u"HKEY_CURRENT_USER\\Software\\Ex", {{kUser, u"Software\\Ex"}}},
        PrefixCase{"LowerCase", u"hkey_local_machine\\Software\\Ex", {{kMachine, u"Software\\Ex"}}},
        PrefixCase{"MixedCaseSubkeyKept",
                   u"HKey_Classes_Root\\SoftWare\\eX",
                   {{kClasses, u"SoftWare\\eX"}}},
        PrefixCase{"ExactlyThePrefix", u"HKEY_LOCAL_MACHINE\\", {{kMachine, u""}}},
        PrefixCase{"PrefixTwice",
                   u"HKEY_CURRENT_USER\\HKEY_CURRENT_USER\\x",
                   {{kUser, u"HKEY_CURRENT_USER\\x"}}},
        PrefixCase{"RootNameWithoutBackslash",
                   u"HKEY_CURRENT_USER",
                   {{kUser, u"HKEY_CURRENT_USER"},
                    {kMachine, u"HKEY_CURRENT_USER"},
                    {kClasses, u"HKEY_CURRENT_USER"}}},
        PrefixCase{"Relative",
                   kRelative,
                   {{kUser, kRelative}, {kMachine, kRelative}, {kClasses, kRelative}}},
        PrefixCase{"Abbreviation",
                   u"HKCU\\x",
                   {{kUser, u"HKCU\\x"}, {kMachine, u"HKCU\\x"}, {kClasses, u"HKCU\\x"}}},
        PrefixCase{"Empty", u"", {{kUser, u""}, {kMachine, u""}, {kClasses, u""}}},
        // Only A-Z fold: '|' is '\' + 0x20, DEL is '_' + 0x20, and the Kelvin sign is no K.
        PrefixCase{"BarForBackslash",
                   u"HKEY_CURRENT_USER|x",
                   {{kUser, u"HKEY_CURRENT_USER|x"},
                    {kMachine, u"HKEY_CURRENT_USER|x"},
                    {kClasses, u"HKEY_CURRENT_USER|x"}}},
        PrefixCase{"DeleteForUnderscore",
                   u"HKEY\x7f"
                   u"CURRENT_USER\\x",
                   {{kUser,
                     u"HKEY\x7f"
                     u"CURRENT_USER\\x"},
                    {kMachine,
                     u"HKEY\x7f"
                     u"CURRENT_USER\\x"},
                    {kClasses,
                     u"HKEY\x7f"
                     u"CURRENT_USER\\x"}}},
        PrefixCase{"KelvinSign",
                   u"H\u212A"
                   u"EY_LOCAL_MACHINE\\x",
                   {{kUser,
                     u"H\u212A"
                     u"EY_LOCAL_MACHINE\\x"},
                    {kMachine,
                     u"H\u212A"
                     u"EY_LOCAL_MACHINE\\x"},
                    {kClasses,
                     u"H\u212A"
                     u"EY_LOCAL_MACHINE\\x"}}}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(ReadStringByPath, APrefixedPathIsTriedUnderItsRootOnly) {
  fake::StoreString(kMachine, kRelative, u"n", u"machine");
  EXPECT_EQ(readStringByPath(u"HKEY_CURRENT_USER\\" + kRelative, u"n", u"default"), u"default");
  EXPECT_EQ(readStringByPath(u"HKEY_LOCAL_MACHINE\\" + kRelative, u"n", u"default"), u"machine");
}

TEST(ReadStringByPath, RelativePathsPreferTheCurrentUser) {
  fake::StoreString(kUser, kRelative, u"n", u"user");
  fake::StoreString(kMachine, kRelative, u"n", u"machine");
  EXPECT_EQ(readStringByPath(kRelative, u"n", u"default"), u"user");
  EXPECT_EQ(ReadAttempts().size(), 1u);
}

TEST(ReadStringByPath, RelativePathsReachTheClassesRoot) {
  fake::StoreString(kClasses, kRelative, u"n", u"classes");
  EXPECT_EQ(readStringByPath(kRelative, u"n", u"default"), u"classes");
}

TEST(ReadStringByPath, ARejectedTypeCountsAsAbsent) {
  fake::StoreDword(kUser, kRelative, u"n", 1);
  fake::StoreString(kMachine, kRelative, u"n", u"machine");
  EXPECT_EQ(readStringByPath(kRelative, u"n", u"default"), u"machine");
}

TEST(ReadStringByPath, TheDefault) {
  EXPECT_EQ(readStringByPath(kRelative, u"n", std::u16string(u"ab\0cd", 5)), u"ab");
  EXPECT_EQ(readStringByPath(kRelative, u"n"), u"");
  fake::StoreString(kUser, kRelative, u"empty", u"");
  EXPECT_EQ(readStringByPath(kRelative, u"empty", u"default"), u"");
}

TEST(ReadDwordByPath, APrefixedPathIsTriedUnderItsRootOnly) {
  fake::StoreDword(kUser, kRelative, u"n", 5);
  EXPECT_EQ(readDwordByPath(u"HKEY_LOCAL_MACHINE\\" + kRelative, u"n", 9), 9u);
  EXPECT_EQ(readDwordByPath(u"hkey_current_user\\" + kRelative, u"n", 9), 5u);
}

TEST(ReadDwordByPath, RelativePathsTryTheCurrentUserThenTheMachineOnly) {
  fake::StoreDword(kUser, kRelative, u"both", 1);
  fake::StoreDword(kMachine, kRelative, u"both", 2);
  fake::StoreDword(kClasses, kRelative, u"classes", 3);
  EXPECT_EQ(readDwordByPath(kRelative, u"both", 9), 1u);
  fake::State().calls.clear();
  EXPECT_EQ(readDwordByPath(kRelative, u"classes", 9), 9u);
  EXPECT_EQ(ReadAttempts(), (std::vector<Attempt>{{kUser, kRelative}, {kMachine, kRelative}}));
}

TEST(ReadDwordByPath, ARejectedTypeCountsAsAbsent) {
  // A 4-byte REG_SZ fills the variable before it is rejected; that content is never returned.
  fake::Store(kUser, kRelative, u"n", platform::kRegSz, {'a', 0, 0, 0});
  EXPECT_EQ(readDwordByPath(kRelative, u"n", 9), 9u);
  fake::StoreDword(kMachine, kRelative, u"n", 2);
  EXPECT_EQ(readDwordByPath(kRelative, u"n", 9), 2u);
}

TEST(WriteByPath, ARelativePathIsRefusedWithoutARegistryCall) {
  for (const std::u16string& path : {kRelative, std::u16string(u"HKEY_CURRENT_USER")}) {
    EXPECT_FALSE(writeDwordByPath(path, u"n", 1));
    EXPECT_FALSE(writeStringByPath(path, u"n", u"text"));
  }
  EXPECT_TRUE(fake::State().calls.empty());
}

TEST(WriteByPath, APrefixedPathIsWrittenUnderItsRoot) {
  ASSERT_TRUE(writeStringByPath(u"HKEY_CLASSES_ROOT\\" + kRelative, u"s", u"text"));
  ASSERT_TRUE(writeDwordByPath(u"Hkey_Local_Machine\\", u"d", 7));
  EXPECT_EQ(readStringByPath(u"HKEY_CLASSES_ROOT\\" + kRelative, u"s"), u"text");
  EXPECT_EQ(readDwordByPath(u"HKEY_LOCAL_MACHINE\\", u"d", 0), 7u);
  EXPECT_EQ(fake::State().keys.size(), 2u);
}

}  // namespace
}  // namespace winsys::registry
