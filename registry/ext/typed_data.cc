#include "registry/ext/typed_data.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "registry/ext/platform.h"
#include "registry/values.h"

namespace winsys::registry::ext {
namespace {

namespace p = platform;

struct TypeEntry {
  uint32_t type;
  std::string_view name;
};

constexpr std::array<TypeEntry, 12> kTypeNames = {{
    {p::kRegNone, "REG_NONE"},
    {p::kRegSz, "REG_SZ"},
    {p::kRegExpandSz, "REG_EXPAND_SZ"},
    {p::kRegBinary, "REG_BINARY"},
    {p::kRegDword, "REG_DWORD"},
    {p::kRegDwordBigEndian, "REG_DWORD_BIG_ENDIAN"},
    {p::kRegLink, "REG_LINK"},
    {p::kRegMultiSz, "REG_MULTI_SZ"},
    {p::kRegResourceList, "REG_RESOURCE_LIST"},
    {p::kRegFullResourceDescriptor, "REG_FULL_RESOURCE_DESCRIPTOR"},
    {p::kRegResourceRequirementsList, "REG_RESOURCE_REQUIREMENTS_LIST"},
    {p::kRegQword, "REG_QWORD"},
}};

void AppendUnits(std::u16string_view text, Bytes& bytes) {
  for (const char16_t unit : text) {
    bytes.push_back(static_cast<uint8_t>(unit & 0xff));
    bytes.push_back(static_cast<uint8_t>(unit >> 8));
  }
  bytes.push_back(0);
  bytes.push_back(0);
}

// The unsigned number that the bytes hold, least significant first or last.
uint64_t NumberFromBytes(const Bytes& bytes, bool big_endian) {
  uint64_t number = 0;
  for (size_t i = 0; i < bytes.size(); ++i) {
    const uint8_t byte = big_endian ? bytes[i] : bytes[bytes.size() - 1 - i];
    number = (number << 8) | byte;
  }
  return number;
}

Bytes BytesFromNumber(uint64_t number, size_t count, bool big_endian) {
  Bytes bytes(count);
  for (size_t i = 0; i < count; ++i) {
    bytes[big_endian ? count - 1 - i : i] = static_cast<uint8_t>(number >> (8 * i));
  }
  return bytes;
}

TextList TextListFromData(const Bytes& bytes) {
  const std::u16string units = StringFromData(bytes.data(), static_cast<uint32_t>(bytes.size()));
  TextList texts;
  for (size_t start = 0; start < units.size();) {
    const size_t end = std::min(units.find(u'\0', start), units.size());
    if (end == start) break;  // an empty text ends the list
    texts.emplace_back(units, start, end - start);
    start = end + 1;
  }
  return texts;
}

}  // namespace

DataKind KindOfType(uint32_t type) {
  switch (type) {
    case p::kRegSz:
    case p::kRegExpandSz:
      return DataKind::kText;
    case p::kRegMultiSz:
      return DataKind::kTextList;
    case p::kRegDword:
    case p::kRegDwordBigEndian:
      return DataKind::kNumber32;
    case p::kRegQword:
      return DataKind::kNumber64;
    default:
      return DataKind::kBytes;
  }
}

std::string_view TypeName(uint32_t type) {
  for (const TypeEntry& entry : kTypeNames) {
    if (entry.type == type) return entry.name;
  }
  return {};
}

std::optional<uint32_t> TypeByName(std::string_view name) {
  for (const TypeEntry& entry : kTypeNames) {
    if (entry.name == name) return entry.type;
  }
  return std::nullopt;
}

Bytes EncodeData(uint32_t type, const Data& data) {
  Bytes bytes;
  switch (KindOfType(type)) {
    case DataKind::kText:
      AppendUnits(std::get<std::u16string>(data), bytes);
      break;
    case DataKind::kTextList:
      for (const std::u16string& text : std::get<TextList>(data)) AppendUnits(text, bytes);
      AppendUnits({}, bytes);  // the list's terminator, alone for an empty list
      break;
    case DataKind::kNumber32:
      bytes = BytesFromNumber(std::get<uint32_t>(data), 4, type == p::kRegDwordBigEndian);
      break;
    case DataKind::kNumber64:
      bytes = BytesFromNumber(std::get<uint64_t>(data), 8, false);
      break;
    case DataKind::kBytes:
      bytes = std::get<Bytes>(data);
      break;
  }
  return bytes;
}

Data DecodeData(uint32_t type, const Bytes& bytes) {
  switch (KindOfType(type)) {
    case DataKind::kText:
      return StringFromData(bytes.data(), static_cast<uint32_t>(bytes.size()));
    case DataKind::kTextList:
      return TextListFromData(bytes);
    case DataKind::kNumber32:
      if (bytes.size() != 4) break;
      return static_cast<uint32_t>(NumberFromBytes(bytes, type == p::kRegDwordBigEndian));
    case DataKind::kNumber64:
      if (bytes.size() != 8) break;
      return NumberFromBytes(bytes, false);
    case DataKind::kBytes:
      break;
  }
  return bytes;
}

const char* TextListRefusal(const TextList& texts) {
  for (const std::u16string& text : texts) {
    if (text.empty()) return "an empty text would end the list";
    if (text.find(u'\0') != std::u16string::npos) return "a text of the list holds a NUL";
  }
  return nullptr;
}

std::optional<uint32_t> Number32FromScript(double number) {
  if (!(number >= 0 && number <= 4294967295.0) || std::trunc(number) != number) {
    return std::nullopt;
  }
  return static_cast<uint32_t>(number);
}

}  // namespace winsys::registry::ext
