#include "sysident/machine_id.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace winsys::sysident {
namespace {

// The first line of `cat` over the sources, as node-machine-id reads it (its behaviour seen in
// sysident_ext_linux.test.js with the package itself).
TEST(MachineIdLine, FirstLineOfTheSourcesTakenInTurn) {
  const struct {
    std::vector<std::string> contents;
    std::string line;
  } cases[] = {
      {{}, ""},
      {{"3d1219c7c4c5404aaa1f6d2a48adfda4\n", "ffff\n"}, "3d1219c7c4c5404aaa1f6d2a48adfda4"},
      {{"", "def\n"}, "def"},
      {{"abc", "def\nmore\n"}, "abcdef"},
      {{"abc", "def"}, "abcdef"},
      {{"\n", "def\n"}, ""},
      {{"AB CD\nEF\n", "x\n"}, "AB CD"},
      {{"a5797edc-c7ad-46db-b16f-bea8bc78a947"}, "a5797edc-c7ad-46db-b16f-bea8bc78a947"},
      {{"crlf\r\n"}, "crlf\r"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MachineIdLine(c.contents), c.line) << testing::PrintToString(c.contents);
  }
}

}  // namespace
}  // namespace winsys::sysident
