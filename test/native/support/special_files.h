// Things other than a readable regular file, to put where the Linux stand-ins expect one.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>

namespace winsys::testing_support {

enum class SpecialFile {
  kFifo,             // opening it for reading waits for a writer
  kFolder,           // read() fails with EISDIR
  kReadError,        // a regular file whose read() fails with EIO
  kCharacterDevice,  // /dev/zero: endless content
  kOversized,        // a regular file of 1 MiB, more than a sysfs attribute or a udev entry holds
};

inline void PrintTo(SpecialFile kind, std::ostream* os) {
  constexpr const char* kNames[] = {"Fifo", "Folder", "ReadError", "CharacterDevice", "Oversized"};
  *os << kNames[static_cast<int>(kind)];
}

inline constexpr SpecialFile kEverySpecialFile[] = {
    SpecialFile::kFifo, SpecialFile::kFolder, SpecialFile::kReadError,
    SpecialFile::kCharacterDevice, SpecialFile::kOversized};

// Replaces whatever is at `path` by `kind`. The oversized file starts with `content`, so that a
// reader that ignores the bound would find it.
inline void MakeSpecialFile(const std::filesystem::path& path, SpecialFile kind,
                            const std::string& content = "") {
  namespace fs = std::filesystem;
  fs::remove_all(path);
  fs::create_directories(path.parent_path());
  switch (kind) {
    case SpecialFile::kFifo:
      mkfifo(path.c_str(), 0600);
      break;
    case SpecialFile::kFolder:
      fs::create_directory(path);
      break;
    case SpecialFile::kReadError:
      // Reading a process's memory at address 0, which is never mapped, fails with EIO.
      fs::create_symlink("/proc/self/mem", path);
      break;
    case SpecialFile::kCharacterDevice:
      fs::create_symlink("/dev/zero", path);
      break;
    case SpecialFile::kOversized:
      std::ofstream(path, std::ios::binary) << content << std::string(1 << 20, '\n');
      break;
  }
}

}  // namespace winsys::testing_support
