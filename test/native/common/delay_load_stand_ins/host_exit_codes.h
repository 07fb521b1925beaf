// What the stand-in host reports to the suite through its exit code.
#pragma once

namespace delay_load_stand_ins {

enum HostExit {
  kReachedHost = 0,
  kReachedElsewhere = 1,
  kAddonRefused = 2,
  kNoCall = 3,
  kNoLibnode = 4,
};

}  // namespace delay_load_stand_ins
