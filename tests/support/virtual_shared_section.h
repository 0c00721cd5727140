// Shared data and a device lock for drivers in one test process, timed on a virtual clock.
// Drivers attached under the same name share them, as processes do on a real machine; each
// attachment counts as its own process for lock ownership.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "platform/clock.h"
#include "platform/shared_section.h"

namespace s120::test {

class VirtualSharedSectionService : public SharedSectionService {
  public:
    explicit VirtualSharedSectionService(Clock& clock) : clock_(clock) {}

    std::unique_ptr<SharedSection> Attach(const std::string& lockName) override;

    // While set, every Attach fails, as while another process keeps the lock from this one.
    void FailAttaches(bool fail) { failAttaches_ = fail; }
    // The lock's owner ends without releasing: the next waiter gets it abandoned.
    void AbandonLock(const std::string& lockName);
    // The shared data of `lockName` (created when missing).
    SharedData& Data(const std::string& lockName);

    struct Block;

    // Each attachment is a process of its own: an identity for the scan flag's owner, running
    // until the attachment is destroyed.
    uint64_t StartProcess();
    void EndProcess(uint64_t identity);
    bool IsRunning(uint64_t identity);

  private:
    std::shared_ptr<Block> BlockFor(const std::string& lockName);

    Clock& clock_;
    std::mutex mutex_;
    std::map<std::string, std::shared_ptr<Block>> blocks_;
    std::atomic<bool> failAttaches_{false};
    uint64_t lastIdentity_ = 0;
    std::set<uint64_t> running_;
};

}  // namespace s120::test
