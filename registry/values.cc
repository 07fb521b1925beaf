#include "registry/values.h"

#include <array>
#include <limits>
#include <vector>

#include "common/debug_log.h"
#include "common/text.h"
#include "common/utf16le.h"

namespace winsys::registry {
namespace {

constexpr uint32_t kDwordBytes = 4;

// The types whose four bytes readDwordValue takes as a number.
bool HoldsDwordData(uint32_t type) {
  return type == platform::kRegDword || type == platform::kRegBinary;
}

// The calls as a report names them.
constexpr const char* kOpenCall = "RegOpenKeyExW";
constexpr const char* kQueryCall = "RegQueryValueExW";
constexpr const char* kCreateCall = "RegCreateKeyExW";
constexpr const char* kSetCall = "RegSetValueExW";

// False, with the reason kept where the caller asked for it.
bool Refuse(ValueFailure* failure, const ValueFailure& reason) {
  if (failure) *failure = reason;
  return false;
}

// A query that did not give all of the value: kMoreData reports its type and full size.
ValueFailure QueryFailure(platform::Status status, uint32_t type, uint32_t byte_count,
                          const char* too_large) {
  if (status == platform::kMoreData || status == platform::kSuccess) {
    return {kQueryCall, status, too_large, true, type, byte_count};
  }
  return {kQueryCall, status};
}

// Opens for a query, trying the 64-bit view once more when the plain open fails.
bool OpenForReading(RootKey root, const std::u16string& subkey, platform::KeyHandle& key,
                    ValueFailure* failure) {
  platform::Status status = platform::OpenKey(root, subkey, platform::kKeyQueryValue, key);
  if (status != platform::kSuccess) {
    status =
        platform::OpenKey(root, subkey, platform::kKeyWow64_64Key | platform::kKeyQueryValue, key);
  }
  if (status != platform::kSuccess) return Refuse(failure, {kOpenCall, status});
  if (!key) return Refuse(failure, {kOpenCall, status, "success without a key"});
  return true;
}

// The text up to the first NUL of `area`, never reading past its end.
std::u16string TextInArea(const std::u16string& area) {
  return std::u16string(CutAtFirstNul(area));
}

bool WriteValue(RootKey root, const std::u16string& subkey, const std::u16string& name,
                uint32_t type, const uint8_t* data, uint32_t byte_count, ValueFailure* failure) {
  platform::KeyHandle key;
  if (const platform::Status status =
          platform::CreateKey(root, subkey, platform::kKeySetValue, key);
      status != platform::kSuccess) {
    return Refuse(failure, {kCreateCall, status});
  }
  const platform::Status status = platform::SetValue(key, name, type, data, byte_count);
  key.Close();
  if (status != platform::kSuccess) return Refuse(failure, {kSetCall, status});
  return true;
}

const char* TypeName(uint32_t type) {
  switch (type) {
    case platform::kRegNone:
      return "REG_NONE";
    case platform::kRegSz:
      return "REG_SZ";
    case platform::kRegExpandSz:
      return "REG_EXPAND_SZ";
    case platform::kRegBinary:
      return "REG_BINARY";
    case platform::kRegDword:
      return "REG_DWORD";
    case platform::kRegDwordBigEndian:
      return "REG_DWORD_BIG_ENDIAN";
    case platform::kRegMultiSz:
      return "REG_MULTI_SZ";
    case platform::kRegQword:
      return "REG_QWORD";
  }
  return nullptr;
}

}  // namespace

bool ExpandEnvironmentText(const std::u16string& source, std::u16string& expanded) {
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

std::u16string StringFromData(const uint8_t* data, uint32_t byte_count) {
  std::u16string units = UnitsFromLittleEndian(data, byte_count / 2);
  if (!units.empty() && units.back() == u'\0') units.pop_back();
  return units;
}

bool readStringValue(RootKey root, const std::u16string& subkey, const std::u16string& name,
                     std::u16string& text, ValueFailure* failure) {
  platform::KeyHandle key;
  if (!OpenForReading(root, subkey, key, failure)) return false;

  std::array<uint8_t, kValueBufferBytes> buffer;  // only the bytes that the query gives are read
  uint32_t type = platform::kRegNone;
  uint32_t byte_count = kValueBufferBytes;
  const platform::Status status = platform::QueryValue(key, name, type, buffer.data(), byte_count);
  key.Close();
  if (status != platform::kSuccess || byte_count > kValueBufferBytes) {
    return Refuse(failure,
                  QueryFailure(status, type, byte_count, "larger than the 4096-byte buffer"));
  }
  const auto refuse_value = [&](const char* rule) {
    return Refuse(failure, {nullptr, platform::kSuccess, rule, true, type, byte_count});
  };

  if (type == platform::kRegSz || type == platform::kRegMultiSz) {
    if (byte_count < 2) return refuse_value("shorter than 2 bytes");
    text = StringFromData(buffer.data(), byte_count);
    return true;
  }
  if (type == platform::kRegExpandSz) {
    if (byte_count < 1) return refuse_value("empty");
    const std::u16string units = UnitsFromLittleEndian(buffer.data(), byte_count / 2);
    const std::u16string source(CutAtFirstNul(units));
    std::u16string expanded;
    text = ExpandEnvironmentText(source, expanded) ? std::move(expanded)
                                                   : StringFromData(buffer.data(), byte_count);
    return true;
  }
  return refuse_value("not a string type");
}

bool readDwordValue(RootKey root, const std::u16string& subkey, const std::u16string& name,
                    uint32_t& value, ValueFailure* failure) {
  platform::KeyHandle key;
  if (!OpenForReading(root, subkey, key, failure)) return false;

  uint32_t type = platform::kRegNone;
  uint32_t byte_count = kDwordBytes;
  // Straight into the caller's variable: the data are little-endian, as the host is.
  const platform::Status status =
      platform::QueryValue(key, name, type, reinterpret_cast<uint8_t*>(&value), byte_count);
  key.Close();
  if (status != platform::kSuccess) {
    return Refuse(failure, QueryFailure(status, type, byte_count, "larger than 4 bytes"));
  }
  if (HoldsDwordData(type) && byte_count == kDwordBytes) return true;
  return Refuse(failure, {nullptr, status,
                          HoldsDwordData(type) ? "not 4 bytes" : "neither REG_DWORD nor REG_BINARY",
                          true, type, byte_count});
}

bool writeDwordValue(RootKey root, const std::u16string& subkey, const std::u16string& name,
                     uint32_t value, ValueFailure* failure) {
  std::array<uint8_t, kDwordBytes> bytes{};
  for (size_t i = 0; i < kDwordBytes; ++i) bytes[i] = static_cast<uint8_t>(value >> (8 * i));
  return WriteValue(root, subkey, name, platform::kRegDword, bytes.data(), kDwordBytes, failure);
}

bool writeStringValue(RootKey root, const std::u16string& subkey, const std::u16string& name,
                      const std::u16string& text, ValueFailure* failure) {
  const std::u16string_view stored = CutAtFirstNul(text);
  // The units and their terminator, little-endian.
  const size_t unit_count = stored.size() + 1;
  if (unit_count > std::numeric_limits<uint32_t>::max() / 2) {
    return Refuse(failure, {nullptr, platform::kSuccess, "the text is too long for a value"});
  }
  std::vector<uint8_t> bytes;
  AppendLittleEndian(stored, bytes);
  bytes.insert(bytes.end(), 2, 0);  // the terminating NUL unit
  return WriteValue(root, subkey, name, platform::kRegSz, bytes.data(),
                    static_cast<uint32_t>(bytes.size()), failure);
}

std::string DescribeValueData(uint32_t type, uint64_t byte_count) {
  const char* name = TypeName(type);
  const std::string type_text = name ? name : "type " + std::to_string(type);
  return type_text + " of " + std::to_string(byte_count) + (byte_count == 1 ? " byte" : " bytes");
}

std::string DescribeValueFailure(RootKey root, const ValueFailure& failure) {
  const std::string status = failure.status != platform::kSuccess
                                 ? platform::DescribeStatus(root, failure.status)
                                 : std::string();
  const std::string value =
      failure.has_value ? DescribeValueData(failure.type, failure.byte_count) : std::string();
  return debug::Line(
      {failure.call ? failure.call : "", status, value, failure.rule ? failure.rule : ""});
}

}  // namespace winsys::registry
