// A lock name of the test's own, so that tests running at once never share a lock.
#pragma once

#include <unistd.h>

#include <atomic>
#include <string>

namespace s120::test {

class PrivateLockName {
  public:
    PrivateLockName() {
        static std::atomic<int> counter{0};
        name_ = "s120-test-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
    }
    PrivateLockName(const PrivateLockName&) = delete;
    PrivateLockName& operator=(const PrivateLockName&) = delete;

    const std::string& str() const { return name_; }

  private:
    std::string name_;
};

}  // namespace s120::test
