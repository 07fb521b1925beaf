#include "registry/hive/hive_text.h"

#include <algorithm>
#include <utility>

#include "common/utf_codec.h"

namespace winsys::registry::hive {
namespace {

constexpr char FoldAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

// Registry names match after folding ASCII letters alone, and in UTF-8 those are single bytes
// that no other character's bytes can be, so the bytes compare as the names do.
bool Utf8NamesEqual(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (FoldAscii(a[i]) != FoldAscii(b[i])) return false;
  }
  return true;
}

uint64_t ChildHash(uint32_t parent, std::string_view name) {
  uint64_t hash = 0xcbf29ce484222325 ^ (static_cast<uint64_t>(parent) * 0x9e3779b97f4a7c15);
  for (const char c : name) hash = (hash ^ static_cast<uint8_t>(FoldAscii(c))) * 0x100000001b3;
  return hash;
}

bool IsLineSpace(char c) { return c == ' ' || c == '\t'; }

// Appends `position` to a list kept by its first and last positions (`none` when empty), whose
// entries link to the next through `next_of(position)`.
template <typename NextOf>
void AppendTo(uint32_t& first, uint32_t& last, uint32_t position, uint32_t none, NextOf next_of) {
  if (last == none) {
    first = position;
  } else {
    next_of(last) = position;
  }
  last = position;
}

}  // namespace

std::shared_ptr<const HiveText> HiveText::Read(std::string bytes, std::u16string_view root_name,
                                               ParseError& error) {
  CheckedText checked;
  if (!CheckHive(bytes, root_name, error, &checked)) return nullptr;
  std::shared_ptr<HiveText> text(new HiveText(root_name));
  if (checked.converted) {
    text->text_ = std::move(checked.utf8);
    text->converted_ = true;
  } else {
    text->text_ = std::move(bytes);
    text->text_start_ = checked.utf8_start;
  }
  text->ansi_ = checked.ansi;
  text->Index();
  return text;
}

std::shared_ptr<const HiveText> HiveText::OfWritten(std::string bytes,
                                                    std::u16string_view root_name) {
  if (std::string_view(bytes).substr(0, kUtf16ByteOrderMark.size()) == kUtf16ByteOrderMark) {
    ParseError error;
    return Read(std::move(bytes), root_name, error);
  }
  std::shared_ptr<HiveText> text(new HiveText(root_name));
  const bool marked =
      std::string_view(bytes).substr(0, kUtf8ByteOrderMark.size()) == kUtf8ByteOrderMark;
  text->text_start_ = marked ? kUtf8ByteOrderMark.size() : 0;
  text->text_ = std::move(bytes);
  text->Index();
  return text;
}

std::shared_ptr<const HiveText> HiveText::Replaced(const HiveText& before, std::string bytes,
                                                   const std::vector<Replacement>& replacements) {
  std::shared_ptr<HiveText> text(new HiveText(before.root_name_));
  text->text_ = std::move(bytes);
  text->text_start_ = before.text_start_;
  text->keys_ = before.keys_;
  text->sections_ = before.sections_;
  text->slots_ = before.slots_;
  // An offset after a replacement moves with it. One where an insertion is made stays for the
  // start of a section's lines, which the insertion starts, and moves for their end.
  const auto moved = [&replacements](uint32_t offset, bool is_end) {
    int64_t shift = 0;
    for (const Replacement& replacement : replacements) {
      if (replacement.end > offset || (replacement.begin == offset && !is_end)) break;
      shift += static_cast<int64_t>(replacement.size) -
               static_cast<int64_t>(replacement.end - replacement.begin);
    }
    return static_cast<uint32_t>(offset + shift);
  };
  for (Entry& entry : text->keys_) entry.name_begin = moved(entry.name_begin, false);
  for (Section& section : text->sections_) {
    section.begin = moved(section.begin, false);
    section.end = moved(section.end, true);
  }
  return text;
}

// The same lines as the parser's: a CR before the LF dropped, spaces and tabs skipped at the
// start; a section header is a line that then starts with '[' (in a checked file no continuation
// line does), and its path ends at the ']' before any trailing spaces and tabs.
void HiveText::Index() {
  keys_.push_back(Entry{});
  const std::string_view text = std::string_view(text_).substr(text_start_);
  const auto offset = [&](size_t in_text) { return static_cast<uint32_t>(text_start_ + in_text); };
  std::string_view open_path;
  bool in_section = false;
  size_t values_begin = 0;
  bool first_line = true;
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    const size_t next = end + 1;
    if (first_line) {
      first_line = false;  // the header
      start = next;
      continue;
    }
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    size_t first = 0;
    while (first < line.size() && IsLineSpace(line[first])) ++first;
    if (first < line.size() && line[first] == '[') {
      if (in_section) AddSection(open_path, offset(values_begin), offset(start));
      size_t close = line.size();
      while (close > first && IsLineSpace(line[close - 1])) --close;
      open_path = line.substr(first + 1, close - first - 2);
      in_section = true;
      values_begin = std::min(next, text.size());
    }
    start = next;
  }
  if (in_section) AddSection(open_path, offset(values_begin), offset(text.size()));
}

void HiveText::AddSection(std::string_view path, uint32_t begin, uint32_t end) {
  uint32_t key = 0;
  size_t separator = path.find('\\');  // after the root's name, which the check compared
  while (separator != std::string_view::npos) {
    const size_t name_start = separator + 1;
    separator = path.find('\\', name_start);
    const std::string_view name = path.substr(name_start, separator - name_start);
    const uint32_t found = FindChild(key, name);
    key = found != kNone ? found : AddChild(key, name);
  }
  const auto position = static_cast<uint32_t>(sections_.size());
  sections_.push_back({begin, end, kNone});
  Entry& entry = keys_[key];
  AppendTo(entry.first_section, entry.last_section, position, kNone,
           [this](uint32_t last) -> uint32_t& { return sections_[last].next; });
}

std::string_view HiveText::NameOf(const Entry& entry) const {
  return std::string_view(text_).substr(entry.name_begin, entry.name_size);
}

uint32_t HiveText::FindChild(uint32_t parent, std::string_view name) const {
  if (slots_.empty()) return kNone;
  const size_t mask = slots_.size() - 1;
  for (size_t slot = ChildHash(parent, name) & mask; slots_[slot] != 0; slot = (slot + 1) & mask) {
    const uint32_t position = slots_[slot] - 1;
    const Entry& entry = keys_[position];
    if (entry.parent == parent && Utf8NamesEqual(NameOf(entry), name)) return position;
  }
  return kNone;
}

uint32_t HiveText::AddChild(uint32_t parent, std::string_view name) {
  const auto position = static_cast<uint32_t>(keys_.size());
  Entry entry;
  entry.parent = parent;
  entry.name_begin = static_cast<uint32_t>(name.data() - text_.data());
  entry.name_size = static_cast<uint32_t>(name.size());
  keys_.push_back(entry);
  Entry& parent_entry = keys_[parent];
  AppendTo(parent_entry.first_child, parent_entry.last_child, position, kNone,
           [this](uint32_t last) -> uint32_t& { return keys_[last].next_sibling; });
  // At most half full, so that a probe ends soon.
  if (2 * keys_.size() > slots_.size()) {
    slots_.assign(slots_.empty() ? 64 : 2 * slots_.size(), 0);
    for (uint32_t key = 1; key < keys_.size(); ++key) Insert(key);
  } else {
    Insert(position);
  }
  return position;
}

void HiveText::Insert(uint32_t position) {
  const Entry& entry = keys_[position];
  const size_t mask = slots_.size() - 1;
  size_t slot = ChildHash(entry.parent, NameOf(entry)) & mask;
  while (slots_[slot] != 0) slot = (slot + 1) & mask;
  slots_[slot] = position + 1;
}

const Key* HiveText::FindKey(std::u16string_view path) const {
  uint32_t key = 0;
  std::string name;
  const bool found = ForEachName(path, [&](std::u16string_view wide_name) {
    // A name that no file can hold (a lone surrogate, a NUL) names no key.
    if (!IsStorableKeyName(wide_name)) return false;
    name = EncodeUtf8(wide_name);
    key = FindChild(key, name);
    return key != kNone;
  });
  if (!found) return nullptr;
  const std::lock_guard<std::mutex> guard(parsed_lock_);
  std::unique_ptr<Key>& parsed = parsed_[key];
  if (!parsed) parsed = Materialize(key);
  return parsed.get();
}

std::unique_ptr<Key> HiveText::Materialize(uint32_t position) const {
  const Entry& entry = keys_[position];
  auto key = std::make_unique<Key>(position == 0 ? root_name_ : DecodeUtf8(NameOf(entry)));
  for (uint32_t section = entry.first_section; section != kNone;
       section = sections_[section].next) {
    const Section& lines = sections_[section];
    // The check passed these lines, so they parse.
    ParseSectionValues(std::string_view(text_).substr(lines.begin, lines.end - lines.begin), ansi_,
                       *key);
  }
  for (uint32_t child = entry.first_child; child != kNone; child = keys_[child].next_sibling) {
    bool created = false;
    key->FindOrAddSubkey(DecodeUtf8(NameOf(keys_[child])), created);
  }
  return key;
}

}  // namespace winsys::registry::hive
