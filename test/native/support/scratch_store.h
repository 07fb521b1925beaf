// A store of its own for each test: a fresh XDG_CONFIG_HOME in a scratch folder, removed with
// everything in it afterwards, and the file helpers of the store's tests.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>

namespace winsys::testing_support {

inline std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

inline void WriteFile(const std::filesystem::path& path, const std::string& text) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file << text;
}

class ScratchStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* previous = std::getenv("XDG_CONFIG_HOME")) previous_config_ = previous;
    std::string pattern = (std::filesystem::temp_directory_path() / "winsys-store-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    scratch_ = pattern;
    config_ = scratch_ / "config";
    setenv("XDG_CONFIG_HOME", config_.c_str(), 1);
  }
  void TearDown() override {
    if (previous_config_) {
      setenv("XDG_CONFIG_HOME", previous_config_->c_str(), 1);
    } else {
      unsetenv("XDG_CONFIG_HOME");
    }
    std::error_code ignored;
    std::filesystem::remove_all(scratch_, ignored);
  }

  std::filesystem::path Folder() const { return config_ / "winsys" / "registry"; }
  std::filesystem::path HiveFile(const char* root = "HKEY_CURRENT_USER") const {
    return Folder() / (std::string(root) + ".reg");
  }
  void WriteHive(const std::string& body, const char* root = "HKEY_CURRENT_USER") {
    std::filesystem::create_directories(Folder());
    WriteFile(HiveFile(root), "Windows Registry Editor Version 5.00\n\n" + body);
  }

  std::filesystem::path scratch_;
  std::filesystem::path config_;
  std::optional<std::string> previous_config_;
};

}  // namespace winsys::testing_support
