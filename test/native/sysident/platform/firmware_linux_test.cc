#include <grp.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "support/private_mounts.h"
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

// GetBiosId's whole path, from the stand-in's fixed sysfs path to the trimmed text, over a
// fixture tree in place of this machine's /sys.
TEST(Firmware, BiosIdIsTheTrimmedDmiSerialAndEmptyWhereItCannotBeRead) {
  constexpr uid_t kNobody = 65534;
  const auto results = testing_support::RunInPrivateMounts({"/sys"}, [](auto& results) {
    results.push_back(ReadBiosId());  // no DMI folder at all

    const fs::path serial = "/sys/class/dmi/id/product_serial";
    fs::create_directories(serial.parent_path());
    std::ofstream(serial) << " \tVMware-56 4d a1 b2\t \n";
    fs::permissions(serial, fs::perms::owner_read);  // 0400, as sysfs has it
    results.push_back(ReadBiosId());

    if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0) {
      results.push_back("cannot become nobody");
      return;
    }
    results.push_back(ReadBiosId());
  });
  if (!results) GTEST_SKIP() << "needs root and mount namespaces for a private /sys";
  EXPECT_EQ(*results, (std::vector<std::string>{"", "VMware-56 4d a1 b2", ""}));
}

}  // namespace
}  // namespace winsys::sysident
