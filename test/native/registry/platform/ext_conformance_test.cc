// The registry/ext operations against the backend of the build: the store on Linux, the real
// registry under Wine. What differs between them (the order of enumeration, the last write time)
// is asserted for each backend; everything else is one expectation for both.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

#include "common/text.h"
#include "registry/ext/platform.h"
#include "registry/platform/scratch_key.h"
#include "support/watch_reports.h"

namespace winsys::registry::ext {
namespace {

using ::testing::UnorderedElementsAre;
using ::testing::UnorderedElementsAreArray;
using Bytes = std::vector<uint8_t>;
namespace p = platform;

// A change must reach a watch within this time; quiet is checked for a part of it.
constexpr std::chrono::milliseconds kChangeArrives(1000);
constexpr std::chrono::milliseconds kQuietFor(300);

class ExtConformance : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { scratch_ = new fixtures::ScratchKey(u"ext"); }
  static void TearDownTestSuite() {
    delete scratch_;
    scratch_ = nullptr;
  }
  void TearDown() override { p::DeleteKey(Key(), true); }

  // The scratch key of the current user, or a key below it.
  static KeyPath Key(const std::u16string& relative = {}, View view = View::kDefault) {
    KeyPath key{Root::kCurrentUser, scratch_->subkey(), view};
    if (!relative.empty()) key.subkey += u'\\' + relative;
    return key;
  }

  static fixtures::ScratchKey* scratch_;
};
fixtures::ScratchKey* ExtConformance::scratch_ = nullptr;

Bytes Utf16(const std::u16string& units) {
  Bytes bytes;
  for (const char16_t unit : units) {
    bytes.push_back(static_cast<uint8_t>(unit & 0xFF));
    bytes.push_back(static_cast<uint8_t>(unit >> 8));
  }
  return bytes;
}

const std::u16string kNul(1, u'\0');

// The key's subkey names, or the status's error when they cannot be listed.
struct Listing {
  int32_t error = p::kSuccess;
  std::vector<std::u16string> names;
};
Listing SubkeysOf(const KeyPath& key) {
  Listing listing;
  listing.error = p::ListKeys(key, listing.names).error;
  return listing;
}

struct TypedCase {
  std::u16string name;
  uint32_t type;
  Bytes data;
};

// Every type, and the byte counts that the typed forms must keep exactly.
std::vector<TypedCase> EveryType() {
  return {
      {u"sz", p::kRegSz, Utf16(u"text \u00e9\U0001F600" + kNul)},
      {u"sz unterminated", p::kRegSz, Utf16(u"abc")},
      {u"sz empty", p::kRegSz, Utf16(kNul)},
      {u"expand", p::kRegExpandSz, Utf16(u"%WINSYS_TEST_VAR%\\x" + kNul)},
      {u"multi", p::kRegMultiSz, Utf16(u"a" + kNul + u"\u65e5\u672c" + kNul + kNul)},
      {u"multi empty", p::kRegMultiSz, Utf16(kNul)},
      {u"dword", p::kRegDword, {0x2a, 0, 0, 0x80}},
      {u"big endian", p::kRegDwordBigEndian, {0, 0, 0, 5}},
      {u"qword", p::kRegQword, {8, 7, 6, 5, 4, 3, 2, 1}},
      {u"qword top", p::kRegQword, Bytes(8, 0xff)},
      {u"binary", p::kRegBinary, {0, 1, 0xfe, 0xff}},
      {u"binary empty", p::kRegBinary, {}},
      {u"none", p::kRegNone, {1, 2, 3}},
      {u"link", p::kRegLink, Utf16(u"\\Registry\\Machine")},
      {u"resource list", p::kRegResourceList, {1, 0, 0, 0}},
      {u"", p::kRegSz, Utf16(u"the default value" + kNul)},
  };
}

TEST_F(ExtConformance, EveryTypeComesBackAsItsExactBytes) {
  const std::vector<TypedCase> cases = EveryType();
  for (const TypedCase& value : cases) {
    SCOPED_TRACE(WideToUtf8(value.name));
    ASSERT_TRUE(p::SetValue(Key(u"types"), value.name, value.type, value.data).ok());
    p::Value back;
    ASSERT_TRUE(p::GetValue(Key(u"types"), value.name, back).ok());
    EXPECT_EQ(back.type, value.type);
    EXPECT_EQ(back.data, value.data);
  }
  // Listed with the same types and bytes, each paired with its name.
  std::vector<p::Value> listed;
  ASSERT_TRUE(p::ListValues(Key(u"types"), listed).ok());
  std::map<std::u16string, std::pair<uint32_t, Bytes>> by_name;
  for (const p::Value& value : listed) by_name[value.name] = {value.type, value.data};
  ASSERT_EQ(by_name.size(), cases.size());
  for (const TypedCase& value : cases) {
    SCOPED_TRACE(WideToUtf8(value.name));
    EXPECT_EQ(by_name[value.name], std::make_pair(value.type, value.data));
  }
  // A value set again takes the new type and bytes.
  ASSERT_TRUE(p::SetValue(Key(u"types"), u"dword", p::kRegQword, Bytes(8, 1)).ok());
  p::Value back;
  ASSERT_TRUE(p::GetValue(Key(u"types"), u"DWORD", back).ok());  // names in any ASCII case
  EXPECT_EQ(back.type, p::kRegQword);
  EXPECT_EQ(back.data, Bytes(8, 1));
}

TEST_F(ExtConformance, AbsenceIsFileNotFoundForEveryRead) {
  p::Value value;
  std::vector<std::u16string> names;
  std::vector<p::Value> values;
  p::KeyInfo info;
  EXPECT_EQ(p::GetValue(Key(u"absent"), u"x", value).error, p::kFileNotFound);
  EXPECT_EQ(p::ListKeys(Key(u"absent"), names).error, p::kFileNotFound);
  EXPECT_EQ(p::ListValues(Key(u"absent"), values).error, p::kFileNotFound);
  EXPECT_EQ(p::QueryKeyInfo(Key(u"absent"), info).error, p::kFileNotFound);
  EXPECT_EQ(p::DeleteValue(Key(u"absent"), u"x").error, p::kFileNotFound);
  EXPECT_EQ(p::DeleteKey(Key(u"absent"), false).error, p::kFileNotFound);
  EXPECT_EQ(p::DeleteKey(Key(u"absent"), true).error, p::kFileNotFound);

  bool created = false;
  ASSERT_TRUE(p::CreateKey(Key(u"present"), created).ok());
  EXPECT_EQ(p::GetValue(Key(u"present"), u"x", value).error, p::kFileNotFound);
  EXPECT_EQ(p::DeleteValue(Key(u"present"), u"x").error, p::kFileNotFound);
  EXPECT_EQ(p::GetValue(Key(u"absent"), u"x", value).error, p::kFileNotFound)
      << "a read creates nothing";
}

TEST_F(ExtConformance, KeysAreCreatedListedDescribedAndDeleted) {
  bool created = false;
  ASSERT_TRUE(p::CreateKey(Key(u"a\\b\\c"), created).ok());
  EXPECT_TRUE(created);
  ASSERT_TRUE(p::CreateKey(Key(u"A\\B\\C"), created).ok());
  EXPECT_FALSE(created);
  ASSERT_TRUE(p::CreateKey(Key(u"a"), created).ok());
  EXPECT_FALSE(created) << "made as a parent";
  ASSERT_TRUE(p::CreateKey(Key(u"a\\Second \u00e9"), created).ok());
  EXPECT_TRUE(created);
  ASSERT_TRUE(p::SetValue(Key(u"a"), u"one", p::kRegDword, {1, 0, 0, 0}).ok());
  ASSERT_TRUE(p::SetValue(Key(u"a"), u"two", p::kRegSz, Utf16(u"2" + kNul)).ok());

  const Listing listed = SubkeysOf(Key(u"a"));
  ASSERT_EQ(listed.error, p::kSuccess);
#ifdef _WIN32
  EXPECT_THAT(listed.names, UnorderedElementsAre(u"b", u"Second \u00e9"));
#else
  EXPECT_EQ(listed.names, (std::vector<std::u16string>{u"b", u"Second \u00e9"}));  // as made
#endif
  EXPECT_EQ(SubkeysOf(Key(u"a\\b\\c")).error, p::kSuccess);
  EXPECT_TRUE(SubkeysOf(Key(u"a\\b\\c")).names.empty());

  p::KeyInfo info;
  ASSERT_TRUE(p::QueryKeyInfo(Key(u"a"), info).ok());
  EXPECT_EQ(info.subkeys, 2u);
  EXPECT_EQ(info.values, 2u);
#ifdef _WIN32
  EXPECT_TRUE(info.last_write_time.has_value());
#else
  EXPECT_FALSE(info.last_write_time.has_value()) << "the store keeps no time";
#endif

  EXPECT_TRUE(p::DeleteValue(Key(u"a"), u"ONE").ok());
  EXPECT_EQ(p::DeleteValue(Key(u"a"), u"one").error, p::kFileNotFound);
  ASSERT_TRUE(p::QueryKeyInfo(Key(u"a"), info).ok());
  EXPECT_EQ(info.values, 1u);

  // A key with subkeys goes only with them.
  EXPECT_EQ(p::DeleteKey(Key(u"a"), false).error, p::kDirNotEmpty);
  EXPECT_EQ(SubkeysOf(Key(u"a")).names.size(), 2u) << "a refused delete leaves the key as it was";
  EXPECT_TRUE(p::DeleteKey(Key(u"a\\Second \u00e9"), false).ok());
  EXPECT_TRUE(p::DeleteKey(Key(u"a"), true).ok());
  EXPECT_EQ(SubkeysOf(Key(u"a")).error, p::kFileNotFound);
  EXPECT_EQ(SubkeysOf(Key(u"a\\b\\c")).error, p::kFileNotFound);
  EXPECT_EQ(SubkeysOf(Key()).error, p::kSuccess);
  EXPECT_TRUE(SubkeysOf(Key()).names.empty());
}

TEST_F(ExtConformance, SetValueMakesTheKeyAndItsParents) {
  ASSERT_TRUE(p::SetValue(Key(u"made\\by\\set"), u"v", p::kRegSz, Utf16(u"x" + kNul)).ok());
  EXPECT_THAT(SubkeysOf(Key(u"made\\by")).names, UnorderedElementsAre(u"set"));
}

TEST_F(ExtConformance, ListValuesHasNoLimitButTheRegistrysOwn) {
  // Past the 2047-unit and 4096-byte areas of the specified functions.
  const std::u16string long_name(16383, u'n');
  const Bytes large(1 << 20, 0x5a);
  ASSERT_TRUE(p::SetValue(Key(u"large"), long_name, p::kRegBinary, large).ok());
  ASSERT_TRUE(p::SetValue(Key(u"large"), u"small", p::kRegDword, {1, 2, 3, 4}).ok());
  std::vector<p::Value> values;
  ASSERT_TRUE(p::ListValues(Key(u"large"), values).ok());
  ASSERT_EQ(values.size(), 2u);
  const auto long_one = std::find_if(
      values.begin(), values.end(), [&](const p::Value& value) { return value.name == long_name; });
  ASSERT_NE(long_one, values.end());
  EXPECT_EQ(long_one->data, large);
}

TEST_F(ExtConformance, TheThirtyTwoBitViewOfTheMachinesSoftwareIsUnderWow6432Node) {
  const std::u16string name = scratch_->subkey().substr(scratch_->subkey().rfind(u'\\') + 1);
  const KeyPath in_32{Root::kLocalMachine, u"SOFTWARE\\" + name, View::k32};
  const KeyPath in_64{Root::kLocalMachine, u"SOFTWARE\\" + name, View::k64};
  const KeyPath copy_in_64{Root::kLocalMachine, u"SOFTWARE\\WOW6432Node\\" + name, View::k64};
  p::DeleteKey(in_32, true);
  p::DeleteKey(in_64, true);

  ASSERT_TRUE(p::SetValue(in_32, u"bits", p::kRegDword, {32, 0, 0, 0}).ok());
  p::Value value;
  ASSERT_TRUE(p::GetValue(copy_in_64, u"bits", value).ok());
  EXPECT_EQ(value.data, (Bytes{32, 0, 0, 0}));
  EXPECT_EQ(p::GetValue(in_64, u"bits", value).error, p::kFileNotFound);
  ASSERT_TRUE(p::SetValue(in_64, u"bits", p::kRegDword, {64, 0, 0, 0}).ok());
  ASSERT_TRUE(p::GetValue(in_32, u"bits", value).ok());
  EXPECT_EQ(value.data, (Bytes{32, 0, 0, 0}));
  ASSERT_TRUE(
      p::GetValue(KeyPath{Root::kLocalMachine, in_64.subkey, View::kDefault}, u"bits", value).ok());
  EXPECT_EQ(value.data, (Bytes{64, 0, 0, 0})) << "a 64-bit process's own view is the 64-bit one";

  EXPECT_TRUE(p::DeleteKey(in_32, true).ok());
  EXPECT_EQ(p::GetValue(copy_in_64, u"bits", value).error, p::kFileNotFound);
  EXPECT_TRUE(p::DeleteKey(in_64, true).ok());
}

// What a watch reported, waited on for as long as a change may take to arrive.
class Reports : public testing_support::WatchReports {
 public:
  size_t WaitBeyond(size_t seen, std::chrono::milliseconds time = kChangeArrives) {
    return testing_support::WatchReports::WaitBeyond(seen, time);
  }
};

TEST_F(ExtConformance, AWatchReportsEachChangeAndNothingAfterItEnds) {
  bool created = false;
  ASSERT_TRUE(p::CreateKey(Key(u"watched\\below"), created).ok());
  Reports key_only;
  Reports subtree;
  std::unique_ptr<p::Watch> key_watch;
  std::unique_ptr<p::Watch> subtree_watch;
  ASSERT_TRUE(p::Watch::Start(Key(u"watched"), false, key_only.Callback(), key_watch).ok());
  ASSERT_TRUE(p::Watch::Start(Key(u"watched"), true, subtree.Callback(), subtree_watch).ok());

  ASSERT_TRUE(p::SetValue(Key(u"watched"), u"v", p::kRegDword, {1, 0, 0, 0}).ok());
  EXPECT_GE(key_only.WaitBeyond(0), 1u);
  EXPECT_GE(subtree.WaitBeyond(0), 1u);
  std::this_thread::sleep_for(kQuietFor);  // whatever else that change brings
  size_t key_seen = key_only.errors().size();
  const size_t subtree_seen = subtree.errors().size();

  // A value below reaches the subtree's watch only.
  ASSERT_TRUE(p::SetValue(Key(u"watched\\below"), u"v", p::kRegDword, {2, 0, 0, 0}).ok());
  EXPECT_GT(subtree.WaitBeyond(subtree_seen), subtree_seen);
  EXPECT_EQ(key_only.WaitBeyond(key_seen, kQuietFor), key_seen);

  // A subkey made is a change of the key itself.
  ASSERT_TRUE(p::CreateKey(Key(u"watched\\new"), created).ok());
  EXPECT_GT(key_only.WaitBeyond(key_seen), key_seen);

  subtree_watch.reset();
  const size_t ended_at = subtree.errors().size();
  std::this_thread::sleep_for(kQuietFor);
  key_seen = key_only.errors().size();
  ASSERT_TRUE(p::SetValue(Key(u"watched"), u"v", p::kRegDword, {3, 0, 0, 0}).ok());
  EXPECT_GT(key_only.WaitBeyond(key_seen), key_seen);
  std::this_thread::sleep_for(kQuietFor);
  EXPECT_EQ(subtree.errors().size(), ended_at) << "nothing after the watch ended";
  for (const int32_t error : key_only.errors()) EXPECT_EQ(error, p::kSuccess);
}

TEST_F(ExtConformance, AWatchOfADeletedKeyEndsWithKeyDeleted) {
#ifdef _WIN32
  // Wine 8 signals the deletion of a key to the watches of its parent only, so the key's own
  // watch never hears of it there; Windows signals the key itself.
  if (GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr) {
    GTEST_SKIP() << "Wine does not signal the watch of a deleted key";
  }
#endif
  bool created = false;
  ASSERT_TRUE(p::CreateKey(Key(u"doomed"), created).ok());
  Reports reports;
  std::unique_ptr<p::Watch> watch;
  ASSERT_TRUE(p::Watch::Start(Key(u"doomed"), true, reports.Callback(), watch).ok());
  ASSERT_TRUE(p::DeleteKey(Key(u"doomed"), true).ok());
  const auto deadline = std::chrono::steady_clock::now() + kChangeArrives;
  std::vector<int32_t> errors;
  while (std::chrono::steady_clock::now() < deadline) {
    reports.WaitBeyond(errors.size(), std::chrono::milliseconds(100));
    errors = reports.errors();
    if (!errors.empty() && errors.back() != p::kSuccess) break;
  }
  ASSERT_FALSE(errors.empty());
  EXPECT_EQ(errors.back(), p::kKeyDeleted);
  ASSERT_TRUE(p::CreateKey(Key(u"doomed"), created).ok());
  std::this_thread::sleep_for(kQuietFor);
  EXPECT_EQ(reports.errors(), errors) << "never called again";

  std::unique_ptr<p::Watch> absent;
  EXPECT_EQ(p::Watch::Start(Key(u"absent"), false, reports.Callback(), absent).error,
            p::kFileNotFound);
  EXPECT_EQ(absent, nullptr);
}

}  // namespace
}  // namespace winsys::registry::ext
