// Arbitrary bytes as a hive file. The check without the tree, which reads the rules apart from the
// parse, gives the parse's verdict and first fault (its line and reason), and so does the store's
// reading of the text; the check's section headers are those that a writer's text is indexed by,
// and the text's index gives every key of the parsed tree as the tree holds it. Whatever
// parses must survive the store's own write-back: the serialised hive parses again to an equal
// hive, in the same encoding, line ends and comments, and serialises to the same bytes, so a write
// never changes or loses what it did not touch.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "registry/hive/hive.h"
#include "registry/hive/hive_text.h"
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

// `key`, at `path` in the tree, as `text` gives it: the same name, values and subkey names, in
// order, and each subkey the same in turn.
bool SameAsIndexed(const hive::HiveText& text, const hive::Key& key, const std::u16string& path) {
  const hive::Key* found = text.FindKey(path);
  if (!found || found->name != key.name || found->values.size() != key.values.size() ||
      found->subkeys.size() != key.subkeys.size()) {
    return false;
  }
  for (size_t i = 0; i < key.values.size(); ++i) {
    const hive::Value& a = key.values[i];
    const hive::Value& b = found->values[i];
    if (a.name != b.name || a.type != b.type || a.data != b.data) return false;
  }
  for (size_t i = 0; i < key.subkeys.size(); ++i) {
    const hive::Key& subkey = key.subkeys[i];
    if (found->subkeys[i].name != subkey.name) return false;
    if (!SameAsIndexed(text, subkey, path.empty() ? subkey.name : path + u'\\' + subkey.name)) {
      return false;
    }
  }
  return true;
}

struct HeaderList final : hive::SectionHeaderSink {
  void Add(std::string_view /*utf8*/, const hive::SectionHeader& header) override {
    headers.push_back(header);
  }
  std::vector<hive::SectionHeader> headers;
};

bool SameHeaders(const std::vector<hive::SectionHeader>& left,
                 const std::vector<hive::SectionHeader>& right) {
  if (left.size() != right.size()) return false;
  for (size_t i = 0; i < left.size(); ++i) {
    const hive::SectionHeader& a = left[i];
    const hive::SectionHeader& b = right[i];
    if (a.line_begin != b.line_begin || a.path_begin != b.path_begin ||
        a.path_size != b.path_size || a.values_begin != b.values_begin) {
      return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  hive::Key parsed;
  hive::ParseError error;
  hive::ParseError check_error;
  hive::ParseError read_error;
  hive::CheckedText checked;
  HeaderList checked_headers;
  const bool parses = hive::ParseHive(text, kRootName, parsed, error);
  Require(hive::CheckHive(text, kRootName, check_error, &checked, &checked_headers) == parses);
  Require(check_error.line == error.line && check_error.reason == error.reason);
  const std::shared_ptr<const hive::HiveText> indexed =
      hive::HiveText::Read(std::string(text), kRootName, read_error);
  Require((indexed != nullptr) == parses);
  Require(read_error.line == error.line && read_error.reason == error.reason);
  if (!parses) return 0;
  HeaderList listed;
  hive::ListSectionHeaders(
      checked.converted ? std::string_view(checked.utf8) : text.substr(checked.utf8_start), listed);
  Require(SameHeaders(listed.headers, checked_headers.headers));
  Require(SameAsIndexed(*indexed, parsed, u""));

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
