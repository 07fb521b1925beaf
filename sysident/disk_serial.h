// The system disk's serial number as GetHddId reports it: decoded from the driver's string,
// XML-escaped and cut to 999 bytes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "sysident/platform.h"

namespace winsys::sysident {

// The caller's result buffer: up to 999 bytes of text and a terminating NUL.
inline constexpr size_t kSerialBufferSize = 1000;
using SerialBuffer = std::array<char, kSerialBufferSize>;

// The decode buffer holds at most this many characters before its terminator.
inline constexpr size_t kMaxDecodedLength = kSerialBufferSize - 1;

// Where STORAGE_DEVICE_DESCRIPTOR keeps SerialNumberOffset (signed 32-bit, little-endian).
inline constexpr size_t kSerialNumberOffsetPosition = 24;

// True when the system disk could be queried: `buffer` then holds the serial text, possibly
// empty. False leaves `buffer` unwritten.
bool ReadSystemDiskSerial(SerialBuffer& buffer);

// The escaped serial text that a successful descriptor query yields, at most 999 bytes. When it
// is empty, `why_empty` (if given) says why: the reason comes from the steps that gave nothing.
std::string SerialTextFromDescriptor(const platform::DescriptorBuffer& descriptor,
                                     std::string* why_empty = nullptr);

// Decodes the driver string at `offset`, which ends at its first zero byte or at the end of the
// buffer. The text is at most kMaxDecodedLength bytes.
std::string DecodeDeviceString(const platform::DescriptorBuffer& descriptor, size_t offset);

std::string EscapeXml(std::string_view text);

// Replaces every `c` by `replacement`, searching on from just behind the first character of each
// inserted text; `replacement` may contain `c` only as its first character.
void ReplaceChar(std::string& text, char c, std::string_view replacement);

}  // namespace winsys::sysident
