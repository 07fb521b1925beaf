// A scripted stand-in for sysident/platform.h: each test sets the answers it needs.
#pragma once

#include <string>
#include <vector>

#include "sysident/platform.h"

namespace winsys::sysident::fake {

struct DiskAnswer {
  bool succeeds = false;
  platform::DescriptorBuffer descriptor{};
  uint32_t bytes_returned = 0;
};

struct Platform {
  DiskAnswer disk;
  int disk_queries = 0;
};

// The answers that the platform functions give; reset before each test.
Platform& State();

// A descriptor whose SerialNumberOffset names `serial`, placed at `offset`.
DiskAnswer DiskWithSerial(const std::string& serial, uint32_t offset = 40);

}  // namespace winsys::sysident::fake
