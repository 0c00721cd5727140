/*
 * Runs the whole scan, from waiting for the user to finished files and the final exit status. Each
 * turn of the main loop handles one page: it waits for Enter or a button if asked, powers the
 * scanner on, scans into the current writer and, with one file per page, completes that file. With
 * a single file, the writer stays open across the turns and is finished after the loop, or early
 * when a page fails. Cropping and photo splitting survey the glass first and keep the objects
 * found in regions, which later pages of a split reuse. Script failures are only counted until the
 * end.
 */
#include "scan_job.h"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "batch_pattern.h"
#include "exit_status.h"
#include "glass_layout.h"
#include "scan_script.h"
#include "searchable_pdf_writer.h"
#include "stop_signals.h"

namespace s120tool {

using s120client::ImageWriter;
using s120client::MakeImageWriter;
using s120client::Outcome;
using s120client::WriteError;

namespace {

// Bounds how long a stop request can go unnoticed while the prompt waits.
constexpr int kPromptPollMs = 100;

// Waits for Enter; false at the end of the input or on a stop request.
bool PromptForPage(int number) {
    std::fprintf(stderr,
                 "Place page %d on the glass and press Enter to scan it (Ctrl-D ends the batch)\n",
                 number);
    std::fflush(stderr);
    // The answer is read straight from the descriptor, a byte at a time, and waited for in
    // short steps: a Ctrl-C can come between the prompt and the read, and the stop request it
    // leaves must end the wait (a blocking read would never see it).
    for (;;) {
        if (StopRequested())
            return false;
        pollfd input{STDIN_FILENO, POLLIN, 0};
        const int ready = poll(&input, 1, kPromptPollMs);
        if (ready == 0 || (ready < 0 && errno == EINTR))
            continue;
        // Reading one byte at a time leaves all input after the newline for the next prompt, so
        // two Enters typed ahead answer two prompts.
        char c = 0;
        const ssize_t got = read(STDIN_FILENO, &c, 1);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;  // the end of the input, or an error
        // Other characters on the line are skipped; only the newline answers the prompt. A stop
        // request that arrived meanwhile still wins.
        if (c == '\n')
            return !StopRequested();
    }
}

std::string ButtonText(int button) {
    return button == 0 ? "any button" : "button " + std::to_string(button);
}

std::string Millimetres(double inch) {
    char text[32];
    // Takes inches: 8.5 gives 215.90.
    std::snprintf(text, sizeof text, "%.2f", inch * 25.4);
    return text;
}

// An object found, for -v: its corners on the bed, its turn and its size.
std::string RegionText(const s120layout::FoundRegion& region) {
    std::string text = "corners";
    for (const s120layout::BedPoint& p : region.corners)
        text += " " + Millimetres(p.x) + "," + Millimetres(p.y);
    char turn[32];
    std::snprintf(turn, sizeof turn, "%.3f", region.angle);
    return text + " mm, turned " + turn + " degrees, " + Millimetres(region.width) + " x " +
           Millimetres(region.height) + " mm";
}

// The text starts with a comma because it is appended inside the brackets of the "wrote" message.
// If the size cannot be read, the message simply goes without it.
std::string FileSize(const std::string& path) {
    struct stat info {};
    if (stat(path.c_str(), &info) != 0)
        return "";
    return ", " + std::to_string(static_cast<long long>(info.st_size)) + " bytes";
}

}  // namespace

// index counts from 0: with a start of 10 and an increment of 2, index 3 is page 16.
int PageNumber(const ToolOptions& options, int index) {
    return options.batchStart + index * options.batchIncrement;
}

// Takes ownership of file. It must be set when one file is written and not to the standard output;
// with a file per page it may already hold the first page's file, and later ones are created here.
// Failures come back as an Outcome with the exit status to use.
Outcome RunScanJob(s120client::ScannerSession& session, const ToolOptions& options,
                   const OutputPlan& output, const s120client::ScanPlan& plan, Progress& progress,
                   std::unique_ptr<OutputFile> file) {
    auto verbose = [&](const std::string& text) {
        if (options.verbosity > 0)
            progress.Note(text);
    };
    // The standard output may be a pipe, or a file opened for writing only, which libtiff
    // cannot read its directories back from.
    auto streamOf = [&]() { return output.toStdout ? stdout : file->stream(); };
    auto seekableOf = [&]() { return !output.toStdout && file->seekable(); };
    const s120client::WriterOptions writerOptions = options.Writer();
    std::unique_ptr<ImageWriter> writer;
    auto makeWriter = [&](std::FILE* stream, bool seekable) {
        // PlanOutput has refused OCR for formats other than PDF, so output.format need not be
        // looked at here.
        if (options.ocrLanguage)
            return s120ocr::MakeSearchablePdfWriter(stream, *options.ocrLanguage, writerOptions);
        return MakeImageWriter(output.format, stream, seekable, writerOptions);
    };
    // Pages fully scanned; this decides whether a single file is kept or removed.
    int completed = 0;
    int scriptFailures = 0;

    // The scan script on a finished file; its failure is reported and counted, the file kept.
    auto runScript = [&](const std::string& name, int number) {
        if (!options.scanScript)
            return;
        verbose("running " + *options.scanScript + " " + name);
        const std::string failure = RunScanScript(
            *options.scanScript, ScriptPage{name, plan.page, options.mode, output.format, number});
        // An empty text means the script succeeded. A failure does not stop the batch; it changes
        // the exit status only at the end.
        if (!failure.empty()) {
            ++scriptFailures;
            progress.Note("--scan-script " + *options.scanScript + " on " + name + " " + failure);
        }
    };
    auto wrote = [&](const std::string& name) {
        verbose("wrote " + name + " (" + std::string(s120client::FormatName(output.format)) +
                FileSize(name) + ")");
    };

    // Completes the one file with the pages scanned so far (or removes it when there are none).
    auto finishOneFile = [&]() -> Outcome {
        // A file without a complete page is dropped, and that is no error here: the caller reports
        // why there was no page.
        if (!writer || completed == 0) {
            if (file)
                file->Discard();
            return Outcome::Ok();
        }
        try {
            // The writer must finish before Commit, which closes the stream it writes to.
            writer->Finish();
            if (file)
                file->Commit();
        } catch (const WriteError& error) {
            if (file)
                file->Discard();
            return Outcome::Fail(kExitOutput,
                                 std::string("cannot write the image: ") + error.what());
        } catch (const OutputError& error) {
            // No Discard is needed, since Commit removes its part file before it throws.
            return Outcome::Fail(kExitOutput, error.what());
        }
        return Outcome::Ok();
    };

    try {
        if (output.oneFile)
            writer = makeWriter(streamOf(), seekableOf());
    } catch (const WriteError& error) {
        return Outcome::Fail(kExitOutput, error.what());
    }

    using Layout = ToolOptions::Layout;
    const bool photos = options.layout == Layout::Photos;
    // Also decides whether the loop goes on after the first page.
    const bool pages = options.batch || photos;  // numbered pages, of a batch or of a split
    const AbilityInfo ability = session.Ability();
    s120layout::GlassLayout layout(
        session, s120client::BedSize{ability.maxWidth, ability.maxLength}, options.bufferBytes);
    std::vector<s120layout::FoundRegion> regions;
    bool surveyed = false;
    // The glass surveyed once for a split, before each page for automatic cropping.
    auto survey = [&]() -> Outcome {
        regions.clear();
        Outcome found = layout.Survey(regions);
        if (!found.ok())
            return found;
        // Set even when nothing was found, so that a split does not survey the glass again.
        surveyed = true;
        const char* what = photos ? "photo" : "document or photo";
        if (regions.empty()) {
            progress.Note(std::string("no ") + what +
                          " found against the lid: the whole bed is scanned");
            return found;
        }
        if (photos && regions.size() > s120layout::kMaxPhotos) {
            // The note comes before the resize because it reports the full count.
            progress.Note("found " + std::to_string(regions.size()) + " objects; the " +
                          std::to_string(s120layout::kMaxPhotos) + " largest are scanned");
            // Cutting the end of the list relies on Survey putting the largest objects first, as
            // does the cut to one object for cropping.
            regions.resize(s120layout::kMaxPhotos);
        }
        if (!photos && regions.size() > 1)
            regions.resize(1);
        for (size_t i = 0; i < regions.size(); ++i) {
            if (regions[i].merged) {
                progress.Note("object " + std::to_string(i + 1) +
                              " is no single rectangle: photos that touch or overlap are "
                              "scanned together as they lie, not straightened; lay them apart "
                              "to have each on its own");
            }
            verbose("object " + std::to_string(i + 1) + ": " + RegionText(regions[i]));
        }
        return found;
    };
    auto scanPage = [&](int index) -> Outcome {
        if (options.layout == Layout::Whole)
            return session.ScanPage(plan, *writer, options.bufferBytes);
        // A split surveys at index 0 and then works through the same list. Automatic cropping
        // surveys for every page, since the document on the glass may have been changed.
        if (!photos || !surveyed) {
            Outcome found = survey();
            if (!found.ok())
                return found;
        }
        if (regions.empty())
            return session.ScanPage(plan, *writer, options.bufferBytes);
        // In a split the index is within the list, because the loop ends once it reaches the
        // number of regions.
        return layout.ScanUpright(options, regions[photos ? size_t(index) : 0], *writer);
    };

    // A negative count sets no limit, and a count of 3 gives the indexes 0, 1 and 2.
    for (int index = 0; options.batchCount < 0 || index < options.batchCount; ++index) {
        // With three photos found, index 3 ends the loop. With none found the limit is 1, which
        // allows the one scan of the whole bed. Before the survey there is no limit to test, so
        // index 0 passes.
        if (photos && surveyed && size_t(index) >= std::max<size_t>(regions.size(), 1))
            break;
        const int number = PageNumber(options, index);
        if (pages)
            progress.SetPage(number);
        const StopContext waiting =
            options.batch ? StopContext::WaitingInBatch : StopContext::WaitingForPage;
        if (options.batchPrompt) {
            // The scope object lasts for this block only, so the waiting context ends with the
            // wait.
            StopContextScope context(waiting);
            if (!PromptForPage(number))
                break;
        }
        // The photos of a split all lie on the glass already, so one press serves them all.
        if (options.waitForButton && !(photos && index > 0)) {
            StopContextScope context(waiting);
            // The poller samples from here on; a press made since it started counts at once.
            Outcome listening = session.ListenForButtons();
            if (listening.ok()) {
                progress.Note(
                    "press " + ButtonText(*options.waitForButton) + " on the scanner to scan" +
                    (options.batch ? " page " + std::to_string(number) : "") + " (Ctrl-C ends)");
                // The result replaces that of ListenForButtons, so the check below covers both
                // calls.
                listening = session.WaitForButton(*options.waitForButton);
            }
            if (!listening.ok()) {
                if (options.batch && StopRequested())
                    break;  // Ctrl-C between pages is how a batch on buttons ends
                // The option is named here because the message otherwise comes from the session
                // alone.
                if (listening.status == kExitUsage)
                    listening.message = "--wait-for-button: " + listening.message;
                return listening;
            }
        }
        {
            // Once per run: before the first page, after its press when it waits for one.
            StopContextScope context(StopContext::Working);
            Outcome powered = session.PowerOn();
            if (!powered.ok())
                return powered;
        }
        if (!output.oneFile) {
            try {
                // Null from the second page on, because each finished page resets it. The pattern
                // out%d.png with number 3 opens out3.png.
                if (!file)
                    file = std::make_unique<OutputFile>(ExpandBatchPattern(output.pattern, number));
                writer = makeWriter(file->stream(), file->seekable());
            } catch (const OutputError& error) {
                return Outcome::Fail(kExitOutput, error.what());
            } catch (const WriteError& error) {
                return Outcome::Fail(kExitOutput, error.what());
            }
        }

        Outcome scanned;
        {
            StopContextScope context(StopContext::Scanning);
            try {
                // A write failure during the scan becomes an ordinary failed Outcome, so it takes
                // the same path as a scanner failure below.
                scanned = scanPage(index);
            } catch (const WriteError& error) {
                scanned = Outcome::Fail(kExitOutput,
                                        std::string("cannot write the image: ") + error.what());
            }
        }
        if (!scanned.ok()) {
            try {
                writer->AbortPage();
            } catch (const WriteError&) {
                // The page is dropped either way.
            }
            if (output.oneFile) {
                // Pages completed earlier are kept: if the fourth page of a PDF fails, the file is
                // committed with three. The result is still the failure of the fourth page, unless
                // finishing the file fails as well, which is then reported instead.
                Outcome kept = finishOneFile();
                if (!kept.ok())
                    return kept;
                if (completed > 0 && file)
                    wrote(file->path());
            } else {
                file.reset();  // removes the unfinished page
            }
            return scanned;
        }
        ++completed;
        if (!output.oneFile) {
            try {
                // Finish writes to the stream that Commit closes, so this order is needed. When
                // Finish fails, destroying the OutputFile removes the part file.
                writer->Finish();
                file->Commit();
            } catch (const WriteError& error) {
                file.reset();
                return Outcome::Fail(kExitOutput,
                                     std::string("cannot write the image: ") + error.what());
            } catch (const OutputError& error) {
                return Outcome::Fail(kExitOutput, error.what());
            }
            wrote(file->path());
            if (options.batchPrint) {
                std::printf("%s\n", file->path().c_str());
                // Flushed at once, so that a program reading the names through a pipe can use each
                // file while the batch goes on.
                std::fflush(stdout);
            }
            runScript(file->path(), pages ? number : 0);
            // Makes the next turn create its own file; left set, it would be taken for the next
            // page's.
            file.reset();
            writer.reset();
        }
        if (!pages)
            break;
    }
    Outcome finished = Outcome::Ok();
    if (output.oneFile) {
        // Empty for the standard output, which therefore gets no "wrote" message, printed name or
        // script run.
        const std::string name = file ? file->path() : "";
        finished = finishOneFile();
        if (finished.ok() && completed > 0 && !name.empty()) {
            wrote(name);
            if (options.batchPrint) {
                std::printf("%s\n", name.c_str());
                std::fflush(stdout);
            }
            // Number 0, because the file is not one numbered page but holds all of them.
            runScript(name, 0);
        }
    }
    // Reached only when the images themselves were written; an output failure keeps its own status
    // and message.
    if (finished.ok() && scriptFailures > 0) {
        return Outcome::Fail(
            kExitScript, "--scan-script failed on " + std::to_string(scriptFailures) +
                             (scriptFailures == 1 ? " file" : " files") + "; the images are kept");
    }
    return finished;
}

}  // namespace s120tool
