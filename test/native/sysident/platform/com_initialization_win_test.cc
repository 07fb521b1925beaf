#include "common/com_initialization_win.h"

#include <gtest/gtest.h>
#include <objbase.h>

#include <thread>

namespace winsys::win32 {
namespace {

// Runs `body` on a thread of its own, which starts without COM.
template <typename Body>
void OnFreshThread(Body body) {
  std::thread thread(body);
  thread.join();
}

TEST(ComInitialization, TheFirstInitialisationIsBalancedWhenTheOwnerGoes) {
  OnFreshThread([] {
    {
      const ComInitialization com(CoInitialize(nullptr));
      EXPECT_EQ(com.result(), S_OK);
    }
    // S_FALSE here would mean that the thread still had COM.
    EXPECT_EQ(CoInitialize(nullptr), S_OK);
    CoUninitialize();
  });
}

TEST(ComInitialization, ARepeatedInitialisationIsBalancedAndLeavesTheEarlierOne) {
  OnFreshThread([] {
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
    {
      const ComInitialization com(CoInitialize(nullptr));
      EXPECT_EQ(com.result(), S_FALSE);
    }
    EXPECT_EQ(CoInitialize(nullptr), S_FALSE) << "the thread's own initialisation is kept";
    CoUninitialize();
    CoUninitialize();
    EXPECT_EQ(CoInitialize(nullptr), S_OK) << "and nothing more is left";
    CoUninitialize();
  });
}

TEST(ComInitialization, AFailedInitialisationIsNotBalanced) {
  OnFreshThread([] {
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    {
      const ComInitialization com(CoInitialize(nullptr));
      EXPECT_EQ(com.result(), RPC_E_CHANGED_MODE);
    }
    // S_OK here would mean that the owner took away the thread's own initialisation.
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_FALSE);
    CoUninitialize();
    CoUninitialize();
  });
}

}  // namespace
}  // namespace winsys::win32
