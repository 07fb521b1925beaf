#include "registry/hive/splice.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "common/utf_codec.h"
#include "registry/hive/parser.h"
#include "registry/hive/text_lines.h"
#include "registry/hive/writer.h"

namespace winsys::registry::hive {
namespace {

constexpr uint32_t kNone = HiveText::kNone;

// Where the value lines of a section end: after the last value line (its continuation lines
// included), or at the section's start when it has none. What follows, up to the next section
// line, is empty lines and the comments that the parse places before the next key.
size_t ValueLinesEnd(std::string_view text, const HiveText::Section& section) {
  size_t values_end = section.begin;
  bool continued = false;  // the line before ended in '\', so this one goes on with its hex list
  LineReader lines(text.substr(0, section.end), section.begin);
  for (std::string_view line; lines.Next(line);) {
    line = SkipLeadingSpace(line);
    if (continued || (!line.empty() && (line.front() == '"' || line.front() == '@'))) {
      line = SkipTrailingSpace(line);
      // Only a hex list ends in '\': a quoted text ends in '"', a dword in a digit.
      continued = !line.empty() && line.back() == '\\';
      values_end = lines.next_offset();
    }
  }
  return values_end;
}

// After the value lines of a section and the one empty line that SerializeHive writes after them:
// where the comments before the next key start.
size_t AfterValueLines(std::string_view text, const HiveText::Section& section) {
  const size_t values_end = ValueLinesEnd(text, section);
  if (values_end >= section.end) return values_end;
  LineReader lines(text.substr(0, section.end), values_end);
  std::string_view line;
  lines.Next(line);
  return line.empty() ? lines.next_offset() : values_end;
}

// True when each key has at most one section, and the sections of each key and of the keys below
// it are one stretch of the file: as SerializeHive writes them, or a file with the sections of
// parents left out. A key without a section of its own is there through those below it.
bool HasSpliceableLayout(const HiveText& text) {
  const auto& keys = text.Keys();
  const auto& sections = text.Sections();
  if (sections.empty()) return false;
  std::vector<uint32_t> key_of_section(sections.size(), kNone);
  for (uint32_t key = 0; key < keys.size(); ++key) {
    const uint32_t section = keys[key].first_section;
    if (section != keys[key].last_section) return false;
    if (section != kNone) key_of_section[section] = key;
  }
  enum class Stretch : uint8_t { kNotMet, kOpen, kClosed };
  std::vector<Stretch> stretches(keys.size(), Stretch::kNotMet);
  std::vector<uint32_t> way;    // the keys from the root to the one of the last section
  std::vector<uint32_t> chain;  // the same for this section's key
  for (const uint32_t key : key_of_section) {
    chain.clear();
    for (uint32_t on_way = key; on_way != kNone; on_way = keys[on_way].parent) {
      chain.push_back(on_way);
    }
    std::reverse(chain.begin(), chain.end());
    size_t shared = 0;
    while (shared < way.size() && shared < chain.size() && way[shared] == chain[shared]) ++shared;
    for (size_t i = shared; i < way.size(); ++i) stretches[way[i]] = Stretch::kClosed;
    way.resize(shared);
    for (size_t i = shared; i < chain.size(); ++i) {
      if (stretches[chain[i]] == Stretch::kClosed) return false;  // met again after others
      stretches[chain[i]] = Stretch::kOpen;
      way.push_back(chain[i]);
    }
  }
  return true;
}

// The first and last of the sections of `key` and of the keys below it, in file order.
struct SectionStretch {
  uint32_t first = kNone;
  uint32_t last = 0;
};

SectionStretch StretchOf(const HiveText& text, uint32_t key) {
  const auto& keys = text.Keys();
  SectionStretch stretch;
  std::vector<uint32_t> pending{key};
  while (!pending.empty()) {
    const uint32_t next = pending.back();
    pending.pop_back();
    if (const uint32_t section = keys[next].first_section; section != kNone) {
      stretch.first = std::min(stretch.first, section);
      stretch.last = std::max(stretch.last, section);
    }
    for (uint32_t child = keys[next].first_child; child != kNone;
         child = keys[child].next_sibling) {
      pending.push_back(child);
    }
  }
  return stretch;
}

// Where the lines of the section `first` begin: the comments before its section line, which the
// parse gives to its key. Those before the first section are the root's, and stay.
size_t LinesBefore(std::string_view text, const std::vector<HiveText::Section>& sections,
                   uint32_t first) {
  if (first > 0) return AfterValueLines(text, sections[first - 1]);
  // The start of the first section line: its line end is the one before its value lines.
  const size_t line_end = sections[0].begin - 1;
  const size_t previous_end = text.rfind('\n', line_end - 1);
  return previous_end == std::string_view::npos ? 0 : previous_end + 1;
}

// The values and comments of the key at `key` in the index (none without a section of its own),
// as ParseHive reads them: its value lines parsed after the file's first line and a section line of
// the root, so that the root also gets the file's form. False only for lines that the file's check
// would not have passed.
bool ParseValueLines(const HiveText& text, uint32_t key, std::u16string_view root_name,
                     Key& parsed) {
  const std::string_view all = text.Utf8Text();
  const std::string_view file = text.FileBytes();     // with the byte order mark, which is the form
  const size_t first_line_end = file.find('\n') + 1;  // a section line comes after it
  std::string lines(file.substr(0, first_line_end));
  lines += '[';
  lines += EncodeUtf8(root_name);
  lines += "]\n";
  if (const uint32_t own = text.Keys()[key].first_section; own != kNone) {
    const HiveText::Section& section = text.Sections()[own];
    lines += all.substr(section.begin, ValueLinesEnd(all, section) - section.begin);
  }
  ParseError error;
  return ParseHive(lines, root_name, parsed, error);
}

// The keys of the index on the way to `path`, the root first, as far as it holds them; `whole`
// when it holds the key at `path` too.
std::vector<uint32_t> IndexedWay(const HiveText& text, std::u16string_view path, bool& whole) {
  std::vector<uint32_t> way{0};
  whole = ForEachName(path, [&](std::u16string_view name) {
    const uint32_t next =
        IsStorableKeyName(name) ? text.FindChildKey(way.back(), EncodeUtf8(name)) : kNone;
    if (next == kNone) return false;
    way.push_back(next);
    return true;
  });
  return way;
}

// The subkeys that the key at way[depth] holds for a change: all of the key at the path, by name,
// and for each key above it only the next on the way. A key of many subkeys costs none of them
// when the change is below it.
std::vector<uint32_t> GivenSubkeys(const HiveText& text, const std::vector<uint32_t>& way,
                                   size_t depth, bool whole) {
  if (depth + 1 < way.size()) return {way[depth + 1]};
  if (!whole) return {};
  std::vector<uint32_t> given;
  const auto& keys = text.Keys();
  for (uint32_t child = keys[way[depth]].first_child; child != kNone;
       child = keys[child].next_sibling) {
    given.push_back(child);
  }
  return given;
}

// `into`, a key by name only, given the values and comments of `key` in the index and the
// subkeys `given`, by name.
bool FillKey(const HiveText& text, uint32_t key, const std::vector<uint32_t>& given,
             std::u16string_view root_name, Key& into) {
  Key parsed;
  if (!ParseValueLines(text, key, root_name, parsed)) return false;
  std::vector<Key> subkeys;  // the index holds each name once, so none is looked for
  subkeys.reserve(given.size());
  for (const uint32_t child : given) subkeys.emplace_back(DecodeUtf8(text.KeyName(child)));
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

// The section line of the key at `section_path`, `value_lines` and the empty line after them.
std::string SectionLines(std::u16string_view section_path, std::string_view value_lines,
                         std::string_view line_end) {
  std::string lines = "[";
  lines += EncodeUtf8(section_path);
  lines += ']';
  lines += line_end;
  lines += value_lines;
  lines += line_end;
  return lines;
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
bool AddEditsOfKey(const HiveText& text, const std::vector<KeyOnWay>& way, size_t depth,
                   const std::vector<uint32_t>& given, std::vector<Edit>& edits) {
  const std::string_view all = text.Utf8Text();
  const auto& keys = text.Keys();
  const auto& sections = text.Sections();
  const KeyOnWay& on_way = way[depth];
  const KeyOnWay& root = way.front();
  const Key& changed = *on_way.changed;
  const uint32_t indexed = on_way.indexed;
  const FileForm& form = root.changed->form;

  Key before;
  if (!ParseValueLines(text, indexed, root.changed->name, before)) return false;
  const uint32_t own_section = keys[indexed].first_section;
  const SectionStretch stretch = StretchOf(text, indexed);
  const std::string line_end = form.line_end == LineEnd::kCrLf ? "\r\n" : "\n";
  if (!SameValuesAndComments(before, changed)) {
    if (own_section != kNone) {
      const HiveText::Section& own = sections[own_section];
      edits.push_back({own.begin, ValueLinesEnd(all, own),
                       OnALineOfItsOwn(all, own.begin, SerializeValueLines(changed, form), form),
                       depth, true});
    } else {
      // A section of its own, for a key that the file held only through the keys below it.
      const size_t at = LinesBefore(all, sections, stretch.first);
      edits.push_back(
          {at, at, SectionLines(on_way.section_path, SerializeValueLines(changed, form), line_end),
           depth});
    }
  }

  size_t kept = 0;  // the subkeys it was given that it still holds come first, in their order
  for (const uint32_t child : given) {
    if (kept < changed.subkeys.size() &&
        EncodeUtf8(changed.subkeys[kept].name) == text.KeyName(child)) {
      ++kept;
      continue;
    }
    const SectionStretch removed = StretchOf(text, child);
    std::string replacement;
    // The comments before the first section are the root's only while a section of the root's
    // own or of another key follows them; the root's keeps them so when the first ones go.
    if (removed.first == 0 && keys[0].first_section == kNone) {
      replacement = SectionLines(root.section_path, {}, line_end);
    }
    const size_t begin = LinesBefore(all, sections, removed.first);
    const size_t end = AfterValueLines(all, sections[removed.last]);
    // A key that only this subkey's sections held needs a section of its own to stay, and one
    // whose name was first written in them one to keep that name's case: the deepest such key's
    // section names those above it too.
    for (size_t above = depth; above > 0; --above) {
      const auto& key = keys[way[above].indexed];
      const bool held_only_here = above == depth && own_section == kNone &&
                                  removed.first == stretch.first && removed.last == stretch.last;
      if (held_only_here || (key.name_begin >= begin && key.name_begin < end)) {
        replacement += SectionLines(way[above].section_path, {}, line_end);
        break;
      }
    }
    edits.push_back({begin, end, std::move(replacement), depth});
  }
  if (kept == changed.subkeys.size()) return true;
  std::string added;
  for (size_t i = kept; i < changed.subkeys.size(); ++i) {
    const Key& subkey = changed.subkeys[i];
    if (text.FindChildKey(indexed, EncodeUtf8(subkey.name)) != kNone) return false;  // moved
    added += SerializeKeySections(subkey, on_way.section_path + u'\\' + subkey.name, form);
  }
  const size_t at = AfterValueLines(all, sections[stretch.last]);
  edits.push_back({at, at, OnALineOfItsOwn(all, at, std::move(added), form), depth});
  return true;
}

}  // namespace

std::unique_ptr<Key> KeysAlong(const HiveText& before, std::u16string_view path,
                               std::u16string_view root_name) {
  if (before.IsConverted() || !HasSpliceableLayout(before)) return nullptr;
  bool whole = false;
  const std::vector<uint32_t> way = IndexedWay(before, path, whole);
  auto root = std::make_unique<Key>(std::u16string(root_name));
  Key* key = root.get();
  for (size_t depth = 0; depth < way.size(); ++depth) {
    if (depth > 0) key = &key->subkeys.front();  // the one it was given
    if (!FillKey(before, way[depth], GivenSubkeys(before, way, depth, whole), root_name, *key)) {
      return nullptr;
    }
  }
  return root;
}

std::optional<SplicedHive> SpliceHive(const HiveText& before, std::unique_ptr<Key> changed,
                                      std::u16string_view path) {
  std::vector<Edit> edits;
  {
    bool whole = false;
    const std::vector<uint32_t> indexed_way = IndexedWay(before, path, whole);
    const std::vector<KeyOnWay> way = KeysOnWay(before, *changed, path);
    for (size_t depth = 0; depth < way.size(); ++depth) {
      if (!AddEditsOfKey(before, way, depth, GivenSubkeys(before, indexed_way, depth, whole),
                         edits)) {
        return std::nullopt;
      }
    }
  }
  changed.reset();  // its text is in the edits: a large value is not held three times at once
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
  const std::string_view file = before.FileBytes();
  out.reserve(file.size() - text.size() + size);
  out.append(file.substr(0, file.size() - text.size()));  // any byte order mark
  size_t copied = 0;
  for (Edit& edit : edits) {
    out.append(text.substr(copied, edit.begin - copied));
    out += edit.replacement;
    copied = edit.end;
    spliced.same_sections = spliced.same_sections && edit.of_value_lines;
    spliced.replacements.push_back({edit.begin, edit.end, edit.replacement.size()});
    std::string().swap(edit.replacement);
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
