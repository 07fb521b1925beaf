#include <gtest/gtest.h>

#include <string>

#include "sysident/disk_serial.h"

namespace winsys::sysident {
namespace {

// Wine's storage driver answers the descriptor query for the system drive without a serial.
TEST(SystemDisk, QueryOfTheSystemVolumeSucceeds) {
  platform::DescriptorBuffer descriptor{};
  ASSERT_TRUE(platform::QuerySystemDiskDescriptor(descriptor));

  SerialBuffer buffer;
  buffer.fill('#');
  ASSERT_TRUE(ReadSystemDiskSerial(buffer));
  const std::string text(buffer.data());
  EXPECT_LE(text.size(), kMaxDecodedLength);
  for (const char c : text) EXPECT_TRUE(c >= 0x20 && c <= 0x7E);
}

}  // namespace
}  // namespace winsys::sysident
