#include "sysident/logic/fake_platform.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "sysident/disk_serial.h"

namespace winsys::sysident {
namespace fake {

Platform& State() {
  static Platform state;
  return state;
}

DiskAnswer DiskWithSerial(const std::string& serial, uint32_t offset) {
  DiskAnswer answer;
  answer.succeeds = true;
  for (size_t i = 0; i < 4; ++i) {
    answer.descriptor[kSerialNumberOffsetPosition + i] = static_cast<uint8_t>(offset >> (8 * i));
  }
  const size_t room = answer.descriptor.size() - std::min<size_t>(offset, answer.descriptor.size());
  const size_t length = std::min(serial.size(), room);
  std::copy_n(serial.begin(), length, answer.descriptor.begin() + std::min<size_t>(offset, answer.descriptor.size()));
  answer.bytes_returned = static_cast<uint32_t>(answer.descriptor.size());
  return answer;
}

namespace {
// Every test starts from a platform that has answered nothing.
class ResetFakePlatform : public ::testing::EmptyTestEventListener {
  void OnTestStart(const ::testing::TestInfo&) override { State() = Platform(); }
};
const bool kRegistered = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(new ResetFakePlatform);
  return true;
}();
}  // namespace

}  // namespace fake

namespace platform {

bool QuerySystemDiskDescriptor(DescriptorBuffer& descriptor, uint32_t& bytes_returned) {
  auto& state = fake::State();
  ++state.disk_queries;
  if (!state.disk.succeeds) return false;
  descriptor = state.disk.descriptor;
  bytes_returned = state.disk.bytes_returned;
  return true;
}

AdapterQueryStatus QueryAdapterAddresses(uint32_t&, std::vector<AdapterRecord>&) {
  return AdapterQueryStatus::kFailed;
}

std::u16string FormatHardwareAddress(const std::array<uint8_t, 8>&) { return {}; }

bool EnumerateFirmwareSerialNumbers(const FirmwareSerialSink&) { return false; }

}  // namespace platform
}  // namespace winsys::sysident
