#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "common/text.h"
#include "registry/ext/platform/scratch_store.h"

namespace winsys::registry::ext::fixtures {
namespace {

class StoreFolder {
 public:
  StoreFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "winsys-ext-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) abort();
    path_ = pattern;
    setenv("XDG_CONFIG_HOME", path_.c_str(), 1);
  }
  StoreFolder(const StoreFolder&) = delete;
  StoreFolder& operator=(const StoreFolder&) = delete;
  ~StoreFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }

 private:
  std::string path_;
};

}  // namespace

void UseScratchStore() { static StoreFolder folder; }

std::u16string ScratchSubkey(const std::string& name) {
  return Utf8ToWide("Software\\winsys-ext-test-" + std::to_string(getpid()) + "-" + name);
}

}  // namespace winsys::registry::ext::fixtures
