#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "sysident/mac_address.h"
#include "sysident/platform.h"
#include "sysident/platform_linux.h"

namespace winsys::sysident {
namespace {

namespace fs = std::filesystem;
using linux_sources::AnswerAdapterQuery;
using linux_sources::InterfaceLink;
using linux_sources::kAdapterRecordSize;
using platform::AdapterQueryStatus;
using platform::AdapterRecord;

constexpr uint32_t kLargeBlock = 1 << 20;

std::string Utf8(const std::u16string& text) { return std::string(text.begin(), text.end()); }

std::string AddressText(const AdapterRecord& record) {
  return Utf8(platform::FormatHardwareAddress(record.physical_address));
}

// "length text" for each record, the text only for 6-byte addresses.
std::vector<std::string> Describe(const std::vector<AdapterRecord>& records) {
  std::vector<std::string> lines;
  for (const AdapterRecord& record : records) {
    std::string line = std::to_string(record.physical_address_length);
    if (record.physical_address_length == 6) line += " " + AddressText(record);
    lines.push_back(line);
  }
  return lines;
}

std::vector<AdapterRecord> QueryWithLargeBlock() {
  uint32_t size = kLargeBlock;
  std::vector<AdapterRecord> records;
  EXPECT_EQ(platform::QueryAdapterAddresses(size, records), AdapterQueryStatus::kOk);
  return records;
}

TEST(AdapterFormat, EveryByteHasTwoLowerCaseDigits) {
  EXPECT_EQ(Utf8(platform::FormatHardwareAddress({0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e, 0x77})),
            "00:1a:2b:3c:4d:5e");
  EXPECT_EQ(Utf8(platform::FormatHardwareAddress({0xff, 0xf0, 0x0f, 0x09, 0xa0, 0x01})),
            "ff:f0:0f:09:a0:01");
}

TEST(AdapterAnswer, IndexOrderWithLoopbackLastAndWithoutAddress) {
  const std::vector<InterfaceLink> links = {
      {7, false, {0x02, 0, 0, 0, 0, 0x07}, "eth1", true},
      {1, true, {0, 0, 0, 0, 0, 0}, "lo", true},
      {3, false, {}, "tun0", true},  // a tunnel without a hardware address
      {2, false, {0x02, 0, 0, 0, 0, 0x02}, "eth0", false},
      {5, false, std::vector<uint8_t>(20, 0xab), "ib0", true},  // InfiniBand
      {4, false, {10, 0, 0, 4}, "sit1", true},                  // an IPv4 tunnel endpoint
  };
  uint32_t size = kLargeBlock;
  std::vector<AdapterRecord> records;
  ASSERT_EQ(AnswerAdapterQuery(links, size, records), AdapterQueryStatus::kOk);
  EXPECT_THAT(Describe(records), ::testing::ElementsAre("6 02:00:00:00:00:02", "0", "4", "20",
                                                        "6 02:00:00:00:00:07", "0"));
  // Only the eight bytes the record holds are kept.
  EXPECT_EQ(records[3].physical_address,
            (std::array<uint8_t, 8>{0xab, 0xab, 0xab, 0xab, 0xab, 0xab, 0xab, 0xab}));
}

TEST(AdapterAnswer, BlockMustHoldEveryRecord) {
  const std::vector<InterfaceLink> links = {{1, true, {}, "lo", true},
                                            {2, false, {1, 2, 3, 4, 5, 6}, "eth0", true}};
  std::vector<AdapterRecord> records;
  uint32_t size = 2 * kAdapterRecordSize - 1;
  EXPECT_EQ(AnswerAdapterQuery(links, size, records), AdapterQueryStatus::kBufferTooSmall);
  EXPECT_EQ(size, 2 * kAdapterRecordSize);
  EXPECT_TRUE(records.empty());
  EXPECT_EQ(AnswerAdapterQuery(links, size, records), AdapterQueryStatus::kOk);
  EXPECT_EQ(records.size(), 2u);
}

// The machine's interfaces as sysfs describes them, in the order the adapter list must have.
std::vector<std::string> InterfacesFromSysfs() {
  struct Interface {
    int index;
    bool loopback;
    std::string line;
  };
  std::vector<Interface> interfaces;
  for (const auto& entry : fs::directory_iterator("/sys/class/net")) {
    const auto read = [&](const char* attribute) {
      std::ifstream file(entry.path() / attribute);
      std::string value;
      std::getline(file, value);
      return value;
    };
    const int index = std::stoi(read("ifindex"));
    const bool loopback = (std::stoul(read("flags"), nullptr, 16) & IFF_LOOPBACK) != 0;
    const std::string length = loopback ? "0" : read("addr_len");
    interfaces.push_back(
        {index, loopback, length == "6" ? length + " " + read("address") : length});
  }
  std::sort(interfaces.begin(), interfaces.end(), [](const Interface& a, const Interface& b) {
    return a.loopback != b.loopback ? b.loopback : a.index < b.index;
  });
  std::vector<std::string> lines;
  for (const Interface& interface : interfaces) lines.push_back(interface.line);
  return lines;
}

TEST(Adapters, MatchSysfsUpAndDown) {
  const std::vector<std::string> expected = InterfacesFromSysfs();
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(Describe(QueryWithLargeBlock()), expected);

  // Every 6-byte address is found through the whole rule, and the first decides GetMacAddress.
  for (const std::string& line : expected) {
    if (line.rfind("6 ", 0) == 0) {
      EXPECT_TRUE(HasMacAddress(line.substr(2))) << line;
    }
  }
  EXPECT_EQ(ReadFirstMacAddress(),
            expected.front().rfind("6 ", 0) == 0 ? expected.front().substr(2) : "");
}

TEST(Adapters, SmallBlockReportsTheSizeNeeded) {
  const size_t count = QueryWithLargeBlock().size();
  uint32_t size = 100;
  std::vector<AdapterRecord> records;
  ASSERT_EQ(platform::QueryAdapterAddresses(size, records), AdapterQueryStatus::kBufferTooSmall);
  EXPECT_EQ(size, count * kAdapterRecordSize);
  EXPECT_EQ(platform::QueryAdapterAddresses(size, records), AdapterQueryStatus::kOk);
  EXPECT_EQ(records.size(), count);
}

// Runs `body` in a child process inside a fresh network namespace and gives back what it wrote,
// or nullopt when namespaces cannot be made here.
std::optional<std::string> InFreshNetworkNamespace(const std::function<std::string()>& body) {
  int pipe_ends[2];
  if (pipe(pipe_ends) != 0) return std::nullopt;
  const pid_t child = fork();
  if (child == 0) {
    close(pipe_ends[0]);
    std::string output = unshare(CLONE_NEWNET) == 0 ? body() : "";
    const ssize_t written = write(pipe_ends[1], output.data(), output.size());
    _exit(written == static_cast<ssize_t>(output.size()) ? 0 : 1);
  }
  close(pipe_ends[1]);
  std::string output;
  char chunk[4096];
  for (ssize_t n; (n = read(pipe_ends[0], chunk, sizeof(chunk))) > 0;) output.append(chunk, n);
  close(pipe_ends[0]);
  int status = 0;
  waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || output.empty()) return std::nullopt;
  return output;
}

TEST(Adapters, NetworkNamespaceListsDownInterfacesInIndexOrder) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root for a network namespace";
  const std::optional<std::string> report = InFreshNetworkNamespace([] {
    // A veth pair (one end up, one down) and a tun device, which has no hardware address.
    const int made = std::system(
        "ip link add nsa type veth peer name nsb >/dev/null 2>&1 && "
        "ip link set nsa address 02:00:00:00:00:0a && ip link set nsb address 02:00:00:00:00:0b "
        "&& ip link set nsb up && ip tuntap add nst mode tun >/dev/null 2>&1");
    if (made != 0) return std::string();
    std::ostringstream out;
    for (const char* name : {"nsa", "nsb", "nst"})
      out << if_nametoindex(name) << " " << name << "\n";
    for (const std::string& line : Describe(QueryWithLargeBlock())) out << line << "\n";
    out << "first=" << ReadFirstMacAddress() << "\n";
    out << "has_down=" << HasMacAddress("02:00:00:00:00:0a") << "\n";
    return out.str();
  });
  if (!report) GTEST_SKIP() << "veth or tun interfaces cannot be made here";

  std::istringstream lines(*report);
  std::vector<std::pair<int, std::string>> made(3);
  for (auto& [index, name] : made) lines >> index >> name;
  std::sort(made.begin(), made.end());
  const std::map<std::string, std::string> description = {
      {"nsa", "6 02:00:00:00:00:0a"}, {"nsb", "6 02:00:00:00:00:0b"}, {"nst", "0"}};
  std::vector<std::string> expected;
  for (const auto& [index, name] : made) expected.push_back(description.at(name));
  expected.push_back("0");  // loopback
  lines.ignore();
  std::vector<std::string> listed;
  for (std::string line; listed.size() < expected.size() && std::getline(lines, line);) {
    listed.push_back(line);
  }
  EXPECT_EQ(listed, expected);
  std::string first, has_down;
  std::getline(lines, first);
  std::getline(lines, has_down);
  const std::string& lowest = description.at(made.front().second);
  EXPECT_EQ(first, "first=" + (lowest.rfind("6 ", 0) == 0 ? lowest.substr(2) : "")) << *report;
  EXPECT_EQ(has_down, "has_down=1");
}

}  // namespace
}  // namespace winsys::sysident
