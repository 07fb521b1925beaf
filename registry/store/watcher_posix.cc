#include "registry/store/watcher_posix.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "common/posix_raii.h"
#include "registry/hive/hive.h"
#include "registry/store/status_posix.h"
#include "registry/store/store_posix.h"

namespace winsys::registry::store {
namespace {

// What replaces, makes, removes or changes the access of a name in a folder, and what ends the
// folder itself. A writer's rename is IN_MOVED_TO; an editor that writes in place ends with
// IN_CLOSE_WRITE.
constexpr uint32_t kFolderEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                   IN_CLOSE_WRITE | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF |
                                   IN_ONLYDIR;
constexpr uint32_t kFolderGone = IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_Q_OVERFLOW;
constexpr size_t kEventBufferSize = 16 * (sizeof(inotify_event) + NAME_MAX + 1);

// What a watch compares: the key at `path` (`key`), its values and its subkeys' names, and with
// a subtree all below.
hive::Key ContentOf(const hive::HiveText& hive, std::u16string_view path, const hive::Key& key,
                    bool subtree) {
  hive::Key content(key.name, key.values);
  for (const hive::Key& subkey : key.subkeys) {
    if (!subtree) {
      content.subkeys.emplace_back(subkey.name);
      continue;
    }
    std::u16string subkey_path(path);
    if (!subkey_path.empty()) subkey_path += u'\\';
    subkey_path += subkey.name;
    const hive::Key* below = hive.FindKey(subkey_path);
    content.subkeys.push_back(below ? ContentOf(hive, subkey_path, *below, true)
                                    : hive::Key(subkey.name));
  }
  return content;
}

bool SameContent(const hive::Key& a, const hive::Key& b) {
  if (a.name != b.name || a.values.size() != b.values.size() ||
      a.subkeys.size() != b.subkeys.size()) {
    return false;
  }
  for (size_t i = 0; i < a.values.size(); ++i) {
    const hive::Value& left = a.values[i];
    const hive::Value& right = b.values[i];
    if (left.name != right.name || left.type != right.type || left.data != right.data) {
      return false;
    }
  }
  for (size_t i = 0; i < a.subkeys.size(); ++i) {
    if (!SameContent(a.subkeys[i], b.subkeys[i])) return false;
  }
  return true;
}

// A folder on the way to a hive and the one name in it that matters to the watch.
struct WatchedName {
  std::string folder;
  std::string name;
};

std::string ParentOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string NameOf(const std::string& path) { return path.substr(path.rfind('/') + 1); }

bool IsFolder(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// The folders to watch for the hive at `hive_path`, below `config_home`: from the nearest one
// that is there (above the config home too, when that is missing) down to the hive's own, and,
// for a symlinked hive, the folder of the file that it finally names.
std::vector<WatchedName> NamesOnTheWay(const std::string& config_home,
                                       const std::string& hive_path) {
  std::vector<WatchedName> names;
  for (std::string path = hive_path;; path = ParentOf(path)) {
    const std::string folder = ParentOf(path);
    names.push_back({folder, NameOf(path)});
    if (folder == "/" || (folder.size() <= config_home.size() && IsFolder(folder))) break;
  }
  std::reverse(names.begin(), names.end());
  const posix::UniqueMallocBlock<char> target(realpath(hive_path.c_str(), nullptr));
  if (target && hive_path != target.get()) {
    names.push_back({ParentOf(target.get()), NameOf(target.get())});
  }
  return names;
}

}  // namespace

struct KeyWatch::Entry {
  StorePaths paths;
  RootKey root;
  std::u16string path;
  bool subtree;

  // Guards what follows; held while the callback runs, so that the owner's destructor waits
  // for a call under way and then prevents any other.
  std::mutex mutex;
  Callback on_change;
  hive::Key content;  // as last seen
  bool ended = false;

  const std::string& hive_path() const { return paths.hives[static_cast<size_t>(root)]; }

  // Reads the key again and reports a difference, or its deletion (after which it ends).
  void Check() {
    std::shared_ptr<const hive::HiveText> hive;
    if (ReadHiveIn(paths, root, hive) != kSuccess) return;
    const hive::Key* key = hive->FindKey(path);
    std::optional<hive::Key> now;
    if (key) now = ContentOf(*hive, path, *key, subtree);
    if (!now) {
      End(kKeyDeleted);
      return;
    }
    const std::lock_guard<std::mutex> lock(mutex);
    if (ended || SameContent(*now, content)) return;
    content = std::move(*now);
    on_change(kSuccess);
  }

  // Reports why watching cannot go on, once, and calls nothing after.
  void End(Status status) {
    const std::lock_guard<std::mutex> lock(mutex);
    if (ended) return;
    ended = true;
    on_change(status);
  }
};

namespace {

// One inotify instance and the thread that waits on it for every watch.
class WatchThread {
 public:
  WatchThread(posix::UniqueFd inotify, posix::UniqueFd wake)
      : inotify_(std::move(inotify)), wake_(std::move(wake)) {}

  // Watches the folders that `entry` depends on; false when inotify refuses for want of
  // resources. A folder that is not there is watched from its parent instead.
  bool Arm(const KeyWatch::Entry& entry) {
    for (const WatchedName& watched : NamesOnTheWay(entry.paths.config_home, entry.hive_path())) {
      const int descriptor =
          inotify_add_watch(inotify_.get(), watched.folder.c_str(), kFolderEvents);
      if (descriptor < 0) {
        if (errno == ENOSPC || errno == ENOMEM) return false;
        continue;  // gone since, or not to be watched: the folder above reports what comes
      }
      names_[descriptor].insert(watched.name);
    }
    return true;
  }

  std::mutex& mutex() { return mutex_; }
  // Under mutex().
  std::vector<std::shared_ptr<KeyWatch::Entry>>& entries() { return entries_; }

  void Run() {
    thread_ = std::thread([this] { Loop(); });
  }

  // Ends the thread and waits for it.
  void Stop() {
    const uint64_t one = 1;
    while (write(wake_.get(), &one, sizeof one) < 0 && errno == EINTR) {
    }
    thread_.join();
  }

 private:
  void Loop() {
    while (true) {
      pollfd waits[2] = {{inotify_.get(), POLLIN, 0}, {wake_.get(), POLLIN, 0}};
      if (poll(waits, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (waits[1].revents != 0) return;
      if (Drain()) CheckAll();
    }
  }

  // Reads the pending events; true when one concerns a watched name, or a watched folder went.
  bool Drain() {
    alignas(inotify_event) char buffer[kEventBufferSize];
    bool concerned = false;
    while (true) {
      const ssize_t count = read(inotify_.get(), buffer, sizeof buffer);
      if (count <= 0) break;
      const std::lock_guard<std::mutex> lock(mutex_);
      for (ssize_t offset = 0; offset < count;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
        offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        if ((event->mask & kFolderGone) != 0) {
          if ((event->mask & IN_IGNORED) != 0) names_.erase(event->wd);
          concerned = true;
          continue;
        }
        const auto watched = names_.find(event->wd);
        if (event->len > 0 && watched != names_.end() && watched->second.count(event->name) != 0) {
          concerned = true;
        }
      }
    }
    return concerned;
  }

  // Watches again what may have been made or replaced, then reads each watched key again.
  void CheckAll() {
    std::vector<std::shared_ptr<KeyWatch::Entry>> entries;
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      for (const auto& entry : entries_) {
        if (!Arm(*entry)) entry->End(kNoSystemResources);
      }
      entries = entries_;
    }
    for (const auto& entry : entries) entry->Check();
  }

  posix::UniqueFd inotify_;  // non-blocking
  posix::UniqueFd wake_;
  std::thread thread_;
  std::mutex mutex_;
  std::vector<std::shared_ptr<KeyWatch::Entry>> entries_;
  std::map<int, std::set<std::string>> names_;  // by watch descriptor
};

// The thread of the process's watches, while there are any.
std::mutex running_mutex;
WatchThread* running = nullptr;  // owned here; made by the first watch, ended by the last

}  // namespace

Status KeyWatch::Start(const StorePaths& paths, RootKey root, std::u16string path, bool subtree,
                       Callback on_change, std::unique_ptr<KeyWatch>& watch) {
  if (paths.folder.empty()) return kAccessDenied;
  auto entry = std::make_shared<Entry>();
  entry->paths = paths;
  entry->root = root;
  entry->path = std::move(path);
  entry->subtree = subtree;
  entry->on_change = std::move(on_change);

  const std::lock_guard<std::mutex> running_lock(running_mutex);
  std::unique_ptr<WatchThread> started;
  WatchThread* thread = running;
  if (!thread) {
    posix::UniqueFd inotify(inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    posix::UniqueFd wake(eventfd(0, EFD_CLOEXEC));
    if (!inotify || !wake) return kNoSystemResources;
    started = std::make_unique<WatchThread>(std::move(inotify), std::move(wake));
    thread = started.get();
  }
  {
    // Armed before the first read, so that a change after that read is an event to come; the
    // thread looks at the entries only under this lock, so it sees this one with its content.
    const std::lock_guard<std::mutex> lock(thread->mutex());
    if (!thread->Arm(*entry)) return kNoSystemResources;
    std::shared_ptr<const hive::HiveText> hive;
    if (const Status status = ReadHiveIn(paths, root, hive); status != kSuccess) return status;
    const hive::Key* key = hive->FindKey(entry->path);
    if (!key) return kFileNotFound;
    entry->content = ContentOf(*hive, entry->path, *key, subtree);
    thread->entries().push_back(entry);
  }
  if (started) {
    started->Run();
    running = started.release();
  }
  watch.reset(new KeyWatch(std::move(entry)));
  return kSuccess;
}

KeyWatch::~KeyWatch() {
  {
    // A call under way ends first; none comes after.
    const std::lock_guard<std::mutex> lock(entry_->mutex);
    entry_->ended = true;
    entry_->on_change = nullptr;
  }
  std::unique_ptr<WatchThread> last;
  {
    const std::lock_guard<std::mutex> running_lock(running_mutex);
    if (!running) return;
    const std::lock_guard<std::mutex> lock(running->mutex());
    auto& entries = running->entries();
    entries.erase(std::remove(entries.begin(), entries.end(), entry_), entries.end());
    if (entries.empty()) last.reset(std::exchange(running, nullptr));
  }
  if (last) last->Stop();
}

}  // namespace winsys::registry::store
