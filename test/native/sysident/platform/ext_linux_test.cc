// The Linux sources of sysident/ext: the machine id's files, the system UUID's attribute and the
// adapter list with sysfs's devices, on fixtures and on this machine.
#include <gtest/gtest.h>
#include <net/if.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/special_files.h"
#include "sysident/ext_platform.h"
#include "sysident/platform_linux.h"

namespace winsys::sysident {
namespace {

namespace fs = std::filesystem;
using linux_sources::MachineIdSources;
using testing_support::SpecialFile;

class Scratch : public ::testing::Test {
 protected:
  void SetUp() override {
    directory_ = fs::temp_directory_path() / ("winsys-ext-" + std::to_string(getpid()));
    fs::remove_all(directory_);
    fs::create_directories(directory_);
    sources_.dbus_machine_id = (directory_ / "dbus-machine-id").string();
    sources_.machine_id = (directory_ / "machine-id").string();
  }
  void TearDown() override { fs::remove_all(directory_); }

  static void Write(const std::string& path, const std::string& content) {
    std::ofstream(path, std::ios::binary) << content;
  }

  fs::path directory_;
  MachineIdSources sources_;
};

using MachineIdFiles = Scratch;

TEST_F(MachineIdFiles, BothInTheirOrderAndOnlyThoseThatCanBeRead) {
  EXPECT_EQ(linux_sources::ReadMachineIdFiles(sources_), std::vector<std::string>{});
  Write(sources_.machine_id, "etc\n");
  EXPECT_EQ(linux_sources::ReadMachineIdFiles(sources_), std::vector<std::string>{"etc\n"});
  Write(sources_.dbus_machine_id, "dbus\n");
  EXPECT_EQ(linux_sources::ReadMachineIdFiles(sources_),
            (std::vector<std::string>{"dbus\n", "etc\n"}));
  std::string detail;
  fs::remove(sources_.machine_id);
  linux_sources::ReadMachineIdFiles(sources_, &detail);
  EXPECT_NE(detail.find(sources_.machine_id), std::string::npos) << detail;
}

class MachineIdFileIsSpecial : public Scratch, public ::testing::WithParamInterface<SpecialFile> {};

// A FIFO must not hang the call, and nothing but a small regular file counts; the next source is
// still read.
TEST_P(MachineIdFileIsSpecial, IsPassedOver) {
  testing_support::MakeSpecialFile(sources_.dbus_machine_id, GetParam(), "dbus\n");
  Write(sources_.machine_id, "etc\n");
  EXPECT_EQ(linux_sources::ReadMachineIdFiles(sources_), std::vector<std::string>{"etc\n"});
}

INSTANTIATE_TEST_SUITE_P(Kinds, MachineIdFileIsSpecial,
                         ::testing::ValuesIn(testing_support::kEverySpecialFile),
                         ::testing::PrintToStringParamName());

using SystemUuidFile = Scratch;

TEST_F(SystemUuidFile, TheTextWithoutItsNewlineOrNothing) {
  linux_sources::FirmwareSources sources;
  sources.product_uuid = (directory_ / "product_uuid").string();
  std::string detail;
  EXPECT_EQ(linux_sources::ReadSystemUuidText(sources, &detail), std::nullopt);
  EXPECT_NE(detail.find("product_uuid"), std::string::npos) << detail;
  Write(sources.product_uuid, "3d1219c7-c4c5-404a-aa1f-6d2a48adfda4\n");
  EXPECT_EQ(linux_sources::ReadSystemUuidText(sources), "3d1219c7-c4c5-404a-aa1f-6d2a48adfda4");
  testing_support::MakeSpecialFile(sources.product_uuid, SpecialFile::kFifo);
  EXPECT_EQ(linux_sources::ReadSystemUuidText(sources), std::nullopt);
}

using AdapterDevices = Scratch;

TEST_F(AdapterDevices, PhysicalWhereSysfsHasADeviceBeneath) {
  const fs::path net = directory_ / "net";
  fs::create_directories(net / "eth0" / "device");
  fs::create_directories(net / "veth1");
  fs::create_directories(net / "wlan0");
  fs::create_symlink("../../devices/pci0000:00", net / "wlan0" / "device");  // dangling
  const std::vector<linux_sources::InterfaceLink> links = {
      {1, true, {0, 0, 0, 0, 0, 0}, "lo", true},
      {3, false, {2, 0, 0, 0, 0, 3}, "veth1", false},
      {2, false, {2, 0, 0, 0, 0, 2}, "eth0", true},
      {4, false, {2, 0, 0, 0, 0, 4}, "wlan0", true},
      {5, false, {}, "", true},
  };
  const std::vector<ext_platform::AdapterEntry> entries =
      linux_sources::AdapterEntries(links, net.string());
  ASSERT_EQ(entries.size(), links.size());
  std::vector<std::string> names;
  std::vector<bool> physical;
  for (const auto& entry : entries) {
    names.push_back(entry.name);
    physical.push_back(entry.physical);
  }
  // The kernel's order stays; a device link that leads nowhere is no device.
  EXPECT_EQ(names, (std::vector<std::string>{"lo", "veth1", "eth0", "wlan0", ""}));
  EXPECT_EQ(physical, (std::vector<bool>{false, false, true, false, false}));
  EXPECT_EQ(entries[1].hardware_address, (std::vector<uint8_t>{2, 0, 0, 0, 0, 3}));
  EXPECT_FALSE(entries[1].up);
  EXPECT_TRUE(entries[2].up);
}

std::string Attribute(const fs::path& interface, const char* name) {
  std::ifstream file(interface / name);
  std::string value;
  std::getline(file, value);
  return value;
}

// What sysfs says of each interface of this machine, in index order: the name, the address
// unless it is all zeros, whether a device lies beneath, and whether it is up and operational
// (IFF_UP in `flags`, and an operstate of up, or unknown as loopback's is).
std::vector<std::string> InterfacesFromSysfs() {
  std::vector<std::pair<int, std::string>> interfaces;
  for (const auto& entry : fs::directory_iterator("/sys/class/net")) {
    const fs::path path = entry.path();
    std::string address = Attribute(path, "address");
    if (address.find_first_not_of("0:") == std::string::npos) address.clear();
    const bool administratively_up = (std::stoul(Attribute(path, "flags"), nullptr, 16) & IFF_UP);
    const std::string state = Attribute(path, "operstate");
    const bool up = administratively_up && (state == "up" || state == "unknown");
    interfaces.emplace_back(std::stoi(Attribute(path, "ifindex")),
                            path.filename().string() + " " + address + " " +
                                (fs::exists(path / "device") ? "physical" : "virtual") + " " +
                                (up ? "up" : "down"));
  }
  std::sort(interfaces.begin(), interfaces.end());
  std::vector<std::string> lines;
  for (const auto& interface : interfaces) lines.push_back(interface.second);
  return lines;
}

std::string HexAddress(const std::vector<uint8_t>& bytes) {
  if (std::all_of(bytes.begin(), bytes.end(), [](uint8_t byte) { return byte == 0; })) return "";
  std::string text;
  char pair[4];
  for (const uint8_t byte : bytes) {
    snprintf(pair, sizeof(pair), text.empty() ? "%02x" : ":%02x", byte);
    text += pair;
  }
  return text;
}

TEST(Adapters, EveryInterfaceAsSysfsDescribesIt) {
  const std::optional<std::vector<ext_platform::AdapterEntry>> entries =
      ext_platform::ListAdapters();
  ASSERT_TRUE(entries);
  std::vector<std::string> listed;
  for (const auto& entry : *entries) {
    listed.push_back(entry.name + " " + HexAddress(entry.hardware_address) + " " +
                     (entry.physical ? "physical" : "virtual") + " " + (entry.up ? "up" : "down"));
  }
  EXPECT_EQ(listed, InterfacesFromSysfs());
}

}  // namespace
}  // namespace winsys::sysident
