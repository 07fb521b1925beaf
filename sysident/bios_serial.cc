#include "sysident/bios_serial.h"

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/debug_log.h"
#include "common/text.h"
#include "sysident/platform.h"

namespace winsys::sysident {
namespace {

// The script function whose result this is, for the report under NODE_DEBUG=winsys.
constexpr std::string_view kGetBiosId = "GetBiosId";

// Only space and tab: line breaks and other blanks are part of a serial as the firmware gives it.
std::string TrimSpacesAndTabs(std::string_view text) {
  constexpr std::string_view kTrimmed = " \t";
  const size_t first = text.find_first_not_of(kTrimmed);
  if (first == std::string_view::npos) return {};
  const size_t last = text.find_last_not_of(kTrimmed);
  return std::string(text.substr(first, last - first + 1));
}

// A system text ends at its first NUL; a value that is null or cannot be read counts as empty.
std::string SerialText(const std::optional<std::u16string>& value) {
  if (!value) return {};
  return TrimSpacesAndTabs(WideToUtf8(CutAtFirstNul(*value)));
}

}  // namespace

std::string ReadBiosId() {
  const bool reporting = debug::Enabled();
  std::string detail;
  std::vector<std::string> serials;
  size_t instances = 0;
  const bool complete = platform::EnumerateFirmwareSerialNumbers(
      [&](const std::optional<std::u16string>& value) {
        ++instances;
        std::string serial = SerialText(value);
        if (!serial.empty()) serials.push_back(std::move(serial));
      },
      reporting ? &detail : nullptr);
  // A failure part-way drops what was already collected.
  if (!complete) {
    if (reporting) {
      debug::Print(debug::Line(
          {kGetBiosId, detail.empty() ? "the firmware query failed" : detail,
           serials.empty() ? "" : std::to_string(serials.size()) + " serials dropped"}));
    }
    return {};
  }
  if (reporting && serials.empty()) {
    debug::Print(debug::Line(
        {kGetBiosId,
         instances == 0
             ? "no Win32_BIOS instance"
             : "Win32_BIOS instances: " + std::to_string(instances) + ", none with a serial",
         detail}));
  }

  // std::string compares its bytes as unsigned char, so a non-ASCII serial sorts after every
  // ASCII one and a prefix comes first. Duplicates are all kept.
  std::sort(serials.begin(), serials.end());
  std::string joined;
  for (const std::string& serial : serials) joined += serial;
  return joined;
}

}  // namespace winsys::sysident
