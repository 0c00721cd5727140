// Where the pages go: the image format and the file (or files, or the standard output), from
// -o, --format and --batch, decided before the scanner is touched.
#pragma once

#include <string>

#include "image_format.h"
#include "options.h"

namespace s120tool {

struct OutputPlan {
    s120client::ImageFormat format = s120client::ImageFormat::Pnm;
    bool toStdout = false;
    // One file for every page (a multi-page TIFF or PDF, or the one page of a single scan).
    bool oneFile = true;
    std::string path;     // oneFile: the file (empty with toStdout)
    std::string pattern;  // !oneFile: the batch pattern with %d
};

// Throws UsageError for combinations that cannot work: an extension that names no format
// without --format, several pages into a one-page format, JPEG at 16 bits.
OutputPlan PlanOutput(const ToolOptions& options);

}  // namespace s120tool
