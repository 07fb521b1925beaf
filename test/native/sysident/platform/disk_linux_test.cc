#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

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
class DiskSourceIsSpecial : public DiskFixture, public ::testing::WithParamInterface<SpecialFile> {
};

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

// On this machine: whatever the root filesystem's disk reports, or a failed query where the root
// is not on a block device.
TEST(SystemDisk, MatchesTheRootFilesystemsDisk) {
  struct stat root {};
  ASSERT_EQ(stat("/", &root), 0);
  const std::optional<std::string> serial =
      FindDiskSerial(DiskSources{}, major(root.st_dev), minor(root.st_dev));
  SerialBuffer buffer{};
  ASSERT_EQ(ReadSystemDiskSerial(buffer), serial.has_value());
  if (!serial) GTEST_SKIP() << "the root filesystem is not on a block device";
  platform::DescriptorBuffer descriptor{};
  linux_sources::PlaceSerialInDescriptor(*serial, descriptor);
  EXPECT_EQ(std::string(buffer.data()), SerialTextFromDescriptor(descriptor));
}

}  // namespace
}  // namespace winsys::sysident
