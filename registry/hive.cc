#include "registry/hive.h"

#include <algorithm>
#include <optional>
#include <unordered_map>
#include <utility>

#include "common/text.h"

namespace winsys::registry::hive {
namespace {

constexpr uint32_t kRegSz = 1;
constexpr uint32_t kRegBinary = 3;
constexpr uint32_t kRegDword = 4;
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
// Hex lists wrap before this column, as regedit's own exports do.
constexpr size_t kHexLineWidth = 76;
constexpr std::string_view kHexContinuationIndent = "  ";

char16_t FoldAsciiCase(char16_t unit) {
  return (unit >= u'a' && unit <= u'z') ? static_cast<char16_t>(unit - u'a' + u'A') : unit;
}

bool IsWellFormedUtf16(std::u16string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t unit = text[i];
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      if (i + 1 == text.size() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF) return false;
      ++i;
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      return false;
    }
  }
  return true;
}

int HexDigitValue(char digit) {
  if (digit >= '0' && digit <= '9') return digit - '0';
  if (digit >= 'a' && digit <= 'f') return digit - 'a' + 10;
  if (digit >= 'A' && digit <= 'F') return digit - 'A' + 10;
  return -1;
}

// 1 to `max_digits` hex digits, the whole of `text`.
std::optional<uint32_t> ParseHexNumber(std::string_view text, size_t max_digits) {
  if (text.empty() || text.size() > max_digits) return std::nullopt;
  uint32_t number = 0;
  for (char digit : text) {
    const int value = HexDigitValue(digit);
    if (value < 0) return std::nullopt;
    number = number * 16 + static_cast<uint32_t>(value);
  }
  return number;
}

std::optional<std::vector<uint8_t>> ParseHexBytes(std::string_view list) {
  std::vector<uint8_t> bytes;
  if (list.empty()) return bytes;
  size_t start = 0;
  while (true) {
    const size_t comma = list.find(',', start);
    const std::string_view token = list.substr(start, comma - start);
    if (token.size() != 2) return std::nullopt;
    const std::optional<uint32_t> byte = ParseHexNumber(token, 2);
    if (!byte) return std::nullopt;
    bytes.push_back(static_cast<uint8_t>(*byte));
    if (comma == std::string_view::npos) return bytes;
    start = comma + 1;
  }
}

// Reads a quoted text that starts at text[0] == '"'. `end` receives the index after the
// closing quote. Gives nullopt for an unterminated quote or an unknown escape.
std::optional<std::string> ParseQuoted(std::string_view text, size_t& end) {
  std::string content;
  for (size_t i = 1; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"') {
      end = i + 1;
      return content;
    }
    if (c == '\\') {
      if (i + 1 == text.size() || (text[i + 1] != '\\' && text[i + 1] != '"')) return std::nullopt;
      content += text[++i];
    } else {
      content += c;
    }
  }
  return std::nullopt;
}

std::vector<uint8_t> Utf16Bytes(std::u16string_view text) {
  std::vector<uint8_t> bytes;
  bytes.reserve(text.size() * 2);
  for (char16_t unit : text) {
    bytes.push_back(static_cast<uint8_t>(unit & 0xFF));
    bytes.push_back(static_cast<uint8_t>(unit >> 8));
  }
  return bytes;
}

// The text of a REG_SZ that the quoted form holds exactly, into `text`: the data is whole UTF-16
// units, the last one and only that one is NUL, and the text is well-formed with no control
// character but tab (a line break would end the line; the others are kept readable in hex).
bool PlainStringText(const Value& value, std::u16string& text) {
  const std::vector<uint8_t>& data = value.data;
  if (value.type != kRegSz || data.size() < 2 || data.size() % 2 != 0) return false;
  if (data[data.size() - 2] != 0 || data.back() != 0) return false;
  text.resize(data.size() / 2 - 1);
  const uint8_t* byte = data.data();
  char16_t highest = 0;
  for (char16_t& unit : text) {
    unit = static_cast<char16_t>(byte[0] | (byte[1] << 8));
    byte += 2;
    if (unit < 0x20 && unit != u'\t') return false;
    highest = std::max(highest, unit);
  }
  return highest < 0xD800 || IsWellFormedUtf16(text);
}

// One ASCII character at `next`, after a backslash when `escaped` and it is one or a double quote.
void PutAscii(char c, bool escaped, char*& next) {
  if (escaped && (c == '\\' || c == '"')) *next++ = '\\';
  *next++ = c;
}

// Appends `text` in UTF-8, escaped as PutAscii escapes. The ASCII that most names and texts
// consist of is copied without the converter; from the first other unit on, the converter takes
// the rest (whose UTF-8 holds no ASCII byte but those of ASCII units).
void AppendUtf8(std::u16string_view text, bool escaped, std::string& out) {
  const size_t start = out.size();
  out.resize(start + 2 * text.size());  // room for ASCII with every unit escaped
  // Plain pointers: a store through char* could alias the view, which would reload it each time.
  const char16_t* unit = text.data();
  const char16_t* const end = unit + text.size();
  char* next = out.data() + start;
  for (; unit != end && *unit < 0x80; ++unit) PutAscii(static_cast<char>(*unit), escaped, next);
  size_t filled = static_cast<size_t>(next - out.data());
  if (unit != end) {
    const std::string rest = WideToUtf8(std::u16string_view(unit, static_cast<size_t>(end - unit)));
    out.resize(filled + 2 * rest.size());
    next = out.data() + filled;
    for (const char c : rest) PutAscii(c, escaped, next);
    filled = static_cast<size_t>(next - out.data());
  }
  out.resize(filled);
}

void AppendQuoted(std::u16string_view text, std::string& out) {
  out += '"';
  AppendUtf8(text, true, out);
  out += '"';
}

void AppendHexDigits(uint32_t number, size_t digit_count, std::string& out) {
  static constexpr char kDigits[] = "0123456789abcdef";
  for (size_t shift = 4 * digit_count; shift > 0; shift -= 4) {
    out += kDigits[(number >> (shift - 4)) & 0xF];
  }
}

// The dword form of a REG_DWORD of 4 bytes; false, and nothing written, for any other value.
bool AppendDword(const Value& value, std::string& out) {
  if (value.type != kRegDword || value.data.size() != 4) return false;
  const uint32_t number = value.data[0] | (value.data[1] << 8) | (value.data[2] << 16) |
                          (static_cast<uint32_t>(value.data[3]) << 24);
  out += "dword:";
  AppendHexDigits(number, 8, out);
  return true;
}

void AppendHexForm(const Value& value, std::string& out) {
  if (value.type == kRegBinary) {
    out += "hex:";
  } else {
    size_t type_digit_count = 1;
    while (type_digit_count < 8 && (value.type >> (4 * type_digit_count)) != 0) ++type_digit_count;
    out += "hex(";
    AppendHexDigits(value.type, type_digit_count, out);
    out += "):";
  }
  const size_t line_start = out.rfind('\n');
  size_t column = out.size() - (line_start == std::string::npos ? 0 : line_start + 1);
  for (size_t i = 0; i < value.data.size(); ++i) {
    if (i > 0) {
      out += ',';
      ++column;
      // Room for "xx," and a trailing backslash.
      if (column + 4 > kHexLineWidth) {
        out += "\\\n";
        out += kHexContinuationIndent;
        column = kHexContinuationIndent.size();
      }
    }
    AppendHexDigits(value.data[i], 2, out);
    column += 2;
  }
}

// Writes a hive into one string, reusing one buffer for the text of every REG_SZ.
class HiveWriter {
 public:
  explicit HiveWriter(std::string& out) : out_(out) {}

  // `path` is the key's section name in UTF-8; it is extended for each subkey and restored.
  void AppendKey(const Key& key, std::string& path) {
    out_ += '[';
    out_ += path;
    out_ += "]\n";
    for (const Value& value : key.values) AppendValue(value);
    out_ += '\n';
    const size_t path_size = path.size();
    for (const Key& subkey : key.subkeys) {
      path += '\\';
      AppendUtf8(subkey.name, false, path);
      AppendKey(subkey, path);
      path.resize(path_size);
    }
  }

 private:
  void AppendValue(const Value& value) {
    if (value.name.empty()) {
      out_ += '@';
    } else {
      AppendQuoted(value.name, out_);
    }
    out_ += '=';
    if (!AppendPlainString(value) && !AppendDword(value, out_)) AppendHexForm(value, out_);
    out_ += '\n';
  }

  // The quoted form of a REG_SZ that PlainStringText accepts; false, and nothing written, for
  // any other value.
  bool AppendPlainString(const Value& value) {
    const std::vector<uint8_t>& data = value.data;
    if (value.type != kRegSz || data.size() < 2 || data.size() % 2 != 0) return false;
    // Most texts are printable ASCII, written straight from the bytes.
    const size_t start = out_.size();
    const size_t unit_count = data.size() / 2 - 1;
    out_.resize(start + 2 * unit_count + 2);  // every unit escaped, and the quotes
    char* next = out_.data() + start;
    *next++ = '"';
    const uint8_t* byte = data.data();
    const uint8_t* const end = byte + 2 * unit_count;
    for (; byte != end && byte[1] == 0 && byte[0] < 0x80 && (byte[0] >= 0x20 || byte[0] == '\t');
         byte += 2) {
      PutAscii(static_cast<char>(byte[0]), true, next);
    }
    if (byte == end && end[0] == 0 && end[1] == 0) {
      *next++ = '"';
      out_.resize(static_cast<size_t>(next - out_.data()));
      return true;
    }
    out_.resize(start);
    if (!PlainStringText(value, text_)) return false;
    AppendQuoted(text_, out_);
    return true;
  }

  std::string& out_;
  std::u16string text_;
};

// About the size of the text form, to reserve it at once: ASCII names and text assumed, which
// the bulk of a hive is; the string grows past it where needed.
size_t EstimatedTextSize(const Key& key, size_t path_size) {
  size_t size = path_size + 4;
  for (const Value& value : key.values) {
    size += value.name.size() + 4;
    if (value.type == kRegSz) {
      size += value.data.size() / 2 + 2;
    } else if (value.type == kRegDword && value.data.size() == 4) {
      size += 14;
    } else {
      size += 3 * value.data.size() + 12;
    }
  }
  for (const Key& subkey : key.subkeys) {
    size += EstimatedTextSize(subkey, path_size + 1 + subkey.name.size());
  }
  return size;
}

class Parser {
 public:
  Parser(std::string_view text, std::u16string_view root_name, Key& root, ParseError& error)
      : text_(text), root_name_(root_name), root_(root), error_(error) {}

  bool Parse() {
    if (WideToUtf8(Utf8ToWide(text_)) != text_) return Fail(0, "the file is not valid UTF-8");
    if (text_.substr(0, kByteOrderMark.size()) == kByteOrderMark) {
      text_.remove_prefix(kByteOrderMark.size());
    }
    SplitLines();
    if (lines_.empty() || lines_[0] != kFileHeader) {
      return Fail(1, "the first line is not \"" + std::string(kFileHeader) + "\"");
    }
    Key* section = nullptr;
    for (size_t index = 1; index < lines_.size(); ++index) {
      const std::string_view line = lines_[index];
      const size_t line_number = index + 1;
      if (line.find_first_not_of(" \t") == std::string_view::npos || line[0] == ';') continue;
      if (line[0] == '[') {
        section = ParseSection(line, line_number);
        if (!section) return false;
        IndexValuesOf(*section);
      } else if (line[0] == '"' || line[0] == '@') {
        if (!section) return Fail(line_number, "a value before any section");
        if (!ParseValue(index, *section)) return false;
      } else {
        return Fail(line_number, "a line that is neither a section nor a value");
      }
    }
    return true;
  }

 private:
  void SplitLines() {
    size_t start = 0;
    while (start < text_.size()) {
      size_t end = text_.find('\n', start);
      if (end == std::string_view::npos) end = text_.size();
      std::string_view line = text_.substr(start, end - start);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      lines_.push_back(line);
      start = end + 1;
    }
  }

  bool Fail(size_t line, std::string reason) {
    error_.line = line;
    error_.reason = std::move(reason);
    return false;
  }

  Key* ParseSection(std::string_view line, size_t line_number) {
    if (line.back() != ']') {
      Fail(line_number, "a section without its closing ']'");
      return nullptr;
    }
    const std::u16string path = Utf8ToWide(line.substr(1, line.size() - 2));
    size_t separator = path.find(u'\\');
    if (!NamesEqual(std::u16string_view(path).substr(0, separator), root_name_)) {
      Fail(line_number, "a section of another root");
      return nullptr;
    }
    Key* key = &root_;
    for (size_t depth = 1; separator != std::u16string::npos; ++depth) {
      if (depth > kMaxKeyDepth) {
        Fail(line_number, "a section deeper than the registry allows");
        return nullptr;
      }
      const size_t start = separator + 1;
      separator = path.find(u'\\', start);
      const std::u16string_view name = std::u16string_view(path).substr(start, separator - start);
      if (!IsStorableKeyName(name)) {
        Fail(line_number, "a section with an empty or unusable key name");
        return nullptr;
      }
      bool created = false;
      key = &key->FindOrAddSubkey(name, created);
    }
    return key;
  }

  static std::u16string FoldedName(std::u16string_view name) {
    std::u16string folded(name);
    for (char16_t& unit : folded) unit = FoldAsciiCase(unit);
    return folded;
  }

  // A section that appears again already holds values.
  void IndexValuesOf(const Key& section) {
    value_positions_.clear();
    for (size_t position = 0; position < section.values.size(); ++position) {
      value_positions_.emplace(FoldedName(section.values[position].name), position);
    }
  }

  // Key::SetValue, found through the index.
  void SetSectionValue(Key& section, std::u16string_view name, uint32_t type,
                       std::vector<uint8_t> data) {
    const auto [found, added] =
        value_positions_.try_emplace(FoldedName(name), section.values.size());
    if (added) {
      section.values.push_back(Value{std::u16string(name), type, std::move(data)});
    } else {
      section.values[found->second].type = type;
      section.values[found->second].data = std::move(data);
    }
  }

  // Parses the value line at lines_[index], and the continuation lines after it, moving `index`
  // to the last line it used.
  bool ParseValue(size_t& index, Key& section) {
    const size_t line_number = index + 1;
    std::string_view line = lines_[index];
    std::u16string name;
    if (line[0] == '@') {
      line.remove_prefix(1);
    } else {
      size_t end = 0;
      const std::optional<std::string> quoted = ParseQuoted(line, end);
      if (!quoted) return Fail(line_number, "an unterminated or wrongly escaped value name");
      name = Utf8ToWide(*quoted);
      if (!IsStorableName(name)) return Fail(line_number, "a value name that holds a NUL");
      line.remove_prefix(end);
    }
    if (line.empty() || line[0] != '=') return Fail(line_number, "a value name without '='");
    line.remove_prefix(1);

    if (!line.empty() && line[0] == '"') {
      size_t end = 0;
      const std::optional<std::string> text = ParseQuoted(line, end);
      if (!text || end != line.size()) {
        return Fail(line_number, "an unterminated or wrongly escaped string");
      }
      std::vector<uint8_t> data = Utf16Bytes(Utf8ToWide(*text));
      data.insert(data.end(), 2, 0);
      SetSectionValue(section, name, kRegSz, std::move(data));
      return true;
    }
    if (line.substr(0, 6) == "dword:") {
      const std::string_view digits = line.substr(6);
      const std::optional<uint32_t> number = ParseHexNumber(digits, 8);
      if (digits.size() != 8 || !number) return Fail(line_number, "a dword without 8 hex digits");
      SetSectionValue(section, name, kRegDword,
                      {static_cast<uint8_t>(*number), static_cast<uint8_t>(*number >> 8),
                       static_cast<uint8_t>(*number >> 16), static_cast<uint8_t>(*number >> 24)});
      return true;
    }

    uint32_t type = kRegBinary;
    if (line.substr(0, 4) == "hex:") {
      line.remove_prefix(4);
    } else if (line.substr(0, 4) == "hex(") {
      const size_t close = line.find("):");
      const std::optional<uint32_t> parsed = close == std::string_view::npos
                                                 ? std::nullopt
                                                 : ParseHexNumber(line.substr(4, close - 4), 8);
      if (!parsed) return Fail(line_number, "a hex(N) type that is not 1 to 8 hex digits");
      type = *parsed;
      line.remove_prefix(close + 2);
    } else {
      return Fail(line_number, "an unknown value form");
    }
    std::string list;
    while (!line.empty() && line.back() == '\\') {
      line.remove_suffix(1);
      list += line;
      if (++index == lines_.size()) return Fail(index, "a continuation at the end of the file");
      line = lines_[index];
      line.remove_prefix(std::min(line.find_first_not_of(" \t"), line.size()));
    }
    list += line;
    std::optional<std::vector<uint8_t>> bytes = ParseHexBytes(list);
    if (!bytes) return Fail(line_number, "a hex list that is not two-digit bytes joined by ','");
    SetSectionValue(section, name, type, std::move(*bytes));
    return true;
  }

  std::string_view text_;
  std::u16string_view root_name_;
  Key& root_;
  ParseError& error_;
  std::vector<std::string_view> lines_;
  // The values of the current section by their name folded to one case, so that a section of
  // many values is not searched once per line.
  std::unordered_map<std::u16string, size_t> value_positions_;
};

}  // namespace

bool NamesEqual(std::u16string_view left, std::u16string_view right) {
  return left.size() == right.size() &&
         std::equal(left.begin(), left.end(), right.begin(),
                    [](char16_t a, char16_t b) { return FoldAsciiCase(a) == FoldAsciiCase(b); });
}

bool IsStorableName(std::u16string_view name) {
  return name.find_first_of(u"\r\n", 0, 2) == std::u16string_view::npos &&
         name.find(u'\0') == std::u16string_view::npos && IsWellFormedUtf16(name);
}

bool IsStorableKeyName(std::u16string_view name) {
  return !name.empty() && name.find(u'\\') == std::u16string_view::npos && IsStorableName(name);
}

const Key* Key::FindSubkey(std::u16string_view subkey_name) const {
  for (const Key& subkey : subkeys) {
    if (NamesEqual(subkey.name, subkey_name)) return &subkey;
  }
  return nullptr;
}

Key* Key::FindSubkey(std::u16string_view subkey_name) {
  return const_cast<Key*>(std::as_const(*this).FindSubkey(subkey_name));
}

Key& Key::FindOrAddSubkey(std::u16string_view subkey_name, bool& created) {
  Key* existing = FindSubkey(subkey_name);
  created = existing == nullptr;
  if (existing) return *existing;
  subkeys.push_back(Key{std::u16string(subkey_name), {}, {}});
  return subkeys.back();
}

const Value* Key::FindValue(std::u16string_view value_name) const {
  for (const Value& value : values) {
    if (NamesEqual(value.name, value_name)) return &value;
  }
  return nullptr;
}

void Key::SetValue(std::u16string_view value_name, uint32_t type, std::vector<uint8_t> data) {
  for (Value& value : values) {
    if (NamesEqual(value.name, value_name)) {
      value.type = type;
      value.data = std::move(data);
      return;
    }
  }
  values.push_back(Value{std::u16string(value_name), type, std::move(data)});
}

bool ParseHive(std::string_view text, std::u16string_view root_name, Key& root, ParseError& error) {
  root = Key{std::u16string(root_name), {}, {}};
  return Parser(text, root_name, root, error).Parse();
}

std::string SerializeHive(const Key& root, std::u16string_view root_name) {
  std::string path;
  AppendUtf8(root_name, false, path);
  std::string out;
  const size_t estimate = kFileHeader.size() + 2 + EstimatedTextSize(root, path.size());
  out.reserve(estimate + estimate / 16);  // and some room for escapes
  out += kFileHeader;
  out += "\n\n";
  HiveWriter(out).AppendKey(root, path);
  return out;
}

}  // namespace winsys::registry::hive
