// Arbitrary storage descriptors through the serial decoding, escaping and cut. Whatever a driver
// writes, GetHddId must hand the script printable ASCII of at most 999 bytes.
//
// Input layout: SerialNumberOffset (4 bytes, little-endian, stored at byte 24 of the descriptor),
// then the descriptor's bytes from its start.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "sysident/disk_serial.h"

namespace {

uint32_t TakeUint32(const uint8_t*& data, size_t& size) {
  uint32_t value = 0;
  for (int i = 0; i < 4 && size > 0; ++i, ++data, --size) value |= uint32_t{*data} << (8 * i);
  return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using winsys::sysident::kMaxDecodedLength;
  using winsys::sysident::kSerialNumberOffsetPosition;
  namespace platform = winsys::sysident::platform;

  const uint32_t offset = TakeUint32(data, size);

  platform::DescriptorBuffer descriptor{};
  std::memcpy(descriptor.data(), data, size < descriptor.size() ? size : descriptor.size());
  for (size_t i = 0; i < 4; ++i) {
    descriptor[kSerialNumberOffsetPosition + i] = static_cast<uint8_t>(offset >> (8 * i));
  }

  const std::string text = winsys::sysident::SerialTextFromDescriptor(descriptor);
  if (text.size() > kMaxDecodedLength) std::abort();
  for (const char ch : text) {
    const auto byte = static_cast<unsigned char>(ch);
    if (byte < 0x20 || byte > 0x7E) std::abort();
  }
  return 0;
}
