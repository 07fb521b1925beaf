// The lines of a hive file's text and the spaces around what they hold, as the parser, the check
// and the splice all read them. Platform-free.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string_view>

namespace winsys::registry::hive {

inline bool IsLineSpace(char c) { return c == ' ' || c == '\t'; }

inline std::string_view SkipLeadingSpace(std::string_view line) {
  size_t start = 0;
  while (start < line.size() && IsLineSpace(line[start])) ++start;
  return line.substr(start);
}

inline std::string_view SkipTrailingSpace(std::string_view line) {
  size_t end = line.size();
  while (end > 0 && IsLineSpace(line[end - 1])) --end;
  return line.substr(0, end);
}

// The lines of `text` from `start`, one at a time; a CR before the LF is dropped.
class LineReader {
 public:
  explicit LineReader(std::string_view text, size_t start = 0) : text_(text), start_(start) {}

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
  // Where the line after the last one given begins, or the text's end.
  size_t next_offset() const { return std::min(start_, text_.size()); }

 private:
  std::string_view text_;
  size_t start_ = 0;
  size_t number_ = 0;
};

}  // namespace winsys::registry::hive
