// Opt-in reasons for fallbacks, by Node's own convention: when NODE_DEBUG names "winsys", as
// util.debuglog reads it, each fallback prints one line to stderr. Otherwise nothing is printed
// and a call pays for one flag test: callers build a line only after Enabled() said yes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

namespace winsys::debug {

// Whether a NODE_DEBUG value names `section`: a comma-separated list of names, compared without
// regard to ASCII case, where `*` stands for any run of characters (util.debuglog's rule).
bool NamesSection(std::string_view node_debug, std::string_view section);

// Whether this process's NODE_DEBUG names "winsys". Read once, at the first call, and kept: Node
// reads it once too, at start-up.
bool Enabled();

// Takes NODE_DEBUG's value (unset: nullopt) as process.env gave it to the first thread that
// loaded the binary; later calls change nothing. Until then Enabled() is false. The value is
// taken on the loading thread because getenv on any other would race with process.env's setter.
void TakeNodeDebugSetting(const std::optional<std::string>& node_debug);

// The most bytes of a report line, its line end included: a write of at most PIPE_BUF bytes (4096
// on Linux, and POSIX's floor is 512) to a pipe is never mixed with another writer's, so a
// reader gets each line whole however many threads print at once.
inline constexpr size_t kMaxLineBytes = 4096;

// The most bytes that Quote keeps between its quotes: a line names a few paths and names, and
// each must leave room for the others and for the reason that follows them.
inline constexpr size_t kMaxQuotedBytes = 256;

// Writes ReportText(line) to stderr in one write, so that lines from several threads never mix.
void Print(std::string_view line);

// "WINSYS <pid>: <line>" and a line end, as util.debuglog prints a line. Every character that a
// reader could take for the end of a line, or that a terminal would act on, is written as an
// escape (below), so the report stays one line; a line longer than kMaxLineBytes is cut there,
// at a whole character, and says so: " [line cut from N bytes]".
std::string ReportText(std::string_view line);

// The text of a report line: the function, where it looked, and why it fell back, joined by
// ": ". Only the parts that are not empty.
std::string Line(std::initializer_list<std::string_view> parts);

// A path, a name or a source as a report shows it: a JSON string literal, so that nothing in it
// can end it early or pose as the report's own words. `"` and `\` are escaped with a backslash;
// each C0 control and DEL, each C1 control (U+0080-U+009F, U+0085 among them), U+2028 and
// U+2029 is written \uXXXX (or \n, \r, \t, \b, \f); a byte that is not part of well-formed UTF-8
// is written \xNN, which no JSON string holds. Past kMaxQuotedBytes, the text is cut at a whole
// character and the closing quote is followed by " (cut from N bytes)", N the text's length.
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
