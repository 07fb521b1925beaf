#include "sysident/bios_serial.h"

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/text.h"
#include "sysident/platform.h"

namespace winsys::sysident {
namespace {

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
  std::vector<std::string> serials;
  const bool complete =
      platform::EnumerateFirmwareSerialNumbers([&](const std::optional<std::u16string>& value) {
        std::string serial = SerialText(value);
        if (!serial.empty()) serials.push_back(std::move(serial));
      });
  // A failure part-way drops what was already collected.
  if (!complete) return {};

  // std::string compares its bytes as unsigned char, so a non-ASCII serial sorts after every
  // ASCII one and a prefix comes first. Duplicates are all kept.
  std::sort(serials.begin(), serials.end());
  std::string joined;
  for (const std::string& serial : serials) joined += serial;
  return joined;
}

}  // namespace winsys::sysident
