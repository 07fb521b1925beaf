#include "registry/store/cache_posix.h"

#include <array>
#include <utility>

namespace winsys::registry::store {
namespace {

using Clock = std::chrono::steady_clock;

struct CachedHive {
  std::string path;
  FileIdentity identity;
  // Handed out as const; a writer may take it over once no reader holds it any more.
  std::shared_ptr<hive::Key> hive;
  // The same parse once it is no longer kept, while readers still hold it: a read of an
  // unchanged file takes it back instead of parsing the file again.
  std::weak_ptr<hive::Key> held;
  std::string text;  // the file's bytes that `hive` was parsed from or written as
  Clock::time_point last_read;
};

struct ParseTable {
  std::mutex lock;                  // guards `roots`, never held over a parse or a system call
  std::array<CachedHive, 3> roots;  // by RootKey
  std::array<std::mutex, 3> turns;  // by RootKey: TakeParseTurn
};

// Never destroyed: threads of the pool may still read while the process ends, and freeing a
// large parse at exit only delays the exit.
ParseTable& Table() {
  static ParseTable* const table = new ParseTable();  // NOLINT(cppcoreguidelines-owning-memory)
  return *table;
}

CachedHive& CacheOf(ParseTable& table, RootKey root) {
  return table.roots[static_cast<size_t>(root)];
}

using Released = std::array<std::shared_ptr<hive::Key>, 3>;

// Stops keeping the parses that no read has asked for since `since`; readers that hold one keep
// it alive until they let go. What is let go goes to `released`, for the caller to free after it
// lets go of the lock, since freeing a large parse takes milliseconds.
void ReleaseIdle(ParseTable& table, Clock::time_point since, Released& released) {
  for (size_t root = 0; root < released.size(); ++root) {
    CachedHive& cached = table.roots[root];
    if (!cached.hive || cached.last_read >= since) continue;
    cached.held = cached.hive;
    released[root] = std::move(cached.hive);
    std::string().swap(cached.text);
  }
}

}  // namespace

void RememberParse(RootKey root, const std::string& path, const FileIdentity& identity,
                   std::shared_ptr<hive::Key> hive, std::string text) {
  ParseTable& table = Table();
  CachedHive replaced;  // freed after the lock is let go: a release can take milliseconds
  const std::lock_guard<std::mutex> guard(table.lock);
  CachedHive& cached = CacheOf(table, root);
  replaced =
      std::exchange(cached, {path, identity, std::move(hive), {}, std::move(text), Clock::now()});
}

std::shared_ptr<const hive::Key> RecallParse(RootKey root, const std::string& path,
                                             const FileIdentity& identity) {
  ParseTable& table = Table();
  Released released;                 // freed after the lock is let go
  std::shared_ptr<hive::Key> stale;  // the same
  const std::lock_guard<std::mutex> guard(table.lock);
  const Clock::time_point now = Clock::now();
  ReleaseIdle(table, now - kIdleParseRelease, released);
  CachedHive& cached = CacheOf(table, root);
  if (cached.path != path) return nullptr;
  if (!(cached.identity == identity)) {
    stale = std::move(cached.hive);
    cached.held.reset();
    std::string().swap(cached.text);
    return nullptr;
  }
  if (!cached.hive) cached.hive = cached.held.lock();  // still held by a reader
  if (cached.hive) cached.last_read = now;
  return cached.hive;
}

std::shared_ptr<const hive::Key> RecallParseOfText(RootKey root, const std::string& path,
                                                   const std::string& text) {
  ParseTable& table = Table();
  const std::lock_guard<std::mutex> guard(table.lock);
  CachedHive& cached = CacheOf(table, root);
  if (!cached.hive || cached.path != path || cached.text != text) return nullptr;
  cached.last_read = Clock::now();
  return cached.hive;
}

std::unique_lock<std::mutex> TakeParseTurn(RootKey root) {
  return std::unique_lock<std::mutex>(Table().turns[static_cast<size_t>(root)]);
}

std::shared_ptr<hive::Key> TakeParseForChange(RootKey root, const std::string& path,
                                              const std::string& text) {
  ParseTable& table = Table();
  std::shared_ptr<hive::Key> kept;
  {
    const std::lock_guard<std::mutex> guard(table.lock);
    CachedHive& cached = CacheOf(table, root);
    if (!cached.hive || cached.path != path || cached.text != text) return nullptr;
    // Only the table hands out references, and only under its lock, so a count of one stays
    // one: no reader in any thread holds the parse, and none can take it now.
    if (cached.hive.use_count() == 1) {
      std::string().swap(cached.text);
      return std::move(cached.hive);
    }
    kept = cached.hive;
  }
  // The copy is made outside the lock; `kept` is never changed while it is shared.
  return std::make_shared<hive::Key>(*kept);
}

bool IsKeptParse(RootKey root, const hive::Key* hive) {
  if (hive == nullptr) return false;
  ParseTable& table = Table();
  const std::lock_guard<std::mutex> guard(table.lock);
  return CacheOf(table, root).hive.get() == hive;
}

void ReleaseParsesIdleSince(Clock::time_point since) {
  ParseTable& table = Table();
  Released released;  // freed after the lock is let go
  const std::lock_guard<std::mutex> guard(table.lock);
  ReleaseIdle(table, since, released);
}

}  // namespace winsys::registry::store
