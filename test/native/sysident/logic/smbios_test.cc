#include "sysident/smbios.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace winsys::sysident {
namespace {

using Bytes = std::vector<uint8_t>;

// A RawSMBIOSData block from test/native/data/smbios/<name>.hex: hex bytes, '#' comments.
Bytes ReadDump(const std::string& name) {
  std::ifstream file(std::string(WINSYS_TEST_DATA_DIR) + "/smbios/" + name + ".hex");
  EXPECT_TRUE(file) << name;
  Bytes bytes;
  std::string line;
  while (std::getline(file, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream words(line);
    std::string word;
    while (words >> word) bytes.push_back(static_cast<uint8_t>(std::stoul(word, nullptr, 16)));
  }
  return bytes;
}

std::string FromBlock(const Bytes& block) {
  return SystemUuidFromRawSmbios(block.data(), block.size());
}

// The HP Mini's table, version 2.6: type 0 with its strings takes 57 bytes, then type 1.
constexpr size_t kHpMiniSystemInformation = 8 + 57;
constexpr size_t kHpMiniUuid = kHpMiniSystemInformation + 8;
constexpr size_t kHpMiniSystemInformationEnd = kHpMiniSystemInformation + 0x1b;

Bytes WithVersion(Bytes block, uint8_t major, uint8_t minor) {
  block[1] = major;
  block[2] = minor;
  return block;
}

Bytes WithUuid(Bytes block, const Bytes& uuid) {
  std::copy(uuid.begin(), uuid.end(), block.begin() + kHpMiniUuid);
  return block;
}

TEST(SystemUuid, FromRealDumpsInTheByteOrderOfTheirVersion) {
  const struct {
    const char* dump;
    const char* uuid;
  } cases[] = {
      // 2.6: the first three fields little-endian. dmidecode 2.9 (older than that rule) printed
      // 300059FF-631D-BE0A-B42F-68B599DA73E9 for the same bytes.
      {"hp_mini_110_3100", "FF590030-1D63-0ABE-B42F-68B599DA73E9"},
      // 2.4: big-endian; HP put the serial CNF9170SK8 into the first ten bytes.
      {"hp_pavilion_dv6", "434E4639-3137-3053-4B38-00238BB443C7"},
      {"wine8", "3D1219C7-C4C5-404A-AA1F-6D2A48ADFDA4"},
      {"wine10_placeholder", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(FromBlock(ReadDump(c.dump)), c.uuid) << c.dump;
}

TEST(SystemUuid, VersionDecidesTheOrderOfTheFirstThreeFields) {
  const Bytes block = ReadDump("hp_mini_110_3100");
  const std::string big_endian = "300059FF-631D-BE0A-B42F-68B599DA73E9";
  const std::string little_endian = "FF590030-1D63-0ABE-B42F-68B599DA73E9";
  EXPECT_EQ(FromBlock(WithVersion(block, 2, 5)), big_endian);
  EXPECT_EQ(FromBlock(WithVersion(block, 1, 9)), big_endian);
  EXPECT_EQ(FromBlock(WithVersion(block, 2, 6)), little_endian);
  EXPECT_EQ(FromBlock(WithVersion(block, 2, 8)), little_endian);
  EXPECT_EQ(FromBlock(WithVersion(block, 3, 0)), little_endian);
}

TEST(SystemUuid, PlaceholdersGiveNothing) {
  const Bytes block = ReadDump("hp_mini_110_3100");
  const Bytes counter = {0x00, 0x02, 0x00, 0x03, 0x00, 0x04, 0x00, 0x05,
                         0x00, 0x06, 0x00, 0x07, 0x00, 0x08, 0x00, 0x09};
  EXPECT_EQ(FromBlock(WithUuid(block, Bytes(16, 0x00))), "");
  EXPECT_EQ(FromBlock(WithUuid(block, Bytes(16, 0xff))), "");
  // 03000200-0400-0500-0006-000700080009 from 2.6 on, its bytes as they are before.
  EXPECT_EQ(FromBlock(WithUuid(block, counter)), "");
  EXPECT_EQ(FromBlock(WithVersion(WithUuid(block, counter), 2, 4)), "");
  // One byte off a placeholder is an id.
  Bytes almost = Bytes(16, 0xff);
  almost[15] = 0xfe;
  EXPECT_EQ(FromBlock(WithUuid(block, almost)), "FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFE");
}

// A table cut anywhere, by the firmware's stated length or by the bytes handed over, gives the
// UUID once the System Information structure's formatted part is whole, and nothing before.
TEST(SystemUuid, TruncatedTablesGiveTheUuidOnlyOnceItsStructureIsWhole) {
  const Bytes block = ReadDump("hp_mini_110_3100");
  const std::string uuid = "FF590030-1D63-0ABE-B42F-68B599DA73E9";
  for (size_t size = 0; size <= block.size(); ++size) {
    const std::string expected = size >= kHpMiniSystemInformationEnd ? uuid : "";
    // Handed over in part, the stated length untouched.
    EXPECT_EQ(SystemUuidFromRawSmbios(block.data(), size), expected) << size;
    // Whole, with a shorter stated length.
    if (size >= kRawSmbiosHeaderSize) {
      Bytes stated = block;
      stated[4] = static_cast<uint8_t>((size - kRawSmbiosHeaderSize) & 0xff);
      stated[5] = static_cast<uint8_t>((size - kRawSmbiosHeaderSize) >> 8);
      EXPECT_EQ(FromBlock(stated), expected) << "stated " << size;
    }
  }
}

TEST(SystemUuid, MalformedStructuresEndTheWalk) {
  const Bytes block = ReadDump("hp_mini_110_3100");
  const auto with = [&](size_t offset, uint8_t value) {
    Bytes changed = block;
    changed[offset] = value;
    return FromBlock(changed);
  };
  // Type 0's formatted length: below its own header, or past the table's end.
  EXPECT_EQ(with(9, 0), "");
  EXPECT_EQ(with(9, 3), "");
  // An end-of-table structure before type 1.
  EXPECT_EQ(with(8, 127), "");
  // A type 1 of SMBIOS 2.0, which ends before the UUID.
  EXPECT_EQ(with(kHpMiniSystemInformation + 1, 0x08), "");
  EXPECT_EQ(with(kHpMiniSystemInformation + 1, 0x17), "");
  EXPECT_EQ(with(kHpMiniSystemInformation + 1, 0x18), "FF590030-1D63-0ABE-B42F-68B599DA73E9");

  // Strings that never end: no double NUL after type 0 and nothing else.
  Bytes unterminated(block.begin(), block.begin() + 8 + 24);
  unterminated.insert(unterminated.end(), {'H', 'P', 0, 'x'});
  EXPECT_EQ(FromBlock(unterminated), "");
  EXPECT_EQ(SystemUuidFromTable(nullptr, 0, 3, 0), "");
}

TEST(SystemUuid, FromLinuxTextInCanonicalFormOnly) {
  const struct {
    const char* text;
    const char* uuid;
  } cases[] = {
      {"3d1219c7-c4c5-404a-aa1f-6d2a48adfda4", "3D1219C7-C4C5-404A-AA1F-6D2A48ADFDA4"},
      {"3D1219C7-C4C5-404A-AA1F-6D2A48ADFDA4", "3D1219C7-C4C5-404A-AA1F-6D2A48ADFDA4"},
      {"00000000-0000-0000-0000-000000000000", ""},
      {"ffffffff-ffff-ffff-ffff-ffffffffffff", ""},
      {"03000200-0400-0500-0006-000700080009", ""},
      {"3d1219c7-c4c5-404a-aa1f-6d2a48adfda4\n", ""},
      {"3d1219c7c4c5404aaa1f6d2a48adfda4", ""},
      {"3d1219c7-c4c5-404a-aa1f6d2a48adfda4-", ""},
      {"3d1219c7-c4c5-404a-aa1f-6d2a48adfdag", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(SystemUuidFromText(c.text), c.uuid) << c.text;
}

}  // namespace
}  // namespace winsys::sysident
