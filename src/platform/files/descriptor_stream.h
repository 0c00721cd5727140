// A buffered output stream over a file descriptor that it owns and closes.
#pragma once

#include <memory>
#include <ostream>

namespace s120::files {

std::unique_ptr<std::ostream> DescriptorStream(int fd);

}  // namespace s120::files
