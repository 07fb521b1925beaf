#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "support/special_files.h"
#include "sysident/bios_serial.h"
#include "sysident/platform_linux.h"

namespace winsys::sysident {
namespace {

namespace fs = std::filesystem;
using linux_sources::EnumerateFirmwareSerials;
using linux_sources::FirmwareSources;

class FirmwareFile : public ::testing::Test {
 protected:
  void SetUp() override {
    directory_ = fs::temp_directory_path() / ("winsys-dmi-" + std::to_string(getpid()));
    fs::create_directories(directory_);
    sources_.product_serial = (directory_ / "product_serial").string();
  }
  void TearDown() override { fs::remove_all(directory_); }

  void WriteSerialFile(const std::string& content) {
    std::ofstream(sources_.product_serial, std::ios::binary) << content;
  }

  // The instances the stand-in reports, each as UTF-16 units; nullopt when it reports failure.
  std::optional<std::vector<std::u16string>> Instances() {
    std::vector<std::u16string> serials;
    const bool complete = EnumerateFirmwareSerials(
        sources_, [&](const auto& serial) { serials.push_back(serial.value_or(u"<null>")); });
    if (!complete) return std::nullopt;
    return serials;
  }

  fs::path directory_;
  FirmwareSources sources_;
};

TEST_F(FirmwareFile, OneInstanceWithoutTheTrailingNewline) {
  WriteSerialFile(" SN-42\t\n");
  EXPECT_EQ(Instances(), std::vector<std::u16string>{u" SN-42\t"});
  // Only the one newline that sysfs adds is removed.
  WriteSerialFile("SN\n\n");
  EXPECT_EQ(Instances(), std::vector<std::u16string>{u"SN\n"});
  WriteSerialFile("caf\xc3\xa9");
  EXPECT_EQ(Instances(), std::vector<std::u16string>{u"caf\u00e9"});
}

TEST_F(FirmwareFile, MissingOrUnreadableFileMeansNoInstances) {
  EXPECT_EQ(Instances(), std::vector<std::u16string>{});
  if (geteuid() != 0) {  // root reads a file whatever its mode
    WriteSerialFile("SECRET\n");
    fs::permissions(sources_.product_serial, fs::perms::none);
    EXPECT_EQ(Instances(), std::vector<std::u16string>{});
  }
}

class FirmwareFileIsSpecial : public FirmwareFile,
                              public ::testing::WithParamInterface<testing_support::SpecialFile> {};

// Without a blocked open, an endless read or an exception for a failed one.
TEST_P(FirmwareFileIsSpecial, MeansNoInstances) {
  testing_support::MakeSpecialFile(sources_.product_serial, GetParam(), "SN-42\n");
  EXPECT_EQ(Instances(), std::vector<std::u16string>{});
}

INSTANTIATE_TEST_SUITE_P(Kinds, FirmwareFileIsSpecial,
                         ::testing::ValuesIn(testing_support::kEverySpecialFile),
                         ::testing::PrintToStringParamName());

// What GetBiosId must give on this machine, read independently of the stand-in.
std::string ExpectedBiosId() {
  std::ifstream file("/sys/class/dmi/id/product_serial", std::ios::binary);
  if (!file) return "";
  std::string serial;
  std::getline(file, serial);
  const size_t first = serial.find_first_not_of(" \t");
  if (first == std::string::npos) return "";
  return serial.substr(first, serial.find_last_not_of(" \t") - first + 1);
}

TEST(Firmware, BiosIdIsTheMachinesSerialOrEmpty) { EXPECT_EQ(ReadBiosId(), ExpectedBiosId()); }

}  // namespace
}  // namespace winsys::sysident
