#include "common/debug_log.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/ascii.h"
#include "common/text.h"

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

bool IsControl(unsigned char c) { return c < 0x20 || c == 0x7F; }

}  // namespace

bool NamesSection(std::string_view node_debug, std::string_view section) {
  while (true) {
    const size_t comma = node_debug.find(',');
    if (MatchesPattern(node_debug.substr(0, comma), section)) return true;
    if (comma == std::string_view::npos) return false;
    node_debug.remove_prefix(comma + 1);
  }
}

bool Enabled() {
  static const bool enabled = [] {
    const char* node_debug = std::getenv("NODE_DEBUG");
    return node_debug != nullptr && *node_debug != '\0' && NamesSection(node_debug, "winsys");
  }();
  return enabled;
}

void Print(std::string_view line) {
  std::string text = "WINSYS " + std::to_string(ProcessId()) + ": ";
  text.reserve(text.size() + line.size() + 1);
  for (const char c : line) {
    if (IsControl(static_cast<unsigned char>(c))) {
      const auto byte = static_cast<unsigned char>(c);
      text += "\\x";
      text += kLowerHexDigits[byte >> 4];
      text += kLowerHexDigits[byte & 0xF];
    } else {
      text += c;
    }
  }
  text += '\n';
  WriteToStandardError(text);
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
  quoted.append(text);
  quoted += '"';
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
