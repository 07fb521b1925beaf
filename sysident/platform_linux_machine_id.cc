// The Linux source of the machine id: D-Bus's copy, then systemd's file, in node-machine-id's
// order.
#include "common/debug_log.h"
#include "common/posix_file.h"
#include "sysident/ext_platform.h"
#include "sysident/platform_linux.h"

namespace winsys::sysident {
namespace linux_sources {

std::vector<std::string> ReadMachineIdFiles(const MachineIdSources& sources, std::string* detail) {
  std::vector<std::string> contents;
  for (const std::string* path : {&sources.dbus_machine_id, &sources.machine_id}) {
    std::string failure;
    std::optional<std::string> content =
        posix::ReadRegularFile(*path, kMachineIdFileMaxSize, detail ? &failure : nullptr);
    if (content) {
      contents.push_back(std::move(*content));
    } else if (detail) {
      if (!detail->empty()) *detail += "; ";
      *detail += debug::Line({debug::Quote(*path), failure});
    }
  }
  return contents;
}

}  // namespace linux_sources

namespace ext_platform {

std::vector<std::string> ReadMachineIdSources(std::string* detail) {
  return linux_sources::ReadMachineIdFiles({}, detail);
}

}  // namespace ext_platform
}  // namespace winsys::sysident
