#include "platform/posix/posix_shared_section.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <new>

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

namespace s120::posix {

namespace {

constexpr size_t kMaxEscapedNameLength = 200;
constexpr uint32_t kInfinite = 0xFFFFFFFFu;
// Wall-clock slices of a timed wait: a step of the system time shortens or stretches one
// slice at most, while the whole wait is measured on the monotonic clock.
constexpr uint64_t kWaitSliceNs = 250'000'000;

// Record-lock bytes of the object: one serialises attaching, one marks attached processes.
constexpr off_t kGuardByte = 0;
constexpr off_t kPresenceByte = 1;

struct SharedBlock {
    uint64_t layout;
    SharedData data;
    pthread_mutex_t mutex;
};

// The thread sanitizer sees a timed lock taken only when the wait returns 0; a lock taken over
// during the wait from an owner (of another process) that died is announced to it here.
void NoteTakenOverFromDeadOwner([[maybe_unused]] pthread_mutex_t* mutex) {
#if defined(__SANITIZE_THREAD__)
    __tsan_mutex_pre_lock(mutex, __tsan_mutex_try_lock);
    __tsan_mutex_post_lock(mutex, __tsan_mutex_try_lock, 0);
#endif
}

constexpr uint64_t kLayoutTag = 0x5331'3230'0000'0000ull | sizeof(SharedBlock);

uint64_t MonotonicNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1'000'000'000u + static_cast<uint64_t>(now.tv_nsec);
}

timespec RealtimeAfter(uint64_t ns) {
    timespec t{};
    clock_gettime(CLOCK_REALTIME, &t);
    uint64_t total = static_cast<uint64_t>(t.tv_nsec) + ns;
    t.tv_sec += static_cast<time_t>(total / 1'000'000'000u);
    t.tv_nsec = static_cast<long>(total % 1'000'000'000u);
    return t;
}

class PosixDeviceLock final : public DeviceLock {
  public:
    explicit PosixDeviceLock(pthread_mutex_t* mutex) : mutex_(mutex) {}

    LockWait Acquire(uint32_t timeoutMs) override {
        // A free lock, or one whose owner has died, is taken without waiting.
        int rc = pthread_mutex_trylock(mutex_);
        bool timedWait = false;
        if (rc == EBUSY && timeoutMs == kInfinite) {
            rc = pthread_mutex_lock(mutex_);
        } else if (rc == EBUSY) {
            timedWait = true;
            const uint64_t deadline = MonotonicNs() + uint64_t{timeoutMs} * 1'000'000u;
            for (;;) {
                const uint64_t now = MonotonicNs();
                if (now >= deadline) {
                    rc = ETIMEDOUT;
                    break;
                }
                timespec until = RealtimeAfter(std::min(deadline - now, kWaitSliceNs));
                rc = pthread_mutex_timedlock(mutex_, &until);
                if (rc != ETIMEDOUT)
                    break;
            }
        }
        switch (rc) {
            case 0:
                NoteOwned();
                return LockWait::Acquired;
            case EOWNERDEAD:
                if (timedWait)
                    NoteTakenOverFromDeadOwner(mutex_);
                // The owner ended while holding the lock. Mark it consistent before anything
                // else, so that the release gives it back in working order.
                if (pthread_mutex_consistent(mutex_) != 0) {
                    pthread_mutex_unlock(mutex_);
                    return LockWait::Failed;
                }
                NoteOwned();
                return LockWait::Abandoned;
            case ETIMEDOUT:
                return LockWait::TimedOut;
            default:
                return LockWait::Failed;
        }
    }

    void Release() override {
        if (owner_.load(std::memory_order_relaxed) != gettid())
            return;
        if (--depth_ == 0)
            owner_.store(0, std::memory_order_relaxed);
        pthread_mutex_unlock(mutex_);
    }

    // Gives back every level the calling thread holds; true when no other thread of this
    // process holds the lock afterwards.
    bool ReleaseAllHeldByCaller() {
        while (owner_.load(std::memory_order_relaxed) == gettid())
            Release();
        return owner_.load(std::memory_order_relaxed) == 0;
    }

  private:
    void NoteOwned() {
        const pid_t self = gettid();
        if (owner_.load(std::memory_order_relaxed) == self) {
            ++depth_;
        } else {
            owner_.store(self, std::memory_order_relaxed);
            depth_ = 1;
        }
    }

    pthread_mutex_t* mutex_;
    // The thread of this process that owns the lock (0: none here) and its depth; written
    // only by the owner while it holds the lock.
    std::atomic<pid_t> owner_{0};
    uint32_t depth_ = 0;
};

class PosixSharedSection final : public SharedSection {
  public:
    PosixSharedSection(int fd, SharedBlock* block) : fd_(fd), block_(block), lock_(&block->mutex) {}

    ~PosixSharedSection() override {
        const bool lockFree = lock_.ReleaseAllHeldByCaller();
        block_->data.attachCount.fetch_sub(1);
        // A thread still holding the lock keeps the mutex on the robust list of its thread;
        // the memory must stay mapped so that its end can mark the lock abandoned.
        if (lockFree)
            munmap(block_, sizeof(SharedBlock));
        close(fd_);
    }

    SharedData& Data() override { return block_->data; }
    DeviceLock& Lock() override { return lock_; }

  private:
    int fd_;
    SharedBlock* block_;
    PosixDeviceLock lock_;
};

bool LockByte(int fd, off_t byte, short type, bool wait) {
    struct flock request {};
    request.l_type = type;
    request.l_whence = SEEK_SET;
    request.l_start = byte;
    request.l_len = 1;
    for (;;) {
        if (fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &request) == 0)
            return true;
        if (errno != EINTR)
            return false;
    }
}

int OpenObject(const std::string& name) {
    for (int attempt = 0; attempt < 50; ++attempt) {
        int fd = shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0666);
        if (fd >= 0) {
            // Every user of the machine may use the lock, whatever the creator's umask.
            fchmod(fd, 0666);
            return fd;
        }
        if (errno != EEXIST)
            return -1;
        fd = shm_open(name.c_str(), O_RDWR, 0);
        if (fd >= 0)
            return fd;
        if (errno == ENOENT)
            continue;  // removed between the two opens
        if (errno != EACCES)
            return -1;
        // Created by another user who has not yet opened up its mode.
        timespec pause{0, 1'000'000};
        nanosleep(&pause, nullptr);
    }
    return -1;
}

bool InitialiseBlock(SharedBlock* block, const std::string& lockName) {
    new (block) SharedBlock{};
    const size_t length = std::min(lockName.size(), sizeof(block->data.lockName) - 1);
    std::memcpy(block->data.lockName, lockName.data(), length);

    pthread_mutexattr_t attributes;
    if (pthread_mutexattr_init(&attributes) != 0)
        return false;
    bool ok = pthread_mutexattr_setpshared(&attributes, PTHREAD_PROCESS_SHARED) == 0 &&
              pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST) == 0 &&
              pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE) == 0 &&
              pthread_mutex_init(&block->mutex, &attributes) == 0;
    pthread_mutexattr_destroy(&attributes);
    if (ok)
        block->layout = kLayoutTag;
    return ok;
}

}  // namespace

std::string SharedObjectName(const std::string& lockName) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string escaped;
    for (unsigned char c : lockName) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
            c == '-') {
            escaped += static_cast<char>(c);
        } else {
            escaped += '_';
            escaped += kHex[c >> 4];
            escaped += kHex[c & 0xF];
        }
    }
    if (escaped.size() > kMaxEscapedNameLength) {
        // FNV-1a; "_h" cannot begin an escaped name, since 'h' is no hex digit.
        uint64_t hash = 0xcbf29ce484222325ull;
        for (unsigned char c : lockName)
            hash = (hash ^ c) * 0x100000001b3ull;
        escaped = "_h";
        for (int shift = 60; shift >= 0; shift -= 4)
            escaped += kHex[(hash >> shift) & 0xF];
    }
    return "/s120." + escaped;
}

std::unique_ptr<SharedSection> PosixSharedSectionService::Attach(const std::string& lockName) {
    const int fd = OpenObject(SharedObjectName(lockName));
    if (fd < 0)
        return nullptr;
    auto fail = [fd](void* map) -> std::unique_ptr<SharedSection> {
        if (map)
            munmap(map, sizeof(SharedBlock));
        close(fd);  // also drops the record locks
        return nullptr;
    };

    if (!LockByte(fd, kGuardByte, F_WRLCK, true))
        return fail(nullptr);
    // No other attached process: what the object holds is left over, or nothing yet.
    const bool alone = LockByte(fd, kPresenceByte, F_WRLCK, false);

    struct stat status {};
    if (fstat(fd, &status) != 0)
        return fail(nullptr);
    if (alone) {
        if (status.st_size != static_cast<off_t>(sizeof(SharedBlock)) &&
            ftruncate(fd, sizeof(SharedBlock)) != 0) {
            return fail(nullptr);
        }
    } else if (status.st_size < static_cast<off_t>(sizeof(SharedBlock))) {
        return fail(nullptr);
    }

    void* map = mmap(nullptr, sizeof(SharedBlock), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (map == MAP_FAILED)
        return fail(nullptr);
    SharedBlock* block = std::launder(reinterpret_cast<SharedBlock*>(map));

    if (alone) {
        if (!InitialiseBlock(block, lockName))
            return fail(map);
    } else if (block->layout != kLayoutTag) {
        return fail(map);
    }

    // Stay marked as attached (a shared lock) for as long as the descriptor is open.
    if (!LockByte(fd, kPresenceByte, F_RDLCK, false))
        return fail(map);
    block->data.attachCount.fetch_add(1);
    LockByte(fd, kGuardByte, F_UNLCK, false);

    return std::make_unique<PosixSharedSection>(fd, block);
}

bool RemoveSharedSection(const std::string& lockName) {
    return shm_unlink(SharedObjectName(lockName).c_str()) == 0;
}

}  // namespace s120::posix
