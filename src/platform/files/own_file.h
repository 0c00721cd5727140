// Reading a file that only its owner should have put at a path another user may also reach
// (in a sticky directory such as /tmp): a symbolic link at the path is not followed, the open
// does not wait (a FIFO), and only a regular file of this user's, of at most a given size, is
// read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace s120::files {

// The whole file; nothing when the path cannot be read so.
std::optional<std::vector<uint8_t>> ReadOwnFile(const std::string& path, size_t maxBytes);

}  // namespace s120::files
