#include "registry/hive/splice.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "common/utf_codec.h"
#include "registry/hive/parser.h"
#include "registry/hive/writer.h"

namespace winsys::registry::hive {
namespace {

constexpr uint32_t kNone = HiveText::kNone;

bool IsLineSpace(char c) { return c == ' ' || c == '\t'; }

// The line at `start`, up to `limit`: its text without the line end, and where the next starts.
std::string_view LineAt(std::string_view text, size_t start, size_t limit, size_t& next) {
  size_t end = text.find('\n', start);
  if (end == std::string_view::npos || end >= limit) {
    end = limit;
    next = limit;
  } else {
    next = end + 1;
  }
  std::string_view line = text.substr(start, end - start);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

// Where the value lines of a section end: after the last value line (its continuation lines
// included), or at the section's start when it has none. What follows, up to the next section
// line, is empty lines and the comments that the parse places before the next key.
size_t ValueLinesEnd(std::string_view text, const HiveText::Section& section) {
  size_t values_end = section.begin;
  bool continued = false;  // the line before ended in '\', so this one goes on with its hex list
  for (size_t start = section.begin; start < section.end;) {
    size_t next = 0;
    std::string_view line = LineAt(text, start, section.end, next);
    while (!line.empty() && IsLineSpace(line.front())) line.remove_prefix(1);
    if (continued || (!line.empty() && (line.front() == '"' || line.front() == '@'))) {
      while (!line.empty() && IsLineSpace(line.back())) line.remove_suffix(1);
      // Only a hex list ends in '\': a quoted text ends in '"', a dword in a digit.
      continued = !line.empty() && line.back() == '\\';
      values_end = next;
    }
    start = next;
  }
  return values_end;
}

// After the value lines of a section and the one empty line that SerializeHive writes after them:
// where the comments before the next key start.
size_t AfterValueLines(std::string_view text, const HiveText::Section& section) {
  const size_t values_end = ValueLinesEnd(text, section);
  if (values_end >= section.end) return values_end;
  size_t next = 0;
  return LineAt(text, values_end, section.end, next).empty() ? next : values_end;
}

// True when each key has one section, the root's first, and each key's section comes after its
// parent's and before that of any key not below the parent: the order in which SerializeHive
// writes them, in which a key and the keys below it are one stretch of sections.
bool HasWrittenLayout(const HiveText& text) {
  const auto& keys = text.Keys();
  const auto& sections = text.Sections();
  if (sections.size() != keys.size()) return false;
  std::vector<uint32_t> key_of_section(sections.size(), kNone);
  for (uint32_t key = 0; key < keys.size(); ++key) {
    const uint32_t section = keys[key].first_section;
    if (section == kNone || section != keys[key].last_section) return false;
    key_of_section[section] = key;
  }
  if (key_of_section[0] != 0) return false;
  std::vector<uint32_t> way{0};  // the keys from the root to the one of the last section
  for (size_t section = 1; section < sections.size(); ++section) {
    const uint32_t key = key_of_section[section];
    while (!way.empty() && way.back() != keys[key].parent) way.pop_back();
    if (way.empty()) return false;
    way.push_back(key);
  }
  return true;
}

// The number of keys from `key` on that its stretch of sections holds: the key and all below it.
uint32_t StretchSize(const HiveText& text, uint32_t key) {
  const auto& keys = text.Keys();
  uint32_t count = 0;
  std::vector<uint32_t> pending{key};
  while (!pending.empty()) {
    const uint32_t next = pending.back();
    pending.pop_back();
    ++count;
    for (uint32_t child = keys[next].first_child; child != kNone;
         child = keys[child].next_sibling) {
      pending.push_back(child);
    }
  }
  return count;
}

// The last section of the stretch of `key`.
const HiveText::Section& LastOfStretch(const HiveText& text, uint32_t key) {
  return text.Sections()[text.Keys()[key].first_section + StretchSize(text, key) - 1];
}

// The values and comments of the key at `key` in the index, as ParseHive reads them: its value
// lines parsed after the file's first line and a section line of the root, so that the root also
// gets the file's form. False only for lines that the file's check would not have passed.
bool ParseValueLines(const HiveText& text, uint32_t key, std::u16string_view root_name,
                     Key& parsed) {
  const std::string_view all = text.Utf8Text();
  const HiveText::Section& section = text.Sections()[text.Keys()[key].first_section];
  const size_t first_line_end = all.find('\n') + 1;  // a section line comes after it
  std::string lines(all.substr(0, first_line_end));
  lines += '[';
  lines += EncodeUtf8(root_name);
  lines += "]\n";
  lines += all.substr(section.begin, ValueLinesEnd(all, section) - section.begin);
  ParseError error;
  return ParseHive(lines, root_name, parsed, error);
}

// `into`, a key by name only, given the values and comments of `key` in the index and its
// subkeys by name.
bool FillKey(const HiveText& text, uint32_t key, std::u16string_view root_name, Key& into) {
  Key parsed;
  if (!ParseValueLines(text, key, root_name, parsed)) return false;
  const auto& keys = text.Keys();
  size_t count = 0;
  for (uint32_t child = keys[key].first_child; child != kNone; child = keys[child].next_sibling) {
    ++count;
  }
  std::vector<Key> subkeys;  // the index holds each name once, so none is looked for
  subkeys.reserve(count);
  for (uint32_t child = keys[key].first_child; child != kNone; child = keys[child].next_sibling) {
    subkeys.emplace_back(DecodeUtf8(text.KeyName(child)));
  }
  Key filled(std::move(into.name), std::move(parsed.values), std::move(subkeys));
  filled.comments = std::move(parsed.comments);
  filled.form = parsed.form;  // what the root holds of the file
  into = std::move(filled);
  return true;
}

bool SameValuesAndComments(const Key& left, const Key& right) {
  if (left.values.size() != right.values.size() || left.comments.size() != right.comments.size()) {
    return false;
  }
  for (size_t i = 0; i < left.values.size(); ++i) {
    const Value& a = left.values[i];
    const Value& b = right.values[i];
    if (a.name != b.name || a.type != b.type || a.data != b.data) return false;
  }
  for (size_t i = 0; i < left.comments.size(); ++i) {
    if (left.comments[i].position != right.comments[i].position ||
        left.comments[i].line != right.comments[i].line) {
      return false;
    }
  }
  return true;
}

// The keys on the way to `path` that both the changed tree and the index hold, from the root.
struct KeyOnWay {
  const Key* changed;
  uint32_t indexed;
  std::u16string section_path;  // the root's name first
};

std::vector<KeyOnWay> KeysOnWay(const HiveText& text, const Key& root, std::u16string_view path) {
  std::vector<KeyOnWay> way{{&root, 0, root.name}};
  ForEachName(path, [&](std::u16string_view name) {
    const KeyOnWay& last = way.back();
    const Key* changed = last.changed->FindSubkey(name);
    const uint32_t indexed =
        IsStorableKeyName(name) ? text.FindChildKey(last.indexed, EncodeUtf8(name)) : kNone;
    if (!changed || indexed == kNone) return false;
    way.push_back({changed, indexed, last.section_path + u'\\' + changed->name});
    return true;
  });
  return way;
}

// `lines`, to be put at `at` in the text: after a last line without its line end, they start
// with one.
std::string OnALineOfItsOwn(std::string_view text, size_t at, std::string lines,
                            const FileForm& form) {
  if (lines.empty() || at == 0 || text[at - 1] == '\n') return lines;
  return (form.line_end == LineEnd::kCrLf ? "\r\n" : "\n") + lines;
}

// Bytes [begin, end) of the text, replaced.
struct Edit {
  size_t begin;
  size_t end;
  std::string replacement;
  size_t depth;  // of the key it writes: at one place, the deeper key's text comes first
  bool of_value_lines = false;  // else it adds or removes sections
};

// The edits for one key on the way: its value lines when they changed, the stretches of the
// subkeys it lost, and the sections of those it gained after its own stretch. False when its
// subkeys changed otherwise than by removals and additions at the end.
bool AddEditsOfKey(const HiveText& text, const KeyOnWay& on_way, size_t depth, const KeyOnWay& root,
                   std::vector<Edit>& edits) {
  const std::string_view all = text.Utf8Text();
  const auto& keys = text.Keys();
  const auto& sections = text.Sections();
  const Key& changed = *on_way.changed;
  const uint32_t indexed = on_way.indexed;
  const FileForm& form = root.changed->form;

  Key before;
  if (!ParseValueLines(text, indexed, root.changed->name, before)) return false;
  if (!SameValuesAndComments(before, changed)) {
    const HiveText::Section& own = sections[keys[indexed].first_section];
    edits.push_back({own.begin, ValueLinesEnd(all, own),
                     OnALineOfItsOwn(all, own.begin, SerializeValueLines(changed, form), form),
                     depth, true});
  }

  size_t kept = 0;  // the changed key's subkeys that the index holds come first, in its order
  for (uint32_t child = keys[indexed].first_child; child != kNone;
       child = keys[child].next_sibling) {
    if (kept < changed.subkeys.size() &&
        EncodeUtf8(changed.subkeys[kept].name) == text.KeyName(child)) {
      ++kept;
      continue;
    }
    const uint32_t first = keys[child].first_section;
    edits.push_back({AfterValueLines(all, sections[first - 1]),
                     AfterValueLines(all, LastOfStretch(text, child)),
                     {},
                     depth});
  }
  if (kept == changed.subkeys.size()) return true;
  std::string added;
  for (size_t i = kept; i < changed.subkeys.size(); ++i) {
    const Key& subkey = changed.subkeys[i];
    if (text.FindChildKey(indexed, EncodeUtf8(subkey.name)) != kNone) return false;  // moved
    added += SerializeKeySections(subkey, on_way.section_path + u'\\' + subkey.name, form);
  }
  const size_t at = AfterValueLines(all, LastOfStretch(text, indexed));
  edits.push_back({at, at, OnALineOfItsOwn(all, at, std::move(added), form), depth});
  return true;
}

}  // namespace

std::unique_ptr<Key> KeysAlong(const HiveText& before, std::u16string_view path,
                               std::u16string_view root_name) {
  if (before.IsConverted() || !HasWrittenLayout(before)) return nullptr;
  auto root = std::make_unique<Key>(std::u16string(root_name));
  if (!FillKey(before, 0, root_name, *root)) return nullptr;
  Key* key = root.get();
  uint32_t indexed = 0;
  bool filled = true;
  ForEachName(path, [&](std::u16string_view name) {
    indexed = IsStorableKeyName(name) ? before.FindChildKey(indexed, EncodeUtf8(name)) : kNone;
    if (indexed == kNone) return false;
    key = key->FindSubkey(name);
    filled = FillKey(before, indexed, root_name, *key);
    return filled;
  });
  return filled ? std::move(root) : nullptr;
}

std::optional<SplicedHive> SpliceHive(const HiveText& before, const Key& changed,
                                      std::u16string_view path) {
  std::vector<Edit> edits;
  const std::vector<KeyOnWay> way = KeysOnWay(before, changed, path);
  for (size_t depth = 0; depth < way.size(); ++depth) {
    if (!AddEditsOfKey(before, way[depth], depth, way.front(), edits)) return std::nullopt;
  }
  std::stable_sort(edits.begin(), edits.end(), [](const Edit& a, const Edit& b) {
    return a.begin != b.begin ? a.begin < b.begin : a.depth > b.depth;
  });
  const std::string_view text = before.Utf8Text();
  size_t size = text.size();
  for (size_t i = 0; i < edits.size(); ++i) {
    if (i > 0 && edits[i].begin < edits[i - 1].end) return std::nullopt;
    size += edits[i].replacement.size() - (edits[i].end - edits[i].begin);
  }
  SplicedHive spliced;
  std::string& out = spliced.bytes;
  out.reserve(size);
  size_t copied = 0;
  for (const Edit& edit : edits) {
    out.append(text.substr(copied, edit.begin - copied));
    out += edit.replacement;
    copied = edit.end;
    spliced.same_sections = spliced.same_sections && edit.of_value_lines;
    spliced.replacements.push_back({edit.begin, edit.end, edit.replacement.size()});
  }
  out.append(text.substr(copied));
  return spliced;
}

std::shared_ptr<const HiveText> IndexOfSpliced(const HiveText& before, SplicedHive spliced,
                                               std::u16string_view root_name) {
  if (!spliced.same_sections) return HiveText::OfWritten(std::move(spliced.bytes), root_name);
  return HiveText::Replaced(before, std::move(spliced.bytes), spliced.replacements);
}

}  // namespace winsys::registry::hive
