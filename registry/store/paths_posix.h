// Where the store's files are: $XDG_CONFIG_HOME/winsys/registry/HKEY_CURRENT_USER.reg and so on
// (~/.config when the variable is unset, empty or not an absolute path), from the environment of
// the call (registry/call_environment.h).
#pragma once

#include <array>
#include <string>
#include <vector>

#include "registry/platform.h"

namespace winsys::registry::store {

// The folders of the store below the config home, outermost first.
inline constexpr std::array<const char*, 2> kStoreFolders = {"winsys", "registry"};
// The config home below the home folder, when XDG_CONFIG_HOME names none.
inline constexpr const char* kDotConfig = ".config";

// The folder, and the paths of the hives in it, for one state of the environment.
struct StorePaths {
  // What the environment names, taken as given: $XDG_CONFIG_HOME, or else the home folder. Empty
  // without a home.
  std::string named_folder;
  // The folders from there to the store's folder, outermost first, each walked as the store's
  // link rule says: winsys, registry, with .config before them below a home folder.
  std::vector<std::string> walked_folders;
  std::string config_home;           // $XDG_CONFIG_HOME or ~/.config; empty without a home
  std::string folder;                // config_home/winsys/registry, or empty
  std::array<std::string, 3> hives;  // by RootKey
};

// The paths as the environment of the call that this thread runs gives them. They are worked out
// again only when what they come from changes, so that a read does not build them anew each time.
const StorePaths& CurrentPaths();

// The name of the root's hive file: "HKEY_CURRENT_USER.reg" and so on.
const std::string& HiveName(RootKey root);

}  // namespace winsys::registry::store
