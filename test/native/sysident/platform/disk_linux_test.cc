#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "support/private_mounts.h"
#include "support/special_files.h"
#include "sysident/disk_serial.h"
#include "sysident/platform_linux.h"

namespace winsys::sysident {
namespace {

namespace fs = std::filesystem;
using linux_sources::DiskSources;
using linux_sources::FindDiskSerial;
using testing_support::SpecialFile;

// A sysfs and udev tree in miniature: disk vda (254:0) with partition vda1 (254:1).
class DiskFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("winsys-disk-" + std::to_string(getpid()));
    fs::remove_all(root_);
    const fs::path disk = root_ / "sys/devices/pci/virtio1/block/vda";
    fs::create_directories(disk / "vda1");
    fs::create_directories(disk / "device");
    Write(disk / "dev", "254:0\n");
    Write(disk / "vda1/dev", "254:1\n");
    Write(disk / "vda1/partition", "1\n");
    fs::create_directories(root_ / "sys/dev/block");
    fs::create_directories(root_ / "sys/block");
    fs::create_directory_symlink(disk, root_ / "sys/dev/block/254:0");
    fs::create_directory_symlink(disk / "vda1", root_ / "sys/dev/block/254:1");
    fs::create_directory_symlink(disk, root_ / "sys/block/vda");
    fs::create_directories(root_ / "udev");
    sources_.sysfs = (root_ / "sys").string();
    sources_.udev_data = (root_ / "udev").string();
    disk_ = disk;
  }
  void TearDown() override { fs::remove_all(root_); }

  static void Write(const fs::path& path, const std::string& content) {
    std::ofstream(path, std::ios::binary) << content;
  }

  fs::path root_;
  fs::path disk_;
  DiskSources sources_;
};

TEST_F(DiskFixture, SourcesAreTriedInOrderFromThePartitionsDisk) {
  EXPECT_EQ(FindDiskSerial(sources_, 254, 1), "");

  Write(disk_ / "device/vpd_pg80", std::string("\x00\x80\x00\x05", 4) + " PG80xyz");
  EXPECT_EQ(FindDiskSerial(sources_, 254, 1), " PG80");

  Write(disk_ / "device/serial", "DEVICE\n");
  EXPECT_EQ(FindDiskSerial(sources_, 254, 1), "DEVICE");

  Write(disk_ / "serial", "VIRTIO\n");
  EXPECT_EQ(FindDiskSerial(sources_, 254, 1), "VIRTIO");

  Write(root_ / "udev/b254:0", "S:disk/by-id/x\nE:ID_SERIAL=long_name\nE:ID_SERIAL_SHORT=UDEV1\n");
  EXPECT_EQ(FindDiskSerial(sources_, 254, 1), "UDEV1");
  EXPECT_EQ(FindDiskSerial(sources_, 254, 0), "UDEV1");
}

TEST_F(DiskFixture, EmptySourcesFallThrough) {
  Write(disk_ / "serial", "\n");
  Write(root_ / "udev/b254:0", "E:ID_SERIAL_SHORT=\n");
  Write(disk_ / "device/serial", "NEXT\n");
  EXPECT_EQ(FindDiskSerial(sources_, 254, 1), "NEXT");
}

TEST_F(DiskFixture, NoBlockDeviceIsAFailedQuery) {
  EXPECT_EQ(FindDiskSerial(sources_, 0, 21), std::nullopt);
}

// The special files below, in place of one source, make that source give nothing: the next
// one answers, and nothing blocks or throws.
class DiskSourceIsSpecial : public DiskFixture,
                            public ::testing::WithParamInterface<SpecialFile> {};

TEST_P(DiskSourceIsSpecial, SourceGivesNothing) {
  Write(disk_ / "device/serial", "DEVICE\n");
  testing_support::MakeSpecialFile(root_ / "udev/b254:0", GetParam(), "E:ID_SERIAL_SHORT=UDEV\n");
  testing_support::MakeSpecialFile(disk_ / "serial", GetParam(), "VIRTIO\n");
  EXPECT_EQ(FindDiskSerial(sources_, 254, 1), "DEVICE");

  fs::remove(disk_ / "device/serial");
  testing_support::MakeSpecialFile(disk_ / "device/vpd_pg80", GetParam(),
                                   std::string("\x00\x80\x00\x02PG", 6));
  EXPECT_EQ(FindDiskSerial(sources_, 254, 1), "");
}

INSTANTIATE_TEST_SUITE_P(Kinds, DiskSourceIsSpecial,
                         ::testing::ValuesIn(testing_support::kEverySpecialFile),
                         ::testing::PrintToStringParamName());

TEST_F(DiskFixture, UnitSerialPageThatIsCutShortOrAnotherPageGivesNothing) {
  const std::string header("\x00\x80\x00\x0a", 4);
  Write(disk_ / "device/vpd_pg80", header + "SHORT");
  EXPECT_EQ(FindDiskSerial(sources_, 254, 1), "");
  Write(disk_ / "device/vpd_pg80", std::string("\x00\x83\x00\x02", 4) + "ID");
  EXPECT_EQ(FindDiskSerial(sources_, 254, 1), "");
  Write(disk_ / "device/vpd_pg80", header + "0123456789");
  EXPECT_EQ(FindDiskSerial(sources_, 254, 1), "0123456789");
}

// Builds the tree that a layout file describes under `root`. One entry per line:
//   F PATH CONTENT   appends CONTENT, with \n, \\ and \xHH escapes, to the file PATH
//   L PATH TARGET    makes PATH a symbolic link to TARGET, both relative to the tree
// The layouts live in text files because sysfs names hold colons, which a Windows checkout of
// the repository cannot hold as file names.
void BuildLayoutTree(const fs::path& layout_file, const fs::path& root) {
  std::ifstream layout(layout_file);
  ASSERT_TRUE(layout) << layout_file;
  for (std::string line; std::getline(layout, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream words(line);
    std::string kind, path;
    words >> kind >> path;
    std::string rest;
    std::getline(words, rest);
    if (!rest.empty()) rest.erase(0, 1);  // the space after PATH
    const fs::path entry = root / path;
    fs::create_directories(entry.parent_path());
    if (kind == "L") {
      fs::create_symlink(root / rest, entry);
      continue;
    }
    ASSERT_EQ(kind, "F") << line;
    std::string content;
    for (size_t i = 0; i < rest.size(); ++i) {
      if (rest[i] != '\\') {
        content += rest[i];
      } else if (rest.compare(i, 2, "\\n") == 0) {
        content += '\n';
        i += 1;
      } else if (rest.compare(i, 2, "\\x") == 0) {
        content += static_cast<char>(std::stoi(rest.substr(i + 2, 2), nullptr, 16));
        i += 3;
      } else {
        content += rest[++i];
      }
    }
    std::ofstream(entry, std::ios::binary | std::ios::app) << content;
  }
}

struct LayoutCase {
  const char* name;
  const char* layout;  // test/native/data/disk_layouts/LAYOUT.tree
  unsigned major;      // the root filesystem's device number, as stat("/") gives it
  unsigned minor;
  std::optional<std::string> serial;
  const char* mountinfo = "mountinfo";
};

void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.name; }

class DiskLayout : public ::testing::TestWithParam<LayoutCase> {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("winsys-layout-" + std::to_string(getpid()));
    fs::remove_all(root_);
    BuildLayoutTree(fs::path(WINSYS_TEST_DATA_DIR) / "disk_layouts" /
                        (std::string(GetParam().layout) + ".tree"),
                    root_);
  }
  void TearDown() override { fs::remove_all(root_); }

  fs::path root_;
};

TEST_P(DiskLayout, FindsTheSerialOfThePhysicalDiskBeneathTheRoot) {
  DiskSources sources;
  sources.sysfs = (root_ / "sys").string();
  sources.udev_data = (root_ / "udev").string();
  sources.mountinfo = (root_ / GetParam().mountinfo).string();
  sources.dev = (root_ / "dev").string();
  EXPECT_EQ(FindDiskSerial(sources, GetParam().major, GetParam().minor), GetParam().serial);
}

const std::string kNvmeSerial = "S4EWNX0R123456      ";
// The 260 characters of the long unit serial page.
std::string LongPageSerial() {
  std::string serial;
  for (int i = 0; i < 260; ++i) serial += "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ"[i % 36];
  return serial;
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, DiskLayout,
    ::testing::Values(
        LayoutCase{"NvmePartition", "nvme_ext4", 259, 2, kNvmeSerial},
        LayoutCase{"NvmeWholeDisk", "nvme_ext4", 259, 0, kNvmeSerial},
        LayoutCase{"SataPartitionUdevFirst", "sata_udev", 8, 2, "WD-WCC4N1234567"},
        LayoutCase{"UnitSerialPageLengthOfTwoBytes", "scsi_vpd", 8, 17, LongPageSerial()},
        LayoutCase{"VirtioPartition", "virtio", 254, 1, "VIRTIO-ROOT"},
        LayoutCase{"UnknownDeviceNumber", "virtio", 8, 99, std::nullopt},
        LayoutCase{"BtrfsSourceFromTheMountTable", "btrfs", 0, 35, "UDEV-NVME-1"},
        LayoutCase{"BtrfsFirstMemberByName", "btrfs_two_devices", 0, 42, "DISK-A"},
        LayoutCase{"BtrfsInDmCrypt", "btrfs_luks", 0, 33, kNvmeSerial},
        LayoutCase{"LvmInDmCrypt", "lvm_luks", 253, 1, "UDEV-NVME-2"},
        LayoutCase{"DmCrypt", "lvm_luks", 253, 0, "UDEV-NVME-2"},
        LayoutCase{"MdRaidPartitionFirstMemberByName", "md_raid1", 259, 5, "RAID-A"},
        LayoutCase{"MdRaid", "md_raid1", 9, 0, "RAID-A"},
        LayoutCase{"Overlay", "no_block_device", 0, 60, std::nullopt, "mountinfo.overlay"},
        LayoutCase{"Tmpfs", "no_block_device", 0, 25, std::nullopt, "mountinfo.tmpfs"},
        LayoutCase{"BtrfsOnADeviceSysfsDoesNotShow", "no_block_device", 0, 35, std::nullopt,
                   "mountinfo.unknown_device"},
        LayoutCase{"NoMountTable", "no_block_device", 0, 35, std::nullopt, "missing"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DescriptorImage, PlacesTheSerialBehindTheHeader) {
  platform::DescriptorBuffer descriptor{};
  linux_sources::PlaceSerialInDescriptor("S1Z2", descriptor);
  EXPECT_EQ(SerialTextFromDescriptor(descriptor), "1S2Z");

  platform::DescriptorBuffer no_serial{};
  linux_sources::PlaceSerialInDescriptor("", no_serial);
  EXPECT_EQ(no_serial[kSerialNumberOffsetPosition], 0);
  EXPECT_EQ(SerialTextFromDescriptor(no_serial), "");

  // A serial too long for the buffer is cut so that its terminator still fits.
  platform::DescriptorBuffer full{};
  linux_sources::PlaceSerialInDescriptor(std::string(20000, 'x'), full);
  EXPECT_EQ(full[full.size() - 2], 'x');
  EXPECT_EQ(full.back(), 0);
}

// The whole query as GetHddId makes it, from stat("/") to the escaped text, over a fixture tree
// in place of this machine's /sys and /run: the root filesystem's device number leads to a disk
// whose sources each test step fills in.
TEST(SystemDisk, ReadsTheDiskBeneathTheRootThroughTheMachinesPaths) {
  struct stat root {};
  ASSERT_EQ(stat("/", &root), 0);
  if (major(root.st_dev) == 0) GTEST_SKIP() << "the root's device number is anonymous (btrfs)";
  const std::string numbers =
      std::to_string(major(root.st_dev)) + ":" + std::to_string(minor(root.st_dev));

  const auto results = testing_support::RunInPrivateMounts({"/sys", "/run"}, [&](auto& results) {
    const auto query = [&results] {
      SerialBuffer buffer;
      buffer.fill('#');
      const bool read = ReadSystemDiskSerial(buffer);
      results.push_back(read ? "true " + std::string(buffer.data()) : "false");
    };
    query();  // no block device

    const fs::path disk = "/sys/devices/virtual/block/winsys0";
    fs::create_directories(disk);
    fs::create_directories("/sys/dev/block");
    fs::create_directory_symlink(disk, "/sys/dev/block/" + numbers);
    std::ofstream(disk / "dev") << numbers << "\n";
    query();  // a disk without a serial

    std::ofstream(disk / "serial") << "S1Z2&AB<\n";
    query();

    fs::create_directories("/run/udev/data");
    std::ofstream("/run/udev/data/b" + numbers) << "E:ID_SERIAL_SHORT=3a3b\n";
    query();
  });
  if (!results) GTEST_SKIP() << "needs root and mount namespaces for a private /sys and /run";
  EXPECT_EQ(*results,
            (std::vector<std::string>{"false", "true ", "true 1S2ZA&amp;&lt;B", "true ;:"}));
}

}  // namespace
}  // namespace winsys::sysident
