// Messages for the user of a front end, on the standard error: level 1 (the default) says why
// a step failed, 2 and above what the backend does. SANE_DEBUG_S120 sets the level (0: quiet).
#pragma once

namespace s120sane {

int LogLevel();
void Log(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace s120sane
