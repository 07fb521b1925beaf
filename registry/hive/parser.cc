#include "registry/hive/parser.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#if defined(__SSE2__) && !defined(WINSYS_PORTABLE_SCAN)
#include <emmintrin.h>  // finding quotes 16 bytes at a time
#endif

#include "common/ascii.h"
#include "common/utf_codec.h"
#include "registry/hive/text_lines.h"
#include "registry/platform.h"

namespace winsys::registry::hive {
namespace {

using platform::kRegBinary;
using platform::kRegDword;
using platform::kRegExpandSz;
using platform::kRegMultiSz;
using platform::kRegSz;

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

bool Fail(ParseError& error, size_t line, std::string reason) {
  error.line = line;
  error.reason = std::move(reason);
  return false;
}

// A file's bytes as the text that both the parse and the check read.
struct DecodedText {
  std::string_view text;  // UTF-8: a view of the file, or of `decoded`
  std::string decoded;    // where the file holds another encoding
  bool ansi = false;      // a REGEDIT4 file
  FileForm form;
};

// Sets `out` to the file's text in UTF-8, converting only a file in another encoding (into the
// one copy made). `out` is not to be moved after, since its text may view its own `decoded`.
bool DecodeFile(std::string_view file, DecodedText& out, ParseError& error) {
  out.text = file;
  if (file.substr(0, kUtf16ByteOrderMark.size()) == kUtf16ByteOrderMark) {
    out.form.encoding = TextEncoding::kUtf16LittleEndian;
    Utf16LittleEndianFault fault = Utf16LittleEndianFault::kNone;
    if (!DecodeUtf16LittleEndian(file.substr(kUtf16ByteOrderMark.size()), out.decoded, fault)) {
      // What was decoded is the text before the fault.
      return Fail(error, LineOfOffset(out.decoded, out.decoded.size()),
                  fault == Utf16LittleEndianFault::kHalfAUnitAtTheEnd
                      ? "a UTF-16 file that ends in half a character"
                      : "the file is not valid UTF-16 (a lone surrogate)");
    }
    out.text = out.decoded;
  } else {
    if (file.substr(0, kUtf8ByteOrderMark.size()) == kUtf8ByteOrderMark) {
      out.form.encoding = TextEncoding::kUtf8WithByteOrderMark;
      out.text.remove_prefix(kUtf8ByteOrderMark.size());
    } else if (SkipLeadingSpace(file.substr(0, file.find_first_of("\r\n"))) == kAnsiFileHeader) {
      // Nothing can write such a file back exactly, but UTF-16 holds all that it read.
      out.ansi = true;
      out.form.encoding = TextEncoding::kUtf16LittleEndian;
      out.decoded = Windows1252ToUtf8(file);
      out.text = out.decoded;
    }
    if (!out.ansi) {
      const size_t fault = FirstIllFormedUtf8(out.text);
      if (fault != std::string_view::npos) {
        return Fail(error, LineOfOffset(out.text, fault), "the file is not valid UTF-8");
      }
    }
  }
  const size_t first_end = out.text.find('\n');
  if (first_end != std::string_view::npos && first_end > 0 && out.text[first_end - 1] == '\r') {
    out.form.line_end = LineEnd::kCrLf;
  }
  return true;
}

// Reads the first line, which names the file's version.
bool ReadFileHeader(LineReader& lines, bool ansi, ParseError& error) {
  const std::string_view header = ansi ? kAnsiFileHeader : kFileHeader;
  std::string_view first;
  const bool has_first = lines.Next(first);
  if (!has_first || SkipLeadingSpace(first) != header) {
    if (has_first && SkipLeadingSpace(first) == kAnsiFileHeader) {
      return Fail(error, 1, "a REGEDIT4 file with a byte order mark (REGEDIT4 is ANSI text)");
    }
    return Fail(error, 1, "the first line is not \"" + std::string(kFileHeader) + "\"");
  }
  return true;
}

// The faults of a line, worded once for the parse and the check.
constexpr char kNoClosingBracket[] = "a section without its closing ']'";
constexpr char kOtherRoot[] = "a section of another root";
constexpr char kTooDeep[] = "a section deeper than the registry allows";
constexpr char kBadKeyName[] = "a section with an empty or unusable key name";
constexpr char kValueFirst[] = "a value before any section";
constexpr char kStrayLine[] = "a line that is neither a section, a value nor a ';' comment";
constexpr char kBadValueName[] = "an unterminated or wrongly escaped value name";
constexpr char kNulInName[] = "a value name that holds a NUL";
constexpr char kNoEquals[] = "a value name without '='";
constexpr char kBadString[] = "an unterminated or wrongly escaped string";
constexpr char kBadDword[] = "a dword without 8 hex digits";
constexpr char kBadType[] = "a hex(N) type that is not 1 to 8 hex digits";
constexpr char kUnknownForm[] = "an unknown value form";
constexpr char kContinuationAtEnd[] = "a continuation at the end of the file";
constexpr char kBadHexList[] = "a hex list that is not two-digit bytes joined by ','";

// The most values that a new section reserves room for before it holds any.
constexpr size_t kMostValuesReserved = 256;

// Reads the file into `root`. CheckHive's Checker holds the same rules, without the tree.
class Parser {
 public:
  Parser(std::string_view text, std::u16string_view root_name, Key& root, ParseError& error)
      : text_(text), root_name_(root_name), root_(root), error_(error), lines_(text) {}

  bool Parse() {
    if (text_.empty()) return true;  // an empty hive, as regedit imports nothing from it
    DecodedText decoded;
    if (!DecodeFile(text_, decoded, error_)) return false;
    root_.form = decoded.form;
    ansi_ = decoded.ansi;
    text_ = decoded.text;
    lines_ = LineReader(text_);
    if (!ReadFileHeader(lines_, ansi_, error_)) return false;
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
        if (!section) return Fail(line_number, kValueFirst);
        if (!ParseValue(raw_line, *section)) return false;
      } else {
        return Fail(line_number, kStrayLine);
      }
    }
    root_.form.closing_comments = std::move(pending_comments_);
    return true;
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
  // The keys of a file tend to hold alike numbers of values, so a new section gets room for as
  // many as the one before it, which spares most of the reallocations while it fills. A key that
  // ends up smaller wastes at most what the one before it holds.
  void ReserveValues(Key& section) const {
    if (!section.values.empty()) return;  // a section that appears again keeps its room
    section.values.reserve(std::min(previous_value_count_, kMostValuesReserved));
  }

  bool Fail(size_t line, std::string reason) { return hive::Fail(error_, line, std::move(reason)); }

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
      Fail(line_number, kNoClosingBracket);
      return nullptr;
    }
    const std::u16string path = DecodeUtf8(line.substr(1, line.size() - 2));
    size_t separator = path.find(u'\\');
    if (!NamesEqual(std::u16string_view(path).substr(0, separator), root_name_)) {
      Fail(line_number, kOtherRoot);
      return nullptr;
    }
    Key* key = &root_;
    for (size_t depth = 1; separator != std::u16string::npos; ++depth) {
      if (depth > kMaxKeyDepth) {
        Fail(line_number, kTooDeep);
        return nullptr;
      }
      const size_t start = separator + 1;
      separator = path.find(u'\\', start);
      const std::u16string_view name = std::u16string_view(path).substr(start, separator - start);
      if (!IsStorableKeyName(name)) {
        Fail(line_number, kBadKeyName);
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
        return Fail(line_number, kBadValueName);
      }
      name = DecodeUtf8(quoted);
      if (!IsStorableName(name)) return Fail(line_number, kNulInName);
      line.remove_prefix(end);
    }
    line = SkipLeadingSpace(line);
    if (line.empty() || line[0] != '=') return Fail(line_number, kNoEquals);
    line = SkipLeadingSpace(line.substr(1));

    if (!line.empty() && line[0] == '"') {
      size_t end = 0;
      std::string_view text;
      if (!ParseQuoted(line, end, unescaped_, text) || end != line.size()) {
        return Fail(line_number, kBadString);
      }
      std::vector<uint8_t> data;
      data.reserve(2 * text.size() + 2);
      AppendUtf8AsUtf16LittleEndian(text, data);
      data.insert(data.end(), 2, 0);
      AddValue(section, std::move(name), kRegSz, std::move(data));
      return true;
    }
    if (line.substr(0, 6) == "dword:") {
      const std::string_view digits = line.substr(6);
      const std::optional<uint32_t> number = ParseHexNumber(digits, 8);
      if (digits.size() != 8 || !number) return Fail(line_number, kBadDword);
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
      if (!parsed) return Fail(line_number, kBadType);
      type = *parsed;
      line.remove_prefix(close + 2);
    } else {
      return Fail(line_number, kUnknownForm);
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
          return Fail(lines_.number(), kContinuationAtEnd);
        }
        line = SkipTrailingSpace(SkipLeadingSpace(next));
      }
      joined += line;
      list = joined;
    }
    std::vector<uint8_t> bytes;
    if (!ParseHexBytes(list, &bytes)) return Fail(line_number, kBadHexList);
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
  bool ansi_ = false;  // a REGEDIT4 file
  bool seen_section_ = false;
  LineReader lines_;
  std::vector<std::string> pending_comments_;  // until the line they stand before is met
  std::string unescaped_;            // a quoted text with escapes, or a hex list over several lines
  size_t previous_value_count_ = 0;  // in the section before the current one
};

// The first '"' or '\\' in `text` at or after `from`, or text.size(). Sixteen bytes at a time
// where SSE2 is there (every x86-64), eight elsewhere (arm64, MSVC, and a test build that
// defines WINSYS_PORTABLE_SCAN): most of a value line is the text between its quotes.
size_t FindQuoteOrBackslash(std::string_view text, size_t from) {
  size_t i = from;
#if defined(__SSE2__) && !defined(WINSYS_PORTABLE_SCAN)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  for (; i + sizeof(__m128i) <= text.size(); i += sizeof(__m128i)) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i));
    const int found = _mm_movemask_epi8(
        _mm_or_si128(_mm_cmpeq_epi8(block, quote), _mm_cmpeq_epi8(block, backslash)));
    if (found != 0) return i + static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(found)));
  }
#else
  constexpr uint64_t kOnes = 0x0101010101010101;
  constexpr uint64_t kHighs = 0x8080808080808080;
  for (; i + sizeof(uint64_t) <= text.size(); i += sizeof(uint64_t)) {
    uint64_t block;
    std::memcpy(&block, text.data() + i, sizeof block);
    const uint64_t quotes = block ^ (kOnes * '"');
    const uint64_t backslashes = block ^ (kOnes * '\\');
    // Nonzero exactly when a byte of either is zero: one of them is in this block.
    if ((((quotes - kOnes) & ~quotes) | ((backslashes - kOnes) & ~backslashes)) & kHighs) break;
  }
#endif
  while (i < text.size() && text[i] != '"' && text[i] != '\\') ++i;
  return i;
}

// Where the quoted text that starts at text[0] == '"' ends, after its closing quote, as
// ParseQuoted reads it; npos for an unterminated quote or an unknown escape.
size_t QuotedEnd(std::string_view text) {
  for (size_t i = 1;;) {
    i = FindQuoteOrBackslash(text, i);
    if (i == text.size()) return std::string_view::npos;
    if (text[i] == '"') return i + 1;
    if (i + 1 == text.size() || (text[i + 1] != '\\' && text[i + 1] != '"')) {
      return std::string_view::npos;
    }
    i += 2;
  }
}

// What IsStorableName refuses in the UTF-8 of a checked line: its text is well-formed and holds no
// LF, and an escape stands only for '\\' or '"'.
bool HoldsNulOrCr(std::string_view name) {
  for (const char c : name) {
    if (c == '\0' || c == '\r') return true;
  }
  return false;
}

bool IsHexDigit(char c) {
  const char lower = static_cast<char>(c | 0x20);  // a letter's lower case; no digit changes
  return (c >= '0' && c <= '9') || (lower >= 'a' && lower <= 'f');
}

bool AllHexDigits(std::string_view text) {
  for (const char c : text) {
    if (!IsHexDigit(c)) return false;
  }
  return true;
}

// ParseHexBytes's verdict on a list given in pieces (a value's continued lines), without joining
// them: empty, or two hex digits, then any number of ',' and two more.
class HexListCheck {
 public:
  void Add(std::string_view piece) {
    empty_ = empty_ && piece.empty();
    for (const char c : piece) {
      if (state_ == kAfterByte) {
        bad_ = bad_ || c != ',';
        state_ = kFirstDigit;
      } else {
        bad_ = bad_ || !IsHexDigit(c);
        state_ = state_ == kFirstDigit ? kSecondDigit : kAfterByte;
      }
      if (bad_) return;
    }
  }
  bool Passed() const { return !bad_ && (empty_ || state_ == kAfterByte); }

 private:
  enum State : uint8_t { kFirstDigit, kSecondDigit, kAfterByte };
  State state_ = kFirstDigit;
  bool empty_ = true;
  bool bad_ = false;
};

// ParseHive's rules without the tree: the same lines, the same first fault, nothing decoded or
// kept but the section headers. Or, with `verify` false, only the headers of a text known to parse.
class Checker {
 public:
  Checker(std::u16string_view root_name, ParseError& error, SectionHeaderSink* headers, bool verify)
      : root_name_(EncodeUtf8(root_name)),
        error_(error),
        headers_(headers),
        verify_(verify),
        lines_(std::string_view()) {}

  // `text` is the file's text in UTF-8, from its first line.
  bool Check(std::string_view text, bool ansi) {
    text_ = text;
    lines_ = LineReader(text);
    if (verify_) {
      if (!ReadFileHeader(lines_, ansi, error_)) return false;
    } else {
      std::string_view header;
      lines_.Next(header);
    }
    bool seen_section = false;
    std::string_view raw_line;
    for (size_t line_begin = lines_.next_offset(); lines_.Next(raw_line);
         line_begin = lines_.next_offset()) {
      const std::string_view line = SkipLeadingSpace(raw_line);
      if (line.empty() || line[0] == ';') continue;
      if (line[0] == '[') {
        const std::string_view path = SkipTrailingSpace(line).substr(1);
        if (verify_ && !CheckSection(path)) return false;
        seen_section = true;
        if (headers_) Record(line_begin, path.substr(0, path.size() - 1));
      } else if (!verify_) {
        continue;
      } else if (line[0] == '"' || line[0] == '@') {
        if (!seen_section) return Fail(kValueFirst);
        if (!CheckValue(raw_line)) return false;
      } else {
        return Fail(kStrayLine);
      }
    }
    return true;
  }

 private:
  bool Fail(const char* reason) { return hive::Fail(error_, lines_.number(), reason); }

  void Record(size_t line_begin, std::string_view path) {
    headers_->Add(
        text_,
        {static_cast<uint32_t>(line_begin), static_cast<uint32_t>(path.data() - text_.data()),
         static_cast<uint32_t>(path.size()), static_cast<uint32_t>(lines_.next_offset())});
  }

  // `path`: a header's line after its '[', trailing spaces and tabs skipped.
  bool CheckSection(std::string_view path) {
    if (path.empty() || path.back() != ']') return Fail(kNoClosingBracket);
    path.remove_suffix(1);
    size_t separator = path.find('\\');
    if (!Utf8NamesEqual(path.substr(0, separator), root_name_)) return Fail(kOtherRoot);
    for (size_t depth = 1; separator != std::string_view::npos; ++depth) {
      if (depth > kMaxKeyDepth) return Fail(kTooDeep);
      const size_t start = separator + 1;
      separator = path.find('\\', start);
      const std::string_view name = path.substr(start, separator - start);
      if (name.empty() || HoldsNulOrCr(name)) return Fail(kBadKeyName);
    }
    return true;
  }

  // The value line `raw_line`, and the continuation lines after it, as Parser::ParseValue reads
  // them.
  bool CheckValue(std::string_view raw_line) {
    const size_t line_number = lines_.number();
    std::string_view line = SkipTrailingSpace(SkipLeadingSpace(raw_line));
    if (line[0] == '@') {
      line.remove_prefix(1);
    } else {
      const size_t end = QuotedEnd(line);
      if (end == std::string_view::npos) return Fail(kBadValueName);
      if (HoldsNulOrCr(line.substr(1, end - 2))) return Fail(kNulInName);
      line.remove_prefix(end);
    }
    line = SkipLeadingSpace(line);
    if (line.empty() || line[0] != '=') return Fail(kNoEquals);
    line = SkipLeadingSpace(line.substr(1));

    if (!line.empty() && line[0] == '"') {
      return QuotedEnd(line) == line.size() || Fail(kBadString);
    }
    if (line.substr(0, 6) == "dword:") {
      const std::string_view digits = line.substr(6);
      return (digits.size() == 8 && AllHexDigits(digits)) || Fail(kBadDword);
    }
    if (line.substr(0, 4) == "hex:") {
      line.remove_prefix(4);
    } else if (line.substr(0, 4) == "hex(") {
      const size_t close = line.find("):");
      const std::string_view type = line.substr(4, close - 4);
      if (close == std::string_view::npos || type.empty() || type.size() > 8 ||
          !AllHexDigits(type)) {
        return Fail(kBadType);
      }
      line.remove_prefix(close + 2);
    } else {
      return Fail(kUnknownForm);
    }
    HexListCheck list;
    while (!line.empty() && line.back() == '\\') {
      line.remove_suffix(1);
      list.Add(line);
      std::string_view next;
      if (!lines_.Next(next)) return Fail(kContinuationAtEnd);
      line = SkipTrailingSpace(SkipLeadingSpace(next));
    }
    list.Add(line);
    return list.Passed() || hive::Fail(error_, line_number, kBadHexList);
  }

  std::string root_name_;  // in UTF-8
  ParseError& error_;
  SectionHeaderSink* headers_;
  bool verify_;
  std::string_view text_;
  LineReader lines_;
};

}  // namespace

bool ParseHive(std::string_view text, std::u16string_view root_name, Key& root, ParseError& error) {
  root = Key(std::u16string(root_name));
  return Parser(text, root_name, root, error).Parse();
}

bool CheckHive(std::string_view text, std::u16string_view root_name, ParseError& error,
               CheckedText* checked, SectionHeaderSink* headers) {
  if (checked) *checked = CheckedText();
  if (text.empty()) return true;  // an empty hive, as ParseHive reads it
  DecodedText decoded;
  if (!DecodeFile(text, decoded, error)) return false;
  Checker checker(root_name, error, headers, true);
  if (!checker.Check(decoded.text, decoded.ansi)) return false;
  if (checked) {
    checked->ansi = decoded.ansi;
    checked->converted = !decoded.decoded.empty();
    if (checked->converted) {
      checked->utf8 = std::move(decoded.decoded);
    } else {
      checked->utf8_start = static_cast<size_t>(decoded.text.data() - text.data());
    }
  }
  return true;
}

void ListSectionHeaders(std::string_view utf8, SectionHeaderSink& headers) {
  ParseError unused;
  Checker(u"", unused, &headers, false).Check(utf8, false);
}

bool ParseSectionValues(std::string_view lines, bool ansi, Key& key) {
  ParseError error;
  return Parser(lines, key.name, key, error).ParseValuesOf(ansi, key);
}

}  // namespace winsys::registry::hive
