// A key of the current user's hive that nothing else uses, for the conformance suites: made
// fresh, and removed with everything below it when the suite ends. On Linux the store is pointed
// at a fresh folder of its own before the first one is made.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "registry/platform.h"

namespace winsys::registry::fixtures {

class ScratchKey {
 public:
  // HKEY_CURRENT_USER\Software\winsys-test-<process id>-<name>, not yet created.
  explicit ScratchKey(std::u16string_view name);
  ScratchKey(const ScratchKey&) = delete;
  ScratchKey& operator=(const ScratchKey&) = delete;
  ~ScratchKey();

  // The path below HKEY_CURRENT_USER.
  const std::u16string& subkey() const { return subkey_; }

  // Creates (or opens) the key `relative` below the scratch key, or the scratch key itself.
  platform::KeyHandle Create(std::u16string_view relative) const;

  // A value that a case sets on the hive's root key, removed with the scratch key.
  void RemoveRootValueAtEnd(std::u16string name) { root_values_.push_back(std::move(name)); }

 private:
  std::u16string subkey_;
  std::vector<std::u16string> root_values_;
};

// Sets a variable of the process environment, which the expansion of REG_EXPAND_SZ reads.
void SetProcessVariable(const std::string& name, const std::string& value);

}  // namespace winsys::registry::fixtures
