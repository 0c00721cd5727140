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

// What the tool is doing, for the words of the first signal's message: a scan is stopped, a
// batch waiting for its next page ends, and otherwise the tool stops once the driver call in
// progress returns.
enum class StopContext { Working, Scanning, WaitingForPage, WaitingInBatch };
void SetStopContext(StopContext context);

// Sets the context for the life of the object and puts the one before back.
class StopContextScope {
  public:
    explicit StopContextScope(StopContext context);
    ~StopContextScope();
    StopContextScope(const StopContextScope&) = delete;
    StopContextScope& operator=(const StopContextScope&) = delete;

  private:
    StopContext previous_;
};

}  // namespace s120tool
