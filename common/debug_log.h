// Opt-in reasons for fallbacks, by Node's own convention: when NODE_DEBUG names "winsys", as
// util.debuglog reads it, each fallback prints one line to stderr. Otherwise nothing is printed
// and a call pays for one flag test.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace winsys::debug {

// Whether a NODE_DEBUG value names `section`: a comma-separated list of names, compared without
// regard to ASCII case, where `*` stands for any run of characters (util.debuglog's rule).
bool NamesSection(std::string_view node_debug, std::string_view section);

// Whether this process's NODE_DEBUG names "winsys". Read once, as Node reads it at start-up.
bool Enabled();

// Writes "WINSYS <pid>: <line>" and a line end to stderr in one write, as util.debuglog does.
void Print(std::string_view line);

// The system's own text for a status: FormatMessageW's for a Win32 code on Windows, strerror's
// for an errno value elsewhere. Without a trailing line end; "" when the system has none.
std::string SystemMessage(int32_t code);

}  // namespace winsys::debug
