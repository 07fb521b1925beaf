#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "common/posix_file.h"
#include "support/special_files.h"

namespace winsys::posix {
namespace {

namespace fs = std::filesystem;
using testing_support::SpecialFile;

class ReadRegularFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() / ("winsys-read-" + std::to_string(getpid()));
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }

  std::string Write(const std::string& content) {
    const std::string path = (folder_ / "file").string();
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }

  fs::path folder_;
};

TEST_F(ReadRegularFileTest, GivesTheWholeContentUpToTheBound) {
  const std::string content = std::string("a\0b\n", 4) + std::string(3 * kReadChunkSize, 'x');
  EXPECT_EQ(ReadRegularFile(Write(content), content.size()), content);
  EXPECT_EQ(ReadRegularFile(Write(content), content.size() - 1), std::nullopt);
  EXPECT_EQ(ReadRegularFile(Write(""), 0), "");
  EXPECT_EQ(ReadRegularFile((folder_ / "missing").string(), 100), std::nullopt);
}

// procfs files say size 0 and still have content; the size comes from reading.
TEST_F(ReadRegularFileTest, ReadsProcFilesWhoseSizeSaysNothing) {
  const std::optional<std::string> mounts = ReadRegularFile("/proc/self/mountinfo", 1 << 24);
  ASSERT_TRUE(mounts.has_value());
  EXPECT_NE(mounts->find(" / "), std::string::npos);
}

class ReadSpecialFile : public ReadRegularFileTest,
                        public ::testing::WithParamInterface<SpecialFile> {};

// None of these may block, stream without end, throw or give a partial text.
TEST_P(ReadSpecialFile, GivesNothing) {
  const fs::path path = folder_ / "special";
  testing_support::MakeSpecialFile(path, GetParam(), "content");
  EXPECT_EQ(ReadRegularFile(path.string(), 64 * 1024), std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(Kinds, ReadSpecialFile,
                         ::testing::ValuesIn(testing_support::kEverySpecialFile),
                         ::testing::PrintToStringParamName());

}  // namespace
}  // namespace winsys::posix
