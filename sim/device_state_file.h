// The state file: what a powered scanner keeps between the processes that use it (its
// registers, its three memories with the calibration store, where its carriage is, its front
// end), so that a virtual scanner can outlive one process.
//
// The file is written whole (to a temporary file renamed over it) and read whole. Processes
// that use it one after another share one scanner; processes that use it at once each have
// their own copy, and the last to write wins. On Linux the temporary file is created
// exclusively under a random name, and only a regular file of the user's own is read, so that
// the file may lie in a directory that other users can write into.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace s120::sim {

struct DeviceSnapshot {
    std::vector<uint8_t> registers;              // RegisterFile::Image()
    std::array<std::vector<uint8_t>, 3> memory;  // the areas, as ScannerMemory holds them
    std::vector<uint8_t> engine;                 // DeviceEngine::SaveState()
};

// True when `path` may be used as a state file: nothing is there yet, or a state file of this
// version is. Anything else (another file, a device, a directory) is never read nor replaced.
bool MayHoldDeviceSnapshot(const std::string& path);

// Writes the file whole; false when it cannot be written, or when something other than a
// regular file lies at `path`.
bool WriteDeviceSnapshot(const std::string& path, const DeviceSnapshot& snapshot);
// Nothing when the file is missing, is not a regular file, or is not a state file of this
// version.
std::optional<DeviceSnapshot> ReadDeviceSnapshot(const std::string& path);

}  // namespace s120::sim
