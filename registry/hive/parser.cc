#include "registry/hive/parser.h"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "common/ascii.h"
#include "common/utf_codec.h"
#include "registry/platform.h"

namespace winsys::registry::hive {
namespace {

using platform::kRegBinary;
using platform::kRegDword;
using platform::kRegExpandSz;
using platform::kRegMultiSz;
using platform::kRegSz;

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

// Two-digit hex bytes joined by ','; they go to `bytes` unless it is null (a check only).
bool ParseHexBytes(std::string_view list, std::vector<uint8_t>* bytes) {
  if (list.empty()) return true;
  if (bytes) bytes->reserve(list.size() / 3 + 1);
  size_t start = 0;
  while (true) {
    const size_t comma = list.find(',', start);
    const std::string_view token = list.substr(start, comma - start);
    if (token.size() != 2) return false;
    const std::optional<uint32_t> byte = ParseHexNumber(token, 2);
    if (!byte) return false;
    if (bytes) bytes->push_back(static_cast<uint8_t>(*byte));
    if (comma == std::string_view::npos) return true;
    start = comma + 1;
  }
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

// The most values that a new section reserves room for before it holds any.
constexpr size_t kMostValuesReserved = 256;

// Reads the file into `root`, or, with `build` false, only checks it: the same rules and the same
// first fault, without the tree (`root` then gets only the file's form).
class Parser {
 public:
  Parser(std::string_view text, std::u16string_view root_name, Key& root, ParseError& error,
         bool build)
      : text_(text),
        root_name_(root_name),
        root_(root),
        error_(error),
        build_(build),
        lines_(text) {}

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
        if (build_) KeepComment(raw_line);
      } else if (line[0] == '[') {
        if (section) previous_value_count_ = section->values.size();
        section = ParseSection(line, line_number);
        if (!section) return false;
        if (build_) ReserveValues(*section);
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

  // What the check read of `file`, the bytes it was given.
  void GiveText(std::string_view file, CheckedText& checked) {
    checked.ansi = ansi_;
    checked.converted = text_.data() == decoded_.data() && !text_.empty();
    if (checked.converted) {
      checked.utf8 = std::move(decoded_);
    } else {
      checked.utf8_start = file.empty() ? 0 : static_cast<size_t>(text_.data() - file.data());
    }
  }

  // The value lines of one section, already checked, into `section`.
  bool ParseValuesOf(bool ansi, Key& section) {
    ansi_ = ansi;
    std::string_view raw_line;
    while (lines_.Next(raw_line)) {
      const std::string_view line = SkipLeadingSpace(raw_line);
      if (line.empty() || line[0] == ';') continue;
      if (line[0] != '"' && line[0] != '@') return false;
      if (!ParseValue(raw_line, section)) return false;
    }
    return true;
  }

 private:
  // Sets root_.form and text_ to the file's text in UTF-8, converting only a file in another
  // encoding (into the one copy the parse makes).
  bool DecodeText() {
    FileForm& form = root_.form;
    if (text_.substr(0, kUtf16ByteOrderMark.size()) == kUtf16ByteOrderMark) {
      form.encoding = TextEncoding::kUtf16LittleEndian;
      Utf16LittleEndianFault fault = Utf16LittleEndianFault::kNone;
      if (!DecodeUtf16LittleEndian(text_.substr(kUtf16ByteOrderMark.size()), decoded_, fault)) {
        // What was decoded is the text before the fault.
        return Fail(LineOfOffset(decoded_, decoded_.size()),
                    fault == Utf16LittleEndianFault::kHalfAUnitAtTheEnd
                        ? "a UTF-16 file that ends in half a character"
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
        decoded_ = Windows1252ToUtf8(text_);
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
    const std::u16string path = DecodeUtf8(line.substr(1, line.size() - 2));
    size_t separator = path.find(u'\\');
    if (!NamesEqual(std::u16string_view(path).substr(0, separator), root_name_)) {
      Fail(line_number, "a section of another root");
      return nullptr;
    }
    // A check names every section by the root, which it leaves empty.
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
      if (build_) key = &key->FindOrAddSubkey(name, created);
    }
    return key;
  }

  void AddValue(Key& section, std::u16string&& name, uint32_t type, std::vector<uint8_t> data) {
    if (!build_) return;
    PlacePendingComments(section,
                         section.SetValueTakingName(std::move(name), type, std::move(data)) + 1);
  }

  // In a REGEDIT4 file the string types are ANSI bytes; regedit stores them as UTF-16 and adds
  // the NUL that a hand-written list leaves out.
  static std::vector<uint8_t> AnsiStringData(const std::vector<uint8_t>& bytes) {
    std::u16string text;
    text.reserve(bytes.size() + 1);
    for (const uint8_t byte : bytes) text += DecodeWindows1252(byte);
    if (!text.empty() && text.back() != u'\0') text += u'\0';
    std::vector<uint8_t> data;
    AppendLittleEndian(text, data);
    return data;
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
      name = DecodeUtf8(quoted);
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
      if (build_) {
        std::vector<uint8_t> data;
        data.reserve(2 * text.size() + 2);
        AppendUtf8AsUtf16LittleEndian(text, data);
        data.insert(data.end(), 2, 0);
        AddValue(section, std::move(name), kRegSz, std::move(data));
      }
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
    std::vector<uint8_t> bytes;
    if (!ParseHexBytes(list, build_ ? &bytes : nullptr)) {
      return Fail(line_number, "a hex list that is not two-digit bytes joined by ','");
    }
    if (!build_) return true;
    if (ansi_ && (type == kRegSz || type == kRegExpandSz || type == kRegMultiSz)) {
      bytes = AnsiStringData(bytes);
    }
    AddValue(section, std::move(name), type, std::move(bytes));
    return true;
  }

  std::string_view text_;
  std::u16string_view root_name_;
  Key& root_;
  ParseError& error_;
  bool build_;         // false: a check only
  bool ansi_ = false;  // a REGEDIT4 file
  bool seen_section_ = false;
  std::string decoded_;  // the text in UTF-8, where the file holds another encoding
  LineReader lines_;
  std::vector<std::string> pending_comments_;  // until the line they stand before is met
  std::string unescaped_;            // a quoted text with escapes, or a hex list over several lines
  size_t previous_value_count_ = 0;  // in the section before the current one
};

}  // namespace

bool ParseHive(std::string_view text, std::u16string_view root_name, Key& root, ParseError& error) {
  root = Key(std::u16string(root_name));
  return Parser(text, root_name, root, error, true).Parse();
}

bool CheckHive(std::string_view text, std::u16string_view root_name, ParseError& error,
               CheckedText* checked) {
  Key root{std::u16string(root_name)};
  Parser parser(text, root_name, root, error, false);
  if (!parser.Parse()) return false;
  if (checked) parser.GiveText(text, *checked);
  return true;
}

bool ParseSectionValues(std::string_view lines, bool ansi, Key& key) {
  ParseError error;
  return Parser(lines, key.name, key, error, true).ParseValuesOf(ansi, key);
}

}  // namespace winsys::registry::hive
