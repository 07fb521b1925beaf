// The Windows sources of sysident/ext against Wine's registry, firmware table and IP helper.
// Wine passes the host's interfaces through, so the host's sysfs (Z:) says what the adapter
// list must hold.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "sysident/adapter_list.h"
#include "sysident/ext_platform.h"
#include "sysident/platform.h"
#include "sysident/smbios.h"

namespace winsys::sysident {
namespace {

bool IsGuidText(const std::string& text) {
  if (text.size() != 36) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? text[i] != '-' : !std::isxdigit(static_cast<unsigned char>(text[i]))) return false;
  }
  return true;
}

// Wine makes a MachineGuid in every prefix.
TEST(WineMachineId, TheMachineGuidOfThe64BitView) {
  std::string detail;
  const std::vector<std::string> sources = ext_platform::ReadMachineIdSources(&detail);
  ASSERT_EQ(sources.size(), 1u) << detail;
  EXPECT_TRUE(IsGuidText(sources[0])) << sources[0];
}

TEST(WineFirmwareTable, AWholeRawSmbiosBlockWithAnAnswerInCanonicalFormOrNone) {
  std::string detail;
  const ext_platform::SystemUuidSource source = ext_platform::ReadSystemUuidSource(&detail);
  ASSERT_TRUE(source.raw_smbios) << detail;
  const std::vector<uint8_t>& block = *source.raw_smbios;
  ASSERT_GE(block.size(), kRawSmbiosHeaderSize);
  const uint32_t stated = block[4] | (block[5] << 8) | (block[6] << 16) | (block[7] << 24);
  EXPECT_EQ(stated, block.size() - kRawSmbiosHeaderSize);
  EXPECT_GE(block[1], 2) << "SMBIOS major version";
  const std::string uuid = SystemUuidFromRawSmbios(block.data(), block.size());
  EXPECT_TRUE(uuid.empty() || IsGuidText(uuid)) << uuid;
}

std::string FirstLine(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  return line;
}

// Each adapter as the list gives it, against what the host's sysfs says of the interface of
// that name: its address (loopback has none under Wine) and whether it is operational.
TEST(WineAdapterList, TheHostsInterfacesWithTheirAddressesAndStates) {
  std::string detail;
  const std::optional<std::vector<ext_platform::AdapterEntry>> entries =
      ext_platform::ListAdapters(&detail);
  ASSERT_TRUE(entries) << detail;
  std::map<std::string, std::string> host;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("Z:/sys/class/net", error)) {
    const std::string state = FirstLine(entry.path() / "operstate");
    const bool loopback = FirstLine(entry.path() / "type") == "772";
    host[entry.path().filename().string()] =
        (loopback ? std::string() : FirstLine(entry.path() / "address")) + " " +
        (state == "up" || state == "unknown" ? "up" : "down");
  }
  ASSERT_FALSE(host.empty()) << "Z:/sys/class/net cannot be read";
  std::map<std::string, std::string> listed;
  for (const AdapterDescription& adapter : DescribeAdapters(*entries)) {
    listed[adapter.name] = adapter.mac + " " + (adapter.up ? "up" : "down");
  }
  EXPECT_EQ(listed, host);
}

// The full list and the specified one are two queries with other flags; they list the same
// adapters in the same order.
TEST(WineAdapterList, InTheOrderOfTheSpecifiedAdapterQuery) {
  uint32_t size = 1 << 20;
  std::vector<platform::AdapterRecord> records;
  ASSERT_EQ(platform::QueryAdapterAddresses(size, records), platform::AdapterQueryStatus::kOk);
  const std::optional<std::vector<ext_platform::AdapterEntry>> entries =
      ext_platform::ListAdapters();
  ASSERT_TRUE(entries);
  ASSERT_EQ(entries->size(), records.size());
  for (size_t i = 0; i < records.size(); ++i) {
    const std::vector<uint8_t> expected(
        records[i].physical_address.begin(),
        records[i].physical_address.begin() +
            std::min<size_t>(records[i].physical_address_length, 8));
    EXPECT_EQ((*entries)[i].hardware_address, expected) << (*entries)[i].name;
    // Loopback is the one interface that Wine does not call hardware.
    EXPECT_EQ((*entries)[i].physical, records[i].physical_address_length != 0)
        << (*entries)[i].name;
  }
}

}  // namespace
}  // namespace winsys::sysident
