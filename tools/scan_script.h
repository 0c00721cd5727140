// --scan-script: a program run on each finished file, as scanadf runs its scan script. It is run
// without a shell: the program (found through PATH when the name has no slash) gets the file's
// name as its one argument, so no file name is ever read as shell syntax. Its environment is
// the tool's with the page's geometry added (SCAN_RES, SCAN_WIDTH, SCAN_HEIGHT, SCAN_DEPTH,
// SCAN_MODE, SCAN_FORMAT, SCAN_PAGE), its standard input /dev/null, its standard output and
// error the tool's. The tool waits for it before it goes on.
#pragma once

#include <string>

#include "image_format.h"
#include "page_format.h"
#include "scan_mode.h"

namespace s120tool {

// Throws UsageError when the program cannot be found or run.
void CheckScanScript(const std::string& program);

struct ScriptPage {
    std::string file;
    s120client::PageFormat page;
    s120client::ScanMode mode = s120client::ScanMode::Color;
    s120client::ImageFormat format = s120client::ImageFormat::Pnm;
    int number = 0;  // the page number in a batch; 0 for a single scan
};

// Runs the program on the page's file and waits for it. Returns the empty string when it exited
// with status 0, otherwise what went wrong ("exited with status 3", "was killed by signal 9",
// "could not be started: …").
std::string RunScanScript(const std::string& program, const ScriptPage& page);

}  // namespace s120tool
