// A process that attaches to a named shared section and does what its parent asks, one line
// at a time on standard input, answering each with one line on standard output:
//   acquire <ms>   -> acquired | abandoned | timedout | failed
//   release        -> released
//   scan 1|0       -> ok | refused  (sets or clears the scan flag for this process)
//   status         -> scan <flag> count <attach count>
//   hammer <n> <witness directory>
//                  -> taken <t> refused <r> overlaps <o> longest <ms>
//                     (takes the lock n times with the usual 6000 ms bound, each time entering
//                     the witness: a directory that only one holder at a time may create;
//                     "overlaps" counts entries that found it there already)
//   exhaust        -> exhausted <n>  (opens descriptors until none is left: n of them)
//   relieve        -> relieved       (closes them again)
//   detach         -> detached
//   attach         -> attached | attach-failed
// It starts by answering "attached" (or "attach-failed", then ends) and detaches and ends at
// the end of its input. Arguments: [--own-network] the lock name [the system directory of
// the lock file]. With --own-network it first moves into a network namespace of its own
// (answering "no-namespace" and ending when it may not).
#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/posix/posix_shared_section.h"

namespace {

const char* WaitName(s120::LockWait wait) {
    switch (wait) {
        case s120::LockWait::Acquired:
            return "acquired";
        case s120::LockWait::Abandoned:
            return "abandoned";
        case s120::LockWait::TimedOut:
            return "timedout";
        case s120::LockWait::Failed:
            break;
    }
    return "failed";
}

std::string Hammer(s120::SharedSection& section, int rounds, const std::string& witness) {
    int taken = 0;
    int refused = 0;
    int overlaps = 0;
    long longestMs = 0;
    for (int i = 0; i < rounds; ++i) {
        const auto start = std::chrono::steady_clock::now();
        const s120::LockWait wait = section.Lock().Acquire(6000);
        const auto waited = std::chrono::steady_clock::now() - start;
        longestMs = std::max<long>(
            longestMs, std::chrono::duration_cast<std::chrono::milliseconds>(waited).count());
        if (wait == s120::LockWait::Acquired || wait == s120::LockWait::Abandoned) {
            ++taken;
            bool entered = mkdir(witness.c_str(), 0777) == 0;
            if (!entered)
                ++overlaps;
            usleep(200);
            if (entered)
                rmdir(witness.c_str());
        } else {
            ++refused;
        }
        section.Lock().Release();
    }
    std::ostringstream out;
    out << "taken " << taken << " refused " << refused << " overlaps " << overlaps << " longest "
        << longestMs;
    return out.str();
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (!args.empty() && args[0] == "--own-network") {
        args.erase(args.begin());
        if (unshare(CLONE_NEWNET) != 0) {
            std::cout << "no-namespace" << std::endl;
            return 1;
        }
    }
    if (args.size() != 1 && args.size() != 2)
        return 2;
    const std::string lockName = args[0];
    s120::posix::LockFileLocation location;
    if (args.size() == 2)
        location.systemDirectory = args[1];
    s120::posix::PosixSharedSectionService service(location);
    std::unique_ptr<s120::SharedSection> section = service.Attach(lockName);
    if (!section) {
        std::cout << "attach-failed" << std::endl;
        return 1;
    }
    std::cout << "attached" << std::endl;
    std::vector<int> spent;  // descriptors opened by "exhaust"
    rlimit savedLimit{};

    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream words(line);
        std::string command;
        words >> command;
        if (command == "exhaust") {
            // A low limit first, so that running out does not take a million descriptors.
            rlimit limit{};
            getrlimit(RLIMIT_NOFILE, &limit);
            savedLimit = limit;
            limit.rlim_cur = std::min<rlim_t>(limit.rlim_cur, 256);
            setrlimit(RLIMIT_NOFILE, &limit);
            for (int fd; (fd = open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;)
                spent.push_back(fd);
            std::cout << "exhausted " << spent.size() << std::endl;
        } else if (command == "relieve") {
            for (int fd : spent)
                close(fd);
            spent.clear();
            setrlimit(RLIMIT_NOFILE, &savedLimit);
            std::cout << "relieved" << std::endl;
        } else if (command == "detach") {
            section.reset();
            std::cout << "detached" << std::endl;
        } else if (command == "attach") {
            section = service.Attach(lockName);
            std::cout << (section ? "attached" : "attach-failed") << std::endl;
        } else if (!section) {
            std::cout << "detached" << std::endl;
        } else if (command == "acquire") {
            uint32_t ms = 0;
            words >> ms;
            std::cout << WaitName(section->Lock().Acquire(ms)) << std::endl;
        } else if (command == "release") {
            section->Lock().Release();
            std::cout << "released" << std::endl;
        } else if (command == "scan") {
            int value = 0;
            words >> value;
            bool ok = true;
            if (value != 0) {
                ok = section->MarkScanInProgress();
            } else {
                section->ClearScanInProgress();
            }
            std::cout << (ok ? "ok" : "refused") << std::endl;
        } else if (command == "status") {
            std::cout << "scan " << (section->ScanInProgress() ? 1 : 0) << " count "
                      << section->AttachCount() << std::endl;
        } else if (command == "hammer") {
            int rounds = 0;
            std::string witness;
            words >> rounds >> witness;
            std::cout << Hammer(*section, rounds, witness) << std::endl;
        } else {
            std::cout << "unknown" << std::endl;
        }
    }
    return 0;
}
