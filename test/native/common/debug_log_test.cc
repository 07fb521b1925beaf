#include "common/debug_log.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <unistd.h>
#endif

namespace winsys::debug {
namespace {

struct SectionCase {
  const char* node_debug;
  bool names_winsys;
};

// util.debuglog's rule: whole names, comma-separated, any ASCII case, `*` for any run.
TEST(DebugLogTest, NamesSectionAsNodeReadsNodeDebug) {
  const SectionCase cases[] = {
      {"winsys", true},      {"WINSYS", true},         {"WinSys", true},   {"http,winsys", true},
      {"winsys,http", true}, {"net,winsys,tls", true}, {"*", true},        {"win*", true},
      {"*sys", true},        {"w*s*s", true},          {"winsys*", true},  {"", false},
      {"winsy", false},      {"winsys2", false},       {"xwinsys", false}, {"http", false},
      {"win*x", false},      {" winsys", false},       {"winsys ", false}, {"http;winsys", false},
      {",", false},
  };
  for (const SectionCase& c : cases) {
    EXPECT_EQ(NamesSection(c.node_debug, "winsys"), c.names_winsys) << '"' << c.node_debug << '"';
  }
}

TEST(DebugLogTest, SystemMessageIsTheSystemsTextWithoutLineEnd) {
#ifdef _WIN32
  const std::string message = SystemMessage(5);  // ERROR_ACCESS_DENIED
#else
  const std::string message = SystemMessage(EACCES);
#endif
  ASSERT_FALSE(message.empty());
  EXPECT_NE(message.back(), '\n');
  EXPECT_NE(message.back(), ' ');
  EXPECT_NE(message.find("denied"), std::string::npos) << message;
}

struct QuoteCase {
  std::string text;
  std::string quoted;
};

// A quoted name is a JSON string literal: nothing in it can close it early, start a new line for
// a reader that splits at U+2028 or U+0085 (JavaScript, Python's splitlines), or drive a
// terminal. Bytes that are not UTF-8 show as \xNN, apart from every escape JSON has.
TEST(DebugLogTest, QuoteEscapesWhatCouldEndOrForgeALine) {
  const QuoteCase cases[] = {
      {"", R"("")"},
      {"plain name", R"("plain name")"},
      {R"(HKEY_CURRENT_USER\Software)", R"("HKEY_CURRENT_USER\\Software")"},
      {R"#(x": RegOpenKeyExW: error 0 (forged)")#",
       R"#("x\": RegOpenKeyExW: error 0 (forged)\"")#"},
      {"a\nb\rc\td\be\ff", R"("a\nb\rc\td\be\ff")"},
      {std::string("nul\0x", 5) + "\x01\x1b[2J\x1f\x7f",
       R"("nul\u0000x\u0001\u001b[2J\u001f\u007f")"},
      {"\xc2\x80\xc2\x85\xc2\x9b\xc2\x9f", R"("\u0080\u0085\u009b\u009f")"},  // C1, NEL
      {"\xe2\x80\xa8\xe2\x80\xa9", R"("\u2028\u2029")"},                      // LS, PS
      // Neighbours of the escaped ones stand as they are: U+00A0, U+00E9, U+2027, U+202A, a 😀.
      {"\xc2\xa0\xc3\xa9\xe2\x80\xa7\xe2\x80\xaa\xf0\x9f\x98\x80",
       "\"\xc2\xa0\xc3\xa9\xe2\x80\xa7\xe2\x80\xaa\xf0\x9f\x98\x80\""},
      // Ill-formed: a stray continuation, an overlong NUL, a surrogate, a truncated sequence,
      // a lead byte that begins nothing.
      {"a\x80"
       "b\xc0\x80\xed\xa0\x80\xe2\x80\xff",
       R"("a\x80b\xc0\x80\xed\xa0\x80\xe2\x80\xff")"},
  };
  for (const QuoteCase& c : cases) EXPECT_EQ(Quote(c.text), c.quoted) << c.text;
  EXPECT_EQ(Quote(u"a\u2028\"\xD800"), "\"a\\u2028\\\"\xef\xbf\xbd\"");  // lone surrogate: U+FFFD
}

// A long name is cut at a whole character, escape or sequence, and says from what length.
TEST(DebugLogTest, QuoteCutsLongTextAtAWholeCharacter) {
  const std::string cut = " (cut from ";
  EXPECT_EQ(Quote(std::string(kMaxQuotedBytes, 'a')),
            '"' + std::string(kMaxQuotedBytes, 'a') + '"');
  EXPECT_EQ(Quote(std::string(kMaxQuotedBytes + 1, 'a')),
            '"' + std::string(kMaxQuotedBytes, 'a') + '"' + cut +
                std::to_string(kMaxQuotedBytes + 1) + " bytes)");
  // Each filler leaves one byte short of the bound, where the next character does not fit.
  const struct {
    std::string unit;
    std::string shown;
  } fillers[] = {{"\"", R"(\")"},
                 {"\x01", R"(\u0001)"},
                 {"\xe2\x80\xa8", R"(\u2028)"},
                 {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
                 {"\xff", R"(\xff)"}};
  for (const auto& filler : fillers) {
    const std::string head(kMaxQuotedBytes - 1, 'a');
    std::string text = head;
    for (int i = 0; i < 1000; ++i) text += filler.unit;
    EXPECT_EQ(Quote(text), '"' + head + '"' + cut + std::to_string(text.size()) + " bytes)")
        << filler.shown;
    const std::string fits = std::string(kMaxQuotedBytes - filler.shown.size(), 'a');
    EXPECT_EQ(Quote(fits + filler.unit + "b"),
              '"' + fits + filler.shown + '"' + cut +
                  std::to_string(fits.size() + filler.unit.size() + 1) + " bytes)")
        << filler.shown;
  }
}

// The line as written: Node's prefix, the same escapes outside quotes (but for `"` and `\`, which
// are the report's own), and never more than one atomic pipe write.
TEST(DebugLogTest, ReportTextIsOneEscapedLineWithinOnePipeWrite) {
  const std::string prefix = "WINSYS " + std::to_string(ProcessId()) + ": ";
  EXPECT_EQ(ReportText("f: \"x\\y\": a\nb\xc2\x85"
                       "c\xe2\x80\xa9"
                       "d\x80"),
            prefix + "f: \"x\\y\": a\\nb\\u0085c\\u2029d\\x80\n");
  EXPECT_EQ(ReportText(Quote("x\ny")), prefix + "\"x\\ny\"\n");  // escaped once, not twice
  for (const std::string& unit : {std::string("a"), std::string("\n"), std::string("\xe2\x80\xa8"),
                                  std::string("\xf0\x9f\x98\x80"), std::string("\xff")}) {
    std::string line;
    while (line.size() < 3 * kMaxLineBytes) line += unit;
    const std::string text = ReportText(line);
    EXPECT_LE(text.size(), kMaxLineBytes);
    EXPECT_GT(text.size(), kMaxLineBytes - 8);
    const std::string marker = " [line cut from " + std::to_string(line.size()) + " bytes]\n";
    ASSERT_GE(text.size(), marker.size());
    EXPECT_EQ(text.substr(text.size() - marker.size()), marker);
    EXPECT_EQ(text.find('\n'), text.size() - 1);
    // What is kept is whole escapes of the unit, as many as fit.
    const std::string shown = ReportText(unit).substr(prefix.size());
    const std::string escape = shown.substr(0, shown.size() - 1);
    const std::string kept =
        text.substr(prefix.size(), text.size() - marker.size() - prefix.size());
    std::string whole_escapes;
    while (whole_escapes.size() + escape.size() <= kept.size()) whole_escapes += escape;
    EXPECT_TRUE(kept == whole_escapes) << escape;
  }
  const std::string whole(kMaxLineBytes - prefix.size() - 1, 'a');
  EXPECT_EQ(ReportText(whole), prefix + whole + '\n');
}

#ifndef _WIN32
// Lines printed at once from several threads, each with a line break inside, come out whole and
// one to a line: a script's path cannot split a report, and threads cannot mix theirs.
TEST(DebugLogTest, PrintWritesEachLineWholeWithControlCharactersEscaped) {
  int pipe_ends[2];
  ASSERT_EQ(pipe(pipe_ends), 0);
  const int saved_stderr = dup(STDERR_FILENO);
  ASSERT_EQ(dup2(pipe_ends[1], STDERR_FILENO), STDERR_FILENO);
  close(pipe_ends[1]);
  std::string output;
  std::thread reader([&output, read_end = pipe_ends[0]] {
    char buffer[4096];
    for (ssize_t count; (count = read(read_end, buffer, sizeof buffer)) > 0;) {
      output.append(buffer, static_cast<size_t>(count));
    }
  });
  constexpr int kThreads = 8;
  constexpr int kLinesEach = 200;
  const std::string padding(300, '.');  // longer than one stdio buffer of a line
  std::vector<std::thread> printers;
  for (int t = 0; t < kThreads; ++t) {
    printers.emplace_back([t, &padding] {
      for (int i = 0; i < kLinesEach; ++i) {
        Print("thread " + std::to_string(t) + "\n" + padding + "\t" + std::to_string(i));
      }
    });
  }
  for (std::thread& printer : printers) printer.join();
  dup2(saved_stderr, STDERR_FILENO);
  close(saved_stderr);
  reader.join();
  close(pipe_ends[0]);

  const std::string prefix = "WINSYS " + std::to_string(getpid()) + ": thread ";
  std::vector<int> next_line(kThreads, 0);
  size_t lines = 0;
  for (size_t start = 0; start < output.size(); ++lines) {
    const size_t end = output.find('\n', start);
    ASSERT_NE(end, std::string::npos);
    const std::string line = output.substr(start, end - start);
    start = end + 1;
    ASSERT_EQ(line.compare(0, prefix.size(), prefix), 0) << line;
    const int t = line[prefix.size()] - '0';
    ASSERT_GE(t, 0);
    ASSERT_LT(t, kThreads);
    EXPECT_EQ(line.substr(prefix.size() + 1),
              "\\n" + padding + "\\t" + std::to_string(next_line[t]++));
  }
  EXPECT_EQ(lines, size_t{kThreads} * kLinesEach);
}
#endif

}  // namespace
}  // namespace winsys::debug
