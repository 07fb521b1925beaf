// The text form of a root's hive file, read: the syntax of a regedit export. Platform-free.
//
// A file is read in any of the forms regedit writes or reads, and written back in the form it was
// read in, so that a regedit export stays importable:
//   - UTF-8, with or without a byte order mark, or UTF-16LE with its byte order mark (what
//     `regedit /E` writes); LF or CRLF line ends, decided by the first line;
//   - a "REGEDIT4" file is ANSI, taken as Windows-1252, and its string types in hex are ANSI bytes
//     too (regedit converts them to UTF-16 and adds a missing NUL). Such a file is written back in
//     the version 5 syntax as UTF-16LE, the form regedit imports without loss;
//   - an empty file is an empty hive. A new hive is written in UTF-8 with LF line ends.
//
// What a file may hold, line by line (spaces and tabs at the start of any line are skipped):
//   - first line exactly "Windows Registry Editor Version 5.00", or "REGEDIT4";
//   - empty lines, and comment lines that begin with ';': these are kept verbatim, before the
//     section or value that follows them (see Comment);
//   - a section "[ROOT\Key\Subkey]", spaces and tabs after the ']' skipped: ROOT is the file's
//     root, compared without regard to ASCII case; the names are taken as they stand, so a key name
//     may hold '"' or ']' and end in a space. A section implies its parents; a section that
//     appears twice adds to the same key;
//   - a value line "name"=FORM or @=FORM (the unnamed value; "" names it too), spaces and tabs
//     allowed around the '=' and after FORM. Inside quotes "\\" is a backslash and "\"" a double
//     quote; no other escape exists. A later line for the same name replaces the data and keeps
//     the first position, as an import would;
//   - FORM is one of "text" (REG_SZ: the text and one NUL), dword:8 hex digits (REG_DWORD),
//     hex:BYTES (REG_BINARY) or hex(N):BYTES (type N, 1 to 8 hex digits). BYTES is a list of
//     two-digit hex numbers joined by ',' and may be empty; a line ending in '\' continues on the
//     next line (regedit breaks after a ',').
//   A CR before an LF is dropped. Everything else is a parse error: invalid UTF-8 or UTF-16,
//   another first line, a value before any section, a section of another root, with an empty key
//   name or deeper than kMaxKeyDepth, an unterminated or wrongly escaped quote, an unknown form
//   (deletions "-" included), bad hex, a continuation at the end of the file, and a name that the
//   store could not write back (see IsStorableName).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "registry/hive/hive.h"

namespace winsys::registry::hive {

struct ParseError {
  size_t line = 0;  // 1-based line of the fault
  std::string reason;
};

// Parses the bytes of a file of the root named `root_name` ("HKEY_CURRENT_USER"), its form and
// comments included. On failure `root` is unspecified and `error` gives the first fault: its line
// and a reason a person can act on.
bool ParseHive(std::string_view text, std::u16string_view root_name, Key& root, ParseError& error);

// A section header that CheckHive met, as offsets into the UTF-8 text that it checked (after any
// byte order mark): the key path between "[" and "]", the root first, and where its line and the
// next one begin.
struct SectionHeader {
  uint32_t line_begin = 0;
  uint32_t path_begin = 0;
  uint32_t path_size = 0;
  uint32_t values_begin = 0;  // the line after the header, or the text's end
};

// The text that CheckHive read, for a reader that keeps it.
struct CheckedText {
  bool converted = false;  // the file is UTF-16 or ANSI: `utf8` holds it in UTF-8
  std::string utf8;
  size_t utf8_start = 0;  // otherwise, where the UTF-8 text starts in the file (after a BOM)
  bool ansi = false;      // a REGEDIT4 file, whose string types in hex are ANSI bytes
};

// Is given each section header that CheckHive meets, in the file's order, as it meets it: a
// reader's index is made in the check's one pass over the text.
class SectionHeaderSink {
 public:
  // `utf8` is the text that the header's offsets are in.
  virtual void Add(std::string_view utf8, const SectionHeader& header) = 0;

 protected:
  ~SectionHeaderSink() = default;
};

// ParseHive's verdict on the same bytes, and its first fault, without building the tree: for a
// reader that keeps the text and parses a key's lines only when they are asked for, which must
// still refuse as a whole a file that ParseHive refuses. It reads each line once and decodes
// nothing (UTF-8 is checked, names and texts are only scanned), several times faster than the
// parse. With `checked`, what the check read; `headers` is given each section header. A file that
// fails may have given some.
bool CheckHive(std::string_view text, std::u16string_view root_name, ParseError& error,
               CheckedText* checked = nullptr, SectionHeaderSink* headers = nullptr);

// Gives `headers` the section headers of `utf8`, the UTF-8 text of a file that this store's writer
// made (which always parses), found by CheckHive's reading of lines without its checks.
void ListSectionHeaders(std::string_view utf8, SectionHeaderSink& headers);

// Adds to `key` the values of `lines`: the value lines of a section of a file that CheckHive
// passed (UTF-8, as CheckedText gives it; `ansi` as it says), up to the next section, comments and
// empty lines included. A later line for a name replaces its data in place, as in ParseHive.
// False only for lines that CheckHive would not have passed.
bool ParseSectionValues(std::string_view lines, bool ansi, Key& key);

}  // namespace winsys::registry::hive
