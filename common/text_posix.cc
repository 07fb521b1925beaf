// Without a system converter, the shared codec gives what Windows would.
#include "common/text.h"
#include "common/utf_codec.h"

namespace winsys {

std::u16string Utf8ToWide(std::string_view utf8) { return DecodeUtf8(utf8); }

std::string WideToUtf8(std::u16string_view wide) { return EncodeUtf8(wide); }

}  // namespace winsys
