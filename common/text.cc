#include "common/text.h"

namespace winsys {

std::string_view CutAtFirstNul(std::string_view text) { return text.substr(0, text.find('\0')); }

std::u16string_view CutAtFirstNul(std::u16string_view text) {
  return text.substr(0, text.find(u'\0'));
}

}  // namespace winsys
