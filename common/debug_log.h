// Opt-in reasons for fallbacks, by Node's own convention: when NODE_DEBUG names "winsys", as
// util.debuglog reads it, each fallback prints one line to stderr. Otherwise nothing is printed
// and a call pays for one flag test: callers build a line only after Enabled() said yes.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace winsys::debug {

// Whether a NODE_DEBUG value names `section`: a comma-separated list of names, compared without
// regard to ASCII case, where `*` stands for any run of characters (util.debuglog's rule).
bool NamesSection(std::string_view node_debug, std::string_view section);

// Whether this process's NODE_DEBUG names "winsys". Read once, at the first call, and kept: Node
// reads it once too, at start-up.
bool Enabled();

// Writes "WINSYS <pid>: <line>" and a line end to stderr, as util.debuglog does, in one write so
// that lines from several threads never mix. A control character in `line` (a line break in a
// script's path, say) is written as \xNN, so the report stays one line.
void Print(std::string_view line);

// The text of a report line: the function, where it looked, and why it fell back, joined by
// ": ". Only the parts that are not empty.
std::string Line(std::initializer_list<std::string_view> parts);

// A path, a name or a source as a report shows it: in double quotes, as it stands.
std::string Quote(std::string_view text);
std::string Quote(std::u16string_view text);

// The system's own text for a status: FormatMessageW's for a Win32 code or an HRESULT on
// Windows, strerror's for an errno value elsewhere. Without a trailing line end; "" when the
// system has none.
std::string SystemMessage(int32_t code);

// "error 5 (Access is denied.)" on Windows, "errno 13 (Permission denied)" elsewhere: the
// calling thread's system error code of the platform, with its message.
std::string DescribeSystemError(int32_t code);

// "HRESULT 0x8007000E (Not enough memory resources are available...)", the message where the
// system has one.
std::string DescribeHresult(int32_t result);

// The platform's part of Print: the bytes to stderr in one write, and this process's id.
void WriteToStandardError(std::string_view text);
uint32_t ProcessId();

}  // namespace winsys::debug
