// A process that attaches to a named shared section and does what its parent asks, one line
// at a time on standard input, answering each with one line on standard output:
//   acquire <ms>   -> acquired | abandoned | timedout | failed
//   release        -> released
//   scan <value>   -> ok           (sets the shared scan flag)
//   status         -> scan <flag> count <attach count>
// It starts by answering "attached" (or "attach-failed", then ends) and detaches and ends at
// the end of its input.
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

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2)
        return 2;
    s120::posix::PosixSharedSectionService service;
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
            int32_t value = 0;
            words >> value;
            section->Data().scanInProgress.store(value);
            std::cout << "ok" << std::endl;
        } else if (command == "status") {
            std::cout << "scan " << section->Data().scanInProgress.load() << " count "
                      << section->Data().attachCount.load() << std::endl;
        } else {
            std::cout << "unknown" << std::endl;
        }
    }
    return 0;
}
