// The Linux stand-ins' sources, with their roots as parameters so that tests can point them at a
// fixture tree.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sysident/ext_platform.h"
#include "sysident/platform.h"

namespace winsys::sysident::linux_sources {

struct DiskSources {
  std::string sysfs = "/sys";
  std::string udev_data = "/run/udev/data";
  // Names the device beneath a root whose own device number is anonymous (btrfs).
  std::string mountinfo = "/proc/self/mountinfo";
  // Where the mount table's device paths (/dev/mapper/NAME, /dev/disk/by-uuid/...) resolve.
  std::string dev = "/dev";
};

// The serial of the physical disk beneath the root filesystem, whose device number is
// major:minor. An anonymous number (major 0, as btrfs gives) is followed through the mount table
// to the root's source device; device-mapper and md devices through `slaves/` (the first in name
// order where there are several); partitions to their disk. The serial comes from the first
// source that has one: udev's ID_SERIAL_SHORT, DISK/serial, DISK/device/serial, then the unit
// serial page. Empty when the disk has no serial; nullopt when no block device lies beneath.
// `detail`, when given, receives the disk and the source of its serial, or what each source
// lacked, or why no block device lies beneath.
std::optional<std::string> FindDiskSerial(const DiskSources& sources, unsigned major,
                                          unsigned minor, std::string* detail = nullptr);

// A descriptor image as the storage driver would write it: SerialNumberOffset at byte 24 and the
// NUL-terminated serial behind the fixed header, or the offset 0 for an empty serial.
void PlaceSerialInDescriptor(const std::string& serial, platform::DescriptorBuffer& descriptor);

// ---- Adapters ----

// What one adapter takes of the caller's block: sizeof(IP_ADAPTER_ADDRESSES) on 64-bit Windows,
// so that a block which is too small there is too small here as well.
inline constexpr uint32_t kAdapterRecordSize = 448;

// One network interface as the kernel lists it.
struct InterfaceLink {
  int index = 0;
  bool loopback = false;
  std::vector<uint8_t> hardware_address;  // empty when the interface has none
  std::string name;
  bool up = false;  // IFF_RUNNING: up and operational, as Windows' IfOperStatusUp says
};

// The adapter list's source, as reports name it.
inline constexpr char kLinkDump[] = "rtnetlink RTM_GETLINK dump";

// Every interface of this network namespace, up or down, from an rtnetlink link dump. Nullopt
// when the dump fails; `detail`, when given, then receives the step and errno.
std::optional<std::vector<InterfaceLink>> ListInterfaceLinks(std::string* detail = nullptr);

// The adapter query's answer over `links`: the records in index order with loopback last, as
// Windows lists its loopback pseudo-interface; loopback has no hardware address. A `query_size`
// below kAdapterRecordSize per record is too small and is set to the size needed.
platform::AdapterQueryStatus AnswerAdapterQuery(std::vector<InterfaceLink> links,
                                                uint32_t& query_size,
                                                std::vector<platform::AdapterRecord>& records);

// Every interface of `links` in the kernel's order, each physical when sysfs shows a device
// beneath it (`<sysfs_net>/<name>/device`): virtual, tunnel, bridge, loopback, ifb and veth
// interfaces have none.
std::vector<ext_platform::AdapterEntry> AdapterEntries(const std::vector<InterfaceLink>& links,
                                                       const std::string& sysfs_net);

// ---- Firmware ----

struct FirmwareSources {
  // The SMBIOS system serial, which Windows reports as Win32_BIOS.SerialNumber.
  std::string product_serial = "/sys/class/dmi/id/product_serial";
  // The SMBIOS system UUID as the kernel formats it, readable by root only on most systems.
  std::string product_uuid = "/sys/class/dmi/id/product_uuid";
};

// One instance whose serial is the file's content without its trailing newline; no instance
// when the file is missing, unreadable (it is readable by root only) or no regular file.
// `detail`, when given, receives why there is no instance.
bool EnumerateFirmwareSerials(const FirmwareSources& sources,
                              const platform::FirmwareSerialSink& on_serial,
                              std::string* detail = nullptr);

// The system UUID's text without its trailing newline, or nullopt when the file is missing,
// unreadable or no regular file; `detail`, when given, then receives why.
std::optional<std::string> ReadSystemUuidText(const FirmwareSources& sources,
                                              std::string* detail = nullptr);

// ---- Machine id ----

struct MachineIdSources {
  std::string dbus_machine_id = "/var/lib/dbus/machine-id";
  std::string machine_id = "/etc/machine-id";
};

// Far more than the 33 bytes of a machine-id file; a larger file is no id.
inline constexpr size_t kMachineIdFileMaxSize = 4096;

// The contents of the files that can be read, in the order of `sources`; `detail`, when given,
// receives why each of the others could not be.
std::vector<std::string> ReadMachineIdFiles(const MachineIdSources& sources,
                                            std::string* detail = nullptr);

}  // namespace winsys::sysident::linux_sources
