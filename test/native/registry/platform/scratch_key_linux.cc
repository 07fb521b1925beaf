#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "common/text.h"
#include "registry/platform/scratch_key.h"

namespace winsys::registry::fixtures {
namespace {

// One store folder for the process, chosen before the first registry call and removed at exit,
// which also removes every scratch key in it.
class StoreFolder {
 public:
  StoreFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "winsys-store-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) abort();
    path_ = pattern;
    setenv("XDG_CONFIG_HOME", path_.c_str(), 1);
  }
  ~StoreFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }

 private:
  std::string path_;
};

void UseFreshStoreFolder() { static StoreFolder folder; }

}  // namespace

ScratchKey::ScratchKey(std::u16string_view name) {
  UseFreshStoreFolder();
  subkey_ =
      Utf8ToWide("Software\\winsys-test-" + std::to_string(getpid()) + "-") + std::u16string(name);
}

ScratchKey::~ScratchKey() = default;

void SetProcessVariable(const std::string& name, const std::string& value) {
  setenv(name.c_str(), value.c_str(), 1);
}

}  // namespace winsys::registry::fixtures
