#include "registry/enumerate.h"

#include <array>
#include <string_view>

#include "common/text.h"
#include "common/utf16le.h"
#include "registry/platform.h"

namespace winsys::registry {
namespace {

// The fixed sizes of the listing. A path fills a 260-unit buffer with its terminator; a name
// fills 255 units with its terminator, so the longest listed name has 254.
constexpr size_t kMaxPathUnits = 259;
constexpr size_t kNameBufferUnits = 256;
constexpr uint32_t kNameCapacityUnits = 255;

bool IsStringType(uint32_t type) {
  return type == platform::kRegSz || type == platform::kRegExpandSz ||
         type == platform::kRegMultiSz;
}

}  // namespace

std::string DataText(uint32_t type, const uint8_t* data, size_t byte_count) {
  if (IsStringType(type)) {
    // Up to the first NUL unit; an odd last byte is no whole unit. ASCII, which most texts are,
    // goes straight from the bytes; the converter takes the rest.
    const size_t unit_count = byte_count / 2;
    std::string text(unit_count, '\0');
    size_t unit = 0;
    for (; unit < unit_count && data[2 * unit + 1] == 0 && data[2 * unit] < 0x80; ++unit) {
      if (data[2 * unit] == 0) break;
      text[unit] = static_cast<char>(data[2 * unit]);
    }
    const bool ended = unit == unit_count || (data[2 * unit] == 0 && data[2 * unit + 1] == 0);
    text.resize(unit);
    if (ended) return text;
    const std::u16string rest = UnitsFromLittleEndian(data + 2 * unit, unit_count - unit);
    return text + WideToUtf8(CutAtFirstNul(rest));
  }
  const auto* bytes = reinterpret_cast<const char*>(data);
  return std::string(CutAtFirstNul(std::string_view(bytes, byte_count)));
}

bool IsListedDataSize(uint32_t type, size_t byte_count) {
  if (IsStringType(type)) return byte_count / 2 <= kStringCapacityUnits;
  return byte_count <= kDataCapacityBytes;
}

void enumKeyValues(const std::string& path, std::vector<std::string>& names,
                   std::vector<std::string>& data) {
  const std::u16string subkey = Utf8ToWide(path);
  if (subkey.size() > kMaxPathUnits) return;

  platform::KeyHandle key;
  if (platform::OpenKey(RootKey::kCurrentUser, subkey, platform::kKeyRead, key) !=
      platform::kSuccess) {
    return;
  }
  // Read once: values added during the loop may be missed, and indices past a shrunken end fail
  // and are skipped.
  uint32_t value_count = 0;
  if (platform::QueryValueCount(key, value_count) != platform::kSuccess) return;

  names.reserve(names.size() + value_count);
  data.reserve(data.size() + value_count);
  std::array<char16_t, kNameBufferUnits> name{};
  std::vector<uint8_t> buffer(kEnumerationCapacityBytes);
  for (uint32_t index = 0; index < value_count; ++index) {
    uint32_t name_length = kNameCapacityUnits;
    uint32_t type = platform::kRegNone;
    uint32_t data_size = kEnumerationCapacityBytes;
    if (platform::EnumValue(key, index, name.data(), name_length, type, buffer.data(), data_size) !=
            platform::kSuccess ||
        !IsListedDataSize(type, data_size)) {
      continue;
    }
    names.push_back(WideToUtf8(CutAtFirstNul(std::u16string_view(name.data(), name_length))));
    data.push_back(DataText(type, buffer.data(), data_size));
  }
}

}  // namespace winsys::registry
