#include "common/debug_log.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/ascii.h"

#ifdef _WIN32
#include <process.h>
#define WINSYS_GETPID _getpid
#else
#include <unistd.h>
#define WINSYS_GETPID getpid
#endif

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
  std::string text = "WINSYS " + std::to_string(WINSYS_GETPID()) + ": ";
  text.append(line);
  text.push_back('\n');
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

}  // namespace winsys::debug
