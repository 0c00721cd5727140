// Buttons pressed and released on the virtual clock: a thread that holds the given buttons of
// the virtual scanner down from each press's start for its duration.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "support/test_platform.h"

namespace s120::test {

struct Press {
    uint8_t buttons;  // bit 0 button 1, bit 1 button 2, bit 2 button 3
    uint64_t atMs;    // virtual time of the press
    uint64_t forMs;   // how long the buttons stay down
};

class PressSchedule {
  public:
    PressSchedule(TestPlatform& platform, std::vector<Press> presses);
    // Waits until the last release has happened.
    ~PressSchedule();
    PressSchedule(const PressSchedule&) = delete;
    PressSchedule& operator=(const PressSchedule&) = delete;

  private:
    TestPlatform& platform_;
    std::unique_ptr<Thread> thread_;
};

}  // namespace s120::test
