#include "sysident/machine_id.h"

namespace winsys::sysident {

std::string MachineIdLine(const std::vector<std::string>& source_contents) {
  std::string line;
  for (const std::string& content : source_contents) {
    const size_t end = content.find('\n');
    line.append(content, 0, end);
    if (end != std::string::npos) break;
  }
  return line;
}

}  // namespace winsys::sysident
