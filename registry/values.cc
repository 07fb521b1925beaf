#include "registry/values.h"

#include <array>
#include <limits>
#include <vector>

#include "common/text.h"
#include "common/utf16le.h"

namespace winsys::registry {
namespace {

constexpr uint32_t kDwordBytes = 4;

// The types whose four bytes readDwordValue takes as a number.
bool HoldsDwordData(uint32_t type) {
  return type == platform::kRegDword || type == platform::kRegBinary;
}

// Opens for a query, trying the 64-bit view once more when the plain open fails.
bool OpenForReading(RootKey root, const std::u16string& subkey, platform::KeyHandle& key) {
  if (platform::OpenKey(root, subkey, platform::kKeyQueryValue, key) != platform::kSuccess &&
      platform::OpenKey(root, subkey, platform::kKeyWow64_64Key | platform::kKeyQueryValue, key) !=
          platform::kSuccess) {
    return false;
  }
  return static_cast<bool>(key);
}

// The text up to the first NUL of `area`, never reading past its end.
std::u16string TextInArea(const std::u16string& area) {
  return std::u16string(CutAtFirstNul(area));
}

// The expansion of `source`; false when the expansion fails. An expansion longer than the
// fixed area is expanded again into an area of the size reported, so it is never cut.
bool Expand(const std::u16string& source, std::u16string& expanded) {
  std::u16string area(kExpansionAreaUnits, u'\0');
  const uint32_t needed =
      platform::ExpandEnvironmentStrings(source, area.data(), kExpansionCapacityUnits);
  if (needed == 0) return false;
  if (needed <= kExpansionCapacityUnits) {
    expanded = TextInArea(area);
    return true;
  }
  std::u16string large_area(needed, u'\0');
  const uint32_t needed_again =
      platform::ExpandEnvironmentStrings(source, large_area.data(), needed);
  // The environment grew between the two calls: the text no longer fits, so it is not expanded.
  if (needed_again == 0 || needed_again > needed) return false;
  expanded = TextInArea(large_area);
  return true;
}

bool WriteValue(RootKey root, const std::u16string& subkey, const std::u16string& name,
                uint32_t type, const uint8_t* data, uint32_t byte_count) {
  platform::KeyHandle key;
  if (platform::CreateKey(root, subkey, platform::kKeySetValue, key) != platform::kSuccess) {
    return false;
  }
  const platform::Status status = platform::SetValue(key, name, type, data, byte_count);
  key.Close();
  return status == platform::kSuccess;
}

}  // namespace

std::u16string StringFromData(const uint8_t* data, uint32_t byte_count) {
  std::u16string units = UnitsFromLittleEndian(data, byte_count / 2);
  if (!units.empty() && units.back() == u'\0') units.pop_back();
  return units;
}

bool readStringValue(RootKey root, const std::u16string& subkey, const std::u16string& name,
                     std::u16string& text) {
  platform::KeyHandle key;
  if (!OpenForReading(root, subkey, key)) return false;

  std::array<uint8_t, kValueBufferBytes> buffer;  // only the bytes that the query gives are read
  uint32_t type = platform::kRegNone;
  uint32_t byte_count = kValueBufferBytes;
  const platform::Status status = platform::QueryValue(key, name, type, buffer.data(), byte_count);
  key.Close();
  if (status != platform::kSuccess || byte_count > kValueBufferBytes) return false;

  if (type == platform::kRegSz || type == platform::kRegMultiSz) {
    if (byte_count < 2) return false;
    text = StringFromData(buffer.data(), byte_count);
    return true;
  }
  if (type == platform::kRegExpandSz) {
    if (byte_count < 1) return false;
    const std::u16string units = UnitsFromLittleEndian(buffer.data(), byte_count / 2);
    const std::u16string source(CutAtFirstNul(units));
    std::u16string expanded;
    text =
        Expand(source, expanded) ? std::move(expanded) : StringFromData(buffer.data(), byte_count);
    return true;
  }
  return false;
}

bool readDwordValue(RootKey root, const std::u16string& subkey, const std::u16string& name,
                    uint32_t& value) {
  platform::KeyHandle key;
  if (!OpenForReading(root, subkey, key)) return false;

  uint32_t type = platform::kRegNone;
  uint32_t byte_count = kDwordBytes;
  // Straight into the caller's variable: the data are little-endian, as the host is.
  const platform::Status status =
      platform::QueryValue(key, name, type, reinterpret_cast<uint8_t*>(&value), byte_count);
  key.Close();
  return status == platform::kSuccess && HoldsDwordData(type) && byte_count == kDwordBytes;
}

bool writeDwordValue(RootKey root, const std::u16string& subkey, const std::u16string& name,
                     uint32_t value) {
  std::array<uint8_t, kDwordBytes> bytes{};
  for (size_t i = 0; i < kDwordBytes; ++i) bytes[i] = static_cast<uint8_t>(value >> (8 * i));
  return WriteValue(root, subkey, name, platform::kRegDword, bytes.data(), kDwordBytes);
}

bool writeStringValue(RootKey root, const std::u16string& subkey, const std::u16string& name,
                      const std::u16string& text) {
  const std::u16string_view stored = CutAtFirstNul(text);
  // The units and their terminator, little-endian.
  const size_t unit_count = stored.size() + 1;
  if (unit_count > std::numeric_limits<uint32_t>::max() / 2) return false;
  std::vector<uint8_t> bytes;
  AppendLittleEndian(stored, bytes);
  bytes.insert(bytes.end(), 2, 0);  // the terminating NUL unit
  return WriteValue(root, subkey, name, platform::kRegSz, bytes.data(),
                    static_cast<uint32_t>(bytes.size()));
}

}  // namespace winsys::registry
