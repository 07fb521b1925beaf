// The codes that scripts tell failures apart by, and the message of a failure.
#include "registry/ext/errors.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace winsys::registry::ext {
namespace {

TEST(Errors, EachWin32ErrorHasItsCode) {
  const std::pair<int32_t, std::string_view> cases[] = {
      {5, "ERR_REG_ACCESS_DENIED"},
      {161, "ERR_REG_INVALID_PATH"},
      {123, "ERR_REG_INVALID_PATH"},
      {145, "ERR_REG_NOT_EMPTY"},
      {1460, "ERR_REG_BUSY"},
      {1009, "ERR_REG_STORE_CORRUPT"},
      {1015, "ERR_REG_STORE_CORRUPT"},
      {1018, "ERR_REG_KEY_DELETED"},
      {1450, "ERR_REG_NO_RESOURCES"},
      {14, "ERR_REG_NO_RESOURCES"},
      {29, "ERR_REG_IO"},
      {30, "ERR_REG_IO"},
      {87, "ERR_REG_INVALID_ARGUMENT"},
      {2, "ERR_REG_NOT_FOUND"},
      {1021, "ERR_REG_FAILED"},
      {-1, "ERR_REG_FAILED"},
  };
  for (const auto& [error, code] : cases) EXPECT_EQ(ErrorCode(error), code) << error;
}

TEST(Errors, TheMessageNamesTheCallThePathTheValueAndTheError) {
  EXPECT_EQ(ErrorMessage(platform::Status::Failed(5, "RegCreateKeyExW"), u"HKLM\\SOFTWARE\\x",
                         std::u16string(u"v é")),
            "RegCreateKeyExW failed for HKLM\\SOFTWARE\\x, value \"v é\": access denied "
            "(Win32 error 5)");
  EXPECT_EQ(ErrorMessage(InvalidPathStatus("RegEnumKeyExW"), u"Software", std::nullopt),
            "RegEnumKeyExW failed for Software: not a full registry path (Win32 error 161)");
}

TEST(Errors, ACorruptStoreNamesItsFileAndLine) {
  platform::Status status = platform::Status::Failed(1009, "RegOpenKeyExW");
  status.file = "/home/u/.config/winsys/registry/HKEY_CURRENT_USER.reg";
  status.line = 12;
  EXPECT_EQ(ErrorMessage(status, u"HKCU\\x", std::nullopt),
            "RegOpenKeyExW failed for HKCU\\x: the hive cannot be read (Win32 error 1009) in "
            "/home/u/.config/winsys/registry/HKEY_CURRENT_USER.reg at line 12");
  status.line = 0;
  EXPECT_EQ(ErrorMessage(status, u"HKCU\\x", std::nullopt),
            "RegOpenKeyExW failed for HKCU\\x: the hive cannot be read (Win32 error 1009) in "
            "/home/u/.config/winsys/registry/HKEY_CURRENT_USER.reg");
}

}  // namespace
}  // namespace winsys::registry::ext
