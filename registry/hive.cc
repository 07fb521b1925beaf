#include "registry/hive.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <optional>
#include <utility>

#include "common/ascii.h"
#include "common/text.h"
#include "common/utf16le.h"
#include "common/utf_codec.h"
#include "registry/platform.h"

namespace winsys::registry::hive {
namespace {

using platform::kRegBinary;
using platform::kRegDword;
using platform::kRegExpandSz;
using platform::kRegMultiSz;
using platform::kRegSz;
constexpr std::string_view kUtf8ByteOrderMark = "\xEF\xBB\xBF";
constexpr std::string_view kUtf16ByteOrderMark = "\xFF\xFE";
constexpr std::string_view kHexContinuationIndent = "  ";

// Where a hex list breaks onto a continuation line: once the column after a ',' reaches
// `break_column`.
struct HexWrap {
  size_t break_column;
  bool columns_in_utf16_units;  // else in UTF-8 bytes
};
// The store's own files keep the width they have always had; a file in regedit's form (UTF-16)
// wraps where `regedit /E` wraps, so that its export is written back byte for byte.
constexpr HexWrap kStoreHexWrap{73, false};
constexpr HexWrap kRegeditHexWrap{77, true};

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
constexpr bool kLittleEndianHost = true;
#else
constexpr bool kLittleEndianHost = false;
#endif

bool IsLineSpace(char c) { return c == ' ' || c == '\t'; }

std::string_view SkipLeadingSpace(std::string_view line) {
  size_t start = 0;
  while (start < line.size() && IsLineSpace(line[start])) ++start;
  return line.substr(start);
}

std::string_view SkipTrailingSpace(std::string_view line) {
  size_t end = line.size();
  while (end > 0 && IsLineSpace(line[end - 1])) --end;
  return line.substr(0, end);
}

size_t LineOfOffset(std::string_view text, size_t offset) {
  return 1 + static_cast<size_t>(std::count(text.begin(), text.begin() + offset, '\n'));
}

// Windows-1252, the ANSI code page of a REGEDIT4 file here. Bytes below 0x80 and from 0xA0 on are
// the code points of the same number; the five that the code page leaves undefined map to the C1
// control of their number, as the Windows converter does.
char16_t AnsiUnit(uint8_t byte) {
  static constexpr char16_t kFrom80To9F[32] = {
      0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
      0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
      0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
  return (byte >= 0x80 && byte < 0xA0) ? kFrom80To9F[byte - 0x80] : byte;
}

// The offset of the first unit that is not part of well-formed UTF-16, or npos.
size_t FirstIllFormedUnit(std::u16string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t unit = text[i];
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      if (i + 1 == text.size() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF) return i;
      ++i;
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      return i;
    }
  }
  return std::u16string_view::npos;
}

bool IsWellFormedUtf16(std::u16string_view text) {
  return FirstIllFormedUnit(text) == std::u16string_view::npos;
}

// The file's bytes for the UTF-8 text with LF line ends that the writer makes.
std::string EncodeFileText(std::string text, const FileForm& form) {
  if (form.line_end == LineEnd::kCrLf) {
    std::string with_cr;
    with_cr.reserve(text.size() + text.size() / 16);
    for (const char c : text) {
      if (c == '\n') with_cr += '\r';
      with_cr += c;
    }
    text = std::move(with_cr);
  }
  switch (form.encoding) {
    case TextEncoding::kUtf8:
      return text;
    case TextEncoding::kUtf8WithByteOrderMark:
      return std::string(kUtf8ByteOrderMark) + text;
    case TextEncoding::kUtf16LittleEndian: {
      const std::u16string wide = Utf8ToWide(text);
      std::string bytes(kUtf16ByteOrderMark);
      bytes.reserve(bytes.size() + 2 * wide.size());
      for (const char16_t unit : wide) {
        bytes += static_cast<char>(unit & 0xFF);
        bytes += static_cast<char>(unit >> 8);
      }
      return bytes;
    }
  }
  return text;
}

// 1 to `max_digits` hex digits, the whole of `text`.
std::optional<uint32_t> ParseHexNumber(std::string_view text, size_t max_digits) {
  if (text.empty() || text.size() > max_digits) return std::nullopt;
  uint32_t number = 0;
  for (char digit : text) {
    const std::optional<unsigned> value = HexDigitValue(digit);
    if (!value) return std::nullopt;
    number = number * 16 + *value;
  }
  return number;
}

std::optional<std::vector<uint8_t>> ParseHexBytes(std::string_view list) {
  std::vector<uint8_t> bytes;
  if (list.empty()) return bytes;
  bytes.reserve(list.size() / 3 + 1);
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

std::vector<uint8_t> Utf16Bytes(std::u16string_view text) {
  std::vector<uint8_t> bytes;
  AppendLittleEndian(text, bytes);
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

// True when the four UTF-16LE units at `bytes` are printable ASCII other than '\\' and '"': text
// that the quoted form holds byte for byte. All four are checked at once, as lanes of one word.
bool FourUnitsOfPlainAscii(const uint8_t* bytes) {
  if constexpr (!kLittleEndianHost) {
    return false;  // the lanes below are the units only on a little-endian host
  } else {
    constexpr uint64_t kLanes = 0x0001000100010001;
    uint64_t units;
    std::memcpy(&units, bytes, sizeof units);
    // Each unit below 0x80, so no lane borrows from the next in the subtractions.
    if ((units & (0xFF80 * kLanes)) != 0) return false;
    if (((units - 0x20 * kLanes) & (0x80 * kLanes)) != 0) return false;  // a control character
    const auto holds = [units](uint64_t unit) {
      const uint64_t zero_where_equal = units ^ (unit * kLanes);
      return ((zero_where_equal - kLanes) & ~zero_where_equal & (0x8000 * kLanes)) != 0;
    };
    return !holds('"') && !holds('\\');
  }
}

// One ASCII character at `next`, after a backslash when `escaped` and it is one or a double quote.
void PutAscii(char c, bool escaped, char*& next) {
  if (escaped && (c == '\\' || c == '"')) *next++ = '\\';
  *next++ = c;
}

// Appends `text` in UTF-8, escaped as PutAscii escapes, between `before` and `after` (written in
// the same stretch, which spares an append each). The ASCII that most names and texts consist of
// is copied without the converter; from the first other unit on, the converter takes the rest
// (whose UTF-8 holds no ASCII byte but those of ASCII units).
void AppendUtf8(std::u16string_view text, bool escaped, std::string& out,
                std::string_view before = {}, std::string_view after = {}) {
  const size_t start = out.size();
  // Room for ASCII with every unit escaped.
  out.resize(start + before.size() + 2 * text.size() + after.size());
  // Plain pointers: a store through char* could alias the view, which would reload it each time.
  const char16_t* unit = text.data();
  const char16_t* const end = unit + text.size();
  char* next = std::copy(before.begin(), before.end(), out.data() + start);
  for (; unit != end && *unit < 0x80; ++unit) PutAscii(static_cast<char>(*unit), escaped, next);
  if (unit != end) {
    const size_t filled = static_cast<size_t>(next - out.data());
    const std::string rest = WideToUtf8(std::u16string_view(unit, static_cast<size_t>(end - unit)));
    out.resize(filled + 2 * rest.size() + after.size());
    next = out.data() + filled;
    for (const char c : rest) PutAscii(c, escaped, next);
  }
  next = std::copy(after.begin(), after.end(), next);
  out.resize(static_cast<size_t>(next - out.data()));
}

// `text` in quotes; `closing` is the closing quote and what follows it.
void AppendQuoted(std::u16string_view text, std::string& out, std::string_view closing = "\"") {
  AppendUtf8(text, true, out, "\"", closing);
}

void AppendHexDigits(uint32_t number, size_t digit_count, std::string& out) {
  char digits[8];
  for (size_t i = 0; i < digit_count; ++i) {
    digits[i] = kLowerHexDigits[(number >> (4 * (digit_count - 1 - i))) & 0xF];
  }
  out.append(digits, digit_count);
}

// The dword form of a REG_DWORD of 4 bytes and the line end; false, and nothing written, for any
// other value.
bool AppendDword(const Value& value, std::string& out) {
  if (value.type != kRegDword || value.data.size() != 4) return false;
  const uint32_t number = value.data[0] | (value.data[1] << 8) | (value.data[2] << 16) |
                          (static_cast<uint32_t>(value.data[3]) << 24);
  char form[] = "dword:00000000\n";
  for (size_t i = 0; i < 8; ++i) form[6 + i] = kLowerHexDigits[(number >> (28 - 4 * i)) & 0xF];
  out.append(form, sizeof form - 1);
  return true;
}

// The hex form of any value, wrapped as `wrap` says, and the line end.
void AppendHexForm(const Value& value, const HexWrap& wrap, std::string& out) {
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
  const std::string_view line =
      std::string_view(out).substr(line_start == std::string::npos ? 0 : line_start + 1);
  size_t column = line.size();
  if (wrap.columns_in_utf16_units) {
    // A lead byte starts one unit, and a four-byte one a second (a surrogate pair).
    column = 0;
    for (const char c : line) {
      const auto byte = static_cast<uint8_t>(c);
      column += ((byte & 0xC0) != 0x80) + (byte >= 0xF0);
    }
  }
  // Room for each byte with its comma and a line break before it, and the line end; what is left
  // over goes.
  const size_t start = out.size();
  out.resize(start + value.data.size() * (5 + kHexContinuationIndent.size()) + 1);
  char* next = out.data() + start;
  for (size_t i = 0; i < value.data.size(); ++i) {
    if (i > 0) {
      *next++ = ',';
      if (++column >= wrap.break_column) {
        *next++ = '\\';
        *next++ = '\n';
        next = std::copy(kHexContinuationIndent.begin(), kHexContinuationIndent.end(), next);
        column = kHexContinuationIndent.size();
      }
    }
    *next++ = kLowerHexDigits[value.data[i] >> 4];
    *next++ = kLowerHexDigits[value.data[i] & 0xF];
    column += 2;
  }
  *next++ = '\n';
  out.resize(static_cast<size_t>(next - out.data()));
}

// How far ahead the writer asks for the blocks of the values it is about to write.
constexpr size_t kValuesAhead = 4;

// Writes a hive into one string, reusing one buffer for the text of every REG_SZ.
class HiveWriter {
 public:
  HiveWriter(std::string& out, const HexWrap& wrap) : out_(out), wrap_(wrap) {}

  // `path` is the key's section name in UTF-8; it is extended for each subkey and restored.
  void AppendKey(const Key& key, std::string& path) {
    size_t next_comment = 0;
    AppendCommentsUpTo(key, 0, next_comment);
    out_ += '[';
    out_ += path;
    out_ += "]\n";
    if (key.comments.empty()) {  // the usual case, without a look at each position
      const std::vector<Value>& values = key.values;
      for (size_t i = 0; i < values.size(); ++i) {
        // Each value's name and data are blocks of their own; asking for the next ones early
        // overlaps their loads with this value's text.
        if (i + kValuesAhead < values.size()) {
          __builtin_prefetch(values[i + kValuesAhead].data.data());
          __builtin_prefetch(values[i + kValuesAhead].name.data());
        }
        AppendValue(values[i]);
      }
    } else {
      for (size_t i = 0; i < key.values.size(); ++i) {
        AppendCommentsUpTo(key, i + 1, next_comment);
        AppendValue(key.values[i]);
      }
      // Comments placed past the last value, which no parse makes, are still not lost.
      AppendCommentsUpTo(key, std::numeric_limits<size_t>::max(), next_comment);
    }
    out_ += '\n';
    const size_t path_size = path.size();
    for (const Key& subkey : key.subkeys) {
      path += '\\';
      AppendUtf8(subkey.name, false, path);
      AppendKey(subkey, path);
      path.resize(path_size);
    }
  }

  void AppendLine(std::string_view line) {
    out_ += line;
    out_ += '\n';
  }

 private:
  void AppendCommentsUpTo(const Key& key, size_t position, size_t& next) {
    for (; next < key.comments.size() && key.comments[next].position <= position; ++next) {
      AppendLine(key.comments[next].line);
    }
  }

  void AppendValue(const Value& value) {
    if (value.name.empty()) {
      out_ += "@=";
    } else {
      AppendQuoted(value.name, out_, "\"=");
    }
    // Each form ends the line itself.
    if (!AppendPlainString(value) && !AppendDword(value, out_)) AppendHexForm(value, wrap_, out_);
  }

  // The quoted form of a REG_SZ that PlainStringText accepts and the line end; false, and
  // nothing written, for any other value.
  bool AppendPlainString(const Value& value) {
    const std::vector<uint8_t>& data = value.data;
    if (value.type != kRegSz || data.size() < 2 || data.size() % 2 != 0) return false;
    // Most texts are printable ASCII, written straight from the bytes.
    const size_t start = out_.size();
    const size_t unit_count = data.size() / 2 - 1;
    out_.resize(start + 2 * unit_count + 3);  // every unit escaped, the quotes and the line end
    char* next = out_.data() + start;
    *next++ = '"';
    const uint8_t* byte = data.data();
    const uint8_t* const end = byte + 2 * unit_count;
    while (byte != end) {
      if (end - byte >= 8 && FourUnitsOfPlainAscii(byte)) {
        for (int unit = 0; unit < 4; ++unit) *next++ = static_cast<char>(byte[2 * unit]);
        byte += 8;
      } else if (byte[1] == 0 && byte[0] < 0x80 && (byte[0] >= 0x20 || byte[0] == '\t')) {
        PutAscii(static_cast<char>(byte[0]), true, next);
        byte += 2;
      } else {
        break;
      }
    }
    if (byte == end && end[0] == 0 && end[1] == 0) {
      *next++ = '"';
      *next++ = '\n';
      out_.resize(static_cast<size_t>(next - out_.data()));
      return true;
    }
    out_.resize(start);
    if (!PlainStringText(value, text_)) return false;
    AppendQuoted(text_, out_, "\"\n");
    return true;
  }

  std::string& out_;
  const HexWrap wrap_;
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

// The file's lines, one at a time; a CR before the LF is dropped.
class LineReader {
 public:
  explicit LineReader(std::string_view text) : text_(text) {}

  bool Next(std::string_view& line) {
    if (start_ >= text_.size()) return false;
    size_t end = text_.find('\n', start_);
    if (end == std::string_view::npos) end = text_.size();
    line = text_.substr(start_, end - start_);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    start_ = end + 1;
    ++number_;
    return true;
  }
  size_t number() const { return number_; }  // of the last line given, 1-based

 private:
  std::string_view text_;
  size_t start_ = 0;
  size_t number_ = 0;
};

// Reads a quoted text that starts at text[0] == '"'. `end` receives the index after the
// closing quote. The content is a view of `text` when it holds no escape, else of `unescaped`.
// False for an unterminated quote or an unknown escape.
bool ParseQuoted(std::string_view text, size_t& end, std::string& unescaped,
                 std::string_view& content) {
  size_t first = 1;
  while (first < text.size() && text[first] != '"' && text[first] != '\\') ++first;
  if (first == text.size()) return false;
  if (text[first] == '"') {
    end = first + 1;
    content = text.substr(1, first - 1);
    return true;
  }
  unescaped.assign(text.substr(1, first - 1));
  for (size_t i = first; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"') {
      end = i + 1;
      content = unescaped;
      return true;
    }
    if (c == '\\') {
      if (i + 1 == text.size() || (text[i + 1] != '\\' && text[i + 1] != '"')) return false;
      unescaped += text[++i];
    } else {
      unescaped += c;
    }
  }
  return false;
}

// Appends well-formed UTF-8 as UTF-16LE bytes; ASCII goes byte by byte without the converter.
void AppendUtf16Bytes(std::string_view utf8, std::vector<uint8_t>& bytes) {
  size_t ascii = 0;
  while (ascii < utf8.size() && static_cast<uint8_t>(utf8[ascii]) < 0x80) ++ascii;
  const size_t start = bytes.size();
  bytes.resize(start + 2 * ascii);
  uint8_t* next = bytes.data() + start;
  for (size_t i = 0; i < ascii; ++i) {
    *next++ = static_cast<uint8_t>(utf8[i]);
    *next++ = 0;
  }
  if (ascii < utf8.size()) AppendLittleEndian(Utf8ToWide(utf8.substr(ascii)), bytes);
}

std::u16string WideFromUtf8(std::string_view utf8) {
  for (const char c : utf8) {
    if (static_cast<uint8_t>(c) >= 0x80) return Utf8ToWide(utf8);
  }
  return std::u16string(utf8.begin(), utf8.end());
}

// UTF-16LE bytes as UTF-8 into `utf8`, in one pass; false, with the 1-based line of the fault in
// `fault_line`, for a lone surrogate or half a unit at the end.
bool Utf16LittleEndianToUtf8(std::string_view bytes, std::string& utf8, size_t& fault_line,
                             bool& odd_size) {
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
  const size_t unit_count = bytes.size() / 2;
  utf8.clear();
  utf8.reserve(unit_count + unit_count / 8);
  size_t line = 1;
  for (size_t i = 0; i < unit_count; ++i) {
    const char32_t unit = data[2 * i] | (data[2 * i + 1] << 8);
    if (unit < 0x80) {
      utf8 += static_cast<char>(unit);
      line += unit == '\n';
      continue;
    }
    char32_t code_point = unit;
    if (unit >= 0xD800 && unit <= 0xDFFF) {
      const char32_t next = i + 1 < unit_count ? data[2 * i + 2] | (data[2 * i + 3] << 8) : 0;
      if (unit > 0xDBFF || next < 0xDC00 || next > 0xDFFF) {
        fault_line = line;
        odd_size = false;
        return false;
      }
      code_point = 0x10000 + ((unit - 0xD800) << 10) + (next - 0xDC00);
      ++i;
    }
    if (code_point < 0x800) {
      utf8 += static_cast<char>(0xC0 | (code_point >> 6));
    } else {
      if (code_point < 0x10000) {
        utf8 += static_cast<char>(0xE0 | (code_point >> 12));
      } else {
        utf8 += static_cast<char>(0xF0 | (code_point >> 18));
        utf8 += static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
      }
      utf8 += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    }
    utf8 += static_cast<char>(0x80 | (code_point & 0x3F));
  }
  if (bytes.size() % 2 != 0) {
    fault_line = line;
    odd_size = true;
    return false;
  }
  return true;
}

std::string AnsiToUtf8(std::string_view text) {
  std::string utf8;
  utf8.reserve(text.size() + text.size() / 8);
  for (const char c : text) {
    const char16_t unit = AnsiUnit(static_cast<uint8_t>(c));
    if (unit < 0x80) {
      utf8 += static_cast<char>(unit);
    } else if (unit < 0x800) {
      utf8 += static_cast<char>(0xC0 | (unit >> 6));
      utf8 += static_cast<char>(0x80 | (unit & 0x3F));
    } else {  // every unit of the code page is outside the surrogates
      utf8 += static_cast<char>(0xE0 | (unit >> 12));
      utf8 += static_cast<char>(0x80 | ((unit >> 6) & 0x3F));
      utf8 += static_cast<char>(0x80 | (unit & 0x3F));
    }
  }
  return utf8;
}

// The most values that a new section reserves room for before it holds any.
constexpr size_t kMostValuesReserved = 256;

class Parser {
 public:
  Parser(std::string_view text, std::u16string_view root_name, Key& root, ParseError& error)
      : text_(text), root_name_(root_name), root_(root), error_(error), lines_(text) {}

  bool Parse() {
    if (text_.empty()) return true;  // an empty hive, as regedit imports nothing from it
    if (!DecodeText()) return false;
    lines_ = LineReader(text_);
    const std::string_view header = ansi_ ? kAnsiFileHeader : kFileHeader;
    std::string_view first;
    const bool has_first = lines_.Next(first);
    if (!has_first || SkipLeadingSpace(first) != header) {
      if (has_first && SkipLeadingSpace(first) == kAnsiFileHeader) {
        return Fail(1, "a REGEDIT4 file with a byte order mark (REGEDIT4 is ANSI text)");
      }
      return Fail(1, "the first line is not \"" + std::string(kFileHeader) + "\"");
    }
    Key* section = nullptr;
    std::string_view raw_line;
    while (lines_.Next(raw_line)) {
      const std::string_view line = SkipLeadingSpace(raw_line);
      const size_t line_number = lines_.number();
      if (line.empty()) continue;
      if (line[0] == ';') {
        KeepComment(raw_line);
      } else if (line[0] == '[') {
        if (section) previous_value_count_ = section->values.size();
        section = ParseSection(line, line_number);
        if (!section) return false;
        ReserveValues(*section);
        // Comments before the first section stay at the top, where the root's section goes.
        PlacePendingComments(seen_section_ ? *section : root_, 0);
        seen_section_ = true;
      } else if (line[0] == '"' || line[0] == '@') {
        if (!section) return Fail(line_number, "a value before any section");
        if (!ParseValue(raw_line, *section)) return false;
      } else {
        return Fail(line_number, "a line that is neither a section, a value nor a ';' comment");
      }
    }
    root_.form.closing_comments = std::move(pending_comments_);
    return true;
  }

 private:
  // Sets root_.form and text_ to the file's text in UTF-8, converting only a file in another
  // encoding (into the one copy the parse makes).
  bool DecodeText() {
    FileForm& form = root_.form;
    if (text_.substr(0, kUtf16ByteOrderMark.size()) == kUtf16ByteOrderMark) {
      form.encoding = TextEncoding::kUtf16LittleEndian;
      size_t fault_line = 0;
      bool odd_size = false;
      if (!Utf16LittleEndianToUtf8(text_.substr(kUtf16ByteOrderMark.size()), decoded_, fault_line,
                                   odd_size)) {
        return Fail(fault_line, odd_size ? "a UTF-16 file that ends in half a character"
                                         : "the file is not valid UTF-16 (a lone surrogate)");
      }
      text_ = decoded_;
    } else {
      if (text_.substr(0, kUtf8ByteOrderMark.size()) == kUtf8ByteOrderMark) {
        form.encoding = TextEncoding::kUtf8WithByteOrderMark;
        text_.remove_prefix(kUtf8ByteOrderMark.size());
      } else if (SkipLeadingSpace(text_.substr(0, text_.find_first_of("\r\n"))) ==
                 kAnsiFileHeader) {
        // Nothing can write such a file back exactly, but UTF-16 holds all that it read.
        ansi_ = true;
        form.encoding = TextEncoding::kUtf16LittleEndian;
        decoded_ = AnsiToUtf8(text_);
        text_ = decoded_;
      }
      if (!ansi_) {
        const size_t fault = FirstIllFormedUtf8(text_);
        if (fault != std::string_view::npos) {
          return Fail(LineOfOffset(text_, fault), "the file is not valid UTF-8");
        }
      }
    }
    const size_t first_end = text_.find('\n');
    if (first_end != std::string_view::npos && first_end > 0 && text_[first_end - 1] == '\r') {
      form.line_end = LineEnd::kCrLf;
    }
    return true;
  }

  // The keys of a file tend to hold alike numbers of values, so a new section gets room for as
  // many as the one before it, which spares most of the reallocations while it fills. A key that
  // ends up smaller wastes at most what the one before it holds.
  void ReserveValues(Key& section) const {
    if (!section.values.empty()) return;  // a section that appears again keeps its room
    section.values.reserve(std::min(previous_value_count_, kMostValuesReserved));
  }

  bool Fail(size_t line, std::string reason) {
    error_.line = line;
    error_.reason = std::move(reason);
    return false;
  }

  // Any further CR would turn into a line end of its own in a file written with LF.
  void KeepComment(std::string_view line) {
    while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    pending_comments_.emplace_back(line);
  }

  void PlacePendingComments(Key& key, size_t position) {
    if (pending_comments_.empty()) return;
    auto place = std::upper_bound(
        key.comments.begin(), key.comments.end(), position,
        [](size_t wanted, const Comment& comment) { return wanted < comment.position; });
    for (std::string& line : pending_comments_) {
      place = key.comments.insert(place, Comment{position, std::move(line)}) + 1;
    }
    pending_comments_.clear();
  }

  Key* ParseSection(std::string_view line, size_t line_number) {
    line = SkipTrailingSpace(line);
    if (line.back() != ']') {
      Fail(line_number, "a section without its closing ']'");
      return nullptr;
    }
    const std::u16string path = WideFromUtf8(line.substr(1, line.size() - 2));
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

  void AddValue(Key& section, std::u16string&& name, uint32_t type, std::vector<uint8_t> data) {
    PlacePendingComments(section,
                         section.SetValueTakingName(std::move(name), type, std::move(data)) + 1);
  }

  // In a REGEDIT4 file the string types are ANSI bytes; regedit stores them as UTF-16 and adds
  // the NUL that a hand-written list leaves out.
  static std::vector<uint8_t> AnsiStringData(const std::vector<uint8_t>& bytes) {
    std::u16string text;
    text.reserve(bytes.size() + 1);
    for (const uint8_t byte : bytes) text += AnsiUnit(byte);
    if (!text.empty() && text.back() != u'\0') text += u'\0';
    return Utf16Bytes(text);
  }

  // Parses the value line `raw_line`, and the continuation lines after it.
  bool ParseValue(std::string_view raw_line, Key& section) {
    const size_t line_number = lines_.number();
    std::string_view line = SkipTrailingSpace(SkipLeadingSpace(raw_line));
    std::u16string name;
    if (line[0] == '@') {
      line.remove_prefix(1);
    } else {
      size_t end = 0;
      std::string_view quoted;
      if (!ParseQuoted(line, end, unescaped_, quoted)) {
        return Fail(line_number, "an unterminated or wrongly escaped value name");
      }
      name = WideFromUtf8(quoted);
      if (!IsStorableName(name)) return Fail(line_number, "a value name that holds a NUL");
      line.remove_prefix(end);
    }
    line = SkipLeadingSpace(line);
    if (line.empty() || line[0] != '=') return Fail(line_number, "a value name without '='");
    line = SkipLeadingSpace(line.substr(1));

    if (!line.empty() && line[0] == '"') {
      size_t end = 0;
      std::string_view text;
      if (!ParseQuoted(line, end, unescaped_, text) || end != line.size()) {
        return Fail(line_number, "an unterminated or wrongly escaped string");
      }
      std::vector<uint8_t> data;
      data.reserve(2 * text.size() + 2);
      AppendUtf16Bytes(text, data);
      data.insert(data.end(), 2, 0);
      AddValue(section, std::move(name), kRegSz, std::move(data));
      return true;
    }
    if (line.substr(0, 6) == "dword:") {
      const std::string_view digits = line.substr(6);
      const std::optional<uint32_t> number = ParseHexNumber(digits, 8);
      if (digits.size() != 8 || !number) return Fail(line_number, "a dword without 8 hex digits");
      AddValue(section, std::move(name), kRegDword,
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
    std::string_view list = line;
    if (!line.empty() && line.back() == '\\') {
      std::string& joined = unescaped_;
      joined.clear();
      while (!line.empty() && line.back() == '\\') {
        line.remove_suffix(1);
        joined += line;
        std::string_view next;
        if (!lines_.Next(next)) {
          return Fail(lines_.number(), "a continuation at the end of the file");
        }
        line = SkipTrailingSpace(SkipLeadingSpace(next));
      }
      joined += line;
      list = joined;
    }
    std::optional<std::vector<uint8_t>> bytes = ParseHexBytes(list);
    if (!bytes) return Fail(line_number, "a hex list that is not two-digit bytes joined by ','");
    if (ansi_ && (type == kRegSz || type == kRegExpandSz || type == kRegMultiSz)) {
      *bytes = AnsiStringData(*bytes);
    }
    AddValue(section, std::move(name), type, std::move(*bytes));
    return true;
  }

  std::string_view text_;
  std::u16string_view root_name_;
  Key& root_;
  ParseError& error_;
  bool ansi_ = false;  // a REGEDIT4 file
  bool seen_section_ = false;
  std::string decoded_;  // the text in UTF-8, where the file holds another encoding
  LineReader lines_;
  std::vector<std::string> pending_comments_;  // until the line they stand before is met
  std::string unescaped_;            // a quoted text with escapes, or a hex list over several lines
  size_t previous_value_count_ = 0;  // in the section before the current one
};

}  // namespace

bool NamesEqual(std::u16string_view left, std::u16string_view right) {
  return EqualIgnoringAsciiCase(left, right);
}

bool IsStorableName(std::u16string_view name) {
  bool may_hold_surrogates = false;
  for (const char16_t unit : name) {
    if (unit == u'\0' || unit == u'\r' || unit == u'\n') return false;
    may_hold_surrogates |= unit >= 0xD800;
  }
  return !may_hold_surrogates || IsWellFormedUtf16(name);
}

bool IsStorableKeyName(std::u16string_view name) {
  return !name.empty() && name.find(u'\\') == std::u16string_view::npos && IsStorableName(name);
}

namespace {

// Lists shorter than this are scanned.
constexpr size_t kIndexedFrom = 8;

uint64_t FoldedNameHash(std::u16string_view name) {
  uint64_t hash = 0xcbf29ce484222325;  // FNV-1a
  for (const char16_t unit : name) hash = (hash ^ FoldAsciiCase(unit)) * 0x100000001b3;
  return hash;
}

}  // namespace

template <typename Entry>
size_t NameIndex::Find(const std::vector<Entry>& entries, std::u16string_view name) const {
  if (indexed_ != entries.size() || slots_.empty()) {
    for (size_t position = 0; position < entries.size(); ++position) {
      if (NamesEqual(entries[position].name, name)) return position;
    }
    return std::u16string_view::npos;
  }
  const size_t mask = slots_.size() - 1;
  for (size_t slot = FoldedNameHash(name) & mask; slots_[slot] != 0; slot = (slot + 1) & mask) {
    const size_t position = slots_[slot] - 1;
    if (NamesEqual(entries[position].name, name)) return position;
  }
  return std::u16string_view::npos;
}

template <typename Entry>
void NameIndex::Appended(const std::vector<Entry>& entries) {
  if (indexed_ + 1 != entries.size() || entries.size() < kIndexedFrom ||
      2 * entries.size() > slots_.size()) {
    Rebuild(entries);
    return;
  }
  Insert(FoldedNameHash(entries.back().name), static_cast<uint32_t>(entries.size() - 1));
  indexed_ = entries.size();
}

template <typename Entry>
void NameIndex::Rebuild(const std::vector<Entry>& entries) {
  slots_.clear();
  indexed_ = entries.size();
  if (entries.size() < kIndexedFrom) return;
  size_t capacity = 4 * kIndexedFrom;
  while (capacity < 4 * entries.size()) capacity *= 2;  // at most half full until the next rebuild
  slots_.assign(capacity, 0);
  for (size_t position = 0; position < entries.size(); ++position) {
    Insert(FoldedNameHash(entries[position].name), static_cast<uint32_t>(position));
  }
}

void NameIndex::Insert(uint64_t hash, uint32_t position) {
  const size_t mask = slots_.size() - 1;
  size_t slot = hash & mask;
  while (slots_[slot] != 0) slot = (slot + 1) & mask;
  slots_[slot] = position + 1;
}

Key::Key(std::u16string key_name, std::vector<Value> key_values, std::vector<Key> key_subkeys)
    : name(std::move(key_name)), values(std::move(key_values)), subkeys(std::move(key_subkeys)) {
  value_index_.Rebuild(values);
  subkey_index_.Rebuild(subkeys);
}

const Key* Key::FindSubkey(std::u16string_view subkey_name) const {
  const size_t position = subkey_index_.Find(subkeys, subkey_name);
  return position == std::u16string_view::npos ? nullptr : &subkeys[position];
}

Key* Key::FindSubkey(std::u16string_view subkey_name) {
  return const_cast<Key*>(std::as_const(*this).FindSubkey(subkey_name));
}

Key& Key::FindOrAddSubkey(std::u16string_view subkey_name, bool& created) {
  Key* existing = FindSubkey(subkey_name);
  created = existing == nullptr;
  if (existing) return *existing;
  subkeys.emplace_back(std::u16string(subkey_name));
  subkey_index_.Appended(subkeys);
  return subkeys.back();
}

const Value* Key::FindValue(std::u16string_view value_name) const {
  const size_t position = value_index_.Find(values, value_name);
  return position == std::u16string_view::npos ? nullptr : &values[position];
}

template <typename Name>
size_t Key::SetNamedValue(Name&& value_name, uint32_t type, std::vector<uint8_t> data) {
  const size_t position = value_index_.Find(values, value_name);
  if (position != std::u16string_view::npos) {
    values[position].type = type;
    values[position].data = std::move(data);
    return position;
  }
  values.push_back(Value{std::u16string(std::forward<Name>(value_name)), type, std::move(data)});
  value_index_.Appended(values);
  return values.size() - 1;
}

size_t Key::SetValue(std::u16string_view value_name, uint32_t type, std::vector<uint8_t> data) {
  return SetNamedValue(value_name, type, std::move(data));
}

size_t Key::SetValueTakingName(std::u16string&& value_name, uint32_t type,
                               std::vector<uint8_t> data) {
  return SetNamedValue(std::move(value_name), type, std::move(data));
}

bool ParseHive(std::string_view text, std::u16string_view root_name, Key& root, ParseError& error) {
  root = Key(std::u16string(root_name));
  return Parser(text, root_name, root, error).Parse();
}

std::string SerializeHive(const Key& root, std::u16string_view root_name, size_t expected_size) {
  std::string path;
  AppendUtf8(root_name, false, path);
  std::string out;
  const size_t estimate = expected_size != 0
                              ? expected_size
                              : kFileHeader.size() + 2 + EstimatedTextSize(root, path.size());
  out.reserve(estimate + estimate / 16);  // and some room for escapes
  out += kFileHeader;
  out += "\n\n";
  HiveWriter writer(out, root.form.encoding == TextEncoding::kUtf16LittleEndian ? kRegeditHexWrap
                                                                                : kStoreHexWrap);
  writer.AppendKey(root, path);
  for (const std::string& line : root.form.closing_comments) writer.AppendLine(line);
  return EncodeFileText(std::move(out), root.form);
}

EntryCounts CountEntries(const Key& root) {
  EntryCounts counts;
  counts.values = root.values.size();
  for (const Key& subkey : root.subkeys) {
    const EntryCounts below = CountEntries(subkey);
    counts.keys += 1 + below.keys;
    counts.values += below.values;
  }
  return counts;
}

}  // namespace winsys::registry::hive
