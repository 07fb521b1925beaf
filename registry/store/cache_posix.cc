#include "registry/store/cache_posix.h"

#include <array>
#include <utility>

namespace winsys::registry::store {
namespace {

using Clock = std::chrono::steady_clock;

struct CachedHive {
  std::string path;
  FileIdentity identity;
  std::shared_ptr<const hive::HiveText> text;  // for readers, once one has read the file
  // The same once it is no longer kept, while readers still hold it: a read of an unchanged
  // file takes it back instead of reading the file again.
  std::weak_ptr<const hive::HiveText> held;
  std::shared_ptr<hive::Key> tree;  // the last write's, for the next write
  std::string bytes;                // what `tree` was written as, unless `text` holds them

  std::string_view TreeBytes() const {
    return bytes.empty() && text ? text->FileBytes() : std::string_view(bytes);
  }
  Clock::time_point last_read;
};

struct ParseTable {
  std::mutex lock;                  // guards `roots`, never held over a parse or a system call
  std::array<CachedHive, 3> roots;  // by RootKey
  std::array<std::mutex, 3> turns;  // by RootKey: TakeParseTurn
};

// Never destroyed: threads of the pool may still read while the process ends, and freeing a
// large hive at exit only delays the exit.
ParseTable& Table() {
  static ParseTable* const table = new ParseTable();  // NOLINT(cppcoreguidelines-owning-memory)
  return *table;
}

CachedHive& CacheOf(ParseTable& table, RootKey root) {
  return table.roots[static_cast<size_t>(root)];
}

// What a call lets go of, freed once it has let go of the table's lock: freeing a large hive
// takes milliseconds.
struct Released {
  std::array<std::shared_ptr<const hive::HiveText>, 3> texts;
  std::array<std::shared_ptr<hive::Key>, 3> trees;
  std::string bytes;
};

// Stops keeping what no read has asked for since `since`; readers that hold a text keep it alive
// until they let go.
void ReleaseIdle(ParseTable& table, Clock::time_point since, Released& released) {
  for (size_t root = 0; root < table.roots.size(); ++root) {
    CachedHive& cached = table.roots[root];
    if ((!cached.text && !cached.tree) || cached.last_read >= since) continue;
    if (cached.text) cached.held = cached.text;
    released.texts[root] = std::move(cached.text);
    released.trees[root] = std::move(cached.tree);
    std::string().swap(cached.bytes);
  }
}

}  // namespace

void RememberText(RootKey root, const std::string& path, const FileIdentity& identity,
                  std::shared_ptr<const hive::HiveText> text) {
  ParseTable& table = Table();
  CachedHive replaced;  // freed after the lock is let go
  const std::lock_guard<std::mutex> guard(table.lock);
  CachedHive& cached = CacheOf(table, root);
  if (cached.path == path && cached.identity == identity) {
    replaced.text = std::exchange(cached.text, std::move(text));
    cached.held.reset();
    cached.last_read = Clock::now();
    return;
  }
  replaced = std::exchange(cached, {path, identity, std::move(text), {}, {}, {}, Clock::now()});
}

void RememberParse(RootKey root, const std::string& path, const FileIdentity& identity,
                   std::shared_ptr<hive::Key> hive, std::string bytes,
                   std::shared_ptr<const hive::HiveText> text) {
  // One copy of the bytes where the text keeps them as they are.
  if (text && text->FileBytes() == bytes) std::string().swap(bytes);
  ParseTable& table = Table();
  CachedHive replaced;  // freed after the lock is let go
  const std::lock_guard<std::mutex> guard(table.lock);
  CachedHive& cached = CacheOf(table, root);
  if (!text && cached.path == path && cached.identity == identity && cached.text) {
    if (cached.text->FileBytes() == bytes) std::string().swap(bytes);
    replaced.tree = std::exchange(cached.tree, std::move(hive));
    replaced.bytes = std::exchange(cached.bytes, std::move(bytes));
    return;
  }
  replaced = std::exchange(
      cached,
      {path, identity, std::move(text), {}, std::move(hive), std::move(bytes), Clock::now()});
}

std::shared_ptr<const hive::HiveText> RecallText(RootKey root, const std::string& path,
                                                 const FileIdentity& identity) {
  ParseTable& table = Table();
  Released released;  // freed after the lock is let go
  const std::lock_guard<std::mutex> guard(table.lock);
  const Clock::time_point now = Clock::now();
  ReleaseIdle(table, now - kIdleParseRelease, released);
  CachedHive& cached = CacheOf(table, root);
  if (cached.path != path) return nullptr;
  if (!(cached.identity == identity)) {
    const size_t at = static_cast<size_t>(root);
    released.texts[at] = std::move(cached.text);
    released.trees[at] = std::move(cached.tree);
    released.bytes.swap(cached.bytes);
    cached.held.reset();
    return nullptr;
  }
  if (!cached.text) cached.text = cached.held.lock();  // still held by a reader
  if (cached.text) cached.last_read = now;
  return cached.text;
}

std::unique_lock<std::mutex> TakeParseTurn(RootKey root) {
  return std::unique_lock<std::mutex>(Table().turns[static_cast<size_t>(root)]);
}

std::shared_ptr<hive::Key> TakeParseForChange(RootKey root, const std::string& path,
                                              const std::string& bytes) {
  ParseTable& table = Table();
  std::string released;  // freed after the lock is let go
  const std::lock_guard<std::mutex> guard(table.lock);
  CachedHive& cached = CacheOf(table, root);
  if (!cached.tree || cached.path != path || cached.TreeBytes() != bytes) return nullptr;
  // No reader holds a writer's tree: readers hold the text.
  released.swap(cached.bytes);
  return std::move(cached.tree);
}

std::shared_ptr<const hive::HiveText> RecallTextOfBytes(RootKey root, const std::string& path,
                                                        std::string_view bytes) {
  std::shared_ptr<const hive::HiveText> text;
  {
    ParseTable& table = Table();
    const std::lock_guard<std::mutex> guard(table.lock);
    const CachedHive& cached = CacheOf(table, root);
    if (cached.path != path) return nullptr;
    text = cached.text ? cached.text : cached.held.lock();
  }
  // The text never changes while it is held, so it is compared outside the table's lock.
  if (!text || bytes.empty() || text->FileBytes() != bytes) return nullptr;
  return text;
}

bool IsKeptText(RootKey root, const hive::HiveText* text) {
  if (text == nullptr) return false;
  ParseTable& table = Table();
  const std::lock_guard<std::mutex> guard(table.lock);
  return CacheOf(table, root).text.get() == text;
}

void ReleaseParsesIdleSince(Clock::time_point since) {
  ParseTable& table = Table();
  Released released;  // freed after the lock is let go
  const std::lock_guard<std::mutex> guard(table.lock);
  ReleaseIdle(table, since, released);
}

}  // namespace winsys::registry::store
