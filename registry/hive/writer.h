// The text form of a root's hive file, written back in the form it was read in (see
// parser.h). Platform-free.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "registry/hive/hive.h"

namespace winsys::registry::hive {

// The bytes of the file for `root`, in `root.form`: every key as a section, parents before
// children, in creation order, each comment in its place. Names must be storable. Long hex lists
// wrap onto continuation lines. `expected_size`, when known (the size of the file the hive was
// read from, say), spares a walk of the tree to size the text.
std::string SerializeHive(const Key& root, std::u16string_view root_name, size_t expected_size = 0);

// Pieces of what SerializeHive writes in `form`, for a writer that keeps the rest of the file
// (splice.h): in UTF-8 with the line ends of `form`, never in UTF-16.
// The lines between the key's section line and the empty line after it.
std::string SerializeValueLines(const Key& key, const FileForm& form);
// The key's sections and those of every key below it, each with the comments before it and the
// empty line after it; `section_path` is the key's full path, its root's name first.
std::string SerializeKeySections(const Key& key, std::u16string_view section_path,
                                 const FileForm& form);

}  // namespace winsys::registry::hive
