// Ctrl-C and SIGTERM. The first asks the tool to stop, through the client's process stop
// request that the scanner session watches: the scan in progress is stopped through the driver
// (the carriage goes home, the scan flag is released) and the unfinished file is removed. A second
// one ends the process at once, removing the unfinished file on the way. SIGPIPE is ignored, so
// that a closed pipe shows as a write error and the scan is stopped.
#pragma once

namespace s120tool {

void InstallStopSignals();
// The signal that asked to stop, 0 while none did (the process stop request's cause).
int StopSignal();
bool StopRequested();
// The file a second signal removes before the process ends (null: none). The text is copied.
void SetUnfinishedFile(const char* path);

}  // namespace s120tool
