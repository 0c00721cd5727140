/*
 * Simulates, within one process, the lock and shared data that separate processes would share. A
 * block per lock name holds both, and the service's map keeps it, so attachments under one name
 * meet in the same block. Each attachment gets an identity that counts as running until the
 * attachment is destroyed; the scan claim is judged by that. The block's mutex guards the lock
 * state, the service's mutex guards the map and the identities.
 */
#include "support/virtual_shared_section.h"

#include <cstring>
#include <functional>
#include <thread>

#include "platform/scan_claim.h"

namespace s120::test {

struct VirtualSharedSectionService::Block {
    SharedData data{};
    std::mutex mutex;
    const void* ownerSection = nullptr;  // the attachment ("process") that owns the lock
    std::thread::id ownerThread;
    // Nested acquisitions by the owner; 0 means the lock is free, whatever the owner fields still
    // say.
    int depth = 0;
    bool abandoned = false;
};

namespace {

class VirtualLock : public DeviceLock {
  public:
    VirtualLock(std::shared_ptr<VirtualSharedSectionService::Block> block, Clock& clock,
                const void* section)
        : block_(std::move(block)), clock_(clock), section_(section) {}

    // A timeout of 0 tries once without sleeping; 3 tries four times with three sleeps between.
    // The owning thread gets in again through the same attachment and must release once per
    // acquisition.
    LockWait Acquire(uint32_t timeoutMs) override {
        // Polls once per virtual millisecond, so the wait is exact on the virtual clock.
        for (uint32_t waited = 0;; ++waited) {
            {
                // This guard ends before the sleep, or the owner could not get in to release.
                std::lock_guard<std::mutex> guard(block_->mutex);
                if (block_->depth == 0 || block_->abandoned || OwnedByCaller()) {
                    bool abandoned = block_->abandoned;
                    // The lost owner's nesting is dropped, and the flag is cleared so that only
                    // the first taker is told.
                    if (abandoned) {
                        block_->abandoned = false;
                        block_->depth = 0;
                    }
                    block_->ownerSection = section_;
                    block_->ownerThread = std::this_thread::get_id();
                    ++block_->depth;
                    return abandoned ? LockWait::Abandoned : LockWait::Acquired;
                }
            }
            if (waited >= timeoutMs)
                return LockWait::TimedOut;
            clock_.Sleep(1);
        }
    }

    void Release() override {
        std::lock_guard<std::mutex> guard(block_->mutex);
        // A call from a thread or attachment that does not own the lock changes nothing.
        if (block_->depth > 0 && OwnedByCaller())
            --block_->depth;
    }

  private:
    bool OwnedByCaller() const {
        return block_->depth > 0 && block_->ownerSection == section_ &&
               block_->ownerThread == std::this_thread::get_id();
    }

    std::shared_ptr<VirtualSharedSectionService::Block> block_;
    Clock& clock_;
    // Only compared as an address, to tell one attachment from another.
    const void* section_;
};

class VirtualSection : public SharedSection {
  public:
    VirtualSection(VirtualSharedSectionService& service,
                   std::shared_ptr<VirtualSharedSectionService::Block> block, Clock& clock)
        : service_(service),
          identity_(service.StartProcess()),
          block_(block),
          lock_(block, clock, this) {
        block_->data.attachCount.fetch_add(1);
    }
    // A scan claim still held is not cleared here; its identity just stops counting as running.
    ~VirtualSection() override {
        block_->data.attachCount.fetch_sub(1);
        service_.EndProcess(identity_);
    }

    DeviceLock& Lock() override { return lock_; }
    bool ScanInProgress() override { return ScanClaimHeld(block_->data, identity_, Running()); }
    bool MarkScanInProgress() override { return ClaimScan(block_->data, identity_, Running()); }
    void ClearScanInProgress() override { ReleaseScanClaim(block_->data, identity_); }
    int32_t AttachCount() override { return block_->data.attachCount.load(); }

  private:
    // The callback captures this attachment, so it must not outlive it.
    std::function<bool(uint64_t)> Running() {
        return [this](uint64_t identity) { return service_.IsRunning(identity); };
    }

    VirtualSharedSectionService& service_;
    const uint64_t identity_;
    std::shared_ptr<VirtualSharedSectionService::Block> block_;
    VirtualLock lock_;
};

}  // namespace

std::shared_ptr<VirtualSharedSectionService::Block> VirtualSharedSectionService::BlockFor(
    const std::string& lockName) {
    // Lookup and creation share one guard, so two threads attaching at once get the same block.
    std::lock_guard<std::mutex> guard(mutex_);
    std::shared_ptr<Block>& block = blocks_[lockName];
    if (!block) {
        block = std::make_shared<Block>();
        // The array's last byte is never written, so a longer name is cut off.
        std::strncpy(block->data.lockName, lockName.c_str(), sizeof block->data.lockName - 1);
    }
    return block;
}

std::unique_ptr<SharedSection> VirtualSharedSectionService::Attach(const std::string& lockName) {
    if (failAttaches_)
        return nullptr;
    return std::make_unique<VirtualSection>(*this, BlockFor(lockName), clock_);
}

uint64_t VirtualSharedSectionService::StartProcess() {
    std::lock_guard<std::mutex> guard(mutex_);
    // Identities start at 1 and are not reused, so a claim left behind cannot match a later
    // attachment.
    running_.insert(++lastIdentity_);
    return lastIdentity_;
}

void VirtualSharedSectionService::EndProcess(uint64_t identity) {
    std::lock_guard<std::mutex> guard(mutex_);
    running_.erase(identity);
}

bool VirtualSharedSectionService::IsRunning(uint64_t identity) {
    std::lock_guard<std::mutex> guard(mutex_);
    return running_.count(identity) != 0;
}

void VirtualSharedSectionService::AbandonLock(const std::string& lockName) {
    std::shared_ptr<Block> block = BlockFor(lockName);
    std::lock_guard<std::mutex> guard(block->mutex);
    // A free lock is left alone, or its next taker would be told of an owner that never was.
    if (block->depth > 0)
        block->abandoned = true;
}

// The reference stays valid while the service lives, since blocks are not removed from the map.
SharedData& VirtualSharedSectionService::Data(const std::string& lockName) {
    return BlockFor(lockName)->data;
}

}  // namespace s120::test
