// Settings of the device model behind the controller core: what lies on the glass, the seed of
// the sensor's variations and noise, where the carriage is at power-on, buttons pressed on a
// schedule, device faults, and the file that keeps the scanner's state between processes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sim/carriage_motion.h"

namespace s120::sim {

class Scene;

// Button `button` (1-3: bits 0-2 of register 0x02) held down from `atMs` (virtual time, the
// clock's milliseconds) for `forMs`.
struct ButtonPress {
    uint8_t button = 1;
    uint64_t atMs = 0;
    uint32_t forMs = 0;
};

struct DeviceFaults {
    MechanicalFaults mechanics;
    bool lampDead = false;    // the lamp never lights (register 0x00 bit 2 stays clear)
    bool noScanData = false;  // a scan runs but never delivers a line (0x04-0x05 stay 0)
};

struct DeviceModelOptions {
    // What lies on the glass, in document coordinates from the document origin; null: the
    // built-in test chart.
    std::shared_ptr<const Scene> scene;
    // Seeds the sensor's pixel-to-pixel variations (a property of the unit) and its noise.
    uint64_t seed = 1;
    // Scales the sensor's temporal noise; 0 makes every scan of a scene exactly repeatable.
    float noise = 1.0f;
    // Carriage position at power-on, in full steps from the home stop.
    int64_t startFullSteps = 0;
    DeviceFaults faults;
    std::vector<ButtonPress> buttonPresses;
    // The device's mechanics and optics run this many times faster than the clock (for real
    // processes that do not want to wait for the carriage); 1 in tests.
    uint32_t timeScale = 1;
};

}  // namespace s120::sim
