// An application process for the crash harness: it loads libs120.so and runs the exports in a
// loop until it is killed. Usage: s120_crash_client lock|poweron|scan|probe|image
//
// The witness of lock holders knows nothing of the driver but the name of its device lock: this
// program interposes bind and close, so the library's socket that holds the device lock's name
// (".../device" in the abstract namespace) passes through here. After the kernel grants the
// name the holder's pid goes into a word of the witness file (the environment's S120_WITNESS,
// shared by every process of the run), and before the socket is closed the word is cleared. Finding
// the word held by a live process when the kernel has just granted the lock means two holders at
// once. A word left by a killed holder is taken over (the kernel gave its lock back when it died).
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <s120/s120.h>

#include "faults/crash_witness.h"

namespace {

s120::faults::Witness* witness = nullptr;

void OpenWitness() {
    const char* path = std::getenv("S120_WITNESS");
    if (!path)
        return;
    const int fd = open(path, O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return;
    void* map =
        mmap(nullptr, sizeof(s120::faults::Witness), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close(fd);
    if (map != MAP_FAILED)
        witness = static_cast<s120::faults::Witness*>(map);
}

// A process that has ended counts as gone also while it waits to be reaped (a zombie), and so
// does one that is in the middle of ending (its files, and with them its locks, are given back
// before it becomes a zombie).
bool Alive(int32_t pid) {
    if (pid <= 0 || (kill(pid, 0) != 0 && errno != EPERM))
        return false;
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
    FILE* file = std::fopen(path, "r");
    if (!file)
        return false;
    char text[512] = {};
    const size_t n = std::fread(text, 1, sizeof text - 1, file);
    std::fclose(file);
    const char* end = std::strrchr(text, ')');
    if (n == 0 || !end || end[1] != ' ')
        return false;
    char state = 0;
    long long ppid, group, session, tty, foreground;
    unsigned long flags = 0;
    if (std::sscanf(end + 2, "%c %lld %lld %lld %lld %lld %lu", &state, &ppid, &group, &session,
                    &tty, &foreground, &flags) != 7)
        return false;
    constexpr unsigned long kExiting = 0x4;
    return state != 'Z' && state != 'X' && (flags & kExiting) == 0;
}

void Entered() {
    if (!witness)
        return;
    const int32_t self = getpid();
    int32_t holder = 0;
    while (!witness->holder.compare_exchange_strong(holder, self)) {
        if (holder == self)
            return;  // again by this process: the lock is recursive within it
        if (Alive(holder)) {
            // A holder that the kernel let go of is ending: give it a moment to be seen so.
            bool ended = false;
            for (int i = 0; i < 20 && !ended; ++i) {
                usleep(5000);
                ended = !Alive(holder) || witness->holder.load() != holder;
            }
            if (!ended) {
                witness->overlaps.fetch_add(1);
                witness->holder.store(self);
                return;
            }
            holder = witness->holder.load();
            continue;
        }
        witness->takeovers.fetch_add(1);  // the holder was killed holding it
    }
    witness->grants.fetch_add(1);
}

void Leaving() {
    if (!witness)
        return;
    int32_t self = getpid();
    witness->holder.compare_exchange_strong(self, 0);
}

// An abstract socket address whose name ends in "/device".
bool IsDeviceLockName(const sockaddr* address, socklen_t length) {
    static constexpr char kSuffix[] = "/device";
    constexpr size_t kSuffixLength = sizeof kSuffix - 1;
    const size_t start = offsetof(sockaddr_un, sun_path);
    if (!address || address->sa_family != AF_UNIX || length <= start + 1 + kSuffixLength)
        return false;
    const char* path = reinterpret_cast<const sockaddr_un*>(address)->sun_path;
    const size_t nameLength = length - start;
    return path[0] == 0 &&
           std::memcmp(path + nameLength - kSuffixLength, kSuffix, kSuffixLength) == 0;
}

std::atomic<int> deviceLockSocket{-1};

int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// A locking export, timed: none may wait for the lock longer than its 6 s.
int32_t Timed(int32_t (*call)()) {
    const int64_t start = NowMs();
    const int32_t result = call();
    const int64_t took = NowMs() - start;
    if (witness) {
        int64_t longest = witness->longestLockedCallMs.load();
        while (took > longest &&
               !witness->longestLockedCallMs.compare_exchange_weak(longest, took)) {
        }
        witness->calls.fetch_add(1);
    }
    return result;
}

int32_t LampOnCall() {
    return LampOn();
}
int32_t LampOffCall() {
    return LampOff();
}
int32_t PowerSaveCall() {
    return SetPowerSaveTime(5);
}

ScanRequest SmallScan() {
    ScanRequest r{};
    r.wLeft = 300;
    r.wTop = 300;
    r.wWidth = 150;
    r.wLength = 30;
    r.wPixels = 75;
    r.wLines = 15;
    r.byMode = 2;
    r.byBits = 8;
    r.byChannel = 2;
    r.wXRes = r.wYRes = 150;
    return r;
}

}  // namespace

// The interposed bind and close: every call of the process, libs120.so's included, comes here.
extern "C" __attribute__((visibility("default"))) int bind(int fd, const sockaddr* address,
                                                           socklen_t length) {
    using RealBind = int (*)(int, const sockaddr*, socklen_t);
    static auto real = reinterpret_cast<RealBind>(dlsym(RTLD_NEXT, "bind"));
    const int rc = real(fd, address, length);
    if (rc == 0 && IsDeviceLockName(address, length)) {
        deviceLockSocket.store(fd);
        Entered();
    }
    return rc;
}

extern "C" __attribute__((visibility("default"))) int close(int fd) {
    using RealClose = int (*)(int);
    static auto real = reinterpret_cast<RealClose>(dlsym(RTLD_NEXT, "close"));
    int held = fd;
    if (fd >= 0 && deviceLockSocket.compare_exchange_strong(held, -1))
        Leaving();
    return real(fd);
}

// The image mode: the whole way from power-on to a scanned image, once; answers the results
// and a hash of the image (FNV-1a), so that images of separate processes can be compared.
int ScanOneImage() {
    const int32_t init = InitializeDriver();
    const int32_t power = init == 1 ? InitializeScanner() : 0;
    ScanRequest r = SmallScan();
    std::vector<uint8_t> image(size_t{r.wPixels} * r.wLines);
    int32_t read = 0;
    if (power == 1 && SetScanParameter(&r) == 1 && StartScan() == 1)
        read = ReadScan(0, image.data(), static_cast<uint32_t>(image.size()));
    const int32_t stop = StopScan();
    uint64_t hash = 0xcbf29ce484222325ull;
    for (uint8_t byte : image)
        hash = (hash ^ byte) * 0x100000001b3ull;
    std::printf("%d %d %d %d %016llx\n", init, power, read, stop,
                static_cast<unsigned long long>(hash));
    return 0;
}

int main(int argc, char** argv) {
    OpenWitness();
    const char* mode = argc > 1 ? argv[1] : "lock";
    uint8_t a, b, c, status;
    if (std::strcmp(mode, "image") == 0)
        return ScanOneImage();
    if (std::strcmp(mode, "probe") == 0) {
        // The next application after the kills: everything at once.
        const int64_t start = NowMs();
        const int32_t init = InitializeDriver();
        ScanRequest r = SmallScan();
        const int32_t set = SetScanParameter(&r);
        const int32_t stop = StopScan();
        const int32_t lamp = LampOn();
        GetScannerStatus(&a, &b, &c, &status);
        std::printf("%d %d %d %d %d %lld\n", init, set, stop, lamp, status,
                    static_cast<long long>(NowMs() - start));
        return 0;
    }
    InitializeDriver();
    std::printf("ready\n");
    std::fflush(stdout);
    for (;;) {
        if (std::strcmp(mode, "poweron") == 0) {
            Timed([] { return InitializeScanner(); });
            InitializeDriver();  // the next round runs the whole sequence again
        } else if (std::strcmp(mode, "scan") == 0) {
            ScanRequest r = SmallScan();
            if (SetScanParameter(&r) == 1 && StartScan() == 1) {
                std::vector<uint8_t> line(r.wPixels);
                for (int i = 0; i < r.wLines && ReadScan(0, line.data(), r.wPixels) == 1; ++i) {
                }
            }
            StopScan();
        } else {
            Timed(LampOnCall);
            Timed(PowerSaveCall);
            Timed(LampOffCall);
        }
        GetScannerStatus(&a, &b, &c, &status);
        if (status == 162 && witness)
            witness->refusals.fetch_add(1);
    }
}
