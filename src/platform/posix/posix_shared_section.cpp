#include "platform/posix/posix_shared_section.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <optional>
#include <utility>

#include "platform/posix/lock_file_block.h"
#include "platform/posix/monotonic_time.h"
#include "platform/posix/process_identity.h"
#include "platform/posix/record_device_lock.h"
#include "platform/posix/record_lock.h"

namespace s120::posix {

namespace {

constexpr size_t kMaxEscapedNameLength = 200;

constexpr off_t kDeviceLockByte = 0;
constexpr off_t kScanFlagByte = 1;
constexpr off_t kPresenceByte = 2;
// Each attached process also holds one byte of these, so that the kernel can count them.
constexpr off_t kFirstSlotByte = 64;
constexpr off_t kSlotCount = 1024;

constexpr int kOpenFlags = O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
constexpr mode_t kSharedMode = 0666;

// Pauses between attempts while another process is in the middle of creating or checking the
// file: short at first, at most 10 ms.
constexpr uint64_t kFirstRetryNs = 100'000;
constexpr uint64_t kLongestRetryNs = 10'000'000;

enum class Place { System, Shared };

bool TrustedOwner(uid_t owner) {
    return owner == 0 || owner == geteuid();
}

// Nobody but root and the process's own user may have put or replaced anything in it.
bool DirectoryIsSafe(const std::string& directory) {
    struct stat status {};
    if (stat(directory.c_str(), &status) != 0 || !S_ISDIR(status.st_mode))
        return false;
    if (!TrustedOwner(status.st_uid))
        return false;
    const bool othersMayWrite = (status.st_mode & (S_IWGRP | S_IWOTH)) != 0;
    return !othersMayWrite || (status.st_mode & S_ISVTX) != 0;
}

bool SameFile(const std::string& path, const struct stat& opened) {
    struct stat named {};
    return lstat(path.c_str(), &named) == 0 && named.st_dev == opened.st_dev &&
           named.st_ino == opened.st_ino;
}

class Descriptor {
  public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0)
            close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }

  private:
    int fd_;
};

void WriteAt(int fd, const uint8_t* bytes, size_t length, off_t offset) {
    while (length > 0) {
        ssize_t done = pwrite(fd, bytes, length, offset);
        if (done < 0 && errno == EINTR)
            continue;
        if (done <= 0)
            return;  // the notes are advisory; a full file system costs only their accuracy
        bytes += done;
        length -= static_cast<size_t>(done);
        offset += done;
    }
}

BlockContents ReadBlock(int fd) {
    uint8_t bytes[kBlockBytes];
    ssize_t got;
    do {
        got = pread(fd, bytes, sizeof bytes, 0);
    } while (got < 0 && errno == EINTR);
    return DecodeBlock(std::span<const uint8_t>(bytes, got > 0 ? static_cast<size_t>(got) : 0));
}

class PosixSharedSection final : public SharedSection, private HolderNote {
  public:
    PosixSharedSection(int fd, Place place, std::string path, std::string lockName)
        : fd_(fd),
          place_(place),
          path_(std::move(path)),
          lockName_(std::move(lockName)),
          identity_(CurrentProcessIdentity()),
          lock_(fd_, kDeviceLockByte, *this) {}

    ~PosixSharedSection() override {
        // What the detaching thread holds it gives back; a lock held by another thread of the
        // process is left to the kernel, and counts as abandoned for the next holder.
        lock_.ReleaseAllHeldByCaller();
        // The last process removes a file it created; one of root's or the system's stays
        // (root's processes remove theirs).
        struct stat status {};
        if (place_ == Place::Shared && fstat(fd_, &status) == 0 && status.st_uid == geteuid() &&
            TryLockByte(fd_, kPresenceByte, true) == ByteLock::Taken && SameFile(path_, status)) {
            unlink(path_.c_str());
        }
        close(fd_);  // gives back every record lock of this process's open file
    }

    DeviceLock& Lock() override { return lock_; }

    bool ScanInProgress() override {
        if (scanHeldHere_.load(std::memory_order_acquire))
            return true;
        // When the kernel cannot say, the flag counts as set: refusing is the safe side.
        return ByteLockedElsewhere(fd_, kScanFlagByte).value_or(true);
    }

    bool MarkScanInProgress() override {
        std::lock_guard<std::mutex> lock(scanMutex_);
        if (scanHeldHere_.load(std::memory_order_relaxed))
            return true;
        if (TryLockByte(fd_, kScanFlagByte, true) != ByteLock::Taken)
            return false;
        scanHeldHere_.store(true, std::memory_order_release);
        const auto record = ScanOwnerRecord(identity_);
        WriteAt(fd_, record.data(), record.size(), kScanOwnerOffset);
        return true;
    }

    void ClearScanInProgress() override {
        std::lock_guard<std::mutex> lock(scanMutex_);
        if (!scanHeldHere_.load(std::memory_order_relaxed))
            return;
        const auto record = ScanOwnerRecord(std::nullopt);
        WriteAt(fd_, record.data(), record.size(), kScanOwnerOffset);
        UnlockByte(fd_, kScanFlagByte);
        scanHeldHere_.store(false, std::memory_order_release);
    }

    int32_t AttachCount() override {
        return 1 + CountLocksElsewhere(fd_, kFirstSlotByte, kFirstSlotByte + kSlotCount - 1);
    }

  private:
    // The note of the holder: whatever an earlier holder left (a valid record means it ended
    // while holding the lock); then this process.
    bool TakeOver() override {
        const BlockContents before = ReadBlock(fd_);
        const auto bytes = HeaderAndHolder(lockName_, identity_);
        WriteAt(fd_, bytes.data(), bytes.size(), 0);
        return before.recognised && before.holder.has_value();
    }

    void Clear() override {
        const auto bytes = HeaderAndHolder(lockName_, std::nullopt);
        WriteAt(fd_, bytes.data(), bytes.size(), 0);
    }

    const int fd_;
    const Place place_;
    const std::string path_;
    const std::string lockName_;
    const ProcessIdentity identity_;
    RecordDeviceLock lock_;
    std::mutex scanMutex_;
    std::atomic<bool> scanHeldHere_{false};
};

enum class Step { Attached, Retry, Refused };

struct Attempt {
    Step step;
    std::unique_ptr<SharedSection> section;
};

Attempt Retry() {
    return {Step::Retry, nullptr};
}
Attempt Refused() {
    return {Step::Refused, nullptr};
}

// One try at opening, checking and joining the file.
Attempt TryAttach(const std::string& path, Place place, const std::string& lockName) {
    int opened = open(path.c_str(), kOpenFlags);
    bool created = false;
    if (opened < 0) {
        if (errno == ENOENT && place == Place::Shared) {
            opened = open(path.c_str(), kOpenFlags | O_CREAT | O_EXCL, kSharedMode);
            if (opened < 0)
                return errno == EEXIST ? Retry() : Refused();
            created = true;
        } else if (errno == EACCES && place == Place::Shared) {
            return Retry();  // created a moment ago, its mode not yet opened up
        } else {
            return Refused();  // a symbolic link (ELOOP), a system file we may not use, ...
        }
    }
    Descriptor fd(opened);
    // Every user may use the lock, whatever this process's umask.
    if (created && fchmod(fd.get(), kSharedMode) != 0)
        return Refused();

    struct stat status {};
    if (fstat(fd.get(), &status) != 0)
        return Refused();
    if (!S_ISREG(status.st_mode) || status.st_nlink != 1 || !TrustedOwner(status.st_uid))
        return Refused();
    if (place == Place::Shared && (status.st_mode & 07777) != kSharedMode) {
        if (status.st_uid != geteuid())
            return Retry();                      // root's file, created a moment ago
        if (fchmod(fd.get(), kSharedMode) != 0)  // ours: a creator of this user not done yet
            return Refused();
    }

    switch (TryLockByte(fd.get(), kPresenceByte, false)) {
        case ByteLock::Taken:
            break;
        case ByteLock::Busy:
            return Retry();  // the first or the last process is checking the file
        case ByteLock::Failed:
            return Refused();
    }
    // The last process may have removed the file between our open and our lock.
    if (!SameFile(path, status))
        return Retry();

    // Alone: whatever the file holds was left by processes that have ended.
    if (TryLockByte(fd.get(), kPresenceByte, true) == ByteLock::Taken) {
        const auto fresh = FreshBlock(lockName);
        WriteAt(fd.get(), fresh.data(), fresh.size(), 0);
        if (ftruncate(fd.get(), static_cast<off_t>(fresh.size())) != 0 ||
            TryLockByte(fd.get(), kPresenceByte, false) != ByteLock::Taken) {
            return Refused();
        }
    }
    // A slot to be counted by (with more processes than slots, the later ones go uncounted).
    for (off_t slot = kFirstSlotByte; slot < kFirstSlotByte + kSlotCount; ++slot) {
        if (TryLockByte(fd.get(), slot, true) == ByteLock::Taken)
            break;
    }
    return {Step::Attached,
            std::make_unique<PosixSharedSection>(fd.release(), place, path, lockName)};
}

}  // namespace

std::string LockFileName(const std::string& lockName) {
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
    return "s120." + escaped + ".lock";
}

PosixSharedSectionService::PosixSharedSectionService(LockFileLocation location,
                                                     uint32_t attachBoundMs)
    : location_(std::move(location)), attachBoundMs_(attachBoundMs) {}

std::unique_ptr<SharedSection> PosixSharedSectionService::Attach(const std::string& lockName) {
    const uint64_t deadline = MonotonicNs() + uint64_t{attachBoundMs_} * 1'000'000u;
    const std::string name = LockFileName(lockName);

    // The system's file, when it is there, is the only one: only root can put it there or
    // take it away, so every process makes the same choice.
    Place place = Place::Shared;
    std::string directory = location_.sharedDirectory;
    struct stat status {};
    if (!location_.systemDirectory.empty() &&
        lstat((location_.systemDirectory + "/" + name).c_str(), &status) == 0) {
        place = Place::System;
        directory = location_.systemDirectory;
    }
    if (!DirectoryIsSafe(directory))
        return nullptr;
    const std::string path = directory + "/" + name;

    uint64_t pause = kFirstRetryNs;
    for (;;) {
        Attempt attempt = TryAttach(path, place, lockName);
        if (attempt.step == Step::Attached)
            return std::move(attempt.section);
        const uint64_t now = MonotonicNs();
        if (attempt.step == Step::Refused || now >= deadline)
            return nullptr;
        SleepNs(std::min(pause, deadline - now));
        pause = std::min(pause * 2, kLongestRetryNs);
    }
}

bool RemoveSharedSection(const std::string& lockName, const LockFileLocation& location) {
    return unlink((location.sharedDirectory + "/" + LockFileName(lockName)).c_str()) == 0;
}

}  // namespace s120::posix
