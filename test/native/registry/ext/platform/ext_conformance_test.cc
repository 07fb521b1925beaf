// The seam against the real backend: the registry on Windows (under Wine here), the store of
// .reg files on Linux. The same cases hold for both.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "registry/ext/platform.h"
#include "registry/ext/platform/scratch_store.h"

namespace winsys::registry::ext {
namespace {

namespace p = platform;
using Bytes = std::vector<uint8_t>;

// A scratch key below HKEY_CURRENT_USER (or another root), deleted before and after.
class ScratchKey {
 public:
  explicit ScratchKey(const std::string& name, Root root = Root::kCurrentUser,
                      std::u16string prefix = u"")
      : key_{root, prefix + fixtures::ScratchSubkey(name), View::kDefault} {
    fixtures::UseScratchStore();
    Remove();
  }
  ScratchKey(const ScratchKey&) = delete;
  ScratchKey& operator=(const ScratchKey&) = delete;
  ~ScratchKey() { Remove(); }

  KeyPath At(const std::u16string& relative = u"", View view = View::kDefault) const {
    return KeyPath{key_.root, relative.empty() ? key_.subkey : key_.subkey + u"\\" + relative,
                   view};
  }

 private:
  void Remove() {
    for (const View view : {View::kDefault, View::k32}) {
      p::DeleteKey(KeyPath{key_.root, key_.subkey, view}, true);
    }
  }
  KeyPath key_;
};

Bytes Units(std::u16string_view text, bool terminated) {
  Bytes bytes;
  for (const char16_t unit : text) {
    bytes.push_back(static_cast<uint8_t>(unit & 0xff));
    bytes.push_back(static_cast<uint8_t>(unit >> 8));
  }
  if (terminated) bytes.insert(bytes.end(), {0, 0});
  return bytes;
}

struct StoredCase {
  const char* label;
  std::u16string name;
  uint32_t type;
  Bytes data;
};

TEST(ExtPlatform, EveryTypeKeepsItsExactBytes) {
  const ScratchKey scratch("types");
  Bytes large(100000);
  for (size_t i = 0; i < large.size(); ++i) large[i] = static_cast<uint8_t>(i * 7);
  const StoredCase cases[] = {
      {"REG_SZ", u"sz", p::kRegSz, Units(u"héllo 日本 😀", true)},
      {"REG_SZ without its terminator", u"sz bare", p::kRegSz, Units(u"ab", false)},
      {"REG_SZ empty, no bytes", u"sz none", p::kRegSz, {}},
      {"REG_EXPAND_SZ", u"expand", p::kRegExpandSz, Units(u"%PATH%;x", true)},
      {"REG_MULTI_SZ", u"multi", p::kRegMultiSz, Units(std::u16string(u"a\0bc\0", 5), true)},
      {"REG_MULTI_SZ empty", u"multi empty", p::kRegMultiSz, {0, 0}},
      {"REG_DWORD", u"dword", p::kRegDword, {0xff, 0xff, 0xff, 0xff}},
      {"REG_DWORD_BIG_ENDIAN", u"big", p::kRegDwordBigEndian, {1, 2, 3, 4}},
      {"REG_QWORD", u"qword", p::kRegQword, {1, 2, 3, 4, 5, 6, 7, 0x80}},
      {"REG_BINARY", u"binary", p::kRegBinary, {0, 0xff, 0x10}},
      {"REG_BINARY large", u"large", p::kRegBinary, large},
      {"REG_NONE empty", u"none", p::kRegNone, {}},
      {"REG_RESOURCE_LIST", u"resources", p::kRegResourceList, {9, 8}},
      {"the default value", u"", p::kRegSz, Units(u"default", true)},
      {"a name outside ASCII", u"名前 é", p::kRegDword, {1, 0, 0, 0}},
  };
  for (const StoredCase& entry : cases) {
    ASSERT_TRUE(p::SetValue(scratch.At(), entry.name, entry.type, entry.data).ok()) << entry.label;
    p::Value value;
    ASSERT_TRUE(p::GetValue(scratch.At(), entry.name, value).ok()) << entry.label;
    EXPECT_EQ(value.type, entry.type) << entry.label;
    EXPECT_EQ(value.data, entry.data) << entry.label;
  }
  std::vector<p::Value> listed;
  ASSERT_TRUE(p::ListValues(scratch.At(), listed).ok());
  ASSERT_EQ(listed.size(), std::size(cases));
  for (const StoredCase& entry : cases) {
    bool found = false;
    for (const p::Value& value : listed) {
      if (value.name != entry.name) continue;
      found = true;
      EXPECT_EQ(value.type, entry.type) << entry.label;
      EXPECT_EQ(value.data, entry.data) << entry.label;
    }
    EXPECT_TRUE(found) << entry.label;
  }
}

TEST(ExtPlatform, AbsenceIsFileNotFoundEverywhere) {
  const ScratchKey scratch("absent");
  p::Value value;
  EXPECT_EQ(p::GetValue(scratch.At(), u"v", value).error, p::kFileNotFound);
  EXPECT_EQ(p::DeleteValue(scratch.At(), u"v").error, p::kFileNotFound);
  EXPECT_EQ(p::DeleteKey(scratch.At(), false).error, p::kFileNotFound);
  EXPECT_EQ(p::DeleteKey(scratch.At(), true).error, p::kFileNotFound);
  std::vector<std::u16string> names;
  EXPECT_EQ(p::ListKeys(scratch.At(), names).error, p::kFileNotFound);
  std::vector<p::Value> values;
  EXPECT_EQ(p::ListValues(scratch.At(), values).error, p::kFileNotFound);
  p::KeyInfo info;
  EXPECT_EQ(p::QueryKeyInfo(scratch.At(), info).error, p::kFileNotFound);
  std::unique_ptr<p::Watch> watch;
  EXPECT_EQ(p::Watch::Start(
                scratch.At(), false, [](const p::Status&) {}, watch)
                .error,
            p::kFileNotFound);
  EXPECT_FALSE(watch);
  // A key that is there without the value.
  bool created = false;
  ASSERT_TRUE(p::CreateKey(scratch.At(), created).ok());
  EXPECT_EQ(p::GetValue(scratch.At(), u"v", value).error, p::kFileNotFound);
  EXPECT_EQ(p::DeleteValue(scratch.At(), u"v").error, p::kFileNotFound);
}

TEST(ExtPlatform, KeysAreCreatedWithTheirParentsListedDescribedAndDeleted) {
  const ScratchKey scratch("keys");
  bool created = false;
  ASSERT_TRUE(p::CreateKey(scratch.At(u"a\\deep"), created).ok());
  EXPECT_TRUE(created);
  ASSERT_TRUE(p::CreateKey(scratch.At(u"a\\deep"), created).ok());
  EXPECT_FALSE(created);
  ASSERT_TRUE(p::CreateKey(scratch.At(u"b"), created).ok());
  ASSERT_TRUE(p::SetValue(scratch.At(), u"v", p::kRegDword, {1, 0, 0, 0}).ok());

  std::vector<std::u16string> names;
  ASSERT_TRUE(p::ListKeys(scratch.At(), names).ok());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::u16string>{u"a", u"b"}));
  p::KeyInfo info;
  ASSERT_TRUE(p::QueryKeyInfo(scratch.At(), info).ok());
  EXPECT_EQ(info.subkeys, 2u);
  EXPECT_EQ(info.values, 1u);
#ifdef _WIN32
  ASSERT_TRUE(info.last_write_time);
  EXPECT_GT(*info.last_write_time, 116444736000000000ULL);  // after 1970
#else
  EXPECT_FALSE(info.last_write_time);  // the store keeps no time
#endif

  // A key with subkeys stays unless the delete is recursive.
  EXPECT_EQ(p::DeleteKey(scratch.At(u"a"), false).error, p::kDirNotEmpty);
  ASSERT_TRUE(p::ListKeys(scratch.At(u"a"), names).ok());
  EXPECT_TRUE(p::DeleteKey(scratch.At(u"b"), false).ok());
  EXPECT_TRUE(p::DeleteKey(scratch.At(), true).ok());
  EXPECT_EQ(p::QueryKeyInfo(scratch.At(u"a\\deep"), info).error, p::kFileNotFound);
  EXPECT_EQ(p::QueryKeyInfo(scratch.At(), info).error, p::kFileNotFound);
}

TEST(ExtPlatform, TheThirtyTwoBitViewOfSoftwareIsWow6432NodeInTheSixtyFourBitView) {
  const ScratchKey scratch("view", Root::kLocalMachine);
  // The scratch key is Software\<leaf>, which the 32-bit view keeps in Software\WOW6432Node\<leaf>.
  const std::u16string leaf = scratch.At().subkey.substr(std::u16string(u"Software\\").size());
  const KeyPath seen_from_64{Root::kLocalMachine, u"Software\\WOW6432Node\\" + leaf, View::k64};
  ASSERT_TRUE(p::SetValue(scratch.At(u"", View::k32), u"v", p::kRegDword, {32, 0, 0, 0}).ok());
  p::Value value;
  ASSERT_TRUE(p::GetValue(seen_from_64, u"v", value).ok());
  EXPECT_EQ(value.data, (Bytes{32, 0, 0, 0}));
  EXPECT_EQ(p::GetValue(scratch.At(u"", View::k64), u"v", value).error, p::kFileNotFound);
  EXPECT_TRUE(p::DeleteKey(scratch.At(u"", View::k32), true).ok());
  EXPECT_EQ(p::GetValue(seen_from_64, u"v", value).error, p::kFileNotFound);
}

// Counts the watch's calls, and lets a case wait for the next.
class ChangeCounter {
 public:
  p::Watch::Callback Callback() {
    return [this](const p::Status& status) {
      const std::lock_guard<std::mutex> lock(mutex_);
      ++count_;
      if (!status.ok()) last_failure_ = status.error;
      changed_.notify_all();
    };
  }
  // Whether more than `seen` calls came within the time.
  bool WaitBeyond(int seen, std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return count_ > seen; });
  }
  int count() {
    const std::lock_guard<std::mutex> lock(mutex_);
    return count_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int count_ = 0;
  int32_t last_failure_ = 0;
};

TEST(ExtPlatform, AWatchSeesEachChangeUntilItGoes) {
  const ScratchKey scratch("watch");
  bool created = false;
  ASSERT_TRUE(p::CreateKey(scratch.At(u"child"), created).ok());
  ChangeCounter counter;
  std::unique_ptr<p::Watch> watch;
  ASSERT_TRUE(p::Watch::Start(scratch.At(), false, counter.Callback(), watch).ok());
  ASSERT_TRUE(watch);

  // Re-armed after each signal: a second change comes as well as the first.
  for (int round = 0; round < 2; ++round) {
    const int seen = counter.count();
    ASSERT_TRUE(
        p::SetValue(scratch.At(), u"v", p::kRegDword, {static_cast<uint8_t>(round), 0, 0, 0}).ok());
    EXPECT_TRUE(counter.WaitBeyond(seen, std::chrono::seconds(1))) << round;
  }
  watch.reset();
  const int after_close = counter.count();
  ASSERT_TRUE(p::SetValue(scratch.At(), u"v", p::kRegDword, {9, 0, 0, 0}).ok());
  EXPECT_FALSE(counter.WaitBeyond(after_close, std::chrono::milliseconds(300)));
}

TEST(ExtPlatform, ASubtreeWatchSeesValuesBelowTheKey) {
  const ScratchKey scratch("subtree");
  bool created = false;
  ASSERT_TRUE(p::CreateKey(scratch.At(u"child\\grandchild"), created).ok());
  ChangeCounter counter;
  std::unique_ptr<p::Watch> watch;
  ASSERT_TRUE(p::Watch::Start(scratch.At(), true, counter.Callback(), watch).ok());
  ASSERT_TRUE(
      p::SetValue(scratch.At(u"child\\grandchild"), u"v", p::kRegSz, Units(u"x", true)).ok());
  EXPECT_TRUE(counter.WaitBeyond(0, std::chrono::seconds(1)));
}

}  // namespace
}  // namespace winsys::registry::ext
