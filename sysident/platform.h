// What the sysident addon asks of the operating system, as plain data. Windows answers through
// the storage driver, WMI and the IP helper (platform_win.cc); Linux through sysfs, udev and
// netlink (platform_linux_*.cc). Tests substitute their own answers.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace winsys::sysident::platform {

// Each query takes a `detail` that the caller passes only while reports are on (NODE_DEBUG names
// winsys), and null otherwise. When given, the query puts there what the report of an empty
// result needs beyond what the logic sees: the source it read (a device, a file, a namespace)
// and, where a step failed, the step and the system's code with its message.

// ---- System disk ----

// The buffer that the storage driver writes its STORAGE_DEVICE_DESCRIPTOR into.
inline constexpr size_t kDescriptorBufferSize = 10000;
using DescriptorBuffer = std::array<uint8_t, kDescriptorBufferSize>;

// Queries the storage device descriptor of the disk beneath the volume that holds the system
// directory into `descriptor`, which the caller has zeroed. The count of bytes that the driver
// wrote is not passed on: the serial's offset is trusted as far as the buffer reaches. False when
// the system directory, the device or the query fails. `detail` names the device, and why it has
// no serial where the platform knows more than the descriptor shows.
bool QuerySystemDiskDescriptor(DescriptorBuffer& descriptor, std::string* detail = nullptr);

// ---- Network adapters ----

// The part of one adapter record that identifies it: the address bytes and how many are valid.
struct AdapterRecord {
  std::array<uint8_t, 8> physical_address{};
  uint32_t physical_address_length = 0;
};

enum class AdapterQueryStatus { kOk, kBufferTooSmall, kFailed };

// One adapter-address query into a block of `query_size` bytes, which the query owns and releases
// before returning. kOk fills `records` in list order; kBufferTooSmall leaves the number of bytes
// needed in `query_size`.
AdapterQueryStatus QueryAdapterAddresses(uint32_t& query_size, std::vector<AdapterRecord>& records,
                                         std::string* detail = nullptr);

// The address text of the first six bytes as six lower-case two-digit hexadecimal numbers joined
// by colons. Empty when the system formatter produces nothing.
std::u16string FormatHardwareAddress(const std::array<uint8_t, 8>& address);

// ---- Firmware ----

// Calls `on_serial` once for each firmware (Win32_BIOS) instance, in enumeration order, with its
// SerialNumber as the system's whole string (it may hold a NUL), or nullopt when the property is
// null or cannot be read or converted to a string. False when connecting or enumerating fails at
// any point, also after some calls of `on_serial`. `detail` says where the failure was, why there
// is no instance, and why an instance's serial is missing.
using FirmwareSerialSink = std::function<void(const std::optional<std::u16string>&)>;
bool EnumerateFirmwareSerialNumbers(const FirmwareSerialSink& on_serial,
                                    std::string* detail = nullptr);

}  // namespace winsys::sysident::platform
