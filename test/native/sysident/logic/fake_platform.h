// A scripted stand-in for sysident/platform.h: each test sets the answers it needs.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "sysident/platform.h"

namespace winsys::sysident::fake {

struct DiskAnswer {
  bool succeeds = false;
  platform::DescriptorBuffer descriptor{};
};

// One answer of the adapter-address query: kBufferTooSmall reports `size_needed`.
struct AdapterAnswer {
  platform::AdapterQueryStatus status = platform::AdapterQueryStatus::kFailed;
  uint32_t size_needed = 0;
  std::vector<platform::AdapterRecord> records;
};

// One run of the firmware enumeration: the serials in order, then success or failure.
struct FirmwareAnswer {
  std::vector<std::optional<std::u16string>> serials;
  bool fails_at_end = false;
};

struct Platform {
  DiskAnswer disk;
  int disk_queries = 0;

  // Answered in order; a query beyond the script fails.
  std::vector<AdapterAnswer> adapter_answers;
  // The block size that each adapter query was given.
  std::vector<uint32_t> adapter_query_sizes;
  // Addresses for which the formatter produces nothing, as a failing FormatMessageW would.
  std::set<std::array<uint8_t, 8>> unformattable_addresses;
  int addresses_formatted = 0;

  FirmwareAnswer firmware{{}, true};
  int firmware_enumerations = 0;
};

// The answers that the platform functions give; reset before each test.
Platform& State();

// A SATA disk's descriptor, its header filled in, whose SerialNumberOffset names `serial`, placed
// at `offset`; the vendor, product and revision strings follow the serial.
DiskAnswer DiskWithSerial(const std::string& serial, uint32_t offset = 40);

// An adapter record with `length` valid bytes of `bytes`.
platform::AdapterRecord Adapter(std::vector<uint8_t> bytes, uint32_t length = 6);

// A successful adapter query listing `records`.
AdapterAnswer AdapterList(std::vector<platform::AdapterRecord> records);

// A "too small" answer that asks for `size_needed` bytes.
AdapterAnswer AdapterListTooSmall(uint32_t size_needed);

}  // namespace winsys::sysident::fake
