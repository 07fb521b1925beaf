// registry/ext on the Linux store: the file forms of every type, the mapped roots and views, one
// replacement per call, the statuses of a corrupt, locked or forbidden store, and watches of
// other processes' writes.
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/posix_raii.h"
#include "common/text.h"
#include "registry/ext/platform.h"
#include "support/child_process.h"
#include "support/scratch_store.h"
#include "support/watch_reports.h"

namespace winsys::registry::ext {
namespace {

namespace fs = std::filesystem;
using testing_support::ReadFile;
using testing_support::WriteFile;
namespace p = platform;
using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

constexpr uid_t kNobody = 65534;
constexpr std::chrono::milliseconds kChangeArrives(1000);
constexpr std::chrono::milliseconds kQuietFor(300);

const KeyPath kUserKey{Root::kCurrentUser, u"Software\\App", View::kDefault};

Bytes Utf16(std::u16string_view text) {
  Bytes bytes;
  for (const char16_t unit : text) {
    bytes.push_back(static_cast<uint8_t>(unit));
    bytes.push_back(static_cast<uint8_t>(unit >> 8));
  }
  return bytes;
}

size_t ThreadCount() {
  size_t count = 0;
  const posix::UniqueDirectory tasks(opendir("/proc/self/task"));
  while (const dirent* entry = readdir(tasks.get())) count += entry->d_name[0] != '.';
  return count;
}

// Each test gets its own XDG_CONFIG_HOME, removed afterwards.
class StoreExtTest : public testing_support::ScratchStoreTest {};

TEST_F(StoreExtTest, EveryTypeIsWrittenInTheFormRegeditWritesIt) {
  const std::u16string nul(1, u'\0');
  struct Case {
    const char16_t* name;
    uint32_t type;
    Bytes data;
  };
  const Case cases[] = {
      {u"sz", p::kRegSz, Utf16(u"text" + nul)},
      {u"expand", p::kRegExpandSz, Utf16(u"%A%" + nul)},
      {u"multi", p::kRegMultiSz, Utf16(u"a" + nul + u"b" + nul + nul)},
      {u"multi empty", p::kRegMultiSz, Utf16(nul)},
      {u"dword", p::kRegDword, {0x2a, 0, 0, 0}},
      {u"qword", p::kRegQword, {8, 7, 6, 5, 4, 3, 2, 1}},
      {u"binary", p::kRegBinary, {1, 2}},
      {u"binary empty", p::kRegBinary, {}},
      {u"none", p::kRegNone, {}},
      {u"big endian", p::kRegDwordBigEndian, {0, 0, 0, 5}},
      {u"", p::kRegSz, Utf16(u"default" + nul)},
  };
  for (const Case& value : cases) {
    ASSERT_TRUE(p::SetValue(kUserKey, value.name, value.type, value.data).ok());
  }
  // What Wine's regedit /E writes for the same values, line for line.
  EXPECT_EQ(ReadFile(HiveFile()),
            "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER]\n\n"
            "[HKEY_CURRENT_USER\\Software]\n\n[HKEY_CURRENT_USER\\Software\\App]\n"
            "\"sz\"=\"text\"\n"
            "\"expand\"=hex(2):25,00,41,00,25,00,00,00\n"
            "\"multi\"=hex(7):61,00,00,00,62,00,00,00,00,00\n"
            "\"multi empty\"=hex(7):00,00\n"
            "\"dword\"=dword:0000002a\n"
            "\"qword\"=hex(b):08,07,06,05,04,03,02,01\n"
            "\"binary\"=hex:01,02\n"
            "\"binary empty\"=hex:\n"
            "\"none\"=hex(0):\n"
            "\"big endian\"=hex(5):00,00,00,05\n"
            "@=\"default\"\n\n");
}

TEST_F(StoreExtTest, CurrentConfigIsAViewOfTheMachineAndUsersAreNotStored) {
  ASSERT_TRUE(p::SetValue({Root::kCurrentConfig, u"Software\\Fonts", View::kDefault}, u"v",
                          p::kRegDword, {1, 0, 0, 0})
                  .ok());
  EXPECT_NE(ReadFile(HiveFile("HKEY_LOCAL_MACHINE"))
                .find("[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Hardware Profiles\\"
                      "Current\\Software\\Fonts]\n\"v\"=dword:00000001\n"),
            std::string::npos);
  p::Value value;
  EXPECT_TRUE(
      p::GetValue({Root::kLocalMachine,
                   u"SYSTEM\\CurrentControlSet\\Hardware Profiles\\Current\\Software\\Fonts",
                   View::kDefault},
                  u"v", value)
          .ok());
  EXPECT_EQ(p::DeleteKey({Root::kCurrentConfig, u"", View::kDefault}, true).error,
            p::kAccessDenied);

  const KeyPath users{Root::kUsers, u".DEFAULT\\Software", View::kDefault};
  std::vector<std::u16string> names;
  EXPECT_EQ(p::ListKeys({Root::kUsers, u"", View::kDefault}, names).error, p::kFileNotFound);
  EXPECT_EQ(p::GetValue(users, u"v", value).error, p::kFileNotFound);
  EXPECT_EQ(p::SetValue(users, u"v", p::kRegDword, {1, 0, 0, 0}).error, p::kAccessDenied);
  bool created = false;
  EXPECT_EQ(p::CreateKey(users, created).error, p::kAccessDenied);
  EXPECT_EQ(p::DeleteKey(users, true).error, p::kFileNotFound);
}

TEST_F(StoreExtTest, TheThirtyTwoBitViewIsStoredWhereWindowsKeepsIt) {
  ASSERT_TRUE(p::SetValue({Root::kLocalMachine, u"SOFTWARE\\Vendor", View::k32}, u"v", p::kRegDword,
                          {32, 0, 0, 0})
                  .ok());
  ASSERT_TRUE(p::SetValue({Root::kLocalMachine, u"SOFTWARE\\Policies\\Vendor", View::k32}, u"v",
                          p::kRegDword, {1, 0, 0, 0})
                  .ok());
  bool created = false;
  ASSERT_TRUE(p::CreateKey({Root::kClassesRoot, u"CLSID\\{0}", View::k32}, created).ok());
  EXPECT_EQ(ReadFile(HiveFile("HKEY_LOCAL_MACHINE")),
            "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE]\n\n"
            "[HKEY_LOCAL_MACHINE\\SOFTWARE]\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node]\n\n"
            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node\\Vendor]\n\"v\"=dword:00000020\n\n"
            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Policies]\n\n"
            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Policies\\Vendor]\n\"v\"=dword:00000001\n\n");
  EXPECT_NE(
      ReadFile(HiveFile("HKEY_CLASSES_ROOT")).find("[HKEY_CLASSES_ROOT\\Wow6432Node\\CLSID\\{0}]"),
      std::string::npos);
  // The default view is the 64-bit one, which sees the copy where it lies.
  std::vector<std::u16string> names;
  ASSERT_TRUE(p::ListKeys({Root::kLocalMachine, u"SOFTWARE", View::kDefault}, names).ok());
  EXPECT_EQ(names, (std::vector<std::u16string>{u"WOW6432Node", u"Policies"}));
  ASSERT_TRUE(p::ListKeys({Root::kLocalMachine, u"SOFTWARE", View::k32}, names).ok());
  EXPECT_EQ(names, (std::vector<std::u16string>{u"Vendor"}));
}

TEST_F(StoreExtTest, NothingIsMadeByACallThatFindsNothingToChange) {
  EXPECT_EQ(p::DeleteValue(kUserKey, u"v").error, p::kFileNotFound);
  EXPECT_EQ(p::DeleteKey(kUserKey, true).error, p::kFileNotFound);
  p::Value value;
  EXPECT_EQ(p::GetValue(kUserKey, u"v", value).error, p::kFileNotFound);
  p::KeyInfo info;
  ASSERT_TRUE(p::QueryKeyInfo({Root::kCurrentUser, u"", View::kDefault}, info).ok());
  EXPECT_EQ(info.subkeys, 0u) << "the root of an empty store is there, and empty";
  EXPECT_FALSE(fs::exists(config_));

  bool created = true;
  ASSERT_TRUE(p::CreateKey({Root::kCurrentUser, u"", View::kDefault}, created).ok());
  EXPECT_FALSE(created) << "a root is always there";
  EXPECT_FALSE(fs::exists(config_)) << "and making it writes nothing";
}

TEST_F(StoreExtTest, NamesBeyondTheRegistrysLimitsOrTheFilesFormAreRefusedBeforeAnyWrite) {
  ASSERT_TRUE(p::SetValue(kUserKey, u"v", p::kRegDword, {1, 0, 0, 0}).ok());
  const std::string before = ReadFile(HiveFile());
  const std::u16string long_name(256, u'k');
  const KeyPath too_long{Root::kCurrentUser, u"Software\\" + long_name, View::kDefault};
  const KeyPath line_break{Root::kCurrentUser, u"Software\\a\nb", View::kDefault};
  bool created = false;
  EXPECT_EQ(p::CreateKey(too_long, created).error, p::kInvalidParameter);
  EXPECT_EQ(p::CreateKey(line_break, created).error, p::kInvalidParameter);
  EXPECT_EQ(p::SetValue(kUserKey, std::u16string(16384, u'n'), p::kRegDword, {1, 0, 0, 0}).error,
            p::kInvalidParameter);
  EXPECT_EQ(p::SetValue(kUserKey, u"a\rb", p::kRegDword, {1, 0, 0, 0}).error, p::kInvalidParameter);
  std::vector<std::u16string> names;
  EXPECT_EQ(p::ListKeys(too_long, names).error, p::kInvalidParameter);
  EXPECT_EQ(p::ListKeys(line_break, names).error, p::kFileNotFound) << "no such key can be there";
  EXPECT_EQ(ReadFile(HiveFile()), before);
}

TEST_F(StoreExtTest, ACorruptFileGivesItsPathAndLineToEveryCallAndStaysAsItIs) {
  WriteHive("[HKEY_CURRENT_USER\\Software\\App]\n\"v\"=dword:1\n");
  const std::string before = ReadFile(HiveFile());
  const auto expect_corrupt = [&](const p::Status& status, const char* call) {
    SCOPED_TRACE(call);
    EXPECT_EQ(status.error, p::kBadDatabase);
    EXPECT_EQ(status.file, HiveFile().string());
    EXPECT_EQ(status.line, 4u) << "the line that `winsys check` names";
  };
  p::Value value;
  std::vector<std::u16string> names;
  std::vector<p::Value> values;
  p::KeyInfo info;
  bool created = false;
  std::unique_ptr<p::Watch> watch;
  expect_corrupt(p::GetValue(kUserKey, u"v", value), "GetValue");
  expect_corrupt(p::ListKeys(kUserKey, names), "ListKeys");
  expect_corrupt(p::ListValues(kUserKey, values), "ListValues");
  expect_corrupt(p::QueryKeyInfo(kUserKey, info), "QueryKeyInfo");
  expect_corrupt(p::SetValue(kUserKey, u"v", p::kRegDword, {1, 0, 0, 0}), "SetValue");
  expect_corrupt(p::CreateKey({Root::kCurrentUser, u"New", View::kDefault}, created), "CreateKey");
  expect_corrupt(p::DeleteValue(kUserKey, u"v"), "DeleteValue");
  expect_corrupt(p::DeleteKey(kUserKey, true), "DeleteKey");
  expect_corrupt(p::Watch::Start(
                     kUserKey, false, [](const p::Status&) {}, watch),
                 "Watch");
  EXPECT_EQ(ReadFile(HiveFile()), before);

  // Another root's file is another matter.
  EXPECT_TRUE(p::SetValue({Root::kLocalMachine, u"Software", View::kDefault}, u"v", p::kRegDword,
                          {1, 0, 0, 0})
                  .ok());
}

TEST_F(StoreExtTest, AHeldLockMakesWritesBusyAfterTheWaitAndChangesNothing) {
  ASSERT_TRUE(p::SetValue(kUserKey, u"v", p::kRegDword, {1, 0, 0, 0}).ok());
  const std::string before = ReadFile(HiveFile());
  // Another writer, stopped while it holds the folder's lock.
  posix::UniqueFd holder(open(Folder().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_EQ(flock(holder.get(), LOCK_EX), 0);

  const auto started = Clock::now();
  const p::Status set = p::SetValue(kUserKey, u"v", p::kRegDword, {2, 0, 0, 0});
  const auto waited = Clock::now() - started;
  EXPECT_EQ(set.error, p::kTimeout);
  EXPECT_STREQ(set.call, "RegSetValueExW");
  EXPECT_GE(waited, std::chrono::milliseconds(1900));
  EXPECT_LT(waited, std::chrono::milliseconds(4000));
  EXPECT_EQ(p::DeleteKey(kUserKey, true).error, p::kTimeout);
  // Reads never wait.
  p::Value value;
  const auto read_started = Clock::now();
  EXPECT_TRUE(p::GetValue(kUserKey, u"v", value).ok());
  EXPECT_LT(Clock::now() - read_started, std::chrono::milliseconds(500));
  EXPECT_EQ(value.data, (Bytes{1, 0, 0, 0}));
  EXPECT_EQ(ReadFile(HiveFile()), before);

  flock(holder.get(), LOCK_UN);
  EXPECT_TRUE(p::SetValue(kUserKey, u"v", p::kRegDword, {2, 0, 0, 0}).ok());
}

TEST_F(StoreExtTest, AStoreThatMayNotBeReadIsAccessDeniedNotAbsent) {
  ASSERT_TRUE(p::SetValue(kUserKey, u"v", p::kRegDword, {1, 0, 0, 0}).ok());
  ASSERT_EQ(chmod(Folder().c_str(), 0), 0);
  const bool as_root = geteuid() == 0;
  const std::optional<testing_support::ChildOutcome> outcome =
      testing_support::RunInChildProcess([&](std::string& out) {
        if (as_root &&
            (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0)) {
          out = "cannot become nobody";
          return;
        }
        p::Value value;
        std::vector<std::u16string> names;
        bool created = false;
        out = std::to_string(p::GetValue(kUserKey, u"v", value).error) + " " +
              std::to_string(p::ListKeys(kUserKey, names).error) + " " +
              std::to_string(p::SetValue(kUserKey, u"v", p::kRegDword, {2, 0, 0, 0}).error) + " " +
              std::to_string(p::CreateKey(kUserKey, created).error) + " " +
              std::to_string(p::DeleteKey(kUserKey, true).error);
      });
  chmod(Folder().c_str(), 0700);
  ASSERT_TRUE(outcome && testing_support::EndedCleanly(*outcome));
  if (outcome->output == "cannot become nobody") GTEST_SKIP() << outcome->output;
  EXPECT_EQ(outcome->output, "5 5 5 5 5");
}

// Counts the replacements of the hive file (renames onto its name) while `body` runs.
size_t ReplacementsDuring(const fs::path& hive, const std::function<void()>& body) {
  posix::UniqueFd inotify(inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  EXPECT_GE(inotify_add_watch(inotify.get(), hive.parent_path().c_str(), IN_MOVED_TO), 0);
  body();
  size_t count = 0;
  alignas(inotify_event) char buffer[4096];
  for (ssize_t size; (size = read(inotify.get(), buffer, sizeof buffer)) > 0;) {
    for (ssize_t offset = 0; offset < size;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
      count += event->len > 0 && hive.filename() == event->name;
      offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
  return count;
}

TEST_F(StoreExtTest, ATreeGoesInOneReplacementWhichNoReaderSeesHalfDone) {
  constexpr int kSubkeys = 40;
  for (int i = 0; i < kSubkeys; ++i) {
    const std::u16string name = Utf8ToWide("k" + std::to_string(i));
    ASSERT_TRUE(
        p::SetValue({Root::kCurrentUser, u"Software\\Tree\\" + name + u"\\below", View::kDefault},
                    u"v", p::kRegDword, {1, 0, 0, 0})
            .ok());
  }
  ASSERT_TRUE(p::SetValue(kUserKey, u"kept", p::kRegDword, {7, 0, 0, 0}).ok());
  const KeyPath tree{Root::kCurrentUser, u"Software\\Tree", View::kDefault};

  // A reader in another process lists the tree as fast as it can, until it is gone, and writes
  // each count it saw.
  int ready[2];
  int counts[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(counts), 0);
  const pid_t reader = fork();
  if (reader == 0) {
    close(ready[0]);
    close(counts[0]);
    std::set<size_t> seen;
    for (bool told = false;; told = true) {
      std::vector<std::u16string> names;
      const p::Status status = p::ListKeys(tree, names);
      if (!told) close(ready[1]);
      if (!status.ok()) break;
      seen.insert(names.size());
    }
    std::string out;
    for (const size_t count : seen) out += std::to_string(count) + " ";
    _exit(write(counts[1], out.data(), out.size()) == static_cast<ssize_t>(out.size()) ? 0 : 1);
  }
  close(ready[1]);
  close(counts[1]);
  char ignored;
  ASSERT_EQ(read(ready[0], &ignored, 1), 0);  // the reader has listed once
  close(ready[0]);
  const size_t replacements =
      ReplacementsDuring(HiveFile(), [&] { EXPECT_TRUE(p::DeleteKey(tree, true).ok()); });
  std::string seen;
  char buffer[256];
  for (ssize_t size; (size = read(counts[0], buffer, sizeof buffer)) > 0;)
    seen.append(buffer, size);
  close(counts[0]);
  int wait_status = 0;
  ASSERT_EQ(waitpid(reader, &wait_status, 0), reader);
  EXPECT_TRUE(WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == 0);
  EXPECT_EQ(replacements, 1u);
  EXPECT_EQ(seen, std::to_string(kSubkeys) + " ") << "the counts that the reader saw";
  EXPECT_EQ(ReadFile(HiveFile()).find("Tree"), std::string::npos);
  p::Value value;
  EXPECT_TRUE(p::GetValue(kUserKey, u"kept", value).ok());
}

// What a watch reported, waited on for as long as a change may take to arrive.
class Reports : public testing_support::WatchReports {
 public:
  size_t WaitBeyond(size_t seen, std::chrono::milliseconds time = kChangeArrives) {
    return testing_support::WatchReports::WaitBeyond(seen, time);
  }
};

// Sets a value from another process, as another program would.
void SetInAnotherProcess(const KeyPath& key, const std::u16string& name, uint8_t data) {
  const std::optional<testing_support::ChildOutcome> outcome =
      testing_support::RunInChildProcess([&](std::string& out) {
        out = p::SetValue(key, name, p::kRegDword, {data, 0, 0, 0}).ok() ? "set" : "failed";
      });
  ASSERT_TRUE(outcome && testing_support::EndedCleanly(*outcome));
  ASSERT_EQ(outcome->output, "set");
}

TEST_F(StoreExtTest, AWatchSeesAnotherProcesssChangeOnlyWhenItsKeyChanged) {
  ASSERT_TRUE(p::SetValue(kUserKey, u"v", p::kRegDword, {1, 0, 0, 0}).ok());
  const size_t threads_before = ThreadCount();
  Reports reports;
  std::unique_ptr<p::Watch> watch;
  ASSERT_TRUE(p::Watch::Start(kUserKey, false, reports.Callback(), watch).ok());
  EXPECT_EQ(ThreadCount(), threads_before + 1) << "one thread waits for the watches";

  const auto started = Clock::now();
  SetInAnotherProcess(kUserKey, u"v", 2);
  ASSERT_EQ(reports.WaitBeyond(0), 1u);
  EXPECT_LT(Clock::now() - started, kChangeArrives);

  // Writes that leave the key as it was: the same bytes, another key, another root's file, and
  // other files in the folder.
  SetInAnotherProcess(kUserKey, u"v", 2);
  SetInAnotherProcess({Root::kCurrentUser, u"Software\\Other", View::kDefault}, u"v", 3);
  SetInAnotherProcess({Root::kLocalMachine, u"Software\\App", View::kDefault}, u"v", 3);
  WriteFile(Folder() / "notes.txt", "x");
  EXPECT_EQ(reports.WaitBeyond(1, kQuietFor), 1u);

  // A second watch shares the thread; the thread ends with the last.
  Reports second_reports;
  std::unique_ptr<p::Watch> second;
  ASSERT_TRUE(p::Watch::Start({Root::kLocalMachine, u"Software\\App", View::kDefault}, true,
                              second_reports.Callback(), second)
                  .ok());
  EXPECT_EQ(ThreadCount(), threads_before + 1);
  SetInAnotherProcess({Root::kLocalMachine, u"Software\\App\\Below", View::kDefault}, u"v", 4);
  EXPECT_EQ(second_reports.WaitBeyond(0), 1u);
  watch.reset();
  EXPECT_EQ(ThreadCount(), threads_before + 1);
  second.reset();
  EXPECT_EQ(ThreadCount(), threads_before);

  SetInAnotherProcess(kUserKey, u"v", 5);
  std::this_thread::sleep_for(kQuietFor);
  EXPECT_EQ(reports.errors().size(), 1u) << "nothing after the watch ended";
}

TEST_F(StoreExtTest, AWatchOfAStoreNotYetMadeSeesTheFirstWrite) {
  ASSERT_FALSE(fs::exists(config_));
  Reports reports;
  std::unique_ptr<p::Watch> watch;
  ASSERT_TRUE(
      p::Watch::Start({Root::kCurrentUser, u"", View::kDefault}, true, reports.Callback(), watch)
          .ok());
  SetInAnotherProcess(kUserKey, u"v", 1);
  EXPECT_EQ(reports.WaitBeyond(0), 1u);
  // And the folders it now watches are those that were made.
  SetInAnotherProcess(kUserKey, u"v", 2);
  EXPECT_EQ(reports.WaitBeyond(1), 2u);
}

TEST_F(StoreExtTest, AWatchFollowsTheStoreItStartedInAndASymlinkedHive) {
  // The hive is a link into a dotfiles folder, where writes replace the file itself.
  const fs::path dotfiles = scratch_ / "dotfiles";
  fs::create_directories(dotfiles);
  fs::create_directories(Folder());
  WriteFile(dotfiles / "user.reg",
            "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\Software\\App]\n");
  fs::create_symlink(dotfiles / "user.reg", HiveFile());
  Reports reports;
  std::unique_ptr<p::Watch> watch;
  ASSERT_TRUE(p::Watch::Start(kUserKey, false, reports.Callback(), watch).ok());

  // The environment that later calls see is not the watch's.
  const std::string other = (scratch_ / "other").string();
  setenv("XDG_CONFIG_HOME", other.c_str(), 1);
  ASSERT_TRUE(p::SetValue(kUserKey, u"v", p::kRegDword, {1, 0, 0, 0}).ok());
  EXPECT_EQ(reports.WaitBeyond(0, kQuietFor), 0u);
  setenv("XDG_CONFIG_HOME", config_.c_str(), 1);

  SetInAnotherProcess(kUserKey, u"v", 1);
  EXPECT_TRUE(fs::is_symlink(HiveFile()));
  EXPECT_EQ(reports.WaitBeyond(0), 1u);
}

TEST_F(StoreExtTest, AWatchOfADeletedKeyReportsItOnceAndEnds) {
  ASSERT_TRUE(p::SetValue(kUserKey, u"v", p::kRegDword, {1, 0, 0, 0}).ok());
  std::mutex mutex;
  std::vector<int32_t> errors;
  std::unique_ptr<p::Watch> watch;
  ASSERT_TRUE(p::Watch::Start(
                  kUserKey, false,
                  [&](const p::Status& status) {
                    const std::lock_guard<std::mutex> lock(mutex);
                    errors.push_back(status.error);
                  },
                  watch)
                  .ok());
  // Deleted by hand: the file replaced by one without the key.
  WriteFile(Folder() / "edit.tmp", "Windows Registry Editor Version 5.00\n\n");
  fs::rename(Folder() / "edit.tmp", HiveFile());
  std::this_thread::sleep_for(kQuietFor);
  SetInAnotherProcess(kUserKey, u"v", 2);
  std::this_thread::sleep_for(kQuietFor);
  const std::lock_guard<std::mutex> lock(mutex);
  EXPECT_EQ(errors, (std::vector<int32_t>{p::kKeyDeleted}));
}

TEST_F(StoreExtTest, AWatchEndedWhileItsCallbackRunsWaitsForIt) {
  ASSERT_TRUE(p::SetValue(kUserKey, u"v", p::kRegDword, {1, 0, 0, 0}).ok());
  std::atomic<bool> in_callback{false};
  std::atomic<bool> callback_done{false};
  std::unique_ptr<p::Watch> watch;
  ASSERT_TRUE(p::Watch::Start(
                  kUserKey, false,
                  [&](const p::Status&) {
                    in_callback = true;
                    std::this_thread::sleep_for(std::chrono::milliseconds(300));
                    callback_done = true;
                  },
                  watch)
                  .ok());
  SetInAnotherProcess(kUserKey, u"v", 2);
  const auto deadline = Clock::now() + kChangeArrives;
  while (!in_callback && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(in_callback);
  watch.reset();
  EXPECT_TRUE(callback_done) << "the watch ended while its callback still ran";
}

}  // namespace
}  // namespace winsys::registry::ext
