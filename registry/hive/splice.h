// A write that keeps the file's text: the keys that a change touches are parsed from their
// sections and written anew there, and every other byte of the file is copied as it stands. For a
// file that SerializeHive wrote, the result is what SerializeHive would write for the changed hive;
// for one written by hand, the untouched sections, comments, empty lines and line ends stay as
// they were, and the result parses to the changed hive. Platform-free.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "registry/hive/hive.h"
#include "registry/hive/hive_text.h"

namespace winsys::registry::hive {

// The part of the hive in `before` that a change of the key at `path` (as ForEachName reads it)
// may touch: the root and each key on the way that the file holds, with its values and comments;
// each holds the next on the way as its one subkey, and the key at `path` its subkeys by name only
// (no values, no subkeys); the root has the file's form. A change may set and remove the values of
// those keys, remove the subkeys they hold and add new ones, and SpliceHive then writes it. Null
// when the file cannot be spliced and must be written whole: it was converted on reading (UTF-16,
// REGEDIT4), or its keys do not each have one section in the order that SerializeHive writes them
// (each key's section after its parent's and before that of any key not below it), which is what
// makes a key's subkeys one stretch of the text.
std::unique_ptr<Key> KeysAlong(const HiveText& before, std::u16string_view path,
                               std::u16string_view root_name);

struct SplicedHive {
  std::string bytes;  // the file's
  // Where only value lines were replaced, what replaced them: the text's sections stay, and
  // IndexOfSpliced moves the index of the text before instead of making one anew.
  bool same_sections = true;
  std::vector<HiveText::Replacement> replacements;
};

// The file's bytes for `changed`, the tree that KeysAlong gave for `before` and `path` after such a
// change, which goes before the bytes are put together; nullopt when the change did more than that
// allows (a subkey of the way moved, say).
std::optional<SplicedHive> SpliceHive(const HiveText& before, std::unique_ptr<Key> changed,
                                      std::u16string_view path);

// The text of the spliced file, as HiveText::OfWritten gives it.
std::shared_ptr<const HiveText> IndexOfSpliced(const HiveText& before, SplicedHive spliced,
                                               std::u16string_view root_name);

}  // namespace winsys::registry::hive
