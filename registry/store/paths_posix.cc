#include "registry/store/paths_posix.h"

#include <pwd.h>
#include <unistd.h>

#include <optional>
#include <utility>
#include <vector>

#include "common/text.h"
#include "registry/call_environment.h"
#include "registry/paths.h"

namespace winsys::registry::store {
namespace {

constexpr size_t kPasswdBufferSize = 16 * 1024;

std::string HomeFolder(const char* home) {
  if (home && home[0] == '/') return home;
  passwd entry{};
  passwd* found = nullptr;
  std::vector<char> buffer(kPasswdBufferSize);
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
      found->pw_dir && found->pw_dir[0] == '/') {
    return found->pw_dir;
  }
  return {};
}

std::string Below(const std::string& folder, const std::string& name) {
  return folder + (folder == "/" ? "" : "/") + name;
}

// The folder that the environment names and the way from it to the store's folder.
void PlaceStore(const char* config_home, const char* home, StorePaths& paths) {
  paths.walked_folders.clear();
  if (config_home && config_home[0] == '/') {
    paths.named_folder = config_home;
  } else {
    paths.named_folder = HomeFolder(home);
    paths.walked_folders.emplace_back(kDotConfig);
  }
  std::string& named = paths.named_folder;
  while (named.size() > 1 && named.back() == '/') named.pop_back();
  paths.config_home.clear();
  paths.folder.clear();
  if (named.empty()) return;
  paths.config_home = paths.walked_folders.empty() ? named : Below(named, kDotConfig);
  paths.walked_folders.insert(paths.walked_folders.end(), kStoreFolders.begin(),
                              kStoreFolders.end());
  paths.folder = named;
  for (const std::string& name : paths.walked_folders) paths.folder = Below(paths.folder, name);
}

}  // namespace

const std::string& HiveName(RootKey root) {
  static const std::array<std::string, 3> kNames = {
      WideToUtf8(RootName(RootKey::kCurrentUser)) + ".reg",
      WideToUtf8(RootName(RootKey::kLocalMachine)) + ".reg",
      WideToUtf8(RootName(RootKey::kClassesRoot)) + ".reg"};
  return kNames[static_cast<size_t>(root)];
}

const StorePaths& CurrentPaths() {
  // Each source is read only when the folder depends on it: HOME when XDG_CONFIG_HOME is no
  // absolute path, the user id when neither is.
  struct Source {
    std::optional<std::string> config_home;
    std::optional<std::string> home;
    std::optional<uid_t> user;
  };
  thread_local std::optional<Source> known_source;
  thread_local StorePaths paths;
  const auto is_absolute = [](const std::optional<std::string>& path) {
    return path && !path->empty() && path->front() == '/';
  };
  // The call's environment, never the process's: see registry/call_environment.h.
  const CallEnvironment& environment = CurrentCallEnvironment();
  std::optional<std::string> config_home = environment.Find("XDG_CONFIG_HOME");
  std::optional<std::string> home;
  if (!is_absolute(config_home)) home = environment.Find("HOME");
  if (environment.ReadFailed()) {
    static const StorePaths kNoStore;
    return kNoStore;
  }
  const bool from_user_database = !is_absolute(config_home) && !is_absolute(home);
  if (known_source && known_source->config_home == config_home && known_source->home == home &&
      known_source->user.has_value() == from_user_database &&
      (!from_user_database || *known_source->user == getuid())) {
    return paths;
  }
  Source source{config_home, home, std::nullopt};
  if (from_user_database) source.user = getuid();
  PlaceStore(config_home ? config_home->c_str() : nullptr, home ? home->c_str() : nullptr, paths);
  for (const RootKey root :
       {RootKey::kCurrentUser, RootKey::kLocalMachine, RootKey::kClassesRoot}) {
    paths.hives[static_cast<size_t>(root)] =
        paths.folder.empty() ? std::string() : paths.folder + '/' + HiveName(root);
  }
  known_source = std::move(source);
  return paths;
}

}  // namespace winsys::registry::store
