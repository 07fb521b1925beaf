// Watches of keys in the store, by any process's writes. Writers replace a hive file by rename,
// so what is watched is the folder that holds it (inotify), and each folder above it on the way
// from the config home that could be made, moved or replaced. After an event that concerns a
// watched hive, the key (or its subtree) is read again and compared with what was last seen; only
// a difference is reported.
//
// One thread of the process waits for every watch, started with the first watch and ended with
// the last: watches are few and changes rare, so a thread per watch would only cost threads. The
// thread reads the files with the paths that each watch was started with, never the environment.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "registry/platform.h"
#include "registry/store/paths_posix.h"

namespace winsys::registry::store {

class KeyWatch {
 public:
  // Called on the watch thread with kSuccess after each change; and once with kKeyDeleted when
  // the key is gone, after which it is never called again. A hive that cannot be read for a
  // moment (a person saving it half edited, say) is no change: the next good read is compared.
  using Callback = std::function<void(platform::Status status)>;

  // Starts watching the key at `path` of `root` in the store at `paths` (names joined by single
  // backslashes, "" for the root): its values and subkeys' names, and with `subtree` everything
  // below it too. kFileNotFound when the key is not there, kNoSystemResources when inotify
  // refuses (its limit of watches or instances), or a status of ReadHive.
  static platform::Status Start(const StorePaths& paths, RootKey root, std::u16string path,
                                bool subtree, Callback on_change, std::unique_ptr<KeyWatch>& watch);

  KeyWatch(const KeyWatch&) = delete;
  KeyWatch& operator=(const KeyWatch&) = delete;
  // When it returns, the callback is not running and is not called again. Not on the watch
  // thread, from a callback.
  ~KeyWatch();

  struct Entry;

 private:
  explicit KeyWatch(std::shared_ptr<Entry> entry) : entry_(std::move(entry)) {}
  std::shared_ptr<Entry> entry_;
};

}  // namespace winsys::registry::store
