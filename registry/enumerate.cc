#include "registry/enumerate.h"

#include <array>
#include <string_view>

#include "common/debug_log.h"
#include "common/text.h"
#include "common/utf16le.h"
#include "registry/paths.h"
#include "registry/platform.h"
#include "registry/values.h"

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

// The script function whose fallbacks the listing's are.
constexpr std::string_view kGetKeyValues = "getKeyValues";
// A listing that leaves out more values than this names the first ones and counts the rest.
constexpr size_t kMaxValuesNamedInReport = 8;

// The one line of a listing that fell back, or left values out, under NODE_DEBUG=winsys.
// Gathers nothing while reports are off.
class ListingReport {
 public:
  explicit ListingReport(const std::u16string& subkey)
      : enabled_(debug::Enabled()), subkey_(subkey) {}
  bool enabled() const { return enabled_; }

  // The listing gave nothing: `call` failed with `status`, or `reason` stopped it before a call.
  void PrintFailedCall(const char* call, platform::Status status) const {
    if (enabled_) PrintWith(call, platform::DescribeStatus(RootKey::kCurrentUser, status));
  }
  void PrintRefusal(std::string_view reason) const {
    if (enabled_) PrintWith(reason, "");
  }

  // Value `index` is left out, for `reason`.
  void LeaveOut(uint32_t index, const std::string& reason) {
    if (!enabled_) return;
    if (left_out_++ >= kMaxValuesNamedInReport) return;
    if (!reasons_.empty()) reasons_ += "; ";
    reasons_ += "value " + std::to_string(index) + ": " + reason;
  }
  void PrintLeftOut(uint32_t value_count) const {
    if (!enabled_ || left_out_ == 0) return;
    std::string summary =
        std::to_string(left_out_) + " of " + std::to_string(value_count) + " values left out";
    std::string reasons = reasons_;
    if (left_out_ > kMaxValuesNamedInReport) {
      reasons += "; and " + std::to_string(left_out_ - kMaxValuesNamedInReport) + " more";
    }
    PrintWith(summary, reasons);
  }

 private:
  void PrintWith(std::string_view first, std::string_view second) const {
    std::u16string key(RootName(RootKey::kCurrentUser));
    key += u'\\';
    key += subkey_;
    debug::Print(debug::Line({kGetKeyValues, debug::Quote(key), first, second}));
  }

  const bool enabled_;
  const std::u16string& subkey_;
  size_t left_out_ = 0;
  std::string reasons_;
};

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
  ListingReport report(subkey);
  if (subkey.size() > kMaxPathUnits) {
    report.PrintRefusal("the path has " + std::to_string(subkey.size()) +
                        " UTF-16 units, more than 259");
    return;
  }

  platform::KeyHandle key;
  if (const platform::Status status =
          platform::OpenKey(RootKey::kCurrentUser, subkey, platform::kKeyRead, key);
      status != platform::kSuccess) {
    report.PrintFailedCall("RegOpenKeyExW", status);
    return;
  }
  // Read once: values added during the loop may be missed, and indices past a shrunken end fail
  // and are skipped.
  uint32_t value_count = 0;
  if (const platform::Status status = platform::QueryValueCount(key, value_count);
      status != platform::kSuccess) {
    report.PrintFailedCall("RegQueryInfoKeyW", status);
    return;
  }

  names.reserve(names.size() + value_count);
  data.reserve(data.size() + value_count);
  std::array<char16_t, kNameBufferUnits> name{};
  std::vector<uint8_t> buffer(kEnumerationCapacityBytes);
  for (uint32_t index = 0; index < value_count; ++index) {
    uint32_t name_length = kNameCapacityUnits;
    uint32_t type = platform::kRegNone;
    uint32_t data_size = kEnumerationCapacityBytes;
    const platform::Status status =
        platform::EnumValue(key, index, name.data(), name_length, type, buffer.data(), data_size);
    if (status != platform::kSuccess) {
      if (report.enabled()) {
        report.LeaveOut(
            index, "RegEnumValueW: " + platform::DescribeStatus(RootKey::kCurrentUser, status));
      }
      continue;
    }
    const std::u16string_view value_name =
        CutAtFirstNul(std::u16string_view(name.data(), name_length));
    if (!IsListedDataSize(type, data_size)) {
      if (report.enabled()) {
        report.LeaveOut(index, debug::Quote(value_name) + ": " +
                                   DescribeValueData(type, data_size) + ": more than the " +
                                   (IsStringType(type) ? "8191 units" : "8191 bytes") +
                                   " that a listing holds");
      }
      continue;
    }
    names.push_back(WideToUtf8(value_name));
    data.push_back(DataText(type, buffer.data(), data_size));
  }
  report.PrintLeftOut(value_count);
}

}  // namespace winsys::registry
