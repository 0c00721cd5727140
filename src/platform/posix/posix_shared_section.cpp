/*
 * Lets processes share one scanner through a device lock, a scan flag and a count of attachments,
 * all held as socket names that the kernel frees when their holder dies. Attach takes the first
 * free slot name and opens the system's lock file if there is one, then hands both to the section
 * it returns. Where that file exists, the lock and the flag each also need a record lock on a byte
 * of it. Both are taken name first and byte second, and given back in reverse. The file may turn
 * up after attaching, so each holding remembers which file it locked.
 */
#include "platform/posix/posix_shared_section.h"

#include <unistd.h>

#include <atomic>
#include <mutex>
#include <utility>

#include "platform/posix/lock_socket.h"
#include "platform/posix/record_lock.h"
#include "platform/posix/system_lock_file.h"
#include "platform/posix/thread_owned_lock.h"

namespace s120::posix {

namespace {

// The prefix and suffix add 10 characters, so a file name has at most 210, within Linux's limit of
// 255 bytes.
constexpr size_t kMaxEscapedNameLength = 200;

// Separate bytes, so that the device lock and the scan flag can be held independently, even by
// different processes.
constexpr off_t kDeviceLockByte = 0;
constexpr off_t kScanFlagByte = 1;

std::string SlotName(const std::string& lockName, uint32_t slot) {
    return LockSocketName(lockName, "slot/" + std::to_string(slot));
}

// The system's lock file, once a process has found and opened it.
class SystemFile {
  public:
    explicit SystemFile(int fd) : fd_(fd) {}
    ~SystemFile() { close(fd_); }  // gives back every record lock of this open file
    SystemFile(const SystemFile&) = delete;
    SystemFile& operator=(const SystemFile&) = delete;
    int fd() const { return fd_; }

  private:
    const int fd_;
};

class PosixSharedSection final : public SharedSection, private ProcessLock {
  public:
    // The members are initialised in the order of their declaration, so fileView_ reads file_ only
    // after the file has moved in.
    PosixSharedSection(const std::string& lockName, std::string systemDirectory, NameHold slot,
                       uint32_t slotNumber, std::unique_ptr<SystemFile> file)
        : lockName_(lockName),
          deviceName_(LockSocketName(lockName, "device")),
          scanName_(LockSocketName(lockName, "scan")),
          systemDirectory_(std::move(systemDirectory)),
          slot_(std::move(slot)),
          slotNumber_(slotNumber),
          file_(std::move(file)),
          fileView_(file_.get()),
          lock_(*this) {}

    ~PosixSharedSection() override {
        // What the detaching thread holds it gives back; a lock held by another thread of the
        // process ends with the sockets and the file.
        lock_.ReleaseAllHeldByCaller();
    }

    DeviceLock& Lock() override { return lock_; }

    bool ScanInProgress() override {
        if (scanHeldHere_.load(std::memory_order_acquire))
            return true;
        // When the kernel cannot say, the flag counts as set: refusing is the safe side.
        bool failed = false;
        // A file that is there but cannot be opened may carry another process's lock, so it must
        // not be treated like an absent one.
        SystemFile* file = File(failed);
        if (failed || NameHeld(scanName_).value_or(true))
            return true;
        // Without a file the name alone decides. With one, the byte also shows a scan in another
        // network namespace, where the socket names are different ones.
        return file && ByteLockedElsewhere(file->fd(), kScanFlagByte).value_or(true);
    }

    // Not counted: a second call while the flag is held here just succeeds, and a single
    // ClearScanInProgress ends it.
    bool MarkScanInProgress() override {
        std::lock_guard<std::mutex> lock(scanMutex_);
        if (scanHeldHere_.load(std::memory_order_relaxed))
            return true;
        bool failed = false;
        SystemFile* file = File(failed);
        if (failed || scanHold_.TryHold(scanName_) != ByteLock::Taken)
            return false;
        if (file && TryLockByte(file->fd(), kScanFlagByte, true) != ByteLock::Taken) {
            scanHold_.Release();
            return false;
        }
        // Null when only the name was taken. If the file appears during the scan,
        // ClearScanInProgress then leaves alone a byte that was never locked here.
        scanFile_ = file;
        scanHeldHere_.store(true, std::memory_order_release);
        return true;
    }

    void ClearScanInProgress() override {
        std::lock_guard<std::mutex> lock(scanMutex_);
        if (!scanHeldHere_.load(std::memory_order_relaxed))
            return;
        // The byte goes first: if the name were free first, another process could take it and then
        // fail on the byte still locked here.
        if (scanFile_ != nullptr)
            UnlockByte(scanFile_->fd(), kScanFlagByte);
        scanFile_ = nullptr;
        scanHold_.Release();
        scanHeldHere_.store(false, std::memory_order_release);
    }

    // Counts this attachment as 1 and adds every other slot known to be held: with slot 2 here and
    // slots 0 and 5 taken, the result is 3. A slot the kernel cannot answer for is left out.
    int32_t AttachCount() override {
        NameProbe probe;
        int32_t count = 1;
        for (uint32_t slot = 0; slot < kAttachSlots; ++slot) {
            if (slot != slotNumber_ && probe.Held(SlotName(lockName_, slot)).value_or(false))
                ++count;
        }
        return count;
    }

  private:
    // The device lock as the process holds it; taken and given by one thread at a time.
    ByteLock TryTake() override {
        bool failed = false;
        SystemFile* file = File(failed);
        if (failed)
            return ByteLock::Failed;
        const ByteLock socket = deviceHold_.TryHold(deviceName_);
        if (socket != ByteLock::Taken)
            return socket;
        if (file) {
            const ByteLock record = TryLockByte(file->fd(), kDeviceLockByte, true);
            if (record != ByteLock::Taken) {
                // Undoes the first half, so that a failed attempt leaves nothing held and the name
                // does not block others.
                deviceHold_.Release();
                return record;
            }
        }
        deviceFile_ = file;
        return ByteLock::Taken;
    }

    // Byte before name, for the same reason as in ClearScanInProgress.
    void Give() override {
        if (deviceFile_ != nullptr)
            UnlockByte(deviceFile_->fd(), kDeviceLockByte);
        deviceFile_ = nullptr;
        deviceHold_.Release();
    }

    // The system's file: opened when it is first found, then kept. `failed` when it is there
    // but cannot be opened now.
    SystemFile* File(bool& failed) {
        // Needs no mutex: the file is set once and kept until the section is destroyed, so a
        // pointer seen here stays valid.
        if (SystemFile* file = fileView_.load(std::memory_order_acquire))
            return file;
        if (systemDirectory_.empty())
            return nullptr;
        std::lock_guard<std::mutex> lock(fileMutex_);
        // Checked again under the mutex, since another thread may have opened the file in the
        // meantime.
        if (!file_) {
            int fd = -1;
            switch (OpenSystemLockFile(systemDirectory_, LockFileName(lockName_), fd)) {
                case SystemFileState::Opened:
                    file_ = std::make_unique<SystemFile>(fd);
                    fileView_.store(file_.get(), std::memory_order_release);
                    break;
                case SystemFileState::Failed:
                    // Only ever set, never reset, so callers must start with false.
                    failed = true;
                    break;
                // Nothing is remembered, so the next call looks again and picks up a file created
                // later.
                case SystemFileState::Absent:
                case SystemFileState::Ignored:
                    break;
            }
        }
        return file_.get();
    }

    const std::string lockName_;
    const std::string deviceName_;
    const std::string scanName_;
    const std::string systemDirectory_;
    NameHold slot_;
    const uint32_t slotNumber_;  // kAttachSlots: none

    std::mutex fileMutex_;
    std::unique_ptr<SystemFile> file_;  // under fileMutex_; set once
    std::atomic<SystemFile*> fileView_;

    NameHold deviceHold_;
    SystemFile* deviceFile_ = nullptr;  // the file whose byte goes with the device lock

    std::mutex scanMutex_;
    NameHold scanHold_;               // under scanMutex_
    SystemFile* scanFile_ = nullptr;  // under scanMutex_
    std::atomic<bool> scanHeldHere_{false};

    // Declared last, so it is destroyed first, while the holds and the file that TryTake and Give
    // work on still exist.
    ThreadOwnedLock lock_;
};

}  // namespace

// Escapes the underscore too, so different names cannot collide before hashing: "Dev_1" gives
// "s120.Dev_5f1.lock".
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
    // An escaped byte takes three characters, so 67 of them make 201 and are hashed down to 18.
    if (escaped.size() > kMaxEscapedNameLength) {
        // FNV-1a; "_h" cannot begin an escaped name, since 'h' is no hex digit.
        uint64_t hash = 0xcbf29ce484222325ull;
        for (unsigned char c : lockName)
            hash = (hash ^ c) * 0x100000001b3ull;
        escaped = "_h";
        for (int shift = 60; shift >= 0; shift -= 4)
            escaped += kHex[(hash >> shift) & 0xF];
    }
    // LockSocketName cuts off exactly five characters at each end, so the prefix and suffix must
    // keep their lengths.
    return "s120." + escaped + ".lock";
}

PosixSharedSectionService::PosixSharedSectionService(LockFileLocation location)
    : location_(std::move(location)) {}

std::unique_ptr<SharedSection> PosixSharedSectionService::Attach(const std::string& lockName) {
    // A slot to be counted by (with more processes than slots, the later ones go uncounted).
    NameHold slot;
    uint32_t slotNumber = kAttachSlots;
    for (uint32_t number = 0; number < kAttachSlots; ++number) {
        const ByteLock taken = slot.TryHold(SlotName(lockName, number));
        // A busy slot only moves the search on, but without a socket no later slot could be had
        // either. On this and the later early return, the local hold frees its slot itself.
        if (taken == ByteLock::Failed)
            return nullptr;
        if (taken == ByteLock::Taken) {
            slotNumber = number;
            break;
        }
    }
    std::unique_ptr<SystemFile> file;
    if (!location_.systemDirectory.empty()) {
        int fd = -1;
        switch (OpenSystemLockFile(location_.systemDirectory, LockFileName(lockName), fd)) {
            case SystemFileState::Opened:
                file = std::make_unique<SystemFile>(fd);
                break;
            case SystemFileState::Failed:
                return nullptr;
            case SystemFileState::Absent:
            case SystemFileState::Ignored:
                break;
        }
    }
    return std::make_unique<PosixSharedSection>(lockName, location_.systemDirectory,
                                                std::move(slot), slotNumber, std::move(file));
}

}  // namespace s120::posix
