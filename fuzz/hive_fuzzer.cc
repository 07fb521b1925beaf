// Arbitrary bytes as a hive file. The check without the tree, which reads the rules apart from the
// parse, gives the parse's verdict and first fault (its line and reason), and so does the store's
// reading of the text; the check's section headers are those that a writer's text is indexed by,
// and the text's index gives every key of the parsed tree as the tree holds it. Whatever
// parses must survive the store's own write-back: the serialised hive parses again to an equal
// hive, in the same encoding, line ends and comments, and serialises to the same bytes, so a write
// never changes or loses what it did not touch. A change of one key, chosen by the input, written
// by splicing the text: it parses to the changed tree, and for the serialised hive it is what
// SerializeHive writes for the changed tree, byte for byte.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "registry/hive/hive.h"
#include "registry/hive/hive_text.h"
#include "registry/hive/parser.h"
#include "registry/hive/splice.h"
#include "registry/hive/writer.h"
#include "registry/platform.h"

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

// Exact equality, names in their stored case, comments in their places (unless `comments` is
// false) and everything in order.
bool Equal(const hive::Key& left, const hive::Key& right, bool comments = true) {
  if (left.name != right.name || left.values.size() != right.values.size() ||
      left.subkeys.size() != right.subkeys.size() || (comments && !EqualComments(left, right))) {
    return false;
  }
  for (size_t i = 0; i < left.values.size(); ++i) {
    const hive::Value& a = left.values[i];
    const hive::Value& b = right.values[i];
    if (a.name != b.name || a.type != b.type || a.data != b.data) return false;
  }
  for (size_t i = 0; i < left.subkeys.size(); ++i) {
    if (!Equal(left.subkeys[i], right.subkeys[i], comments)) return false;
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

// True when a removal left comments past the last value of a key, where no parse puts them: a
// file's next section line takes them, which is another in each way of writing it.
bool HoldsCommentsPastItsValues(const hive::Key& key) {
  if (!key.comments.empty() && key.comments.back().position > key.values.size()) return true;
  for (const hive::Key& subkey : key.subkeys) {
    if (HoldsCommentsPastItsValues(subkey)) return true;
  }
  return false;
}

bool SameForm(const hive::Key& left, const hive::Key& right) {
  return left.form.encoding == right.form.encoding && left.form.line_end == right.form.line_end &&
         left.form.closing_comments == right.form.closing_comments;
}

void CollectPaths(const hive::Key& key, const std::u16string& path,
                  std::vector<std::u16string>& paths) {
  paths.push_back(path);
  for (const hive::Key& subkey : key.subkeys) {
    CollectPaths(subkey, path.empty() ? subkey.name : path + u'\\' + subkey.name, paths);
  }
}

// One change of one key, as the store makes them: a value set or removed, a chain of new
// subkeys, the key removed with all below it.
struct KeyChange {
  std::u16string path;  // of the key that it touches
  uint8_t kind = 0;

  void ApplyTo(hive::Key& root) const {
    hive::Key* key = hive::FindKey(root, path);
    Require(key != nullptr);
    switch (kind % 4) {
      case 0:
        key->SetValue(u"fuzz", winsys::registry::platform::kRegBinary,
                      std::vector<uint8_t>(kind, 0x5a));
        break;
      case 1:
        if (!key->values.empty()) key->RemoveValue(key->values[kind % key->values.size()].name);
        break;
      case 2: {
        bool created = false;
        hive::Key& added = key->FindOrAddSubkey(u"fuzz", created);
        added.FindOrAddSubkey(u"deeper", created).SetValue(u"v", 1, {'x', 0, 0, 0});
        break;
      }
      default: {
        const size_t separator = path.rfind(u'\\');
        if (path.empty()) break;
        hive::Key* parent = hive::FindKey(
            root, separator == std::u16string::npos ? u"" : path.substr(0, separator));
        parent->RemoveSubkey(separator == std::u16string::npos ? path : path.substr(separator + 1));
      }
    }
  }
  // The path that the store names for it.
  std::u16string Way() const {
    return kind % 4 == 2 ? (path.empty() ? u"" : path + u'\\') + u"fuzz\\deeper" : path;
  }
};

// `change` of the hive `parsed` of `bytes`, spliced: it parses to the tree that the whole-tree
// write's file parses to. Nullopt when the file is left to the whole-tree write.
std::optional<std::string> SplicedChange(const std::string& bytes, const hive::Key& parsed,
                                         const KeyChange& change) {
  hive::ParseError error;
  const std::shared_ptr<const hive::HiveText> text = hive::HiveText::Read(bytes, kRootName, error);
  Require(text != nullptr);
  std::unique_ptr<hive::Key> along = hive::KeysAlong(*text, change.Way(), kRootName);
  if (!along) return std::nullopt;
  change.ApplyTo(*along);
  std::optional<hive::SplicedHive> splice = hive::SpliceHive(*text, std::move(along), change.Way());
  Require(splice.has_value());
  std::string spliced = splice->bytes;
  // As the whole-tree write's file parses: comments that a removal left past a key's last value
  // are read back before the next section line, so only there may they stand elsewhere.
  hive::Key changed = parsed;
  change.ApplyTo(changed);
  hive::Key expected;
  Require(hive::ParseHive(hive::SerializeHive(changed, kRootName), kRootName, expected, error));
  hive::Key reparsed;
  Require(hive::ParseHive(spliced, kRootName, reparsed, error));
  const bool orphans = HoldsCommentsPastItsValues(changed);
  Require(Equal(expected, reparsed, !orphans) && (orphans || SameForm(expected, reparsed)));
  // The index of the spliced text, moved or made anew, finds every key as the parse does.
  Require(
      SameAsIndexed(*hive::IndexOfSpliced(*text, std::move(*splice), kRootName), reparsed, u""));
  return spliced;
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

  std::vector<std::u16string> paths;
  CollectPaths(parsed, u"", paths);
  const KeyChange change{paths[size % paths.size()], size > 0 ? data[size / 2] : uint8_t{0}};
  SplicedChange(std::string(text), parsed, change);
  const std::optional<std::string> spliced = SplicedChange(written, reparsed, change);
  // A file that SerializeHive wrote is spliced unless it is UTF-16.
  Require(spliced.has_value() == (parsed.form.encoding != hive::TextEncoding::kUtf16LittleEndian));
  if (spliced) {
    hive::Key changed = reparsed;
    change.ApplyTo(changed);
    Require(*spliced == hive::SerializeHive(changed, kRootName));
  }
  return 0;
}
