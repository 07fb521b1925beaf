#include "registry/store/cache_posix.h"

#include <array>
#include <utility>

namespace winsys::registry::store {
namespace {

struct CachedHive {
  std::string path;
  FileIdentity identity;
  // Readers get it as const; a writer may take it over once no reader holds it any more.
  std::shared_ptr<hive::Key> hive;
  std::string text;  // the file's bytes that `hive` was parsed from or written as
};

thread_local std::array<CachedHive, 3> thread_cache;  // by RootKey

CachedHive& CacheOf(RootKey root) { return thread_cache[static_cast<size_t>(root)]; }

}  // namespace

void RememberParse(RootKey root, const std::string& path, const FileIdentity& identity,
                   std::shared_ptr<hive::Key> hive, std::string text) {
  CacheOf(root) = {path, identity, std::move(hive), std::move(text)};
}

std::shared_ptr<const hive::Key> RecallParse(RootKey root, const std::string& path,
                                             const FileIdentity& identity) {
  const CachedHive& cached = CacheOf(root);
  if (cached.hive && cached.path == path && cached.identity == identity) return cached.hive;
  return nullptr;
}

std::shared_ptr<hive::Key> TakeParseForChange(RootKey root, const std::string& path,
                                              const std::string& text) {
  CachedHive& cached = CacheOf(root);
  if (!cached.hive || cached.path != path || cached.text != text) return nullptr;
  // Only this thread's cache hands out references, so a count of one stays one.
  if (cached.hive.use_count() == 1) {
    cached.text.clear();
    return std::move(cached.hive);
  }
  return std::make_shared<hive::Key>(*cached.hive);
}

bool IsKeptParse(RootKey root, const hive::Key* hive) {
  return hive != nullptr && CacheOf(root).hive.get() == hive;
}

}  // namespace winsys::registry::store
