// One registry root as a tree of keys and values, the rules for the names in it, and the fixed
// pieces of its text form (the syntax of a regedit export: parser.h reads it, writer.h
// writes it). Platform-free.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace winsys::registry::hive {

inline constexpr std::string_view kFileHeader = "Windows Registry Editor Version 5.00";
inline constexpr std::string_view kAnsiFileHeader = "REGEDIT4";
inline constexpr std::string_view kUtf8ByteOrderMark = "\xEF\xBB\xBF";
inline constexpr std::string_view kUtf16ByteOrderMark = "\xFF\xFE";

// Levels of keys below the root, as the registry allows; it also bounds the recursion over the
// tree.
inline constexpr size_t kMaxKeyDepth = 512;
// The registry's limits for names, in UTF-16 units. Beyond them Wine's registry answers
// ERROR_INVALID_PARAMETER (and accepts one unit more for a key name than Windows documents).
inline constexpr size_t kMaxKeyNameLength = 255;
inline constexpr size_t kMaxValueNameLength = 16383;

struct Value {
  std::u16string name;
  uint32_t type = 0;
  std::vector<uint8_t> data;
};

enum class TextEncoding : uint8_t { kUtf8, kUtf8WithByteOrderMark, kUtf16LittleEndian };
enum class LineEnd : uint8_t { kLf, kCrLf };

// How a root's file is written: as it was read, or UTF-8 with LF for a new one.
struct FileForm {
  TextEncoding encoding = TextEncoding::kUtf8;
  LineEnd line_end = LineEnd::kLf;
  std::vector<std::string> closing_comments;  // the ';' lines after the file's last value
};

// A ';' line of the file, in UTF-8, as it was written there (indent included).
struct Comment {
  // 0 places it before the key's section line, i + 1 before the key's value i. Values are only
  // ever added or replaced in place, so the place stays right.
  size_t position = 0;
  std::string line;
};

// Where each name stands in a list of values or subkeys, found by the name without regard to
// ASCII case in constant time. A short list is scanned instead, which costs less than a hash.
// The positions stay right as long as the list only grows at its end (the list is passed in, so
// a copied or moved Key carries a valid index); a list that was changed some other way is
// scanned.
class NameIndex {
 public:
  // The position of `name` in `entries`, or npos. Entry is Value or Key.
  template <typename Entry>
  size_t Find(const std::vector<Entry>& entries, std::u16string_view name) const;
  // Takes in entries.back(), just appended.
  template <typename Entry>
  void Appended(const std::vector<Entry>& entries);
  template <typename Entry>
  void Rebuild(const std::vector<Entry>& entries);

 private:
  void Insert(uint64_t hash, uint32_t position);
  std::vector<uint32_t> slots_;  // a position + 1, or 0 for a free slot
  size_t indexed_ = 0;           // how many entries the slots hold
};

struct Key {
  Key() = default;
  explicit Key(std::u16string key_name, std::vector<Value> key_values = {},
               std::vector<Key> key_subkeys = {});

  // Add values and subkeys through the functions below, which keep the name indexes.
  std::u16string name;
  std::vector<Value> values;      // in creation order
  std::vector<Key> subkeys;       // in creation order
  std::vector<Comment> comments;  // by position, in file order within one position
  FileForm form;                  // used for the root only

  const Key* FindSubkey(std::u16string_view subkey_name) const;
  Key* FindSubkey(std::u16string_view subkey_name);
  // The subkey of that name, appended when missing; `created` tells which happened.
  Key& FindOrAddSubkey(std::u16string_view subkey_name, bool& created);

  const Value* FindValue(std::u16string_view value_name) const;
  // Replaces the type and data of an existing value (its name keeps the case it was created
  // with), or appends a new value; gives the value's position.
  size_t SetValue(std::u16string_view value_name, uint32_t type, std::vector<uint8_t> data);
  // The same, keeping the name's own storage for a new value.
  size_t SetValueTakingName(std::u16string&& value_name, uint32_t type, std::vector<uint8_t> data);

  // Removes the value or the subkey (with everything below it) of that name; false when there
  // is none. The other entries keep their order, and a comment keeps its place before the entry
  // it stood before (one before a removed value then stands before the next).
  bool RemoveValue(std::u16string_view value_name);
  bool RemoveSubkey(std::u16string_view subkey_name);

 private:
  template <typename Name>
  size_t SetNamedValue(Name&& value_name, uint32_t type, std::vector<uint8_t> data);

  NameIndex value_index_;
  NameIndex subkey_index_;
};

// Registry names match when they are equal after folding ASCII letters to one case; no other
// character is folded.
bool NamesEqual(std::u16string_view left, std::u16string_view right);
// The same for names in UTF-8: ASCII letters are single bytes that no other character's bytes can
// be, so the bytes compare as the names do.
bool Utf8NamesEqual(std::string_view left, std::string_view right);

// True for a name that the text form holds losslessly: well-formed UTF-16 (it goes to UTF-8)
// with no NUL, CR or LF (the syntax has no escape for them). Key names must also be non-empty
// and hold no backslash, which separates them.
bool IsStorableName(std::u16string_view name);
bool IsStorableKeyName(std::u16string_view name);

// Calls `visit` with each key name of `path` (names joined by single backslashes, "" for the
// root itself) until it gives false; false then.
template <typename Visit>
bool ForEachName(std::u16string_view path, Visit visit) {
  if (path.empty()) return true;
  for (size_t start = 0;;) {
    const size_t separator = path.find(u'\\', start);
    if (!visit(path.substr(start, separator - start))) return false;
    if (separator == std::u16string_view::npos) return true;
    start = separator + 1;
  }
}

// The key at `path` below `root` (as ForEachName reads it), or null. KeyType is Key or const Key.
template <typename KeyType>
KeyType* FindKey(KeyType& root, std::u16string_view path) {
  KeyType* key = &root;
  ForEachName(path, [&key](std::u16string_view name) { return (key = key->FindSubkey(name)); });
  return key;
}

struct EntryCounts {
  size_t keys = 0;  // below the root
  size_t values = 0;
};
EntryCounts CountEntries(const Key& root);

}  // namespace winsys::registry::hive
