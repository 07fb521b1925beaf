#include <array>
#include <cstring>
#include <string>

#include "common/debug_log.h"

namespace winsys::debug {
namespace {

// strerror_r comes in two shapes; each overload takes what its shape returns.
[[maybe_unused]] const char* MessageFrom(int result, const char* buffer) {
  return result == 0 ? buffer : "";
}
[[maybe_unused]] const char* MessageFrom(const char* result, const char*) { return result; }

}  // namespace

std::string SystemMessage(int32_t code) {
  std::array<char, 256> buffer{};  // longer than any message of glibc or musl
  return MessageFrom(strerror_r(code, buffer.data(), buffer.size()), buffer.data());
}

}  // namespace winsys::debug
