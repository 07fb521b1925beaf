// The Linux store's parse cache: what a write may and may not take from it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <tuple>

#include "registry/platform.h"

namespace winsys::registry::platform {
namespace {

namespace fs = std::filesystem;

std::string ReadFile(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

class StoreCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* previous = std::getenv("XDG_CONFIG_HOME")) previous_config_ = previous;
    std::string pattern = (fs::temp_directory_path() / "winsys-cache-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    scratch_ = pattern;
    setenv("XDG_CONFIG_HOME", scratch_.c_str(), 1);
  }
  void TearDown() override {
    if (previous_config_) {
      setenv("XDG_CONFIG_HOME", previous_config_->c_str(), 1);
    } else {
      unsetenv("XDG_CONFIG_HOME");
    }
    std::error_code ignored;
    fs::remove_all(scratch_, ignored);
  }
  fs::path HiveFile() const { return scratch_ / "winsys" / "registry" / "HKEY_CURRENT_USER.reg"; }

  fs::path scratch_;
  std::optional<std::string> previous_config_;
};

// Replacements in quick succession can give a file the identity of an earlier one (a freed inode
// number comes back, with the same size, within one clock tick). Rewriting the file in place and
// restoring its times makes that case on purpose: a write must still start from the file's bytes.
TEST_F(StoreCacheTest, AWriteStartsFromTheFileEvenWhenItsIdentityMatchesTheCache) {
  KeyHandle key;
  ASSERT_EQ(CreateKey(RootKey::kCurrentUser, u"K", kKeySetValue, key), kSuccess);
  const uint8_t one[] = {1, 0, 0, 0};
  ASSERT_EQ(SetValue(key, u"a", kRegDword, one, 4), kSuccess);

  struct stat before {};
  ASSERT_EQ(stat(HiveFile().c_str(), &before), 0);
  std::string text = ReadFile(HiveFile());
  const size_t position = text.find("\"a\"=dword:00000001");
  ASSERT_NE(position, std::string::npos) << text;
  text.replace(position, 18, "\"a\"=dword:00000009");
  {
    const int fd = open(HiveFile().c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pwrite(fd, text.data(), text.size(), 0), static_cast<ssize_t>(text.size()));
    const timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(futimens(fd, times), 0);
    close(fd);
  }
  struct stat after {};
  ASSERT_EQ(stat(HiveFile().c_str(), &after), 0);
  ASSERT_EQ(after.st_ino, before.st_ino);
  ASSERT_EQ(after.st_size, before.st_size);
  ASSERT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);

  const uint8_t two[] = {2, 0, 0, 0};
  ASSERT_EQ(SetValue(key, u"b", kRegDword, two, 4), kSuccess);
  const std::string written = ReadFile(HiveFile());
  EXPECT_NE(written.find("\"a\"=dword:00000009"), std::string::npos) << written;
  EXPECT_NE(written.find("\"b\"=dword:00000002"), std::string::npos) << written;
}

// A write of this process leaves a parse that the next write takes without parsing again; the
// values of both writes and those already in the file must all be there.
TEST_F(StoreCacheTest, SuccessiveWritesKeepEveryValue) {
  KeyHandle key;
  ASSERT_EQ(CreateKey(RootKey::kCurrentUser, u"K", kKeySetValue | kKeyQueryValue, key), kSuccess);
  for (uint8_t i = 0; i < 20; ++i) {
    const uint8_t data[] = {i, 0, 0, 0};
    ASSERT_EQ(SetValue(key, u"v" + std::u16string(1, u'a' + i), kRegDword, data, 4), kSuccess);
  }
  uint32_t count = 0;
  ASSERT_EQ(QueryValueCount(key, count), kSuccess);
  EXPECT_EQ(count, 20u);
  uint32_t type = 0;
  uint8_t data[4] = {};
  uint32_t size = sizeof data;
  ASSERT_EQ(QueryValue(key, u"vk", type, data, size), kSuccess);
  EXPECT_EQ(data[0], 10);
}

// Readers in other processes keep a parse while the file's identity holds, so no two versions of
// the file may share one, however quickly they follow each other: a freed inode number can come
// back with the same size within one tick of the file clock.
TEST_F(StoreCacheTest, EveryVersionOfTheFileHasAnIdentityOfItsOwn) {
  KeyHandle key;
  ASSERT_EQ(CreateKey(RootKey::kCurrentUser, u"K", kKeySetValue, key), kSuccess);
  std::set<std::tuple<ino_t, off_t, time_t, long>> identities;
  timespec previous{};
  for (uint8_t i = 0; i < 50; ++i) {
    const uint8_t data[] = {static_cast<uint8_t>(i % 2 + 1), 0, 0, 0};
    ASSERT_EQ(SetValue(key, u"a", kRegDword, data, 4), kSuccess);
    struct stat info {};
    ASSERT_EQ(stat(HiveFile().c_str(), &info), 0);
    EXPECT_TRUE(
        identities.emplace(info.st_ino, info.st_size, info.st_mtim.tv_sec, info.st_mtim.tv_nsec)
            .second)
        << "version " << int{i} << " repeats an earlier identity";
    EXPECT_TRUE(info.st_mtim.tv_sec > previous.tv_sec ||
                (info.st_mtim.tv_sec == previous.tv_sec && info.st_mtim.tv_nsec > previous.tv_nsec))
        << "version " << int{i};
    previous = info.st_mtim;
  }
}

// Where the file clock has not moved past the last version (a coarse clock, or a file stamped
// ahead of it), the new version is stamped just past its predecessor.
TEST_F(StoreCacheTest, ANewVersionIsStampedPastItsPredecessor) {
  KeyHandle key;
  ASSERT_EQ(CreateKey(RootKey::kCurrentUser, u"K", kKeySetValue, key), kSuccess);
  const uint8_t one[] = {1, 0, 0, 0};
  ASSERT_EQ(SetValue(key, u"a", kRegDword, one, 4), kSuccess);
  struct stat before {};
  ASSERT_EQ(stat(HiveFile().c_str(), &before), 0);
  timespec ahead = before.st_mtim;
  ahead.tv_sec += 3600;
  const timespec times[2] = {{0, UTIME_OMIT}, ahead};
  ASSERT_EQ(utimensat(AT_FDCWD, HiveFile().c_str(), times, 0), 0);

  const uint8_t two[] = {2, 0, 0, 0};
  ASSERT_EQ(SetValue(key, u"a", kRegDword, two, 4), kSuccess);
  struct stat after {};
  ASSERT_EQ(stat(HiveFile().c_str(), &after), 0);
  const bool next_second = ahead.tv_nsec == 999999999;
  EXPECT_EQ(after.st_mtim.tv_sec, ahead.tv_sec + (next_second ? 1 : 0));
  EXPECT_EQ(after.st_mtim.tv_nsec, next_second ? 0 : ahead.tv_nsec + 1);
}

}  // namespace
}  // namespace winsys::registry::platform
