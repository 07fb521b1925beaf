// Scripted fakes start every test from nothing.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <utility>

namespace winsys::testing_support {

// Runs `reset` before each test of the executable; returns true so that it can initialise a
// namespace-scope constant.
inline bool ResetBeforeEachTest(std::function<void()> reset) {
  class Listener : public ::testing::EmptyTestEventListener {
   public:
    explicit Listener(std::function<void()> reset) : reset_(std::move(reset)) {}
    void OnTestStart(const ::testing::TestInfo&) override { reset_(); }

   private:
    std::function<void()> reset_;
  };
  ::testing::UnitTest::GetInstance()->listeners().Append(new Listener(std::move(reset)));
  return true;
}

}  // namespace winsys::testing_support
