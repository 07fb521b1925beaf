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
              "\\x0a" + padding + "\\x09" + std::to_string(next_line[t]++));
  }
  EXPECT_EQ(lines, size_t{kThreads} * kLinesEach);
}
#endif

}  // namespace
}  // namespace winsys::debug
