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
// It starts by answering "attached" (or "attach-failed", then ends) and detaches and ends at
// the end of its input. Arguments: the lock name, then optionally the system and the shared
// directory of the lock file.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>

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
    if (argc != 2 && argc != 4)
        return 2;
    s120::posix::LockFileLocation location;
    if (argc == 4) {
        location.systemDirectory = argv[2];
        location.sharedDirectory = argv[3];
    }
    s120::posix::PosixSharedSectionService service(location);
    std::unique_ptr<s120::SharedSection> section = service.Attach(argv[1]);
    if (!section) {
        std::cout << "attach-failed" << std::endl;
        return 1;
    }
    std::cout << "attached" << std::endl;

    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream words(line);
        std::string command;
        words >> command;
        if (command == "acquire") {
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
