#include "sysident/logic/fake_platform.h"

#include <algorithm>
#include <cstdio>

#include "support/reset_before_each_test.h"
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
  std::copy_n(serial.begin(), length,
              answer.descriptor.begin() + std::min<size_t>(offset, answer.descriptor.size()));
  return answer;
}

platform::AdapterRecord Adapter(std::vector<uint8_t> bytes, uint32_t length) {
  platform::AdapterRecord record;
  std::copy_n(bytes.begin(), std::min(bytes.size(), record.physical_address.size()),
              record.physical_address.begin());
  record.physical_address_length = length;
  return record;
}

AdapterAnswer AdapterList(std::vector<platform::AdapterRecord> records) {
  return {platform::AdapterQueryStatus::kOk, 0, std::move(records)};
}

AdapterAnswer AdapterListTooSmall(uint32_t size_needed) {
  return {platform::AdapterQueryStatus::kBufferTooSmall, size_needed, {}};
}

namespace {
// Every test starts from a platform that has answered nothing.
const bool kResetRegistered = testing_support::ResetBeforeEachTest([] { State() = Platform(); });
}  // namespace

}  // namespace fake

namespace platform {

bool QuerySystemDiskDescriptor(DescriptorBuffer& descriptor) {
  auto& state = fake::State();
  ++state.disk_queries;
  if (!state.disk.succeeds) return false;
  descriptor = state.disk.descriptor;
  return true;
}

AdapterQueryStatus QueryAdapterAddresses(uint32_t& query_size,
                                         std::vector<AdapterRecord>& records) {
  auto& state = fake::State();
  const size_t call = state.adapter_query_sizes.size();
  state.adapter_query_sizes.push_back(query_size);
  if (call >= state.adapter_answers.size()) return AdapterQueryStatus::kFailed;
  const fake::AdapterAnswer& answer = state.adapter_answers[call];
  if (answer.status == AdapterQueryStatus::kBufferTooSmall) query_size = answer.size_needed;
  if (answer.status == AdapterQueryStatus::kOk) records = answer.records;
  return answer.status;
}

std::u16string FormatHardwareAddress(const std::array<uint8_t, 8>& address) {
  auto& state = fake::State();
  ++state.addresses_formatted;
  if (state.unformattable_addresses.count(address) != 0) return {};
  char text[18];
  std::snprintf(text, sizeof(text), "%02x:%02x:%02x:%02x:%02x:%02x", address[0], address[1],
                address[2], address[3], address[4], address[5]);
  return std::u16string(text, text + 17);
}

bool EnumerateFirmwareSerialNumbers(const FirmwareSerialSink& on_serial) {
  auto& state = fake::State();
  ++state.firmware_enumerations;
  for (const auto& serial : state.firmware.serials) on_serial(serial);
  return !state.firmware.fails_at_end;
}

}  // namespace platform
}  // namespace winsys::sysident
