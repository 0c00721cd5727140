// The pages of one run: a single scan, or a batch with its prompts and button presses, each
// page into its own file or all into one TIFF or PDF. An interrupted page is dropped; pages
// completed before it are kept (a multi-page file is completed with them).
#pragma once

#include <memory>

#include "options.h"
#include "outcome.h"
#include "output_file.h"
#include "output_plan.h"
#include "progress.h"
#include "scan_plan.h"
#include "scanner_session.h"

namespace s120tool {

// `file` is the output opened before the scanner was touched: the one file, or the first page's
// file of a numbered batch; null for the standard output.
s120client::Outcome RunScanJob(s120client::ScannerSession& session, const ToolOptions& options,
                               const OutputPlan& output, const s120client::ScanPlan& plan,
                               Progress& progress, std::unique_ptr<OutputFile> file);

// The page number of the n-th page (from 0) of a batch.
int PageNumber(const ToolOptions& options, int index);

}  // namespace s120tool
