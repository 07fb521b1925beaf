#include <gtest/gtest.h>
#include <windows.h>
#include <winioctl.h>

#include <cstddef>
#include <cstring>
#include <string>

#include "sysident/disk_serial.h"

namespace winsys::sysident {
namespace {

// The driver's own answer, read through the system's descriptor layout rather than the decoder.
STORAGE_DEVICE_DESCRIPTOR DescriptorHeader(const platform::DescriptorBuffer& descriptor) {
  STORAGE_DEVICE_DESCRIPTOR header;
  std::memcpy(&header, descriptor.data(), sizeof header);
  return header;
}

// Wine's storage driver answers for the system drive without a serial (offset 0), so there the
// text must be exactly empty. Only a Windows machine with a real disk shows a serial decoded,
// exchanged and trimmed; there this test checks the form alone. (Taking offset 0 for a serial
// is invisible here too: the header's one-character text is lost to the odd-count exchange, so
// the decoding tables cover it.)
TEST(SystemDisk, TheTextIsEmptyExactlyWhenTheDriverGivesNoSerial) {
  platform::DescriptorBuffer descriptor{};
  ASSERT_TRUE(platform::QuerySystemDiskDescriptor(descriptor));
  const STORAGE_DEVICE_DESCRIPTOR header = DescriptorHeader(descriptor);
  // A descriptor the driver really wrote reaches past the offset field; zeros would not.
  ASSERT_GE(header.Size, offsetof(STORAGE_DEVICE_DESCRIPTOR, SerialNumberOffset) + 4);

  SerialBuffer buffer;
  buffer.fill('#');
  ASSERT_TRUE(ReadSystemDiskSerial(buffer));
  const std::string text(buffer.data());
  if (header.SerialNumberOffset == 0) {
    EXPECT_EQ(text, "");
  } else {
    EXPECT_LE(text.size(), kMaxDecodedLength);
    for (const char c : text) EXPECT_TRUE(c >= 0x20 && c <= 0x7E) << text;
  }
}

}  // namespace
}  // namespace winsys::sysident
