// Path resolution, the value primitives and the listing over the Linux store, from an arbitrary
// path, name and stored value. Each input starts from empty hive files in a private
// XDG_CONFIG_HOME:
//   1. an arbitrary value (any type, any bytes, any name) is set through the registry seam and
//      must read back exactly from the file, or be refused;
//   2. path operations with texts as a script could pass them (UTF-8 cut at NUL) must round-trip,
//      give the default for what is missing, and refuse relative paths without touching a file;
//   3. after every step each hive file still parses.
#include <fuzzer/FuzzedDataProvider.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "common/text.h"
#include "common/utf_codec.h"
#include "registry/call_environment.h"
#include "registry/enumerate.h"
#include "registry/hive/hive.h"
#include "registry/paths.h"
#include "registry/platform.h"
#include "registry/store/store_posix.h"
#include "registry/values.h"

namespace {

using winsys::registry::RootKey;
namespace platform = winsys::registry::platform;
namespace store = winsys::registry::store;

constexpr RootKey kRoots[] = {RootKey::kCurrentUser, RootKey::kLocalMachine, RootKey::kClassesRoot};
constexpr size_t kMaxStoredBytes = 5000;  // beyond the 4096-byte string buffer
constexpr size_t kMaxTextBytes = 300;
// What the listing can show: a path of 259 units, a name of 254, data of 8191 bytes.
constexpr size_t kListedPathUnits = 259;
constexpr size_t kListedNameUnits = 254;
constexpr size_t kListedDataBytes = 8191;
constexpr int kMaxPathOperations = 4;  // enough to mix kinds and keys; more only slows each run

void Require(bool condition) {
  if (!condition) abort();
}

using store::HivePath;

std::string FileContent(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// Gives the file a new inode, so that the next read parses it instead of using the parse that
// the writer kept.
void ForceReparse(RootKey root) {
  const std::string path = HivePath(root);
  const std::string content = FileContent(path);
  if (content.empty()) return;
  const std::string copy = path + ".fuzzcopy";
  std::ofstream(copy, std::ios::binary) << content;
  Require(rename(copy.c_str(), path.c_str()) == 0);
}

void RequireHivesParse() {
  for (const RootKey root : kRoots) {
    std::shared_ptr<const winsys::registry::hive::HiveText> hive;
    Require(store::ReadHive(root, hive) == platform::kSuccess);
  }
}

// Arbitrary UTF-16 units, NULs and lone surrogates included.
std::u16string ConsumeUnits(FuzzedDataProvider& input) {
  const std::string bytes = input.ConsumeRandomLengthString(kMaxTextBytes);
  std::u16string units(bytes.size() / 2, u'\0');
  for (size_t i = 0; i < units.size(); ++i) {
    units[i] = static_cast<char16_t>(static_cast<uint8_t>(bytes[2 * i]) |
                                     (static_cast<uint8_t>(bytes[2 * i + 1]) << 8));
  }
  return units;
}

// A text as a script argument arrives: UTF-8 cut at its first NUL, then UTF-16.
std::u16string ConsumeScriptText(FuzzedDataProvider& input) {
  const std::string utf8 = input.ConsumeRandomLengthString(kMaxTextBytes);
  return winsys::Utf8ToWide(winsys::CutAtFirstNul(utf8));
}

// A full path: mostly under a root prefix in some letter case, sometimes as given.
std::u16string ConsumePath(FuzzedDataProvider& input) {
  const uint8_t shape = input.ConsumeIntegral<uint8_t>();
  std::u16string path;
  if (shape % 4 != 0) {
    path = winsys::registry::kRootPrefixes[shape % 3].prefix;
    if (shape & 0x10) {
      for (char16_t& unit : path) {
        if (unit >= u'A' && unit <= u'Z') unit = static_cast<char16_t>(unit + 0x20);
      }
    }
  }
  return path + ConsumeScriptText(input);
}

void SetArbitraryValue(FuzzedDataProvider& input) {
  const RootKey root = kRoots[input.ConsumeIntegralInRange<size_t>(0, 2)];
  const std::u16string subkey = ConsumeUnits(input);
  const std::u16string name = ConsumeUnits(input);
  const uint32_t type = input.ConsumeIntegral<uint32_t>();
  const std::vector<uint8_t> data =
      input.ConsumeBytes<uint8_t>(input.ConsumeIntegralInRange<size_t>(0, kMaxStoredBytes));

  platform::KeyHandle key;
  if (platform::CreateKey(root, subkey, platform::kKeySetValue, key) != platform::kSuccess) return;
  RequireHivesParse();
  if (platform::SetValue(key, name, type, data.data(), static_cast<uint32_t>(data.size())) !=
      platform::kSuccess) {
    return;
  }
  key.Close();
  ForceReparse(root);
  RequireHivesParse();

  platform::KeyHandle reader;
  Require(platform::OpenKey(root, subkey, platform::kKeyQueryValue, reader) == platform::kSuccess);
  std::vector<uint8_t> buffer(winsys::registry::kValueBufferBytes);
  uint32_t stored_type = 0;
  uint32_t byte_count = static_cast<uint32_t>(buffer.size());
  const platform::Status status =
      platform::QueryValue(reader, name, stored_type, buffer.data(), byte_count);
  Require(stored_type == type && byte_count == data.size());
  if (data.size() > buffer.size()) {
    Require(status == platform::kMoreData);
  } else {
    Require(status == platform::kSuccess);
    Require(std::vector<uint8_t>(buffer.begin(), buffer.begin() + byte_count) == data);
  }
  // Whatever was stored, the typed reads answer without fault.
  std::u16string text;
  uint32_t number = 0;
  const std::u16string path = std::u16string(RootName(root)) + u"\\" + subkey;
  winsys::registry::readStringValue(root, subkey, name, text);
  winsys::registry::readDwordValue(root, subkey, name, number);
  winsys::registry::readStringByPath(path, name, u"default");
  winsys::registry::readDwordByPath(path, name, 0);

  // The listing shows the key's one value when its path, name and data fit the listing's buffers.
  if (root != RootKey::kCurrentUser) return;
  std::vector<std::string> names;
  std::vector<std::string> texts;
  winsys::registry::enumKeyValues(winsys::WideToUtf8(subkey), names, texts);
  Require(names.size() == texts.size() && names.size() <= 1);
  const std::u16string_view stored_name = winsys::CutAtFirstNul(name);
  const bool fits = subkey.find(u'\0') == std::u16string::npos &&
                    subkey.size() <= kListedPathUnits && stored_name.size() <= kListedNameUnits &&
                    data.size() <= kListedDataBytes &&
                    winsys::DecodeUtf8(winsys::EncodeUtf8(subkey)) == subkey;
  if (fits) Require(names.size() == 1 && names[0] == winsys::WideToUtf8(stored_name));
}

void UsePaths(FuzzedDataProvider& input) {
  using winsys::registry::MatchRootPrefix;
  const std::u16string path = ConsumePath(input);
  const std::u16string name = ConsumeScriptText(input);
  const std::u16string text = ConsumeScriptText(input);
  const uint32_t number = input.ConsumeIntegral<uint32_t>();
  const std::u16string missing_default = u"\uFFFF-missing";

  if (!MatchRootPrefix(path)) {
    std::vector<std::string> before;
    for (const RootKey root : kRoots) before.push_back(FileContent(HivePath(root)));
    Require(!winsys::registry::writeStringByPath(path, name, text));
    Require(!winsys::registry::writeDwordByPath(path, name, number));
    for (size_t i = 0; i < before.size(); ++i)
      Require(FileContent(HivePath(kRoots[i])) == before[i]);
    winsys::registry::readStringByPath(path, name, missing_default);
    winsys::registry::readDwordByPath(path, name, number);
    std::vector<std::string> names;
    std::vector<std::string> texts;
    winsys::registry::enumKeyValues(winsys::WideToUtf8(path), names, texts);
    Require(names.size() == texts.size());
    return;
  }

  if (winsys::registry::writeStringByPath(path, name, text)) {
    RequireHivesParse();
    const std::u16string read = winsys::registry::readStringByPath(path, name, missing_default);
    // A text beyond the 4096-byte buffer cannot be read back; the default answers then.
    Require(read == (text.size() + 1 <= 2048 ? text : missing_default));
  }
  // The 32-bit value goes under another name, so that both kinds stay in the hive.
  const std::u16string dword_name = name + u"#";
  if (winsys::registry::writeDwordByPath(path, dword_name, number)) {
    RequireHivesParse();
    Require(winsys::registry::readDwordByPath(path, dword_name, ~number) == number);
  }
  Require(winsys::registry::readDwordByPath(path, name + u"#missing", number) == number);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // tmpfs, where it exists: every input writes files and calls fsync.
  const char* base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
  std::string folder = std::string(base) + "/winsys-store-fuzz-XXXXXX";
  Require(mkdtemp(folder.data()) != nullptr);
  // The store reads the environment of the call, as a script's call gives it.
  static const winsys::registry::CallEnvironment environment({{"XDG_CONFIG_HOME", folder}});
  static const winsys::registry::CallEnvironmentScope scope(environment);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  for (const RootKey root : kRoots) unlink(HivePath(root).c_str());
  FuzzedDataProvider input(data, size);
  SetArbitraryValue(input);
  for (int i = 0; i < kMaxPathOperations && input.remaining_bytes() > 0; ++i) UsePaths(input);
  RequireHivesParse();
  return 0;
}
