// Prints the lock name that the process's environment chooses, as libs120.so would read it.
#include <iostream>

#include "process/posix/process_platform.h"

int main() {
    std::cout << s120::posix::ReadProcessSettings().lockName << std::endl;
    return 0;
}
