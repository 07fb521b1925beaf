#include "registry/hive/writer.h"

#include <algorithm>
#include <limits>
#include <utility>
#include <vector>

#include "common/ascii.h"
#include "common/utf_codec.h"
#include "registry/platform.h"

namespace winsys::registry::hive {
namespace {

using platform::kRegBinary;
using platform::kRegDword;
using platform::kRegSz;

constexpr std::string_view kHexContinuationIndent = "  ";

// What a column of a hex list's line counts.
enum class ColumnUnit : uint8_t { kUtf8Byte, kUtf16Unit };

// Where a hex list breaks onto a continuation line: once the column after a ',' reaches
// `break_column`.
struct HexWrap {
  size_t break_column;
  ColumnUnit column_unit;
};
// The store's own files keep the width they have always had; a file in regedit's form (UTF-16)
// wraps where `regedit /E` wraps, so that its export is written back byte for byte.
constexpr HexWrap kStoreHexWrap{73, ColumnUnit::kUtf8Byte};
constexpr HexWrap kRegeditHexWrap{77, ColumnUnit::kUtf16Unit};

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
      std::string bytes(kUtf16ByteOrderMark);
      AppendUtf8AsUtf16LittleEndian(text, bytes);
      return bytes;
    }
  }
  return text;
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
    unit = UnitFromLittleEndian(byte);
    byte += 2;
    if (unit < 0x20 && unit != u'\t') return false;
    highest = std::max(highest, unit);
  }
  return highest < 0xD800 || FirstIllFormedUtf16(text) == std::u16string_view::npos;
}

// True when the four UTF-16LE units at `bytes` are printable ASCII other than '\\' and '"': text
// that the quoted form holds byte for byte. All four are checked at once, as lanes of one word.
bool FourUnitsOfPlainAscii(const uint8_t* bytes) {
  // The units in the word's lanes, low unit lowest, on any host (compilers make this one load).
  uint64_t units = 0;
  for (int i = 7; i >= 0; --i) units = (units << 8) | bytes[i];
  constexpr uint64_t kLanes = 0x0001000100010001;
  // Each unit below 0x80, so no lane borrows from the next in the subtractions.
  if ((units & (0xFF80 * kLanes)) != 0) return false;
  if (((units - 0x20 * kLanes) & (0x80 * kLanes)) != 0) return false;  // a control character
  const auto holds = [units](uint64_t unit) {
    const uint64_t zero_where_equal = units ^ (unit * kLanes);
    return ((zero_where_equal - kLanes) & ~zero_where_equal & (0x8000 * kLanes)) != 0;
  };
  return !holds('"') && !holds('\\');
}

// Whether a text's backslashes and double quotes get a backslash before them: inside quotes they
// do, in a section's key path they stand as they are.
enum class Escaping : uint8_t { kNone, kQuoted };

// One ASCII character at `next`, with a backslash before it where `escaping` asks for one.
void PutAscii(char c, Escaping escaping, char*& next) {
  if (escaping == Escaping::kQuoted && (c == '\\' || c == '"')) *next++ = '\\';
  *next++ = c;
}

// Appends `text` in UTF-8, escaped as PutAscii escapes, between `before` and `after` (written in
// the same stretch, which spares an append each). The ASCII that most names and texts consist of
// is copied without the encoder; from the first other unit on, the encoder takes the rest
// (whose UTF-8 holds no ASCII byte but those of ASCII units).
void AppendAsUtf8(std::u16string_view text, Escaping escaping, std::string& out,
                  std::string_view before = {}, std::string_view after = {}) {
  const size_t start = out.size();
  // Room for ASCII with every unit escaped.
  out.resize(start + before.size() + 2 * text.size() + after.size());
  // Plain pointers: a store through char* could alias the view, which would reload it each time.
  const char16_t* unit = text.data();
  const char16_t* const end = unit + text.size();
  char* next = std::copy(before.begin(), before.end(), out.data() + start);
  for (; unit != end && *unit < 0x80; ++unit) PutAscii(static_cast<char>(*unit), escaping, next);
  if (unit != end) {
    const size_t filled = static_cast<size_t>(next - out.data());
    const std::string rest = EncodeUtf8(std::u16string_view(unit, static_cast<size_t>(end - unit)));
    out.resize(filled + 2 * rest.size() + after.size());
    next = out.data() + filled;
    for (const char c : rest) PutAscii(c, escaping, next);
  }
  next = std::copy(after.begin(), after.end(), next);
  out.resize(static_cast<size_t>(next - out.data()));
}

// `text` in quotes; `closing` is the closing quote and what follows it.
void AppendQuoted(std::u16string_view text, std::string& out, std::string_view closing = "\"") {
  AppendAsUtf8(text, Escaping::kQuoted, out, "\"", closing);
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
  if (wrap.column_unit == ColumnUnit::kUtf16Unit) {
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
    AppendValueLines(key, next_comment);
    out_ += '\n';
    const size_t path_size = path.size();
    for (const Key& subkey : key.subkeys) {
      path += '\\';
      AppendAsUtf8(subkey.name, Escaping::kNone, path);
      AppendKey(subkey, path);
      path.resize(path_size);
    }
  }

  // The lines between the key's section line and the empty line after it: its values, and the
  // comments placed among them from `next_comment` on.
  void AppendValueLines(const Key& key, size_t next_comment) {
    if (key.comments.empty()) {  // the usual case, without a look at each position
      for (const Value& value : key.values) AppendValue(value);
      return;
    }
    for (size_t i = 0; i < key.values.size(); ++i) {
      AppendCommentsUpTo(key, i + 1, next_comment);
      AppendValue(key.values[i]);
    }
    // Comments placed past the last value, which no parse makes, are still not lost.
    AppendCommentsUpTo(key, std::numeric_limits<size_t>::max(), next_comment);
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
        PutAscii(static_cast<char>(byte[0]), Escaping::kQuoted, next);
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

const HexWrap& WrapFor(const FileForm& form) {
  return form.encoding == TextEncoding::kUtf16LittleEndian ? kRegeditHexWrap : kStoreHexWrap;
}

// A part of the file that the writer made in UTF-8 with LF, with the line ends of `form`.
std::string WithLineEnds(std::string text, const FileForm& form) {
  return EncodeFileText(std::move(text), FileForm{TextEncoding::kUtf8, form.line_end, {}});
}

}  // namespace

std::string SerializeHive(const Key& root, std::u16string_view root_name, size_t expected_size) {
  std::string path;
  AppendAsUtf8(root_name, Escaping::kNone, path);
  std::string out;
  const size_t estimate = expected_size != 0
                              ? expected_size
                              : kFileHeader.size() + 2 + EstimatedTextSize(root, path.size());
  out.reserve(estimate + estimate / 16);  // and some room for escapes
  out += kFileHeader;
  out += "\n\n";
  HiveWriter writer(out, WrapFor(root.form));
  writer.AppendKey(root, path);
  for (const std::string& line : root.form.closing_comments) writer.AppendLine(line);
  return EncodeFileText(std::move(out), root.form);
}

std::string SerializeValueLines(const Key& key, const FileForm& form) {
  std::string out;
  size_t after_section_line = 0;  // the comments before the section line stay where they are
  while (after_section_line < key.comments.size() &&
         key.comments[after_section_line].position == 0) {
    ++after_section_line;
  }
  HiveWriter(out, WrapFor(form)).AppendValueLines(key, after_section_line);
  return WithLineEnds(std::move(out), form);
}

std::string SerializeKeySections(const Key& key, std::u16string_view section_path,
                                 const FileForm& form) {
  std::string path;
  AppendAsUtf8(section_path, Escaping::kNone, path);
  std::string out;
  HiveWriter(out, WrapFor(form)).AppendKey(key, path);
  return WithLineEnds(std::move(out), form);
}

}  // namespace winsys::registry::hive
