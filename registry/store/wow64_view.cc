#include "registry/store/wow64_view.h"

#include "registry/hive/hive.h"

namespace winsys::registry::store {
namespace {

constexpr std::u16string_view kSoftware = u"SOFTWARE";
constexpr std::u16string_view kSoftwareClasses = u"Software\\Classes";
constexpr std::u16string_view kClasses = u"Classes";
// The names of the 32-bit copies, in the case that Windows gives each.
constexpr std::u16string_view kSoftwareCopy = u"WOW6432Node";
constexpr std::u16string_view kClassesCopy = u"Wow6432Node";

// True when `path` is the key `prefix` or lies below it, by whole names compared without regard
// to ASCII case; `rest` is then the path below it ("" for the key itself).
bool IsAtOrBelow(std::u16string_view path, std::u16string_view prefix, std::u16string_view& rest) {
  if (path.size() < prefix.size() || !hive::NamesEqual(path.substr(0, prefix.size()), prefix)) {
    return false;
  }
  if (path.size() == prefix.size()) {
    rest = {};
    return true;
  }
  if (path[prefix.size()] != u'\\') return false;
  rest = path.substr(prefix.size() + 1);
  return true;
}

bool IsAtOrBelow(std::u16string_view path, std::u16string_view prefix) {
  std::u16string_view rest;
  return IsAtOrBelow(path, prefix, rest);
}

// `base` (which may be "") with the names of `below` (which may be "") after it.
std::u16string Joined(std::u16string_view base, std::u16string_view below) {
  std::u16string path(base);
  if (!path.empty() && !below.empty()) path += u'\\';
  path += below;
  return path;
}

// `path` of a Classes key at `classes` ("" for HKEY_CLASSES_ROOT itself) in the 32-bit view:
// its redirected subkeys go to its Wow6432Node, the rest is shared.
std::u16string InClasses(std::u16string_view classes, std::u16string_view below) {
  for (const std::u16string_view redirected : kRedirectedClassesKeys) {
    if (IsAtOrBelow(below, redirected)) return Joined(Joined(classes, kClassesCopy), below);
  }
  return Joined(classes, below);
}

}  // namespace

std::u16string PathIn32BitView(RootKey root, std::u16string_view path) {
  std::u16string_view below;
  switch (root) {
    case RootKey::kLocalMachine: {
      if (!IsAtOrBelow(path, kSoftware, below)) return std::u16string(path);
      // As the caller wrote it, so that a key made through the mapping keeps that case.
      const std::u16string_view software = path.substr(0, kSoftware.size());
      std::u16string_view in_classes;
      if (IsAtOrBelow(below, kClasses, in_classes)) {
        return InClasses(path.substr(0, software.size() + 1 + kClasses.size()), in_classes);
      }
      for (const std::u16string_view shared : kSharedSoftwareKeys) {
        if (IsAtOrBelow(below, shared)) return std::u16string(path);
      }
      return Joined(Joined(software, kSoftwareCopy), below);
    }
    case RootKey::kCurrentUser:
      if (!IsAtOrBelow(path, kSoftwareClasses, below)) return std::u16string(path);
      return InClasses(path.substr(0, kSoftwareClasses.size()), below);
    case RootKey::kClassesRoot:
      return InClasses({}, path);
  }
  return std::u16string(path);
}

}  // namespace winsys::registry::store
