#include "scan_job.h"

#include <cstdio>

#include "batch_pattern.h"
#include "exit_status.h"
#include "stop_signals.h"

namespace s120tool {

using s120client::ImageWriter;
using s120client::MakeImageWriter;
using s120client::Outcome;
using s120client::WriteError;

namespace {

// Waits for Enter; false at the end of the input or on a stop request.
bool PromptForPage(int number) {
    std::fprintf(stderr,
                 "Place page %d on the glass and press Enter to scan it (Ctrl-D ends the batch)\n",
                 number);
    std::fflush(stderr);
    char line[256];
    if (!std::fgets(line, sizeof line, stdin))
        return false;
    return !StopRequested();
}

std::string ButtonText(int button) {
    return button == 0 ? "any button" : "button " + std::to_string(button);
}

}  // namespace

int PageNumber(const ToolOptions& options, int index) {
    return options.batchStart + index * options.batchIncrement;
}

Outcome RunScanJob(s120client::ScannerSession& session, const ToolOptions& options,
                   const OutputPlan& output, const s120client::ScanPlan& plan, Progress& progress,
                   std::unique_ptr<OutputFile> file) {
    // The standard output may be a pipe, or a file opened for writing only, which libtiff
    // cannot read its directories back from.
    const bool seekable = !output.toStdout;
    auto streamOf = [&]() { return output.toStdout ? stdout : file->stream(); };
    std::unique_ptr<ImageWriter> writer;
    int completed = 0;

    // Completes the one file with the pages scanned so far (or removes it when there are none).
    auto finishOneFile = [&]() -> Outcome {
        if (!writer || completed == 0) {
            if (file)
                file->Discard();
            return Outcome::Ok();
        }
        try {
            writer->Finish();
            if (file)
                file->Commit();
        } catch (const WriteError& error) {
            return Outcome::Fail(kExitOutput,
                                 std::string("cannot write the image: ") + error.what());
        } catch (const OutputError& error) {
            return Outcome::Fail(kExitOutput, error.what());
        }
        return Outcome::Ok();
    };

    try {
        if (output.oneFile)
            writer = MakeImageWriter(output.format, streamOf(), seekable);
    } catch (const WriteError& error) {
        return Outcome::Fail(kExitOutput, error.what());
    }

    for (int index = 0; options.batchCount < 0 || index < options.batchCount; ++index) {
        const int number = PageNumber(options, index);
        if (options.batch)
            progress.SetPage(number);
        if (options.batchPrompt && !PromptForPage(number))
            break;
        if (options.waitForButton) {
            progress.Note(
                "press " + ButtonText(*options.waitForButton) + " on the scanner to scan" +
                (options.batch ? " page " + std::to_string(number) : "") + " (Ctrl-C ends)");
            Outcome pressed = session.WaitForButton(*options.waitForButton);
            if (!pressed.ok()) {
                if (options.batch && StopRequested())
                    break;  // Ctrl-C between pages is how a batch on buttons ends
                if (pressed.status == kExitUsage)
                    pressed.message = "--wait-for-button: " + pressed.message;
                return pressed;
            }
        }
        if (!output.oneFile) {
            try {
                if (!file)
                    file = std::make_unique<OutputFile>(ExpandBatchPattern(output.pattern, number));
                writer = MakeImageWriter(output.format, file->stream(), true);
            } catch (const OutputError& error) {
                return Outcome::Fail(kExitOutput, error.what());
            } catch (const WriteError& error) {
                return Outcome::Fail(kExitOutput, error.what());
            }
        }

        Outcome scanned = session.ScanPage(plan, *writer, options.bufferBytes);
        if (!scanned.ok()) {
            try {
                writer->AbortPage();
            } catch (const WriteError&) {
                // The page is dropped either way.
            }
            if (output.oneFile) {
                Outcome kept = finishOneFile();
                if (!kept.ok())
                    return kept;
            } else {
                file.reset();  // removes the unfinished page
            }
            return scanned;
        }
        ++completed;
        if (!output.oneFile) {
            try {
                writer->Finish();
                file->Commit();
            } catch (const WriteError& error) {
                return Outcome::Fail(kExitOutput,
                                     std::string("cannot write the image: ") + error.what());
            } catch (const OutputError& error) {
                return Outcome::Fail(kExitOutput, error.what());
            }
            if (options.batchPrint) {
                std::printf("%s\n", file->path().c_str());
                std::fflush(stdout);
            }
            file.reset();
            writer.reset();
        }
        if (!options.batch)
            break;
    }
    if (!output.oneFile)
        return Outcome::Ok();
    const std::string name = file ? file->path() : "";
    Outcome finished = finishOneFile();
    if (finished.ok() && options.batchPrint && completed > 0 && !name.empty()) {
        std::printf("%s\n", name.c_str());
        std::fflush(stdout);
    }
    return finished;
}

}  // namespace s120tool
