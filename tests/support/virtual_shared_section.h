// Shared data and a device lock for drivers in one test process, timed on a virtual clock.
// Drivers attached under the same name share them, as processes do on a real machine; each
// attachment counts as its own process for lock ownership.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/clock.h"
#include "platform/shared_section.h"

namespace s120::test {

class VirtualSharedSectionService : public SharedSectionService {
  public:
    explicit VirtualSharedSectionService(Clock& clock) : clock_(clock) {}

    std::unique_ptr<SharedSection> Attach(const std::string& lockName) override;

    // Lets the next Attach fail, as a load that cannot open the lock.
    void FailNextAttach() { failNextAttach_ = true; }
    // The lock's owner ends without releasing: the next waiter gets it abandoned.
    void AbandonLock(const std::string& lockName);
    // The shared data of `lockName` (created when missing).
    SharedData& Data(const std::string& lockName);

    struct Block;

  private:
    std::shared_ptr<Block> BlockFor(const std::string& lockName);

    Clock& clock_;
    std::mutex mutex_;
    std::map<std::string, std::shared_ptr<Block>> blocks_;
    bool failNextAttach_ = false;
};

}  // namespace s120::test
