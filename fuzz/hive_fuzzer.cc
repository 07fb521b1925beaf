// Arbitrary bytes as a hive file. Whatever parses must survive the store's own write-back: the
// serialised hive parses again to an equal hive, in the same encoding, line ends and comments, and
// serialises to the same bytes, so a write never changes or loses what it did not touch.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "registry/hive/hive.h"
#include "registry/hive/parser.h"
#include "registry/hive/writer.h"

namespace {

namespace hive = winsys::registry::hive;

constexpr std::u16string_view kRootName = u"HKEY_CURRENT_USER";

void Require(bool condition) {
  if (!condition) std::abort();
}

bool EqualComments(const hive::Key& left, const hive::Key& right) {
  if (left.comments.size() != right.comments.size()) return false;
  for (size_t i = 0; i < left.comments.size(); ++i) {
    if (left.comments[i].position != right.comments[i].position ||
        left.comments[i].line != right.comments[i].line) {
      return false;
    }
  }
  return true;
}

// Exact equality, names in their stored case, comments in their places and everything in order.
bool Equal(const hive::Key& left, const hive::Key& right) {
  if (left.name != right.name || left.values.size() != right.values.size() ||
      left.subkeys.size() != right.subkeys.size() || !EqualComments(left, right)) {
    return false;
  }
  for (size_t i = 0; i < left.values.size(); ++i) {
    const hive::Value& a = left.values[i];
    const hive::Value& b = right.values[i];
    if (a.name != b.name || a.type != b.type || a.data != b.data) return false;
  }
  for (size_t i = 0; i < left.subkeys.size(); ++i) {
    if (!Equal(left.subkeys[i], right.subkeys[i])) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  hive::Key parsed;
  hive::ParseError error;
  if (!hive::ParseHive(text, kRootName, parsed, error)) return 0;

  const std::string written = hive::SerializeHive(parsed, kRootName);
  hive::Key reparsed;
  Require(hive::ParseHive(written, kRootName, reparsed, error));
  Require(Equal(parsed, reparsed));
  Require(parsed.form.encoding == reparsed.form.encoding &&
          parsed.form.line_end == reparsed.form.line_end &&
          parsed.form.closing_comments == reparsed.form.closing_comments);
  Require(hive::SerializeHive(reparsed, kRootName) == written);
  return 0;
}
