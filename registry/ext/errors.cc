#include "registry/ext/errors.h"

#include <array>

#include "common/text.h"

namespace winsys::registry::ext {
namespace {

struct ErrorEntry {
  int32_t error;
  std::string_view code;
  std::string_view text;
};

constexpr std::array<ErrorEntry, 16> kErrors = {{
    {2, "ERR_REG_NOT_FOUND", "not found"},                            // ERROR_FILE_NOT_FOUND
    {3, "ERR_REG_NOT_FOUND", "not found"},                            // ERROR_PATH_NOT_FOUND
    {5, "ERR_REG_ACCESS_DENIED", "access denied"},                    // ERROR_ACCESS_DENIED
    {8, "ERR_REG_NO_RESOURCES", "out of memory"},                     // ERROR_NOT_ENOUGH_MEMORY
    {14, "ERR_REG_NO_RESOURCES", "out of memory"},                    // ERROR_OUTOFMEMORY
    {29, "ERR_REG_IO", "the store could not be written"},             // ERROR_WRITE_FAULT
    {30, "ERR_REG_IO", "the store could not be read"},                // ERROR_READ_FAULT
    {87, "ERR_REG_INVALID_ARGUMENT", "invalid parameter"},            // ERROR_INVALID_PARAMETER
    {123, "ERR_REG_INVALID_PATH", "invalid name"},                    // ERROR_INVALID_NAME
    {145, "ERR_REG_NOT_EMPTY", "the key has subkeys"},                // ERROR_DIR_NOT_EMPTY
    {161, "ERR_REG_INVALID_PATH", "not a full registry path"},        // ERROR_BAD_PATHNAME
    {1009, "ERR_REG_STORE_CORRUPT", "the hive cannot be read"},       // ERROR_BADDB
    {1015, "ERR_REG_STORE_CORRUPT", "the registry is corrupt"},       // ERROR_REGISTRY_CORRUPT
    {1018, "ERR_REG_KEY_DELETED", "the key was deleted"},             // ERROR_KEY_DELETED
    {1450, "ERR_REG_NO_RESOURCES", "not enough resources"},           // ERROR_NO_SYSTEM_RESOURCES
    {1460, "ERR_REG_BUSY", "another writer holds the store's lock"},  // ERROR_TIMEOUT
}};

const ErrorEntry* EntryFor(int32_t error) {
  for (const ErrorEntry& entry : kErrors) {
    if (entry.error == error) return &entry;
  }
  return nullptr;
}

}  // namespace

std::string_view ErrorCode(int32_t error) {
  const ErrorEntry* entry = EntryFor(error);
  return entry ? entry->code : "ERR_REG_FAILED";
}

std::string ErrorMessage(const platform::Status& status, std::u16string_view path,
                         const std::optional<std::u16string>& name) {
  const ErrorEntry* entry = EntryFor(status.error);
  std::string message = std::string(status.call) + " failed for " + WideToUtf8(path);
  if (name) message += ", value \"" + WideToUtf8(*name) + "\"";
  message += ": ";
  message += entry ? entry->text : "failed";
  message += " (Win32 error " + std::to_string(status.error) + ")";
  if (!status.file.empty()) {
    message += " in " + status.file;
    if (status.line != 0) message += " at line " + std::to_string(status.line);
  }
  return message;
}

platform::Status InvalidPathStatus(const char* call) {
  return platform::Status::Failed(platform::kBadPathname, call);
}

}  // namespace winsys::registry::ext
