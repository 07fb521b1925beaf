// The Linux registry store through the registry seam: files and their modes, Win32 statuses and
// buffer rules, bad and forbidden files, other processes, and environment expansion.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "registry/call_environment.h"
#include "registry/platform.h"
#include "registry/store/cache_posix.h"
#include "registry/store/check_posix.h"
#include "registry/store/store_posix.h"
#include "support/child_process.h"
#include "support/process_environment.h"
#include "support/scratch_store.h"

// A seam for the race of a folder swapped for a symlink just after the store made it: this
// program's mkdir and mkdirat, which the store's code calls too, make the folder and then run the
// armed action once, for a folder of the armed name.
namespace {
std::string swap_after_making;  // the name of the folder; empty when nothing is armed
std::function<void()> swap_action;

void AfterMaking(const char* path) {
  const char* slash = std::strrchr(path, '/');
  const char* name = slash ? slash + 1 : path;
  if (swap_after_making.empty() || swap_after_making != name) return;
  swap_after_making.clear();
  const int saved = errno;
  swap_action();
  errno = saved;
}
}  // namespace

extern "C" int mkdirat(int folder, const char* path, mode_t mode) {
  const int result = static_cast<int>(syscall(SYS_mkdirat, folder, path, mode));
  if (result == 0) AfterMaking(path);
  return result;
}

extern "C" int mkdir(const char* path, mode_t mode) { return mkdirat(AT_FDCWD, path, mode); }

// A seam for what stands at a hive path changing between a look at it and an open: this
// program's stat runs the armed action once after a stat of the armed path, and its open and
// openat count the FIFOs that they open (for reading or writing, not O_PATH, which opens none).
namespace {
std::string change_after_stat;  // the path; empty when nothing is armed
std::function<void()> stat_action;
int fifo_opens = 0;

int CountedOpen(int folder, const char* path, int flags, va_list& rest) {
  const bool has_mode = (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE;
  const int mode = has_mode ? va_arg(rest, int) : 0;
  const int fd = static_cast<int>(syscall(SYS_openat, folder, path, flags, mode));
  struct stat info {};
  if (fd >= 0 && (flags & O_PATH) == 0 && fstat(fd, &info) == 0 && S_ISFIFO(info.st_mode)) {
    ++fifo_opens;
  }
  return fd;
}
}  // namespace

extern "C" int stat(const char* path, struct stat* info) {
  const int result = static_cast<int>(syscall(SYS_newfstatat, AT_FDCWD, path, info, 0));
  if (!change_after_stat.empty() && change_after_stat == path) {
    change_after_stat.clear();
    const int saved = errno;
    stat_action();
    errno = saved;
  }
  return result;
}

extern "C" int openat(int folder, const char* path, int flags, ...) {
  va_list rest;
  va_start(rest, flags);
  const int fd = CountedOpen(folder, path, flags, rest);
  va_end(rest);
  return fd;
}

extern "C" int open(const char* path, int flags, ...) {
  va_list rest;
  va_start(rest, flags);
  const int fd = CountedOpen(AT_FDCWD, path, flags, rest);
  va_end(rest);
  return fd;
}

namespace winsys::registry::platform {
namespace {

namespace fs = std::filesystem;
using testing_support::ReadFile;
using testing_support::WriteFile;

constexpr Status kBadPathname = 161;
constexpr uid_t kNobody = 65534;
constexpr uid_t kOtherUser = 4242;  // a second user, who owns another store

std::vector<uint8_t> Utf16Data(std::u16string_view text) {
  std::vector<uint8_t> bytes;
  for (char16_t unit : text) {
    bytes.push_back(static_cast<uint8_t>(unit));
    bytes.push_back(static_cast<uint8_t>(unit >> 8));
  }
  bytes.insert(bytes.end(), 2, 0);
  return bytes;
}

// A file as it was: its bytes, its inode and its modification time. A file left untouched keeps
// all three; a rewrite with the same bytes would still change the other two.
struct FileSnapshot {
  fs::path path;
  std::string bytes;
  struct stat info {};

  static FileSnapshot Of(const fs::path& path) {
    FileSnapshot snapshot{path, ReadFile(path)};
    EXPECT_EQ(stat(path.c_str(), &snapshot.info), 0) << path;
    return snapshot;
  }
  void ExpectUntouched() const {
    const FileSnapshot now = Of(path);
    EXPECT_EQ(now.bytes, bytes);
    EXPECT_EQ(now.info.st_ino, info.st_ino);
    EXPECT_EQ(now.info.st_mtim.tv_sec, info.st_mtim.tv_sec);
    EXPECT_EQ(now.info.st_mtim.tv_nsec, info.st_mtim.tv_nsec);
  }
};

bool IsLater(const timespec& a, const timespec& b) {
  return a.tv_sec > b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec > b.tv_nsec);
}

mode_t ModeOf(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

// Each test gets its own XDG_CONFIG_HOME, removed afterwards.
class StoreTest : public testing_support::ScratchStoreTest {
 protected:
  static Status Set(RootKey root, const std::u16string& subkey, const std::u16string& name,
                    uint32_t type, const std::vector<uint8_t>& data) {
    KeyHandle key;
    if (const Status status = CreateKey(root, subkey, kKeySetValue, key); status != kSuccess) {
      return status;
    }
    return SetValue(key, name, type, data.data(), static_cast<uint32_t>(data.size()));
  }
  // The value's bytes, or nullopt when the key or value cannot be read.
  static std::optional<std::vector<uint8_t>> Get(RootKey root, const std::u16string& subkey,
                                                 const std::u16string& name,
                                                 uint32_t* type_out = nullptr) {
    KeyHandle key;
    if (OpenKey(root, subkey, kKeyQueryValue, key) != kSuccess) return std::nullopt;
    uint32_t type = 0;
    uint32_t size = 0;
    if (QueryValue(key, name, type, nullptr, size) != kSuccess) return std::nullopt;
    std::vector<uint8_t> data(size);
    if (QueryValue(key, name, type, data.data(), size) != kSuccess) return std::nullopt;
    if (type_out) *type_out = type;
    return data;
  }
};

// Runs `body` in a child process and gives back what it wrote to `out`, or nullopt when it died.
std::optional<std::string> RunInChild(const std::function<void(std::string& out)>& body) {
  std::optional<testing_support::ChildOutcome> outcome = testing_support::RunInChildProcess(body);
  if (!outcome || !testing_support::EndedCleanly(*outcome)) return std::nullopt;
  return std::move(outcome->output);
}

// Runs `body` as an unprivileged user (nobody, when this process is root); the text it gives
// back, or a reason to skip.
std::optional<std::string> RunUnprivileged(const std::function<std::string()>& body,
                                           std::string& skip_reason) {
  const bool as_root = geteuid() == 0;
  std::optional<std::string> out = RunInChild([&](std::string& result) {
    if (as_root && (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0)) {
      result = "cannot become nobody";
      return;
    }
    result = "ran:" + body();
  });
  if (out && out->rfind("ran:", 0) != 0) {
    skip_reason = *out;
    return std::nullopt;
  }
  if (out) out->erase(0, 4);
  return out;
}

TEST_F(StoreTest, FirstWriteCreatesThePrivateFolderAndFileAndTheTextIsRegeditSyntax) {
  ASSERT_FALSE(fs::exists(config_));
  KeyHandle missing;
  EXPECT_EQ(OpenKey(RootKey::kCurrentUser, u"Software", kKeyQueryValue, missing), kFileNotFound);
  EXPECT_FALSE(fs::exists(config_)) << "a read must not create anything";

  ASSERT_EQ(Set(RootKey::kCurrentUser, u"Software\\Example", u"Name", kRegSz, Utf16Data(u"v")),
            kSuccess);
  for (const fs::path& folder : {config_, config_ / "winsys", Folder()}) {
    EXPECT_EQ(ModeOf(folder), 0700u) << folder;
  }
  EXPECT_EQ(ModeOf(HiveFile()), 0600u);
  EXPECT_EQ(ReadFile(HiveFile()),
            "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER]\n\n"
            "[HKEY_CURRENT_USER\\Software]\n\n[HKEY_CURRENT_USER\\Software\\Example]\n"
            "\"Name\"=\"v\"\n\n");
  EXPECT_FALSE(fs::exists(HiveFile("HKEY_LOCAL_MACHINE")));
}

TEST_F(StoreTest, AnExistingFileKeepsItsMode) {
  WriteHive("[HKEY_CURRENT_USER]\n");
  chmod(HiveFile().c_str(), 0640);
  ASSERT_EQ(Set(RootKey::kCurrentUser, u"", u"a", kRegDword, {1, 0, 0, 0}), kSuccess);
  EXPECT_EQ(ModeOf(HiveFile()), 0640u);
}

TEST_F(StoreTest, EachRootHasItsOwnFile) {
  ASSERT_EQ(Set(RootKey::kLocalMachine, u"Software", u"v", kRegDword, {1, 0, 0, 0}), kSuccess);
  ASSERT_EQ(Set(RootKey::kClassesRoot, u".txt", u"", kRegSz, Utf16Data(u"txtfile")), kSuccess);
  EXPECT_NE(ReadFile(HiveFile("HKEY_LOCAL_MACHINE"))
                .find("[HKEY_LOCAL_MACHINE\\Software]\n"
                      "\"v\"=dword:00000001\n"),
            std::string::npos);
  EXPECT_NE(
      ReadFile(HiveFile("HKEY_CLASSES_ROOT")).find("[HKEY_CLASSES_ROOT\\.txt]\n@=\"txtfile\""),
      std::string::npos);
  EXPECT_FALSE(Get(RootKey::kCurrentUser, u"Software", u"v"));
  EXPECT_TRUE(Get(RootKey::kLocalMachine, u"SOFTWARE", u"V"));
}

TEST_F(StoreTest, SubkeysAreReadAsTheRegistryReadsThem) {
  ASSERT_EQ(Set(RootKey::kCurrentUser, u"Software\\Example", u"v", kRegDword, {1, 0, 0, 0}),
            kSuccess);
  struct Case {
    std::u16string subkey;
    Status open;
  };
  const std::vector<Case> cases = {
      {u"", kSuccess},
      {u"Software\\Example", kSuccess},
      {u"sOFTWARE\\eXAMPLE", kSuccess},
      {u"Software\\Example\\", kSuccess},
      {std::u16string(u"Software\\Example\0Ignored", 24), kSuccess},
      {u"Software\\Missing", kFileNotFound},
      {u"Example", kFileNotFound},
      {u"\\Software", kBadPathname},
      {u"Software\\\\Example", kInvalidParameter},
      {u"Software\\Example\\\\", kInvalidParameter},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(std::string(test.subkey.begin(), test.subkey.end()));
    for (uint32_t access : {kKeyQueryValue, kKeyWow64_64Key | kKeyQueryValue, kKeyRead}) {
      KeyHandle key;
      EXPECT_EQ(OpenKey(RootKey::kCurrentUser, test.subkey, access, key), test.open);
      EXPECT_EQ(static_cast<bool>(key), test.open == kSuccess);
    }
  }
  KeyHandle created;
  EXPECT_EQ(CreateKey(RootKey::kCurrentUser, u"\\Software", kKeySetValue, created), kBadPathname);
  EXPECT_EQ(CreateKey(RootKey::kCurrentUser, u"a\\\\b", kKeySetValue, created), kInvalidParameter);
  EXPECT_EQ(CreateKey(RootKey::kCurrentUser, u"line\nbreak", kKeySetValue, created),
            kInvalidParameter);
  std::u16string too_deep;
  for (int level = 0; level < 513; ++level) too_deep += u"k\\";
  EXPECT_EQ(CreateKey(RootKey::kCurrentUser, too_deep, kKeySetValue, created), kInvalidParameter);
  EXPECT_FALSE(created);
}

TEST_F(StoreTest, NamesKeepTheirFirstCaseAndFoldOnlyAsciiLetters) {
  ASSERT_EQ(Set(RootKey::kCurrentUser, u"Caf\u00e9", u"N\u00e4me", kRegDword, {1, 0, 0, 0}),
            kSuccess);
  ASSERT_EQ(Set(RootKey::kCurrentUser, u"CAF\u00e9", u"n\u00e4ME", kRegDword, {2, 0, 0, 0}),
            kSuccess);
  EXPECT_EQ(Get(RootKey::kCurrentUser, u"caf\u00e9", u"N\u00e4me"),
            (std::vector<uint8_t>{2, 0, 0, 0}));
  KeyHandle other_case;
  EXPECT_EQ(OpenKey(RootKey::kCurrentUser, u"CAF\u00c9", kKeyQueryValue, other_case),
            kFileNotFound);
  EXPECT_NE(ReadFile(HiveFile())
                .find("[HKEY_CURRENT_USER\\Caf\xc3\xa9]\n\"N\xc3\xa4me\"=dword:00000002\n"),
            std::string::npos);
}

TEST_F(StoreTest, QueryFollowsTheBufferRulesOfRegQueryValueEx) {
  const std::vector<uint8_t> stored = {1, 2, 3, 4, 5, 6};
  ASSERT_EQ(Set(RootKey::kCurrentUser, u"K", u"v", 0x12345678, stored), kSuccess);
  KeyHandle key;
  ASSERT_EQ(OpenKey(RootKey::kCurrentUser, u"K", kKeyQueryValue, key), kSuccess);

  uint32_t type = 0;
  uint32_t size = 0;
  EXPECT_EQ(QueryValue(key, u"v", type, nullptr, size), kSuccess);
  EXPECT_EQ(type, 0x12345678u);
  EXPECT_EQ(size, 6u);

  std::vector<uint8_t> buffer(8, 0xEE);
  size = 5;
  type = 0;
  EXPECT_EQ(QueryValue(key, u"V", type, buffer.data(), size), kMoreData);
  EXPECT_EQ(size, 6u);
  EXPECT_EQ(type, 0x12345678u);
  EXPECT_EQ(buffer, std::vector<uint8_t>(8, 0xEE)) << "nothing is written into a small buffer";

  size = 6;
  EXPECT_EQ(QueryValue(key, u"v", type, buffer.data(), size), kSuccess);
  EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + 6), stored);
  EXPECT_EQ(buffer[6], 0xEE);

  size = 8;
  EXPECT_EQ(QueryValue(key, u"missing", type, buffer.data(), size), kFileNotFound);
  EXPECT_EQ(QueryValue(key, u"", type, buffer.data(), size), kFileNotFound);
  EXPECT_EQ(QueryValue(KeyHandle(), u"v", type, buffer.data(), size), kInvalidHandle);
}

TEST_F(StoreTest, ValuesHoldExactlyTheGivenBytesUnderAnyName) {
  struct Case {
    std::u16string name;
    uint32_t type;
    std::vector<uint8_t> data;
  };
  const std::vector<Case> cases = {
      {u"", kRegSz, {0, 0}},
      {u"no terminator", kRegSz, {'a', 0, 'b', 0}},
      {u"odd", kRegSz, {'a', 0, 'b'}},
      {u"empty", kRegBinary, {}},
      {u"multi", kRegMultiSz, {'a', 0, 0, 0, 'b', 0, 0, 0, 0, 0}},
      {u"quad", kRegQword, {1, 2, 3, 4, 5, 6, 7, 8}},
      {u"q\"uo\\te]", kRegDword, {1, 2, 3}},
      {u"\u65e5\u672c \U0001F600", kRegExpandSz, Utf16Data(u"%HOME%\u00e9")},
      {std::u16string(255, u'x'), kRegBinary, std::vector<uint8_t>(8192, 0x5A)},
  };
  for (const Case& test : cases) {
    ASSERT_EQ(Set(RootKey::kCurrentUser, u"K", test.name, test.type, test.data), kSuccess);
  }
  for (const Case& test : cases) {
    SCOPED_TRACE(
        std::string(test.name.begin(), test.name.begin() + std::min<size_t>(20, test.name.size())));
    uint32_t type = 0;
    EXPECT_EQ(Get(RootKey::kCurrentUser, u"K", test.name, &type), test.data);
    EXPECT_EQ(type, test.type);
  }
  // A name is read up to its first NUL, as the Win32 call reads it.
  ASSERT_EQ(
      Set(RootKey::kCurrentUser, u"K", std::u16string(u"cut\0after", 9), kRegDword, {9, 0, 0, 0}),
      kSuccess);
  EXPECT_EQ(Get(RootKey::kCurrentUser, u"K", u"cut"), (std::vector<uint8_t>{9, 0, 0, 0}));
}

TEST_F(StoreTest, NamesWithoutALosslessTextFormAreRefused) {
  KeyHandle key;
  ASSERT_EQ(CreateKey(RootKey::kCurrentUser, u"K", kKeySetValue, key), kSuccess);
  const uint8_t data[] = {1, 0, 0, 0};
  for (const std::u16string& name :
       {std::u16string(u"line\nbreak"), std::u16string(u"cr\r"), std::u16string(u"\xd800 lone")}) {
    EXPECT_EQ(SetValue(key, name, kRegDword, data, 4), kInvalidParameter);
  }
  EXPECT_EQ(SetValue(key, u"null data", kRegBinary, nullptr, 4), kInvalidParameter);
  EXPECT_EQ(SetValue(key, u"no data", kRegBinary, nullptr, 0), kSuccess);
}

TEST_F(StoreTest, HandlesAllowOnlyTheAccessTheyWereOpenedWith) {
  KeyHandle writer;
  ASSERT_EQ(CreateKey(RootKey::kCurrentUser, u"K", kKeySetValue, writer), kSuccess);
  const uint8_t data[] = {1, 0, 0, 0};
  ASSERT_EQ(SetValue(writer, u"v", kRegDword, data, 4), kSuccess);
  uint32_t type = 0;
  uint32_t size = 4;
  uint8_t buffer[4];
  EXPECT_EQ(QueryValue(writer, u"v", type, buffer, size), kAccessDenied);

  KeyHandle reader;
  ASSERT_EQ(OpenKey(RootKey::kCurrentUser, u"K", kKeyQueryValue, reader), kSuccess);
  EXPECT_EQ(SetValue(reader, u"v", kRegDword, data, 4), kAccessDenied);

  KeyHandle moved(std::move(reader));
  EXPECT_FALSE(reader);
  EXPECT_EQ(QueryValue(moved, u"v", type, buffer, size), kSuccess);
  moved.Close();
  EXPECT_EQ(QueryValue(moved, u"v", type, buffer, size), kInvalidHandle);
}

TEST_F(StoreTest, EnumerationFollowsCreationOrderAndTheBufferRulesOfRegEnumValue) {
  ASSERT_EQ(Set(RootKey::kCurrentUser, u"K", u"zeta", kRegDword, {1, 0, 0, 0}), kSuccess);
  ASSERT_EQ(Set(RootKey::kCurrentUser, u"K", u"", kRegSz, Utf16Data(u"default")), kSuccess);
  ASSERT_EQ(Set(RootKey::kCurrentUser, u"K", u"Alpha", kRegBinary, {7, 8, 9}), kSuccess);
  ASSERT_EQ(Set(RootKey::kCurrentUser, u"K", u"ZETA", kRegDword, {2, 0, 0, 0}), kSuccess);

  KeyHandle key;
  ASSERT_EQ(OpenKey(RootKey::kCurrentUser, u"K", kKeyRead, key), kSuccess);
  uint32_t count = 0;
  ASSERT_EQ(QueryValueCount(key, count), kSuccess);
  EXPECT_EQ(count, 3u);

  const std::vector<std::u16string> expected_names = {u"zeta", u"", u"Alpha"};
  for (uint32_t index = 0; index < 3; ++index) {
    char16_t name[8];
    uint32_t name_length = 8;
    uint32_t type = 0;
    uint8_t data[32];
    uint32_t data_size = sizeof data;
    ASSERT_EQ(EnumValue(key, index, name, name_length, type, data, data_size), kSuccess);
    EXPECT_EQ(std::u16string(name, name_length), expected_names[index]);
    EXPECT_EQ(name[name_length], u'\0');
  }

  // "Alpha" needs 6 units with its terminator.
  char16_t name[8] = {};
  uint32_t type = 0;
  uint8_t data[3];
  struct Case {
    uint32_t name_capacity;
    uint32_t data_capacity;
    Status status;
    uint32_t name_length_after;
  };
  for (const Case& test : std::vector<Case>{
           {6, 3, kSuccess, 5}, {5, 3, kMoreData, 5}, {0, 3, kMoreData, 0}, {6, 2, kMoreData, 5}}) {
    SCOPED_TRACE(test.name_capacity * 10 + test.data_capacity);
    uint32_t name_length = test.name_capacity;
    uint32_t data_size = test.data_capacity;
    EXPECT_EQ(EnumValue(key, 2, name, name_length, type, data, data_size), test.status);
    EXPECT_EQ(name_length, test.name_length_after);
    EXPECT_EQ(data_size, 3u);
    EXPECT_EQ(type, kRegBinary);
  }
  uint32_t name_length = 8;
  uint32_t data_size = 0;
  EXPECT_EQ(EnumValue(key, 2, name, name_length, type, nullptr, data_size), kSuccess);
  EXPECT_EQ(data_size, 3u);
  name_length = 8;
  EXPECT_EQ(EnumValue(key, 3, name, name_length, type, data, data_size), kNoMoreItems);
  EXPECT_EQ(EnumValue(key, 0xFFFFFFFF, name, name_length, type, data, data_size), kNoMoreItems);

  KeyHandle empty;
  ASSERT_EQ(OpenKey(RootKey::kCurrentUser, u"", kKeyRead, empty), kSuccess);
  ASSERT_EQ(QueryValueCount(empty, count), kSuccess);
  EXPECT_EQ(count, 0u);
}

// The registry's own limits: 255 characters for each key name, 16,383 for a value name, 512
// levels. Beyond them the calls fail with ERROR_INVALID_PARAMETER, as Wine's registry answers.
TEST_F(StoreTest, NamesAndDepthBeyondTheRegistrysLimitsAreRefused) {
  struct Case {
    std::u16string subkey;
    Status status;
  };
  const std::u16string longest(255, u'k');
  const std::u16string too_long(256, u'k');
  for (const Case& test : std::vector<Case>{{longest, kSuccess},
                                            {u"a\\" + longest + u"\\b", kSuccess},
                                            {too_long, kInvalidParameter},
                                            {u"a\\" + too_long + u"\\b", kInvalidParameter}}) {
    SCOPED_TRACE(test.subkey.size());
    KeyHandle created;
    EXPECT_EQ(CreateKey(RootKey::kCurrentUser, test.subkey, kKeySetValue, created), test.status);
    KeyHandle opened;
    EXPECT_EQ(OpenKey(RootKey::kCurrentUser, test.subkey, kKeyQueryValue, opened), test.status);
  }
  // A surrogate pair counts as two characters, as the registry counts UTF-16 units.
  std::u16string pairs;
  for (int i = 0; i < 127; ++i) pairs += u"\U0001F600";
  KeyHandle fits;
  EXPECT_EQ(CreateKey(RootKey::kCurrentUser, pairs + u"x", kKeySetValue, fits), kSuccess);
  KeyHandle does_not_fit;
  EXPECT_EQ(CreateKey(RootKey::kCurrentUser, pairs + u"\U0001F600", kKeySetValue, does_not_fit),
            kInvalidParameter);

  KeyHandle key;
  ASSERT_EQ(CreateKey(RootKey::kCurrentUser, u"K", kKeySetValue | kKeyQueryValue, key), kSuccess);
  const uint8_t data[] = {1, 0, 0, 0};
  EXPECT_EQ(SetValue(key, std::u16string(16383, u'v'), kRegDword, data, 4), kSuccess);
  EXPECT_EQ(SetValue(key, std::u16string(16384, u'v'), kRegDword, data, 4), kInvalidParameter);
  uint32_t count = 0;
  ASSERT_EQ(QueryValueCount(key, count), kSuccess);
  EXPECT_EQ(count, 1u);

  std::u16string deepest = u"d";
  for (int level = 1; level < 512; ++level) deepest += u"\\d";
  KeyHandle deep;
  EXPECT_EQ(CreateKey(RootKey::kCurrentUser, deepest, kKeySetValue, deep), kSuccess);
}

// A file past the size the store reads is a bad file, however well formed: no read of it, no
// write over it.
TEST_F(StoreTest, AHiveLargerThanTheStoreReadsIsABadFile) {
  WriteHive("[HKEY_CURRENT_USER\\K]\n\"v\"=dword:00000001\n;");
  {
    std::ofstream file(HiveFile(), std::ios::binary | std::ios::app);
    const std::string comment(1 << 20, 'c');
    for (size_t written = 0; written <= store::kMaxHiveBytes; written += comment.size()) {
      file << comment;
    }
    file << '\n';
  }
  const uintmax_t size = fs::file_size(HiveFile());
  ASSERT_GT(size, store::kMaxHiveBytes);
  KeyHandle key;
  EXPECT_EQ(OpenKey(RootKey::kCurrentUser, u"K", kKeyQueryValue, key), kBadDatabase);
  EXPECT_EQ(CreateKey(RootKey::kCurrentUser, u"New", kKeySetValue, key), kBadDatabase);
  EXPECT_EQ(fs::file_size(HiveFile()), size);
}

// Threads keep parses of their own, and take the writers' lock as processes do.
TEST_F(StoreTest, ThreadsWritingAtOnceLoseNoUpdate) {
  constexpr int kThreads = 4;
  constexpr int kWritesEach = 25;
  std::vector<std::thread> threads;
  std::vector<int> failures(kThreads, 0);
  for (int thread = 0; thread < kThreads; ++thread) {
    threads.emplace_back([thread, &failures] {
      const testing_support::UseProcessEnvironment environment;
      for (int i = 0; i < kWritesEach; ++i) {
        const std::string name = "t" + std::to_string(thread) + "_" + std::to_string(i);
        failures[thread] +=
            Set(RootKey::kCurrentUser, u"Threads", std::u16string(name.begin(), name.end()),
                kRegBinary, {static_cast<uint8_t>(thread), static_cast<uint8_t>(i)}) != kSuccess;
        // Each thread reads after it writes, so its parse is the one a later write starts from.
        failures[thread] +=
            !Get(RootKey::kCurrentUser, u"Threads", std::u16string(name.begin(), name.end()));
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures, std::vector<int>(kThreads, 0));
  KeyHandle key;
  ASSERT_EQ(OpenKey(RootKey::kCurrentUser, u"Threads", kKeyRead, key), kSuccess);
  uint32_t count = 0;
  ASSERT_EQ(QueryValueCount(key, count), kSuccess);
  EXPECT_EQ(count, static_cast<uint32_t>(kThreads * kWritesEach));
}

TEST_F(StoreTest, ACorruptFileFailsEveryCallAndStaysByteIdentical) {
  const std::vector<std::string> corrupt = {
      "Windows Registry Editor Version 5.00 \n\n[HKEY_CURRENT_USER\\K]\n\"v\"=\"x\"\n",
      "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\K]\n\"v\"=hex:0g\n",
      "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\K]\n\"v\"=\"\xff\"\n",
  };
  for (const std::string& body : corrupt) {
    SCOPED_TRACE(body);
    fs::create_directories(Folder());
    WriteFile(HiveFile(), body);
    const FileSnapshot before = FileSnapshot::Of(HiveFile());

    KeyHandle key;
    EXPECT_EQ(OpenKey(RootKey::kCurrentUser, u"K", kKeyQueryValue, key), kBadDatabase);
    EXPECT_EQ(OpenKey(RootKey::kCurrentUser, u"", kKeyQueryValue, key), kBadDatabase);
    EXPECT_EQ(CreateKey(RootKey::kCurrentUser, u"K", kKeySetValue, key), kBadDatabase);
    EXPECT_EQ(CreateKey(RootKey::kCurrentUser, u"New", kKeySetValue, key), kBadDatabase);
    EXPECT_FALSE(key);
    before.ExpectUntouched();
  }
}

// A write that is refused changes nothing in the folder, not even the temporary files that dead
// writers left; the next write that goes ahead removes them.
TEST_F(StoreTest, ARefusedWriteLeavesTheTemporaryFilesOfEarlierWritersInPlace) {
  const std::string corrupt = "Windows Registry Editor Version 5.00\n\n\"stray\"=\"value\"\n";
  fs::create_directories(Folder());
  WriteFile(HiveFile(), corrupt);
  const fs::path stale = Folder() / "HKEY_CURRENT_USER.reg.winsys-0123456789abcdef.tmp";
  WriteFile(stale, "half a hive");
  EXPECT_EQ(Set(RootKey::kCurrentUser, u"K", u"v", kRegDword, {1, 0, 0, 0}), kBadDatabase);
  EXPECT_TRUE(fs::exists(stale));

  WriteHive("[HKEY_CURRENT_USER\\K]\n");
  EXPECT_EQ(Set(RootKey::kCurrentUser, u"K", u"v", kRegDword, {1, 0, 0, 0}), kSuccess);
  EXPECT_FALSE(fs::exists(stale));
}

TEST_F(StoreTest, AFileThatTurnsCorruptUnderAnOpenHandleFailsItsWrites) {
  KeyHandle key;
  ASSERT_EQ(CreateKey(RootKey::kCurrentUser, u"K", kKeySetValue | kKeyQueryValue, key), kSuccess);
  const std::string corrupt = "Windows Registry Editor Version 5.00\n\n\"stray\"=\"value\"\n";
  WriteFile(HiveFile(), corrupt);
  const uint8_t data[] = {1, 0, 0, 0};
  EXPECT_EQ(SetValue(key, u"v", kRegDword, data, 4), kBadDatabase);
  uint32_t type = 0;
  uint32_t size = 4;
  uint8_t buffer[4];
  EXPECT_EQ(QueryValue(key, u"v", type, buffer, size), kBadDatabase);
  EXPECT_EQ(ReadFile(HiveFile()), corrupt);
}

TEST_F(StoreTest, CreatingAKeyThatExistsOpensItAndLeavesTheFileAsItIs) {
  ASSERT_EQ(Set(RootKey::kCurrentUser, u"K\\Sub", u"v", kRegDword, {1, 0, 0, 0}), kSuccess);
  const FileSnapshot before = FileSnapshot::Of(HiveFile());
  for (const char16_t* subkey : {u"", u"K", u"k\\SUB", u"K\\Sub\\"}) {
    KeyHandle key;
    EXPECT_EQ(CreateKey(RootKey::kCurrentUser, subkey, kKeySetValue | kKeyQueryValue, key),
              kSuccess);
    EXPECT_TRUE(key);
  }
  before.ExpectUntouched();
}

TEST_F(StoreTest, AHandleWhoseKeyLeavesTheFileFailsWithKeyDeletedUntilItIsCreatedAgain) {
  constexpr Status kKeyDeleted = 1018;
  ASSERT_EQ(Set(RootKey::kCurrentUser, u"Gone", u"v", kRegDword, {1, 0, 0, 0}), kSuccess);
  ASSERT_EQ(Set(RootKey::kCurrentUser, u"Kept", u"w", kRegDword, {2, 0, 0, 0}), kSuccess);
  KeyHandle key;  // opened on a key that exists, so no write is involved
  ASSERT_EQ(CreateKey(RootKey::kCurrentUser, u"Gone", kKeySetValue | kKeyQueryValue, key),
            kSuccess);
  // Another program removes the key; the new file's size tells the change at once.
  const std::string without =
      "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\Kept]\n\"w\"=dword:00000002\n";
  WriteFile(HiveFile(), without);

  const uint8_t data[] = {3, 0, 0, 0};
  EXPECT_EQ(SetValue(key, u"v", kRegDword, data, 4), kKeyDeleted);
  EXPECT_EQ(ReadFile(HiveFile()), without);
  uint32_t type = 0;
  uint32_t size = 4;
  uint8_t buffer[4];
  EXPECT_EQ(QueryValue(key, u"v", type, buffer, size), kKeyDeleted);
  uint32_t count = 0;
  EXPECT_EQ(QueryValueCount(key, count), kKeyDeleted);
  EXPECT_EQ(Get(RootKey::kCurrentUser, u"Kept", u"w"), (std::vector<uint8_t>{2, 0, 0, 0}));

  KeyHandle again;
  ASSERT_EQ(CreateKey(RootKey::kCurrentUser, u"Gone", kKeySetValue, again), kSuccess);
  EXPECT_EQ(SetValue(key, u"v", kRegDword, data, 4), kSuccess) << "the old handle names it again";
  EXPECT_EQ(Get(RootKey::kCurrentUser, u"Gone", u"v"), (std::vector<uint8_t>{3, 0, 0, 0}));
  EXPECT_EQ(Get(RootKey::kCurrentUser, u"Kept", u"w"), (std::vector<uint8_t>{2, 0, 0, 0}));
}

TEST_F(StoreTest, AChangeByAnotherProcessShowsAtTheNextCall) {
  ASSERT_EQ(Set(RootKey::kCurrentUser, u"K", u"v", kRegDword, {1, 0, 0, 0}), kSuccess);
  KeyHandle key;
  ASSERT_EQ(OpenKey(RootKey::kCurrentUser, u"K", kKeyRead, key), kSuccess);
  uint32_t count = 0;
  ASSERT_EQ(QueryValueCount(key, count), kSuccess);
  ASSERT_EQ(count, 1u);
  EXPECT_EQ(Get(RootKey::kCurrentUser, u"K", u"v"), (std::vector<uint8_t>{1, 0, 0, 0}));

  // Same size as before, so only the file's identity tells the change.
  ASSERT_TRUE(
      RunInChild([](std::string& out) {
        out = std::to_string(Set(RootKey::kCurrentUser, u"K", u"v", kRegDword, {2, 0, 0, 0}));
      }) == std::optional<std::string>("0"));
  EXPECT_EQ(Get(RootKey::kCurrentUser, u"K", u"v"), (std::vector<uint8_t>{2, 0, 0, 0}));

  ASSERT_TRUE(
      RunInChild([](std::string& out) {
        out = std::to_string(Set(RootKey::kCurrentUser, u"K", u"w", kRegDword, {3, 0, 0, 0}));
      }) == std::optional<std::string>("0"));
  ASSERT_EQ(QueryValueCount(key, count), kSuccess);
  EXPECT_EQ(count, 2u) << "an open handle sees the new file";
}

TEST_F(StoreTest, AHandEditInPlaceShowsAtTheNextCall) {
  WriteHive("[HKEY_CURRENT_USER\\K]\n\"v\"=dword:00000001\n");
  EXPECT_EQ(Get(RootKey::kCurrentUser, u"K", u"v"), (std::vector<uint8_t>{1, 0, 0, 0}));
  struct stat before {};
  ASSERT_EQ(stat(HiveFile().c_str(), &before), 0);

  // Rewritten in place (same inode, same size), as an editor may; a later modification time.
  {
    std::fstream file(HiveFile(), std::ios::in | std::ios::out | std::ios::binary);
    const std::string text = ReadFile(HiveFile());
    file.seekp(static_cast<std::streamoff>(text.find("00000001") + 7));
    file << '7';
  }
  const timespec later[2] = {before.st_atim, {before.st_mtim.tv_sec + 1, before.st_mtim.tv_nsec}};
  ASSERT_EQ(utimensat(AT_FDCWD, HiveFile().c_str(), later, 0), 0);
  EXPECT_EQ(Get(RootKey::kCurrentUser, u"K", u"v"), (std::vector<uint8_t>{7, 0, 0, 0}));
}

TEST_F(StoreTest, ProcessesWritingAtOnceLoseNoUpdateAndReadersSeeWholeFiles) {
  constexpr int kWriters = 4;
  constexpr int kWritesEach = 40;
  int start_gate[2];
  ASSERT_EQ(pipe(start_gate), 0);
  const auto wait_for_gate = [&start_gate] {
    close(start_gate[1]);
    char ignored;
    while (read(start_gate[0], &ignored, 1) > 0) {
    }
  };

  std::vector<pid_t> children;
  for (int writer = 0; writer < kWriters; ++writer) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      wait_for_gate();
      int failures = 0;
      for (int i = 0; i < kWritesEach; ++i) {
        const std::string name = "w" + std::to_string(writer) + "_" + std::to_string(i);
        const std::vector<uint8_t> data = {static_cast<uint8_t>(writer), static_cast<uint8_t>(i)};
        failures += Set(RootKey::kCurrentUser, u"Shared", std::u16string(name.begin(), name.end()),
                        kRegBinary, data) != kSuccess;
      }
      _exit(failures == 0 ? 0 : 1);
    }
    children.push_back(child);
  }
  const pid_t reader = fork();
  ASSERT_GE(reader, 0);
  if (reader == 0) {
    wait_for_gate();
    // Until the writers are done, every read must find a whole, parseable file.
    int failures = 0;
    for (uint32_t count = 0, reads = 0; count < kWriters * kWritesEach && reads < 100000; ++reads) {
      KeyHandle key;
      const Status status = OpenKey(RootKey::kCurrentUser, u"Shared", kKeyRead, key);
      if (status == kFileNotFound) continue;
      failures += status != kSuccess || QueryValueCount(key, count) != kSuccess;
    }
    _exit(failures == 0 ? 0 : 1);
  }
  children.push_back(reader);

  close(start_gate[0]);
  close(start_gate[1]);
  for (pid_t child : children) {
    int wait_status = 0;
    ASSERT_EQ(waitpid(child, &wait_status, 0), child);
    EXPECT_TRUE(WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == 0) << "child " << child;
  }

  KeyHandle key;
  ASSERT_EQ(OpenKey(RootKey::kCurrentUser, u"Shared", kKeyRead, key), kSuccess);
  uint32_t count = 0;
  ASSERT_EQ(QueryValueCount(key, count), kSuccess);
  EXPECT_EQ(count, static_cast<uint32_t>(kWriters * kWritesEach));
  for (int writer = 0; writer < kWriters; ++writer) {
    for (int i = 0; i < kWritesEach; ++i) {
      const std::string name = "w" + std::to_string(writer) + "_" + std::to_string(i);
      EXPECT_EQ(Get(RootKey::kCurrentUser, u"Shared", std::u16string(name.begin(), name.end())),
                (std::vector<uint8_t>{static_cast<uint8_t>(writer), static_cast<uint8_t>(i)}))
          << name;
    }
  }
  EXPECT_FALSE(fs::exists(Folder() / "HKEY_CURRENT_USER.reg.tmp"));
}

// File modes refuse nothing to root, so these cases run in a child that has become an
// unprivileged user.
class StorePermissionTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    if (geteuid() == 0) {
      // The child as "nobody" must reach the scratch folder.
      ASSERT_EQ(chmod(scratch_.c_str(), 0755), 0);
      fs::create_directories(Folder());
      for (const fs::path& folder : {config_, config_ / "winsys", Folder()}) {
        ASSERT_EQ(chown(folder.c_str(), kNobody, kNobody), 0);
      }
    } else {
      fs::create_directories(Folder());
    }
    WriteHive("[HKEY_CURRENT_USER\\K]\n\"v\"=dword:00000001\n");
    if (geteuid() == 0) {
      ASSERT_EQ(chown(HiveFile().c_str(), kNobody, kNobody), 0);
    }
  }

  // Open, read, create and set statuses, joined by spaces.
  static std::string TryEverything() {
    KeyHandle key;
    const Status open = OpenKey(RootKey::kCurrentUser, u"K", kKeyQueryValue, key);
    uint32_t type = 0;
    uint32_t size = 4;
    uint8_t data[4] = {};
    const Status query = key ? QueryValue(key, u"v", type, data, size) : open;
    KeyHandle writable;
    const Status create = CreateKey(RootKey::kCurrentUser, u"K", kKeySetValue, writable);
    const uint8_t value[] = {2, 0, 0, 0};
    const Status set = writable ? SetValue(writable, u"v", kRegDword, value, 4) : create;
    return std::to_string(open) + " " + std::to_string(query) + " " + std::to_string(create) + " " +
           std::to_string(set);
  }

  void ExpectStatuses(const std::string& expected) {
    std::string skip_reason;
    const std::optional<std::string> got = RunUnprivileged(&TryEverything, skip_reason);
    if (!got && !skip_reason.empty())
      GTEST_SKIP() << "permission cases need an unprivileged user: " << skip_reason;
    ASSERT_TRUE(got) << "the unprivileged child died";
    EXPECT_EQ(*got, expected);
  }
};

TEST_F(StorePermissionTest, AnUnprivilegedUserWithFullAccessReadsAndWrites) {
  ExpectStatuses("0 0 0 0");
  EXPECT_NE(ReadFile(HiveFile()).find("dword:00000002"), std::string::npos);
}

TEST_F(StorePermissionTest, AnUnreadableFileFailsEverything) {
  const std::string before = ReadFile(HiveFile());
  ASSERT_EQ(chmod(HiveFile().c_str(), 0200), 0);
  ExpectStatuses("5 5 5 5");
  EXPECT_EQ(ReadFile(HiveFile()), before);
}

TEST_F(StorePermissionTest, AReadOnlyFileReadsButRefusesWrites) {
  const std::string before = ReadFile(HiveFile());
  ASSERT_EQ(chmod(HiveFile().c_str(), 0400), 0);
  ExpectStatuses("0 0 5 5");
  EXPECT_EQ(ReadFile(HiveFile()), before);
}

TEST_F(StorePermissionTest, AReadOnlyFolderReadsButRefusesWrites) {
  const std::string before = ReadFile(HiveFile());
  ASSERT_EQ(chmod(Folder().c_str(), 0500), 0);
  ExpectStatuses("0 0 5 5");
  chmod(Folder().c_str(), 0700);
  EXPECT_EQ(ReadFile(HiveFile()), before);
}

TEST_F(StorePermissionTest, AFolderThatCannotBeEnteredIsNotAnEmptyHive) {
  ASSERT_EQ(chmod(Folder().c_str(), 0000), 0);
  ExpectStatuses("5 5 5 5");
  chmod(Folder().c_str(), 0700);
}

TEST(StoreExpansion, ExpandsKnownNamesAndLeavesTheRestAsWritten) {
  setenv("WINSYS_STORE_TEST_AB", "xy", 1);
  setenv("WINSYS_STORE_TEST_WIDE", "caf\xc3\xa9 \xf0\x9f\x98\x80", 1);
  setenv("WINSYS_STORE_TEST_EMPTY", "", 1);
  unsetenv("WINSYS_STORE_TEST_UNSET");
  struct Case {
    std::u16string source;
    std::u16string expanded;
  };
  const std::vector<Case> cases = {
      {u"", u""},
      {u"plain", u"plain"},
      {u"%WINSYS_STORE_TEST_AB%", u"xy"},
      {u"[%WINSYS_STORE_TEST_AB%][%WINSYS_STORE_TEST_AB%]", u"[xy][xy]"},
      {u"%WINSYS_STORE_TEST_WIDE%", u"caf\u00e9 \U0001F600"},
      {u"<%WINSYS_STORE_TEST_EMPTY%>", u"<>"},
      {u"%WINSYS_STORE_TEST_UNSET%", u"%WINSYS_STORE_TEST_UNSET%"},
      {u"%WINSYS_STORE_TEST_UNSET%WINSYS_STORE_TEST_AB%",
       u"%WINSYS_STORE_TEST_UNSET%WINSYS_STORE_TEST_AB%"},
      {u"%WINSYS_STORE_TEST_UNSET%%WINSYS_STORE_TEST_AB%", u"%WINSYS_STORE_TEST_UNSET%xy"},
      {u"100%", u"100%"},
      {u"a%b", u"a%b"},
      {u"%%", u"%%"},
      {u"%WINSYS_STORE_TEST_AB", u"%WINSYS_STORE_TEST_AB"},
      {u"%winsys_store_test_ab%", u"%winsys_store_test_ab%"},
      {std::u16string(u"%WINSYS_STORE_TEST_AB%\0%WINSYS_STORE_TEST_AB%", 45), u"xy"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(std::string(test.source.begin(), test.source.end()));
    std::vector<char16_t> area(64, u'#');
    const uint32_t needed = ExpandEnvironmentStrings(test.source, area.data(), 64);
    ASSERT_EQ(needed, test.expanded.size() + 1);
    EXPECT_EQ(std::u16string(area.data(), needed - 1), test.expanded);
    EXPECT_EQ(area[needed - 1], u'\0');
  }
}

TEST(StoreExpansion, WritesOnlyIntoAnAreaThatHoldsTheWholeResult) {
  setenv("WINSYS_STORE_TEST_AB", "xy", 1);
  std::vector<char16_t> area(8, u'#');
  EXPECT_EQ(ExpandEnvironmentStrings(u"%WINSYS_STORE_TEST_AB%", area.data(), 2), 3u);
  EXPECT_EQ(area, std::vector<char16_t>(8, u'#'));
  EXPECT_EQ(ExpandEnvironmentStrings(u"%WINSYS_STORE_TEST_AB%", nullptr, 0), 3u);
  EXPECT_EQ(ExpandEnvironmentStrings(u"%WINSYS_STORE_TEST_AB%", area.data(), 3), 3u);
  EXPECT_EQ(std::u16string(area.data(), 3), std::u16string(u"xy\0", 3));
  EXPECT_EQ(area[3], u'#');

  const std::string long_value(5000, 'L');
  setenv("WINSYS_STORE_TEST_LONG", long_value.c_str(), 1);
  std::vector<char16_t> large(5001);
  EXPECT_EQ(ExpandEnvironmentStrings(u"%WINSYS_STORE_TEST_LONG%", large.data(), 2047), 5001u);
  EXPECT_EQ(ExpandEnvironmentStrings(u"%WINSYS_STORE_TEST_LONG%", large.data(), 5001), 5001u);
  EXPECT_EQ(std::u16string(large.data(), 5000), std::u16string(5000, u'L'));
}

// ---- The parse cache: what a write may and may not take from it ----

// Rewrites `from` as `to` (of the same length) in `file` in place, as an editor may, and puts
// the access and modification times back: the same inode, size and times as before.
void EditInPlaceKeepingTimes(const fs::path& file, std::string_view from, std::string_view to) {
  struct stat before {};
  ASSERT_EQ(stat(file.c_str(), &before), 0);
  std::string text = ReadFile(file);
  const size_t position = text.find(from);
  ASSERT_NE(position, std::string::npos) << text;
  text.replace(position, from.size(), to);
  {
    const int fd = open(file.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pwrite(fd, text.data(), text.size(), 0), static_cast<ssize_t>(text.size()));
    const timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(futimens(fd, times), 0);
    close(fd);
  }
  struct stat after {};
  ASSERT_EQ(stat(file.c_str(), &after), 0);
  ASSERT_EQ(after.st_ino, before.st_ino);
  ASSERT_EQ(after.st_size, before.st_size);
  ASSERT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  ASSERT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
}

// Replacements in quick succession can give a file the identity of an earlier one (a freed inode
// number comes back, with the same size, within one clock tick). Rewriting the file in place and
// restoring its times makes that case on purpose: a write must still start from the file's bytes.
TEST_F(StoreTest, AWriteStartsFromTheFileEvenWhenItsIdentityMatchesTheCache) {
  KeyHandle key;
  ASSERT_EQ(CreateKey(RootKey::kCurrentUser, u"K", kKeySetValue, key), kSuccess);
  const uint8_t one[] = {1, 0, 0, 0};
  ASSERT_EQ(SetValue(key, u"a", kRegDword, one, 4), kSuccess);

  ASSERT_NO_FATAL_FAILURE(
      EditInPlaceKeepingTimes(HiveFile(), "\"a\"=dword:00000001", "\"a\"=dword:00000009"));

  const uint8_t two[] = {2, 0, 0, 0};
  ASSERT_EQ(SetValue(key, u"b", kRegDword, two, 4), kSuccess);
  const std::string written = ReadFile(HiveFile());
  EXPECT_NE(written.find("\"a\"=dword:00000009"), std::string::npos) << written;
  EXPECT_NE(written.find("\"b\"=dword:00000002"), std::string::npos) << written;
}

// An editor may rewrite the file in place with the same size and put its modification time back;
// the change time still moves, and a reader must see the edit.
TEST_F(StoreTest, AnEditInPlaceThatPutsTheModificationTimeBackShowsAtTheNextRead) {
  ASSERT_EQ(Set(RootKey::kCurrentUser, u"K", u"a", kRegDword, {1, 0, 0, 0}), kSuccess);
  ASSERT_EQ(Get(RootKey::kCurrentUser, u"K", u"a"), (std::vector<uint8_t>{1, 0, 0, 0}));
  struct stat before {};
  ASSERT_EQ(stat(HiveFile().c_str(), &before), 0);
  // The file clock is coarse: wait until a change made now gets a later change time.
  const fs::path probe = scratch_ / "clock probe";
  struct stat probed {};
  for (int i = 0; i < 2000; ++i) {
    WriteFile(probe, std::to_string(i));
    ASSERT_EQ(stat(probe.c_str(), &probed), 0);
    if (IsLater(probed.st_ctim, before.st_ctim)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_TRUE(IsLater(probed.st_ctim, before.st_ctim)) << "the file clock did not move";

  ASSERT_NO_FATAL_FAILURE(EditInPlaceKeepingTimes(HiveFile(), "dword:00000001", "dword:00000009"));
  EXPECT_EQ(Get(RootKey::kCurrentUser, u"K", u"a"), (std::vector<uint8_t>{9, 0, 0, 0}));
}

// A write of this process leaves a parse that the next write takes without parsing again; the
// values of both writes and those already in the file must all be there.
TEST_F(StoreTest, SuccessiveWritesKeepEveryValue) {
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
TEST_F(StoreTest, EveryVersionOfTheFileHasAnIdentityOfItsOwn) {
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
    EXPECT_TRUE(IsLater(info.st_mtim, previous)) << "version " << int{i};
    previous = info.st_mtim;
  }
}

// Where the file clock has not moved past the last version (a coarse clock, or a file stamped
// ahead of it), the new version is stamped just past its predecessor.
TEST_F(StoreTest, ANewVersionIsStampedPastItsPredecessor) {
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
  EXPECT_TRUE(IsLater(after.st_mtim, ahead))
      << after.st_mtim.tv_sec << "." << after.st_mtim.tv_nsec << " is not past " << ahead.tv_sec
      << "." << ahead.tv_nsec;
}

// ---- The one parse of the process ----

// The process keeps one parse of a file for all its threads, however many read it at once: a
// parse each would multiply the memory by the threads that read.
TEST_F(StoreTest, ThreadsThatReadAFileAtOnceShareOneParse) {
  WriteHive("[HKEY_CURRENT_USER\\K]\n\"a\"=dword:00000001\n");
  constexpr int kThreads = 8;
  std::vector<std::shared_ptr<const hive::HiveText>> parses(kThreads);
  std::vector<Status> statuses(kThreads, kSuccess);
  std::vector<std::thread> threads;
  for (int thread = 0; thread < kThreads; ++thread) {
    threads.emplace_back([thread, &parses, &statuses] {
      const testing_support::UseProcessEnvironment environment;
      statuses[thread] = store::ReadHive(RootKey::kCurrentUser, parses[thread]);
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int thread = 0; thread < kThreads; ++thread) {
    ASSERT_EQ(statuses[thread], kSuccess) << thread;
    EXPECT_EQ(parses[thread].get(), parses[0].get()) << "thread " << thread << " parsed again";
  }
  // A later read in another thread takes the same parse too.
  std::shared_ptr<const hive::HiveText> later;
  std::thread([&later] {
    const testing_support::UseProcessEnvironment environment;
    store::ReadHive(RootKey::kCurrentUser, later);
  }).join();
  EXPECT_EQ(later.get(), parses[0].get());
}

// A parse is never changed while readers hold it: a changed file, read or written in another
// thread, gets a parse of its own, and the reader's parse still says what the file said.
TEST_F(StoreTest, AChangedFileReplacesTheSharedParseAndLeavesTheHeldOneAsItWas) {
  ASSERT_EQ(Set(RootKey::kCurrentUser, u"K", u"a", kRegDword, {1, 0, 0, 0}), kSuccess);
  std::shared_ptr<const hive::HiveText> held;
  ASSERT_EQ(store::ReadHive(RootKey::kCurrentUser, held), kSuccess);

  std::thread([] {
    const testing_support::UseProcessEnvironment environment;
    ASSERT_EQ(Set(RootKey::kCurrentUser, u"K", u"a", kRegDword, {2, 0, 0, 0}), kSuccess);
  }).join();
  std::shared_ptr<const hive::HiveText> now;
  ASSERT_EQ(store::ReadHive(RootKey::kCurrentUser, now), kSuccess);
  EXPECT_NE(now.get(), held.get());
  EXPECT_EQ(now->FindKey(u"K")->FindValue(u"a")->data, (std::vector<uint8_t>{2, 0, 0, 0}));
  EXPECT_EQ(held->FindKey(u"K")->FindValue(u"a")->data, (std::vector<uint8_t>{1, 0, 0, 0}));

  // The same for a change by another process, which the next read in another thread finds.
  ASSERT_EQ(RunInChild([](std::string&) {
              Set(RootKey::kCurrentUser, u"K", u"a", kRegDword, {3, 0, 0, 0});
            }),
            std::string());
  std::shared_ptr<const hive::HiveText> after;
  std::thread([&after] {
    const testing_support::UseProcessEnvironment environment;
    store::ReadHive(RootKey::kCurrentUser, after);
  }).join();
  ASSERT_NE(after, nullptr);
  EXPECT_EQ(after->FindKey(u"K")->FindValue(u"a")->data, (std::vector<uint8_t>{3, 0, 0, 0}));
  EXPECT_EQ(now->FindKey(u"K")->FindValue(u"a")->data, (std::vector<uint8_t>{2, 0, 0, 0}));
}

// A parse that no read asks for any more is let go, unless a reader still holds it; the next
// read of the unchanged file then takes the held one back rather than parsing the file again.
TEST_F(StoreTest, AnIdleParseIsFreedOnceNoReaderHoldsIt) {
  WriteHive("[HKEY_CURRENT_USER\\K]\n\"a\"=dword:00000001\n");
  std::shared_ptr<const hive::HiveText> first;
  ASSERT_EQ(store::ReadHive(RootKey::kCurrentUser, first), kSuccess);
  const std::weak_ptr<const hive::HiveText> freed = first;
  first.reset();
  store::ReleaseParsesIdleSince(std::chrono::steady_clock::now() + std::chrono::seconds(1));
  EXPECT_TRUE(freed.expired()) << "the process still keeps a parse that nothing reads";

  std::shared_ptr<const hive::HiveText> held;
  ASSERT_EQ(store::ReadHive(RootKey::kCurrentUser, held), kSuccess);
  store::ReleaseParsesIdleSince(std::chrono::steady_clock::now() + std::chrono::seconds(1));
  EXPECT_FALSE(store::IsCurrentHive(RootKey::kCurrentUser, held.get()));
  std::shared_ptr<const hive::HiveText> again;
  ASSERT_EQ(store::ReadHive(RootKey::kCurrentUser, again), kSuccess);
  EXPECT_EQ(again.get(), held.get());
  EXPECT_TRUE(store::IsCurrentHive(RootKey::kCurrentUser, held.get()));
}

// ---- What winsys check says, and what the store does ----

// One rule for both: in a store that its user may write, check is ok exactly where the store
// reads the root and a write to it works.
TEST_F(StoreTest, CheckAndTheStoreAgreeOnWhatStandsAtTheHivePath) {
  const std::string valid = "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\K]\n";
  struct Case {
    const char* label;
    std::function<void()> make;
    std::string reason;  // empty where check says ok
  };
  const fs::path winsys = config_ / "winsys";
  const std::vector<Case> cases = {
      {"no file yet", [] {}, ""},
      {"a hive", [&] { WriteHive("[HKEY_CURRENT_USER\\K]\n"); }, ""},
      {"a dangling hive link",
       [&] {
         fs::create_directories(Folder());
         fs::create_symlink("nowhere.reg", HiveFile());
       },
       "it is a symlink to nothing"},
      {"a looping hive link",
       [&] {
         fs::create_directories(Folder());
         fs::create_symlink(HiveFile().filename(), HiveFile());
       },
       "it is a symlink that loops"},
      {"a folder at the hive path", [&] { fs::create_directories(HiveFile()); },
       "the file cannot be read: Is a directory"},
      {"a file past the size the store reads",
       [&] {
         WriteHive("[HKEY_CURRENT_USER\\K]\n");
         fs::resize_file(HiveFile(), store::kMaxHiveBytes + 1);  // sparse: no time to write
       },
       "it is larger than the store reads (256 MiB)"},
      {"a file where the store's folder should be",
       [&] {
         fs::create_directories(winsys);
         WriteFile(Folder(), valid);
       },
       "\"" + Folder().string() + "\" is not a folder"},
      {"a file where a folder above it should be",
       [&] {
         fs::create_directories(config_);
         WriteFile(winsys, valid);
       },
       "\"" + winsys.string() + "\" is not a folder"},
      {"a dangling link where the store's folder should be",
       [&] {
         fs::create_directories(winsys);
         fs::create_symlink("nowhere", Folder());
       },
       "\"" + Folder().string() + "\" is a symlink to nothing"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.label);
    fs::remove_all(config_);
    test.make();
    const HiveFileCheck check = CheckHiveFile(RootKey::kCurrentUser);
    EXPECT_EQ(check.path, HiveFile().string());
    EXPECT_EQ(check.reason, test.reason);
    EXPECT_EQ(check.ok, test.reason.empty());
    KeyHandle key;
    const Status open = OpenKey(RootKey::kCurrentUser, u"", kKeyQueryValue, key);
    const Status set = Set(RootKey::kCurrentUser, u"K", u"v", kRegDword, {1, 0, 0, 0});
    EXPECT_EQ(open == kSuccess, check.ok) << "open gave " << open;
    EXPECT_EQ(set == kSuccess, check.ok) << "set gave " << set;
  }
}

// A variable that cannot be read (a throwing getter of a replaced process.env) leaves the call
// without an environment: it touches no store, not even the one that the rest would name.
TEST_F(StoreTest, ACallWhoseEnvironmentCannotBeReadTouchesNoStore) {
  const fs::path home = scratch_ / "home";
  fs::create_directories(home);
  const CallEnvironment environment(
      {}, [&home](const std::string& name, std::optional<std::string>& value) {
        if (name == "XDG_CONFIG_HOME") return false;
        value = home.string();
        return true;
      });
  const CallEnvironmentScope scope(environment);
  EXPECT_EQ(Set(RootKey::kCurrentUser, u"K", u"v", kRegDword, {1, 0, 0, 0}), kAccessDenied);
  EXPECT_TRUE(fs::is_empty(home));
}

// A reader looks at the file before it opens it, and the user may swap a FIFO in between; a writer
// finds what stands at the name. Only a regular file is ever opened: a FIFO opened by root would
// release a writer that waits in its open, and a device's open may act.
TEST_F(StoreTest, NothingButARegularFileIsOpened) {
  const fs::path fifo = scratch_ / "fifo";
  const auto make_fifo = [&] { ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0); };
  fifo_opens = 0;

  WriteHive("[HKEY_CURRENT_USER\\K]\n");
  make_fifo();
  change_after_stat = HiveFile().string();
  stat_action = [&] { fs::rename(fifo, HiveFile()); };
  KeyHandle key;
  EXPECT_EQ(OpenKey(RootKey::kCurrentUser, u"K", kKeyQueryValue, key), kBadDatabase);
  EXPECT_TRUE(change_after_stat.empty()) << "the reader looked at no file";
  change_after_stat.clear();
  EXPECT_EQ(fifo_opens, 0) << "the reader opened the FIFO swapped in after its stat()";

  // A FIFO where the hive should be, met by a writer.
  fs::remove(HiveFile());
  make_fifo();
  fs::rename(fifo, HiveFile());
  EXPECT_EQ(Set(RootKey::kCurrentUser, u"K", u"v", kRegDword, {1, 0, 0, 0}), kBadDatabase);
  EXPECT_EQ(fifo_opens, 0) << "the writer opened the FIFO at the hive path";
  EXPECT_EQ(fs::status(HiveFile()).type(), fs::file_type::fifo);
}

// ---- Root and a user's files ----

// Root writing the store of a user (nobody), as under sudo -E. What the user would plant is made
// here by root and given to the user, which comes to the same.
class RootWriterTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    if (geteuid() != 0) GTEST_SKIP() << "needs root, to write through another user's links";
    ASSERT_EQ(chmod(scratch_.c_str(), 0755), 0);  // so that the user may reach the store
    fs::create_directories(Folder());
    for (const fs::path& folder : {config_, config_ / "winsys", Folder()}) GiveToUser(folder);
    roots_ = scratch_ / "root's";
    fs::create_directories(roots_);
    ASSERT_EQ(chmod(roots_.c_str(), 0700), 0);
  }

  static void GiveToUser(const fs::path& path) {
    ASSERT_EQ(lchown(path.c_str(), kNobody, kNobody), 0) << path;
  }
  static void LinkAsUser(const fs::path& target, const fs::path& link) {
    fs::create_symlink(target, link);
    GiveToUser(link);
  }
  static uid_t OwnerOf(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(lstat(path.c_str(), &info), 0) << path;
    return info.st_uid;
  }
  static std::string TemporaryNameBeside(const fs::path& file) {
    return file.string() + ".winsys-0123456789abcdef.tmp";
  }

  // A home folder of the user's, named by HOME alone (XDG_CONFIG_HOME unset) until the test ends.
  fs::path UsersHome() {
    const fs::path home = scratch_ / "home";
    fs::create_directories(home);
    GiveToUser(home);
    if (const char* previous = std::getenv("HOME")) previous_home_ = previous;
    home_replaced_ = true;
    setenv("HOME", home.c_str(), 1);
    unsetenv("XDG_CONFIG_HOME");
    return home;
  }
  void TearDown() override {
    if (previous_home_) {
      setenv("HOME", previous_home_->c_str(), 1);
    } else if (home_replaced_) {
      unsetenv("HOME");
    }
    StoreTest::TearDown();
  }

  fs::path roots_;  // a folder of root's that the user may not enter
  std::optional<std::string> previous_home_;
  bool home_replaced_ = false;
};

// The user may not write root's files, so the user's link may not lead root's write there; the
// temporary names beside the target are not root's to clear for that write either.
TEST_F(RootWriterTest, AUsersLinkToAFileOfRootsIsNotWrittenThrough) {
  const fs::path roots_hive = roots_ / "HKEY_CURRENT_USER.reg";
  WriteFile(roots_hive, "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\Root]\n");
  const fs::path readable = scratch_ / "readable";
  fs::create_directories(readable);
  const fs::path empty = readable / "environment";
  WriteFile(empty, "");
  for (const fs::path& target : {empty, roots_hive}) {
    SCOPED_TRACE(target);
    fs::remove(HiveFile());
    LinkAsUser(target, HiveFile());
    const std::string stale = TemporaryNameBeside(target);
    WriteFile(stale, "root's own");
    const FileSnapshot before = FileSnapshot::Of(target);

    EXPECT_EQ(Set(RootKey::kCurrentUser, u"K", u"v", kRegSz, Utf16Data(u"caller's")),
              kAccessDenied);
    before.ExpectUntouched();
    EXPECT_EQ(ReadFile(stale), "root's own");
    EXPECT_TRUE(fs::is_symlink(HiveFile()));
  }
}

TEST_F(RootWriterTest, AUsersFolderLinkToAFolderOfRootsIsNotEntered) {
  for (const fs::path& folder : {config_ / "winsys", Folder()}) {
    SCOPED_TRACE(folder);
    fs::remove_all(config_ / "winsys");
    fs::create_directories(folder.parent_path());
    GiveToUser(folder.parent_path());
    LinkAsUser(roots_, folder);
    EXPECT_EQ(Set(RootKey::kCurrentUser, u"K", u"v", kRegDword, {1, 0, 0, 0}), kAccessDenied);
    EXPECT_TRUE(fs::is_empty(roots_));
  }
}

// Dotfile set-ups: a link that its owner could have written through anyway is followed.
TEST_F(RootWriterTest, ALinkToWhatItsOwnerOwnsIsWrittenThroughByRootAndByTheUser) {
  const fs::path dotfiles = scratch_ / "dotfiles";
  fs::create_directories(dotfiles);
  GiveToUser(dotfiles);
  const fs::path users_file = dotfiles / "hkcu.reg";
  WriteFile(users_file, "Windows Registry Editor Version 5.00\n\n");
  GiveToUser(users_file);
  LinkAsUser(users_file, HiveFile());
  ASSERT_EQ(Set(RootKey::kCurrentUser, u"K", u"by root", kRegDword, {1, 0, 0, 0}), kSuccess);
  EXPECT_TRUE(fs::is_symlink(HiveFile()));
  EXPECT_EQ(OwnerOf(users_file), kNobody);
  std::string skip_reason;
  const std::optional<std::string> by_user = RunUnprivileged(
      [] {
        return std::to_string(
            Set(RootKey::kCurrentUser, u"K", u"by the user", kRegDword, {2, 0, 0, 0}));
      },
      skip_reason);
  if (!by_user && !skip_reason.empty()) GTEST_SKIP() << skip_reason;
  EXPECT_EQ(by_user, std::optional<std::string>("0"));
  const std::string text = ReadFile(users_file);
  EXPECT_NE(text.find("\"by root\"=dword:00000001"), std::string::npos) << text;
  EXPECT_NE(text.find("\"by the user\"=dword:00000002"), std::string::npos) << text;

  // The store's folder linked to a folder of the user's: the hive that root makes there is the
  // user's. A link of root's own is root's choice, and followed too.
  fs::remove(HiveFile());
  fs::remove(Folder());
  LinkAsUser(dotfiles, Folder());
  ASSERT_EQ(Set(RootKey::kLocalMachine, u"K", u"v", kRegDword, {3, 0, 0, 0}), kSuccess);
  EXPECT_EQ(OwnerOf(dotfiles / "HKEY_LOCAL_MACHINE.reg"), kNobody);
  const fs::path roots_file = roots_ / "hkcr.reg";
  WriteFile(roots_file, "");
  fs::create_symlink(roots_file, dotfiles / "HKEY_CLASSES_ROOT.reg");
  EXPECT_EQ(Set(RootKey::kClassesRoot, u"K", u"v", kRegDword, {4, 0, 0, 0}), kSuccess);
  EXPECT_NE(ReadFile(roots_file).find("dword:00000004"), std::string::npos);
}

// With no ~/.config yet, what root makes is the user's, so the user's own writes, and other
// programs of the user's, still work there.
TEST_F(RootWriterTest, WhatRootMakesTakesTheOwnerOfTheFolderItIsMadeIn) {
  const fs::path home = UsersHome();
  const Status status = Set(RootKey::kCurrentUser, u"K", u"by root", kRegDword, {1, 0, 0, 0});
  const fs::path config = home / ".config";
  for (const fs::path& made : {config, config / "winsys", config / "winsys" / "registry",
                               config / "winsys" / "registry" / "HKEY_CURRENT_USER.reg"}) {
    struct stat info {};
    EXPECT_EQ(lstat(made.c_str(), &info), 0) << made;
    EXPECT_EQ(info.st_uid, kNobody) << made;
    EXPECT_EQ(info.st_gid, kNobody) << made;
    EXPECT_EQ(info.st_mode & 07777, S_ISDIR(info.st_mode) ? 0700u : 0600u) << made;
  }
  std::string skip_reason;
  const std::optional<std::string> by_user = RunUnprivileged(
      [] {
        return std::to_string(
            Set(RootKey::kCurrentUser, u"K", u"by the user", kRegDword, {2, 0, 0, 0}));
      },
      skip_reason);
  EXPECT_EQ(status, kSuccess);
  if (!by_user && !skip_reason.empty()) GTEST_SKIP() << skip_reason;
  EXPECT_EQ(by_user, std::optional<std::string>("0"));
}

// Under sudo -E only HOME names the store: ~/.config is the user's, and a link there is judged
// as one further down is. Followed to a folder of the user's own; not to a folder of root's, nor
// to another user's config home.
TEST_F(RootWriterTest, TheUsersConfigLinkIsJudgedAsTheStoresOwnFoldersAre) {
  const fs::path home = UsersHome();
  const fs::path others = scratch_ / "other user's config";
  fs::create_directories(others / "winsys" / "registry");
  for (const fs::path& folder : {others, others / "winsys", others / "winsys" / "registry"}) {
    ASSERT_EQ(lchown(folder.c_str(), kOtherUser, kOtherUser), 0);
  }
  for (const fs::path& target : {roots_, others}) {
    SCOPED_TRACE(target);
    fs::remove(home / ".config");
    LinkAsUser(target, home / ".config");
    EXPECT_EQ(Set(RootKey::kCurrentUser, u"K", u"v", kRegDword, {1, 0, 0, 0}), kAccessDenied);
    EXPECT_TRUE(fs::is_empty(roots_));
    EXPECT_TRUE(fs::is_empty(others / "winsys" / "registry"));
  }
  const fs::path dotfiles = scratch_ / "dotfiles";
  fs::create_directories(dotfiles);
  GiveToUser(dotfiles);
  fs::remove(home / ".config");
  LinkAsUser(dotfiles, home / ".config");
  ASSERT_EQ(Set(RootKey::kCurrentUser, u"K", u"v", kRegDword, {1, 0, 0, 0}), kSuccess);
  EXPECT_EQ(OwnerOf(dotfiles / "winsys" / "registry" / "HKEY_CURRENT_USER.reg"), kNobody);
}

// A file of the user's in a folder that the user may not change (a spool folder of root's,
// mode 1730): the user could not replace it there, so root does not either.
TEST_F(RootWriterTest, AHiveIsReplacedOnlyInAFolderThatItsOwnerMayWrite) {
  const fs::path spool = scratch_ / "spool";
  fs::create_directories(spool);
  ASSERT_EQ(chmod(spool.c_str(), 01730), 0);
  const fs::path users_file = spool / "nobody";
  WriteFile(users_file, "Windows Registry Editor Version 5.00\n\n");
  GiveToUser(users_file);
  LinkAsUser(users_file, HiveFile());
  const FileSnapshot before = FileSnapshot::Of(users_file);
  EXPECT_EQ(Set(RootKey::kCurrentUser, u"K", u"v", kRegDword, {1, 0, 0, 0}), kAccessDenied);
  before.ExpectUntouched();
  EXPECT_EQ(std::distance(fs::directory_iterator(spool), fs::directory_iterator()), 1);

  // Where the user may write the folder, the same link is written through.
  GiveToUser(spool);
  ASSERT_EQ(Set(RootKey::kCurrentUser, u"K", u"v", kRegDword, {1, 0, 0, 0}), kSuccess);
  EXPECT_NE(ReadFile(users_file).find("dword:00000001"), std::string::npos);
  EXPECT_EQ(OwnerOf(users_file), kNobody);
}

// The user swaps the folder that root has just made for a link to a file of root's: had the
// folder been set up by its path, the file would now be root's at mode 0700.
TEST_F(RootWriterTest, AFolderSwappedForALinkJustAfterItIsMadeIsNotFollowed) {
  fs::remove_all(config_ / "winsys");
  const fs::path precious = scratch_ / "precious";
  WriteFile(precious, "root's own");
  ASSERT_EQ(chmod(precious.c_str(), 0644), 0);
  const FileSnapshot before = FileSnapshot::Of(precious);
  const fs::path made = config_ / "winsys";
  swap_after_making = "winsys";
  swap_action = [&] {
    fs::rename(made, config_ / "aside");
    LinkAsUser(precious, made);
  };
  EXPECT_EQ(Set(RootKey::kCurrentUser, u"K", u"v", kRegDword, {1, 0, 0, 0}), kAccessDenied);
  EXPECT_TRUE(swap_after_making.empty()) << "the store made no folder";
  swap_after_making.clear();
  EXPECT_EQ(ModeOf(precious), 0644u);
  EXPECT_EQ(OwnerOf(precious), 0u);
  before.ExpectUntouched();
}

}  // namespace
}  // namespace winsys::registry::platform
