// The order of an atomic replace's durable steps. A missing fsync changes nothing that a running
// system shows: the file reads the same until the power fails. So this program's fsync,
// fdatasync and renameat, which the store's code calls too, note what each was asked to do
// (which file, and how large it was when synced) while a test records; the test then checks the
// order that makes a replace survive a crash: the temporary file's bytes reach the disk before
// the rename that publishes them, and the folder after it, so that the rename lasts too.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/posix_raii.h"
#include "registry/store/replace_posix.h"

namespace {

struct DurableStep {
  enum Kind { kSync, kRename } kind;
  std::string path;     // the file synced, or the name renamed
  off_t size = -1;      // of the file synced, at the sync
  std::string renamed;  // the name it was renamed to
};

std::mutex steps_mutex;
bool recording = false;
std::vector<DurableStep> steps;

std::string PathOfDescriptor(int fd) {
  char target[4096];
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t length = readlink(link.c_str(), target, sizeof target);
  return length < 0 ? std::string() : std::string(target, static_cast<size_t>(length));
}

std::string PathAt(int folder_fd, const char* name) {
  if (name[0] == '/') return name;
  return (folder_fd == AT_FDCWD ? std::filesystem::current_path().string()
                                : PathOfDescriptor(folder_fd)) +
         "/" + name;
}

void NoteSync(int fd) {
  const int saved = errno;
  const std::lock_guard<std::mutex> lock(steps_mutex);
  if (recording) {
    struct stat info;
    steps.push_back(
        {DurableStep::kSync, PathOfDescriptor(fd), fstat(fd, &info) == 0 ? info.st_size : -1, {}});
  }
  errno = saved;
}

}  // namespace

extern "C" int fsync(int fd) {
  NoteSync(fd);
  return static_cast<int>(syscall(SYS_fsync, fd));
}

extern "C" int fdatasync(int fd) {
  NoteSync(fd);
  return static_cast<int>(syscall(SYS_fdatasync, fd));
}

extern "C" int renameat(int old_folder, const char* old_name, int new_folder,
                        const char* new_name) {
  {
    const std::lock_guard<std::mutex> lock(steps_mutex);
    if (recording) {
      steps.push_back(
          {DurableStep::kRename, PathAt(old_folder, old_name), -1, PathAt(new_folder, new_name)});
    }
  }
#ifdef SYS_renameat
  return static_cast<int>(syscall(SYS_renameat, old_folder, old_name, new_folder, new_name));
#else
  return static_cast<int>(syscall(SYS_renameat2, old_folder, old_name, new_folder, new_name, 0));
#endif
}

namespace winsys::registry::store {
namespace {

namespace fs = std::filesystem;

class StoreReplaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string folder = (fs::temp_directory_path() / "winsys-replace-XXXXXX").string();
    ASSERT_NE(mkdtemp(folder.data()), nullptr);
    folder_ = folder;
    folder_fd_.emplace(open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_GE(folder_fd_->get(), 0);
  }
  void TearDown() override { fs::remove_all(folder_); }

  // Replaces the hive with `text` while the steps are recorded, and gives them.
  std::vector<DurableStep> Replace(const std::string& text) {
    std::optional<FileIdentity> previous;
    struct stat info;
    if (stat(Hive().c_str(), &info) == 0) previous = FileIdentity::Of(info);
    {
      const std::lock_guard<std::mutex> lock(steps_mutex);
      steps.clear();
      recording = true;
    }
    FileIdentity identity;
    const platform::Status status =
        ReplaceHiveFile(folder_fd_->get(), kName, folder_fd_->get(), text,
                        previous ? &*previous : nullptr, std::nullopt, identity);
    const std::lock_guard<std::mutex> lock(steps_mutex);
    recording = false;
    EXPECT_EQ(status, platform::kSuccess);
    return steps;
  }

  fs::path Hive() const { return folder_ / kName; }

  static constexpr const char* kName = "HKEY_CURRENT_USER.reg";
  fs::path folder_;
  std::optional<posix::UniqueFd> folder_fd_;
};

TEST_F(StoreReplaceTest, TheTemporaryFileIsSyncedWholeBeforeTheRenameAndTheFolderAfterIt) {
  const std::string texts[] = {"a new file\n", "its replacement, longer than the first\n"};
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    const std::vector<DurableStep> recorded = Replace(text);
    std::string trace;
    for (const DurableStep& step : recorded) {
      trace += step.kind == DurableStep::kSync
                   ? "fsync " + step.path + " at " + std::to_string(step.size) + " bytes\n"
                   : "rename " + step.path + " -> " + step.renamed + "\n";
    }
    SCOPED_TRACE(trace);
    size_t rename = 0;
    while (rename < recorded.size() && !(recorded[rename].kind == DurableStep::kRename &&
                                         recorded[rename].renamed == Hive().string())) {
      ++rename;
    }
    ASSERT_LT(rename, recorded.size()) << "no rename onto the hive";
    const std::string temporary = recorded[rename].path;
    EXPECT_EQ(fs::path(temporary).parent_path(), folder_);
    EXPECT_NE(temporary, Hive().string());
    bool synced_whole_before = false;
    for (size_t i = 0; i < rename; ++i) {
      const DurableStep& step = recorded[i];
      EXPECT_FALSE(step.kind == DurableStep::kRename && step.renamed == Hive().string());
      if (step.kind == DurableStep::kSync && step.path == temporary) {
        synced_whole_before = step.size == static_cast<off_t>(text.size());
      }
    }
    EXPECT_TRUE(synced_whole_before) << "the temporary file, holding all " << text.size()
                                     << " bytes, is not synced before its rename";
    bool folder_synced_after = false;
    for (size_t i = rename + 1; i < recorded.size(); ++i) {
      folder_synced_after |=
          recorded[i].kind == DurableStep::kSync && recorded[i].path == folder_.string();
    }
    EXPECT_TRUE(folder_synced_after) << "the folder is not synced after the rename";
    std::ifstream file(Hive(), std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(file), {}), text);
  }
}

}  // namespace
}  // namespace winsys::registry::store
