// The operating system's machine id, read as node-machine-id 1.1.12 reads it, so that the ids an
// application derived with that package stay the same.
#pragma once

#include <string>
#include <vector>

namespace winsys::sysident {

// The id's line from the contents of its sources, in the order they are consulted (on Linux
// /var/lib/dbus/machine-id, then /etc/machine-id; on Windows the one MachineGuid value): the first
// line of their contents taken one after the other, without its line end. node-machine-id reads
// the first line of `cat` over both files, so an empty first file gives way to the second one,
// and a first file without a line end runs on into the second one's first line; both are kept.
// The script layer takes out the white space and lower-cases it, with the same rules as that
// package's JavaScript.
std::string MachineIdLine(const std::vector<std::string>& source_contents);

}  // namespace winsys::sysident
