#include "registry/paths.h"

#include <string_view>

#include "common/ascii.h"
#include "common/debug_log.h"
#include "common/text.h"
#include "registry/values.h"

namespace winsys::registry {
namespace {

// Callers have always written root names in any case; other letters must match exactly.
bool StartsWithPrefix(std::u16string_view path, std::u16string_view prefix) {
  return path.size() >= prefix.size() &&
         EqualIgnoringAsciiCase(path.substr(0, prefix.size()), prefix);
}

constexpr std::array<RootKey, 3> kStringFallbackRoots = {
    RootKey::kCurrentUser, RootKey::kLocalMachine, RootKey::kClassesRoot};
// 32-bit values have never been looked up under HKEY_CLASSES_ROOT.
constexpr std::array<RootKey, 2> kDwordFallbackRoots = {RootKey::kCurrentUser,
                                                        RootKey::kLocalMachine};

static_assert(kRootPrefixes[0].prefix.size() == 18 && kRootPrefixes[1].prefix.size() == 19 &&
              kRootPrefixes[2].prefix.size() == 18);

// The script functions whose fallbacks these operations are: each operation serves one of them.
constexpr std::string_view kGetString = "getString";
constexpr std::string_view kGetUInt32 = "getUInt32";
constexpr std::string_view kSetUInt32 = "setUInt32";
constexpr std::string_view kSetString = "setString";

// The attempts of one operation, for the one line that its fallback prints under
// NODE_DEBUG=winsys. A relative read tries several roots and falls back once, so its line names
// every root it tried, each with its reason. Holds nothing, and asks the primitives for nothing,
// while reports are off.
class FallbackReport {
 public:
  FallbackReport(std::string_view function, const std::u16string& path, const std::u16string& name)
      : enabled_(debug::Enabled()), function_(function), path_(path), name_(name) {}

  // Where the primitive's reason for the attempt under `root` goes; null while reports are off.
  ValueFailure* Attempt(RootKey root) {
    if (!enabled_ || count_ == attempts_.size()) return nullptr;
    attempts_[count_] = {root, {}};
    return &attempts_[count_++].failure;
  }

  // The line for a prefixed path, or for a relative one with each root's reason.
  void Print() const {
    if (!enabled_) return;
    std::string reasons;
    for (size_t i = 0; i < count_; ++i) {
      const Entry& entry = attempts_[i];
      if (i > 0) reasons += "; ";
      if (count_ > 1) reasons += WideToUtf8(RootName(entry.root)) + ": ";
      reasons += DescribeValueFailure(entry.root, entry.failure);
    }
    PrintWith(count_ > 1 ? "no root prefix" : "", reasons);
  }

  // The line for a fallback that needed no registry call.
  void PrintWithoutAttempt(std::string_view reason) const {
    if (enabled_) PrintWith(reason, "");
  }

 private:
  struct Entry {
    RootKey root;
    ValueFailure failure;
  };

  void PrintWith(std::string_view first, std::string_view second) const {
    debug::Print(debug::Line(
        {function_, debug::Quote(path_) + " value " + debug::Quote(name_), first, second}));
  }

  const bool enabled_;
  const std::string_view function_;
  const std::u16string& path_;
  const std::u16string& name_;
  std::array<Entry, 3> attempts_{};
  size_t count_ = 0;
};

constexpr std::string_view kWriteNeedsPrefix =
    "no root prefix: a write needs HKEY_CURRENT_USER\\, HKEY_LOCAL_MACHINE\\ or "
    "HKEY_CLASSES_ROOT\\";

}  // namespace

std::optional<ResolvedPath> MatchRootPrefix(std::u16string_view path) {
  for (const RootPrefix& entry : kRootPrefixes) {
    if (StartsWithPrefix(path, entry.prefix)) {
      return ResolvedPath{entry.root, std::u16string(path.substr(entry.prefix.size()))};
    }
  }
  return std::nullopt;
}

std::u16string readStringByPath(const std::u16string& path, const std::u16string& name,
                                const std::u16string& default_text) {
  std::u16string text;
  FallbackReport report(kGetString, path, name);
  if (const auto resolved = MatchRootPrefix(path)) {
    if (readStringValue(resolved->root, resolved->subkey, name, text,
                        report.Attempt(resolved->root))) {
      return text;
    }
  } else {
    for (RootKey root : kStringFallbackRoots) {
      if (readStringValue(root, path, name, text, report.Attempt(root))) return text;
    }
  }
  report.Print();
  return std::u16string(CutAtFirstNul(default_text));
}

uint32_t readDwordByPath(const std::u16string& path, const std::u16string& name,
                         uint32_t default_value) {
  uint32_t value = 0;
  FallbackReport report(kGetUInt32, path, name);
  if (const auto resolved = MatchRootPrefix(path)) {
    if (readDwordValue(resolved->root, resolved->subkey, name, value,
                       report.Attempt(resolved->root))) {
      return value;
    }
  } else {
    for (RootKey root : kDwordFallbackRoots) {
      if (readDwordValue(root, path, name, value, report.Attempt(root))) return value;
    }
  }
  report.Print();
  return default_value;
}

bool writeDwordByPath(const std::u16string& path, const std::u16string& name, uint32_t value) {
  FallbackReport report(kSetUInt32, path, name);
  const auto resolved = MatchRootPrefix(path);
  if (!resolved) {
    report.PrintWithoutAttempt(kWriteNeedsPrefix);
    return false;
  }
  if (writeDwordValue(resolved->root, resolved->subkey, name, value,
                      report.Attempt(resolved->root))) {
    return true;
  }
  report.Print();
  return false;
}

bool writeStringByPath(const std::u16string& path, const std::u16string& name,
                       const std::u16string& text) {
  FallbackReport report(kSetString, path, name);
  const auto resolved = MatchRootPrefix(path);
  if (!resolved) {
    report.PrintWithoutAttempt(kWriteNeedsPrefix);
    return false;
  }
  if (writeStringValue(resolved->root, resolved->subkey, name, text,
                       report.Attempt(resolved->root))) {
    return true;
  }
  report.Print();
  return false;
}

}  // namespace winsys::registry
