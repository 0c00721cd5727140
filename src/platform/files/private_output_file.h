// An output file that only its owner may read, opened so that nobody else can divert it: a
// symbolic link at the path is not followed, and an existing file is used only when it is a
// regular file of this user's with one link (so a planted link to someone's file, a FIFO or a
// device is refused). The file is created with mode 0600 or truncated.
#pragma once

#include <memory>
#include <ostream>
#include <string>

namespace s120::files {

// Null when the path cannot be used so.
std::unique_ptr<std::ostream> OpenPrivateOutputFile(const std::string& path);

}  // namespace s120::files
