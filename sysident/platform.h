// What the sysident addon asks of the operating system, as plain data. Windows answers through
// the storage driver, WMI and the IP helper (platform_win.cc); Linux through sysfs, udev and
// netlink (platform_linux.cc). Tests substitute their own answers.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace winsys::sysident::platform {

// ---- System disk ----

// The buffer that the storage driver writes its STORAGE_DEVICE_DESCRIPTOR into.
inline constexpr size_t kDescriptorBufferSize = 10000;
using DescriptorBuffer = std::array<uint8_t, kDescriptorBufferSize>;

// Queries the storage device descriptor of the disk beneath the volume that holds the system
// directory into `descriptor`, which the caller has zeroed. `bytes_returned` is the count that the
// driver reports. False when the system directory, the device or the query fails.
bool QuerySystemDiskDescriptor(DescriptorBuffer& descriptor, uint32_t& bytes_returned);

// ---- Network adapters ----

struct AdapterRecord {
  std::array<uint8_t, 8> physical_address{};
  uint32_t physical_address_length = 0;
};

enum class AdapterQueryStatus { kOk, kBufferTooSmall, kFailed };

// One adapter-address query into a block of `query_size` bytes, giving the records in list order.
// On kBufferTooSmall, `query_size` holds the number of bytes needed.
AdapterQueryStatus QueryAdapterAddresses(uint32_t& query_size, std::vector<AdapterRecord>& records);

// The address text of the first six bytes as six lower-case two-digit hexadecimal numbers joined
// by colons. Empty when the system formatter produces nothing.
std::u16string FormatHardwareAddress(const std::array<uint8_t, 8>& address);

// ---- Firmware ----

// Calls `on_serial` once for each firmware (Win32_BIOS) instance, in enumeration order, with its
// SerialNumber converted to text, or nullopt when the property is null or cannot be read or
// converted. False when connecting or enumerating fails at any point.
using FirmwareSerialSink = std::function<void(std::optional<std::u16string>)>;
bool EnumerateFirmwareSerialNumbers(const FirmwareSerialSink& on_serial);

}  // namespace winsys::sysident::platform
