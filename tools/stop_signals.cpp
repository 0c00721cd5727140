/*
 * Turns SIGINT and SIGTERM into a stop request that ordinary code polls, and prints a message
 * chosen by what the tool is doing at that moment. The handler shares two statics with normal
 * code: the context is an atomic, and the path is a plain array changed only while both signals
 * are blocked. Callers keep both current, so a signal finds usable values whenever it lands.
 */
#include "stop_signals.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

#include "exit_status.h"
#include "stop_request.h"

namespace s120tool {

namespace {

// Read by the handler; written only between scans, with the handler kept out by the mask.
char unfinishedFile[4096];

// The handler may interrupt a store to this value; with a lock inside the atomic it would wait
// forever on the code it interrupted.
static_assert(std::atomic<int>::is_always_lock_free);
std::atomic<int> stopContext{static_cast<int>(StopContext::Working)};

const char* StopMessage() {
    switch (static_cast<StopContext>(stopContext.load())) {
        case StopContext::Scanning:
            return "\ns120-scan: stopping the scan (press Ctrl-C again to quit at once)\n";
        case StopContext::WaitingForPage:
            return "\ns120-scan: stopped waiting; nothing was scanned\n";
        case StopContext::WaitingInBatch:
            return "\ns120-scan: ending the batch; the pages scanned are kept\n";
        case StopContext::Working:
            break;
    }
    return "\ns120-scan: stopping (press Ctrl-C again to quit at once)\n";
}

// Uses write because stdio is not async-signal-safe: the interrupted code may hold the stream's
// lock.
void Say(const char* text) {
    ssize_t ignored = write(STDERR_FILENO, text, std::strlen(text));
    (void)ignored;
}

void OnStopSignal(int signal) {
    if (s120client::ProcessStopRequest().Request(signal) != 0) {
        if (unfinishedFile[0])
            unlink(unfinishedFile);
        Say("\ns120-scan: stopped at once\n");
        // _exit skips atexit handlers and destructors, which must not run inside a signal handler.
        _exit(kExitSignalBase + signal);
    }
    Say(StopMessage());
}

void BlockStopSignals(bool block) {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigprocmask(block ? SIG_BLOCK : SIG_UNBLOCK, &set, nullptr);
}

}  // namespace

void InstallStopSignals() {
    struct sigaction action {};
    action.sa_handler = &OnStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: a prompt waiting for Enter returns at once
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    signal(SIGPIPE, SIG_IGN);
}

int StopSignal() {
    return s120client::ProcessStopRequest().Cause();
}

bool StopRequested() {
    return s120client::ProcessStopRequest().Requested();
}

void SetStopContext(StopContext context) {
    stopContext.store(static_cast<int>(context));
}

StopContextScope::StopContextScope(StopContext context)
    : previous_(static_cast<StopContext>(stopContext.exchange(static_cast<int>(context)))) {}

StopContextScope::~StopContextScope() {
    stopContext.store(static_cast<int>(previous_));
}

void SetUnfinishedFile(const char* path) {
    BlockStopSignals(true);
    if (path) {
        std::strncpy(unfinishedFile, path, sizeof unfinishedFile - 1);
        // strncpy adds no terminator when the path fills the count, and unlink needs one.
        unfinishedFile[sizeof unfinishedFile - 1] = '\0';
    } else {
        unfinishedFile[0] = '\0';
    }
    // A signal that arrived during the copy is delivered here and sees the whole new path.
    BlockStopSignals(false);
}

}  // namespace s120tool
