#include "common/debug_log.h"

#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>

#include "common/ascii.h"
#include "common/text.h"
#include "common/utf_codec.h"

namespace winsys::debug {
namespace {

// Whether `pattern`, in which `*` matches any run, matches all of `text`, ignoring ASCII case.
bool MatchesPattern(std::string_view pattern, std::string_view text) {
  size_t p = 0;
  size_t t = 0;
  size_t star = std::string_view::npos;
  size_t star_text = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      star_text = t;
    } else if (p < pattern.size() && FoldAsciiCase(static_cast<unsigned char>(pattern[p])) ==
                                         FoldAsciiCase(static_cast<unsigned char>(text[t]))) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++star_text;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

// The length of the well-formed UTF-8 sequence that `text` starts with; 0 when its first byte
// begins none (a stray continuation byte, a truncated or overlong form, a surrogate).
size_t SequenceLength(std::string_view text) {
  const auto lead = static_cast<unsigned char>(text[0]);
  size_t length = 0;
  if (lead < 0x80) {
    length = 1;
  } else if (lead >= 0xC2 && lead < 0xE0) {
    length = 2;
  } else if (lead >= 0xE0 && lead < 0xF0) {
    length = 3;
  } else if (lead >= 0xF0 && lead < 0xF5) {
    length = 4;
  }
  if (length == 0 || length > text.size()) return 0;
  return FirstIllFormedUtf8(text.substr(0, length)) == std::string_view::npos ? length : 0;
}

void AppendHexByte(unsigned char byte, std::string& out) {
  out += kLowerHexDigits[byte >> 4];
  out += kLowerHexDigits[byte & 0xF];
}

// Appends the escape of one character, the well-formed UTF-8 `sequence`, to `out`; false when
// the character stands as it is. Inside quotes, `"` and `\` are escaped too.
bool AppendEscape(std::string_view sequence, bool inside_quotes, std::string& out) {
  const auto byte = [&sequence](size_t i) { return static_cast<unsigned char>(sequence[i]); };
  if (sequence.size() == 1) {
    const unsigned char c = byte(0);
    if (inside_quotes && (c == '"' || c == '\\')) {
      out += '\\';
      out += static_cast<char>(c);
      return true;
    }
    static constexpr char kShortForms[][2] = {
        {'\b', 'b'}, {'\f', 'f'}, {'\n', 'n'}, {'\r', 'r'}, {'\t', 't'}};
    for (const auto& [control, letter] : kShortForms) {
      if (c == static_cast<unsigned char>(control)) {
        out += '\\';
        out += letter;
        return true;
      }
    }
    if (c >= 0x20 && c != 0x7F) return false;
    out += "\\u00";
    AppendHexByte(c, out);
    return true;
  }
  if (sequence.size() == 2 && byte(0) == 0xC2 && byte(1) < 0xA0) {  // C1: U+0080-U+009F
    out += "\\u00";
    AppendHexByte(byte(1), out);
    return true;
  }
  if (sequence.size() == 3 && byte(0) == 0xE2 && byte(1) == 0x80 &&
      (byte(2) == 0xA8 || byte(2) == 0xA9)) {  // U+2028 LINE SEPARATOR, U+2029 PARAGRAPH SEP.
    out += "\\u20";
    AppendHexByte(static_cast<unsigned char>(byte(2) - 0x80), out);
    return true;
  }
  return false;
}

// Appends `text` to `out` with its characters escaped, one whole character at a time, while
// `out` stays within `limit` bytes. Gives how many bytes of `text` went in.
size_t AppendEscaped(std::string_view text, bool inside_quotes, size_t limit, std::string& out) {
  std::string unit;
  size_t taken = 0;
  while (taken < text.size()) {
    unit.clear();
    const size_t length = SequenceLength(text.substr(taken));
    if (length == 0) {
      unit = "\\x";
      AppendHexByte(static_cast<unsigned char>(text[taken]), unit);
    } else if (!AppendEscape(text.substr(taken, length), inside_quotes, unit)) {
      unit.assign(text.substr(taken, length));
    }
    if (out.size() + unit.size() > limit) break;
    out += unit;
    taken += length == 0 ? 1 : length;
  }
  return taken;
}

}  // namespace

bool NamesSection(std::string_view node_debug, std::string_view section) {
  while (true) {
    const size_t comma = node_debug.find(',');
    if (MatchesPattern(node_debug.substr(0, comma), section)) return true;
    if (comma == std::string_view::npos) return false;
    node_debug.remove_prefix(comma + 1);
  }
}

namespace {
std::atomic<bool> g_enabled{false};
std::once_flag g_setting_taken;
}  // namespace

bool Enabled() { return g_enabled.load(std::memory_order_relaxed); }

void TakeNodeDebugSetting(const std::optional<std::string>& node_debug) {
  std::call_once(g_setting_taken, [&] {
    g_enabled.store(node_debug && !node_debug->empty() && NamesSection(*node_debug, "winsys"),
                    std::memory_order_relaxed);
  });
}

void Print(std::string_view line) { WriteToStandardError(ReportText(line)); }

std::string ReportText(std::string_view line) {
  const std::string prefix = "WINSYS " + std::to_string(ProcessId()) + ": ";
  std::string text = prefix;
  constexpr size_t kLimit = kMaxLineBytes - 1;  // the line end
  if (AppendEscaped(line, false, kLimit, text) < line.size()) {
    const std::string marker = " [line cut from " + std::to_string(line.size()) + " bytes]";
    text = prefix;
    AppendEscaped(line, false, kLimit - marker.size(), text);
    text += marker;
  }
  text += '\n';
  return text;
}

std::string Line(std::initializer_list<std::string_view> parts) {
  std::string line;
  for (const std::string_view part : parts) {
    if (part.empty()) continue;
    if (!line.empty()) line += ": ";
    line += part;
  }
  return line;
}

std::string Quote(std::string_view text) {
  std::string quoted = "\"";
  const bool whole = AppendEscaped(text, true, 1 + kMaxQuotedBytes, quoted) == text.size();
  quoted += '"';
  if (!whole) quoted += " (cut from " + std::to_string(text.size()) + " bytes)";
  return quoted;
}

std::string Quote(std::u16string_view text) { return Quote(WideToUtf8(text)); }

std::string DescribeHresult(int32_t result) {
  char code[16];
  std::snprintf(code, sizeof(code), "0x%08X", static_cast<unsigned>(result));
  const std::string message = SystemMessage(result);
  return "HRESULT " + std::string(code) + (message.empty() ? "" : " (" + message + ")");
}

}  // namespace winsys::debug
