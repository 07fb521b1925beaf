// What the identity functions beyond the specified six (the machine id, the firmware's system
// UUID, the adapter list) ask of the operating system, as plain data. Windows answers in process
// through the registry, the firmware table and the IP helper (platform_win_*.cc); Linux through
// files, sysfs and netlink (platform_linux_*.cc). Nothing here starts a process.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace winsys::sysident::ext_platform {

// Each query takes a `detail` as platform.h describes it: given only while reports are on, it
// receives the source and why it gave nothing.

// The contents of the machine id's sources that could be read, in the order they are consulted:
// on Linux /var/lib/dbus/machine-id, then /etc/machine-id; on Windows the REG_SZ MachineGuid
// under HKLM\SOFTWARE\Microsoft\Cryptography in the 64-bit view, as UTF-8.
std::vector<std::string> ReadMachineIdSources(std::string* detail = nullptr);

// Where the firmware's system UUID can be read: on Windows the whole RawSMBIOSData block; on
// Linux the kernel's text of it. Neither when the source is missing or unreadable (Linux lets
// only root read it).
struct SystemUuidSource {
  std::optional<std::vector<uint8_t>> raw_smbios;
  std::optional<std::string> uuid_text;
};
SystemUuidSource ReadSystemUuidSource(std::string* detail = nullptr);

// One network adapter as the system lists it.
struct AdapterEntry {
  std::string name;                       // UTF-8: the interface name, or Windows' friendly name
  std::vector<uint8_t> hardware_address;  // empty when it has none
  bool physical = false;                  // backed by hardware, not a virtual or software device
  bool up = false;                        // operational
};

// Every adapter, in the system's order; nullopt when the list cannot be had.
std::optional<std::vector<AdapterEntry>> ListAdapters(std::string* detail = nullptr);

}  // namespace winsys::sysident::ext_platform
