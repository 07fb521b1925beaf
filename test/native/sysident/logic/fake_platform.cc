#include "sysident/logic/fake_platform.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "support/reset_before_each_test.h"
#include "sysident/disk_serial.h"

namespace winsys::sysident {
namespace fake {

Platform& State() {
  static Platform state;
  return state;
}

namespace {

// STORAGE_DEVICE_DESCRIPTOR's fixed part, its size and its Version, and the positions of its
// fields, as Windows lays them out.
constexpr uint32_t kDescriptorHeaderSize = 40;
constexpr size_t kVersionAt = 0;
constexpr size_t kSizeAt = 4;
constexpr size_t kCommandQueueingAt = 11;
constexpr size_t kVendorIdOffsetAt = 12;
constexpr size_t kProductIdOffsetAt = 16;
constexpr size_t kProductRevisionOffsetAt = 20;
constexpr size_t kSerialNumberOffsetAt = 24;
constexpr size_t kBusTypeAt = 28;
constexpr uint32_t kBusTypeSata = 11;

void PutUint32(platform::DescriptorBuffer& descriptor, size_t at, uint32_t value) {
  for (size_t i = 0; i < 4; ++i) descriptor[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

}  // namespace

DiskAnswer DiskWithSerial(const std::string& serial, uint32_t offset) {
  DiskAnswer answer;
  answer.succeeds = true;
  platform::DescriptorBuffer& descriptor = answer.descriptor;
  PutUint32(descriptor, kVersionAt, kDescriptorHeaderSize);
  descriptor[kCommandQueueingAt] = 1;
  PutUint32(descriptor, kBusTypeAt, kBusTypeSata);
  PutUint32(descriptor, kSerialNumberOffsetAt, offset);

  size_t end = kDescriptorHeaderSize;
  if (offset < descriptor.size()) {
    const size_t length = std::min(serial.size(), descriptor.size() - offset);
    std::copy_n(serial.begin(), length, descriptor.begin() + offset);
    end = offset + length + 1;
  }
  // The other strings behind the serial, where they fit; a string that is not there has the
  // offset 0, as drivers report it.
  const std::pair<size_t, std::string> others[] = {{kVendorIdOffsetAt, "ATA"},
                                                   {kProductIdOffsetAt, "WDC WD10EZEX-08WN4A0"},
                                                   {kProductRevisionOffsetAt, "01.01A01"}};
  for (const auto& [field, text] : others) {
    if (end + text.size() + 1 > descriptor.size()) continue;
    PutUint32(descriptor, field, static_cast<uint32_t>(end));
    std::copy(text.begin(), text.end(), descriptor.begin() + end);
    end += text.size() + 1;
  }
  PutUint32(descriptor, kSizeAt, static_cast<uint32_t>(std::min(end, descriptor.size())));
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

bool QuerySystemDiskDescriptor(DescriptorBuffer& descriptor, std::string*) {
  auto& state = fake::State();
  ++state.disk_queries;
  if (!state.disk.succeeds) return false;
  descriptor = state.disk.descriptor;
  return true;
}

AdapterQueryStatus QueryAdapterAddresses(uint32_t& query_size, std::vector<AdapterRecord>& records,
                                         std::string*) {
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

bool EnumerateFirmwareSerialNumbers(const FirmwareSerialSink& on_serial, std::string*) {
  auto& state = fake::State();
  ++state.firmware_enumerations;
  for (const auto& serial : state.firmware.serials) on_serial(serial);
  return !state.firmware.fails_at_end;
}

}  // namespace platform
}  // namespace winsys::sysident
