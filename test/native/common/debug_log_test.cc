#include "common/debug_log.h"

#include <gtest/gtest.h>

#include <cerrno>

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

}  // namespace
}  // namespace winsys::debug
