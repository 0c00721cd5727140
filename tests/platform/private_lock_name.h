// A lock name of the test's own, so that tests running at once never share a lock or a
// shared block; the block is removed when the name goes out of scope.
#pragma once

#include <unistd.h>

#include <atomic>
#include <string>

#include "platform/posix/posix_shared_section.h"

namespace s120::test {

class PrivateLockName {
  public:
    PrivateLockName() {
        static std::atomic<int> counter{0};
        name_ = "s120-test-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
    }
    ~PrivateLockName() { posix::RemoveSharedSection(name_); }
    PrivateLockName(const PrivateLockName&) = delete;
    PrivateLockName& operator=(const PrivateLockName&) = delete;

    const std::string& str() const { return name_; }

  private:
    std::string name_;
};

}  // namespace s120::test
