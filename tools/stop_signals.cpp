#include "stop_signals.h"

#include <signal.h>
#include <unistd.h>

#include <cstring>

#include "exit_status.h"
#include "stop_request.h"

namespace s120tool {

namespace {

// Read by the handler; written only between scans, with the handler kept out by the mask.
char unfinishedFile[4096];

void Say(const char* text) {
    ssize_t ignored = write(STDERR_FILENO, text, std::strlen(text));
    (void)ignored;
}

void OnStopSignal(int signal) {
    if (s120client::ProcessStopRequest().Request(signal) != 0) {
        if (unfinishedFile[0])
            unlink(unfinishedFile);
        Say("\ns120-scan: stopped at once\n");
        _exit(kExitSignalBase + signal);
    }
    Say("\ns120-scan: stopping the scan (press Ctrl-C again to quit at once)\n");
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

void SetUnfinishedFile(const char* path) {
    BlockStopSignals(true);
    if (path) {
        std::strncpy(unfinishedFile, path, sizeof unfinishedFile - 1);
        unfinishedFile[sizeof unfinishedFile - 1] = '\0';
    } else {
        unfinishedFile[0] = '\0';
    }
    BlockStopSignals(false);
}

}  // namespace s120tool
