// Why the Linux stand-in finds no disk beneath the root, as the report under NODE_DEBUG says it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "sysident/platform_linux.h"

namespace winsys::sysident {
namespace {

namespace fs = std::filesystem;

struct NoDiskCase {
  const char* label;
  unsigned major;
  unsigned minor;
  const char* mountinfo;  // the mount table's content; null for no table at all
  std::string reason;     // with ROOT for the fixture's folder
};

TEST(DiskReport, SaysWhyNoBlockDeviceLiesBeneathTheRoot) {
  const fs::path root =
      fs::temp_directory_path() / ("winsys-disk-report-" + std::to_string(getpid()));
  const NoDiskCase cases[] = {
      {"a device that sysfs does not list", 8, 99, nullptr,
       "\"/\" is on device 8:99: \"ROOT/sys/dev/block/8:99\": errno 2 (No such file or directory)"},
      {"an anonymous device without a mount table", 0, 35, nullptr,
       "\"ROOT/mountinfo\": open: errno 2 (No such file or directory)"},
      {"a mount table without the root", 0, 35, "30 1 0:25 / /home rw - tmpfs tmpfs rw\n",
       "\"ROOT/mountinfo\": no mount at \"/\""},
      {"an overlay", 0, 60, "612 540 0:60 / / rw,relatime - overlay overlay rw,lowerdir=/l\n",
       "the mount at \"/\" (overlay, source \"overlay\") is on no block device"},
      {"a device node that sysfs does not show", 0, 35, "28 1 0:35 / / rw - btrfs /dev/sdq2 rw\n",
       "the mount at \"/\" (btrfs, source \"/dev/sdq2\") is on no block device"},
  };
  for (const NoDiskCase& c : cases) {
    fs::remove_all(root);
    fs::create_directories(root / "sys");
    if (c.mountinfo) std::ofstream(root / "mountinfo") << c.mountinfo;
    linux_sources::DiskSources sources;
    sources.sysfs = (root / "sys").string();
    sources.udev_data = (root / "udev").string();
    sources.mountinfo = (root / "mountinfo").string();
    sources.dev = (root / "dev").string();
    std::string reason = c.reason;
    for (size_t at; (at = reason.find("ROOT")) != std::string::npos;) {
      reason.replace(at, 4, root.string());
    }
    std::string detail;
    EXPECT_EQ(linux_sources::FindDiskSerial(sources, c.major, c.minor, &detail), std::nullopt)
        << c.label;
    EXPECT_EQ(detail, reason) << c.label;
  }
  fs::remove_all(root);
}

}  // namespace
}  // namespace winsys::sysident
