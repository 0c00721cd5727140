/*
 * Prints messages up to a level that is read from the environment again at each call.
 */
#include "backend_log.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace s120sane {

// Text that is not a number becomes 0 through atoi, which silences level 1 too.
int LogLevel() {
    const char* text = std::getenv("SANE_DEBUG_S120");
    if (!text || !*text)
        return 1;
    return std::atoi(text);
}

void Log(int level, const char* format, ...) {
    if (level > LogLevel())
        return;
    // Longer messages are cut to fit.
    char line[1024];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(line, sizeof line, format, arguments);
    va_end(arguments);
    std::fprintf(stderr, "[s120] %s\n", line);
}

}  // namespace s120sane
