#include "sysident/disk_serial.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "common/ascii.h"
#include "common/debug_log.h"

namespace winsys::sysident {
namespace {

// The script function whose result this is, for the report under NODE_DEBUG=winsys.
constexpr std::string_view kGetHddId = "GetHddId";

// C-locale character classes.
bool IsWhitespace(unsigned char c) { return c == ' ' || (c >= 0x09 && c <= 0x0D); }
bool IsPrintable(unsigned char c) { return c >= 0x20 && c <= 0x7E; }

std::optional<unsigned> SerialDigitValue(unsigned char c) {
  if (IsWhitespace(c)) return 0u;  // drivers pad hex serials with spaces
  return HexDigitValue(static_cast<char>(c));
}

// Some drivers report the serial as hex pairs. Fails at a character that is no digit or at a
// pair that is neither zero nor printable; a digit left over at the end is dropped.
std::optional<std::string> DecodeHexPairs(std::string_view input) {
  std::string output;
  unsigned pending = 0;
  bool have_high_half = false;
  for (const char ch : input) {
    const std::optional<unsigned> value = SerialDigitValue(static_cast<unsigned char>(ch));
    if (!value) return std::nullopt;
    pending = pending * 16 + *value;
    if (!have_high_half) {
      have_high_half = true;
      continue;
    }
    have_high_half = false;
    const auto byte = static_cast<unsigned char>(pending);
    if (byte != 0 && !IsPrintable(byte)) return std::nullopt;
    if (output.size() < kMaxDecodedLength) output.push_back(static_cast<char>(byte));
    pending = 0;
  }
  return output;
}

// The whole string if every character is printable, else nothing.
std::string CopyPrintable(std::string_view input) {
  std::string output;
  for (const char ch : input) {
    if (!IsPrintable(static_cast<unsigned char>(ch))) return {};
    if (output.size() < kMaxDecodedLength) output.push_back(ch);
  }
  return output;
}

// ATA drivers report the serial with each pair of bytes exchanged. The exchange runs over
// ceil(N/2) pairs, so an odd count swaps the last character behind the terminator and loses it.
// Stored identifiers depend on that loss, so it stays.
void ExchangeAdjacentCharacters(std::string& text) {
  for (size_t j = 0; j + 1 < text.size(); j += 2) std::swap(text[j], text[j + 1]);
  if (text.size() % 2 == 1) text.pop_back();
}

// An all-whitespace text is left as it is, not emptied: stored identifiers depend on it.
void TrimWhitespace(std::string& text) {
  const auto is_content = [](char ch) { return !IsWhitespace(static_cast<unsigned char>(ch)); };
  const auto first = std::find_if(text.begin(), text.end(), is_content);
  if (first == text.end()) return;
  const auto last = std::find_if(text.rbegin(), text.rend(), is_content).base();
  text = std::string(first, last);
}

int32_t ReadSerialNumberOffset(const platform::DescriptorBuffer& descriptor) {
  uint32_t bits = 0;
  for (size_t i = 0; i < 4; ++i) {
    bits |= uint32_t{descriptor[kSerialNumberOffsetPosition + i]} << (8 * i);
  }
  return static_cast<int32_t>(bits);
}

}  // namespace

std::string DecodeDeviceString(const platform::DescriptorBuffer& descriptor, size_t offset) {
  if (offset >= descriptor.size()) return {};
  const auto first = descriptor.begin() + static_cast<std::ptrdiff_t>(offset);
  const auto terminator = std::find(first, descriptor.end(), 0);
  const std::string_view input(reinterpret_cast<const char*>(&*first),
                               static_cast<size_t>(terminator - first));

  std::optional<std::string> hex = DecodeHexPairs(input);
  std::string text = hex ? std::move(*hex) : CopyPrintable(input);
  ExchangeAdjacentCharacters(text);
  text.resize(std::min(text.size(), text.find('\0')));
  TrimWhitespace(text);
  return text;
}

void ReplaceChar(std::string& text, char c, std::string_view replacement) {
  for (size_t position = text.find(c); position != std::string::npos;
       position = text.find(c, position + 1)) {
    text.replace(position, 1, replacement);
  }
}

std::string EscapeXml(std::string_view text) {
  std::string escaped(text);
  // The ampersand goes first so that the entities inserted later are not escaped again.
  ReplaceChar(escaped, '&', "&amp;");
  ReplaceChar(escaped, '<', "&lt;");
  ReplaceChar(escaped, '>', "&gt;");
  ReplaceChar(escaped, '\'', "&apos;");
  ReplaceChar(escaped, '"', "&quot;");
  return escaped;
}

std::string SerialTextFromDescriptor(const platform::DescriptorBuffer& descriptor,
                                     std::string* why_empty) {
  const int32_t offset = ReadSerialNumberOffset(descriptor);
  const std::string at = "SerialNumberOffset " + std::to_string(offset);
  if (offset <= 0) {
    if (why_empty) *why_empty = "the device reports no serial (" + at + ")";
    return {};
  }
  if (static_cast<size_t>(offset) >= descriptor.size()) {
    if (why_empty) {
      *why_empty =
          at + " lies beyond the " + std::to_string(descriptor.size()) + "-byte descriptor";
    }
    return {};
  }
  const std::string decoded = DecodeDeviceString(descriptor, static_cast<size_t>(offset));
  if (decoded.empty() && why_empty) *why_empty = "the serial at " + at + " decodes to no text";
  std::string escaped = EscapeXml(decoded);
  // The cut may split an entity; callers have always stored it that way.
  if (escaped.size() > kMaxDecodedLength) escaped.resize(kMaxDecodedLength);
  return escaped;
}

bool ReadSystemDiskSerial(SerialBuffer& buffer) {
  platform::DescriptorBuffer descriptor{};
  const bool reporting = debug::Enabled();
  std::string detail;
  if (!platform::QuerySystemDiskDescriptor(descriptor, reporting ? &detail : nullptr)) {
    if (reporting) {
      debug::Print(debug::Line({kGetHddId, detail.empty() ? "the disk query failed" : detail}));
    }
    return false;
  }
  std::string why_empty;
  const std::string text = SerialTextFromDescriptor(descriptor, reporting ? &why_empty : nullptr);
  // An empty serial is the same result as a failure to the script, so it is reported too.
  if (reporting && text.empty()) debug::Print(debug::Line({kGetHddId, detail, why_empty}));
  const auto end = std::copy(text.begin(), text.end(), buffer.begin());
  *end = '\0';
  return true;
}

}  // namespace winsys::sysident
