// s120-scan --ocr on the virtual scanner: pages of known words in a known font, laid straight
// and turned, read into a searchable PDF whose text layer holds the words, invisible, under the
// page image compressed as the PDF options say.
#include <gtest/gtest.h>

#include "glass_scene.h"
#include "text_page.h"
#include "tool_runner.h"

namespace s120::layouttest {
namespace {

using tooltest::RunTool;
using tooltest::TempDir;
using tooltest::ToolRun;

// The page text is set and the scene rendered at this one resolution, which is also what the tests
// ask the tool to scan at.
constexpr double kSceneDpi = 300;

tooltest::EnvironmentChanges Environment() {
    tooltest::EnvironmentChanges env = tooltest::BaseEnvironment();
    env["S120_SIM_SPEED"] = "16";
    return env;
}

// A page of the known words, 6.5 x 5 inch, laid at `angle` near the glass's top-left corner;
// `words` receives those it holds.
std::string TextScene(const TempDir& dir, double angle, std::vector<std::string>& words) {
    SceneObject page{3.8, 3.2, 6.5, 5.0, angle, true};
    words = KnownWords();
    // SetText gets the whole list, and its result cuts the list to the words the page holds, so
    // that accuracy is not measured against words never laid on it.
    words.resize(SetText(page, words, kSceneDpi));
    const std::string path = dir.File("page.ppm");
    WritePpm(RenderScene({page}, kSceneDpi), path);
    return path;
}

TEST(SearchablePdf, HoldsTheWordsOfStraightAndTurnedPagesUnderTheirImages) {
    struct Case {
        const char* name;
        double angle;
        std::vector<std::string> extra;
        const char* filter;
    };
    // The first two cases name no compression and so pin the default filter; the third overrides
    // it with flate. The turned page relies on --auto-crop instead of a fixed window.
    const Case cases[] = {
        {"straight, the whole bed's window", 0.0, {"-x", "190", "-y", "170"}, "/DCTDecode"},
        {"turned, cropped and set upright", -7.0, {"--auto-crop"}, "/DCTDecode"},
        {"straight, lossless",
         0.0,
         {"-x", "190", "-y", "170", "--pdf-compression", "flate"},
         "/FlateDecode"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        std::vector<std::string> words;
        // Building the arguments also writes the scene and fills `words`, which the accuracy check
        // below needs.
        std::vector<std::string> args = {"-d",           "sim:" + TextScene(dir, c.angle, words),
                                         "--ocr",        "eng",
                                         "--mode",       "gray",
                                         "--resolution", "300",
                                         "-o",           dir.File("page.pdf")};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        const ToolRun run = RunTool(args, Environment());
        ASSERT_EQ(run.exitStatus, 0) << run.err;
        const std::vector<PdfTextPage> pages = ReadSearchablePdf(dir.File("page.pdf"));
        // Fatal on a mismatch, since the checks below index the first page.
        ASSERT_EQ(pages.size(), 1u);
        // Of 100 words at most two may be missing, misread or out of order; extra words read do
        // not lower the share.
        EXPECT_GE(WordAccuracy(words, pages[0].words), 0.98);
        EXPECT_TRUE(pages[0].invisible);
        EXPECT_EQ(pages[0].imageFilter, c.filter);
    }
}

TEST(SearchablePdf, PutsTheBatchIntoOneFile) {
    TempDir dir;
    std::vector<std::string> words;
    // Both pages of the batch come from the one scene, so each is held against the same words.
    const ToolRun run = RunTool({"-d", "sim:" + TextScene(dir, 0, words), "--ocr", "eng", "--mode",
                                 "gray", "--resolution", "300", "-x", "190", "-y", "170", "--batch",
                                 "--batch-count", "2", "-o", dir.File("batch.pdf")},
                                Environment());
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    const std::vector<PdfTextPage> pages = ReadSearchablePdf(dir.File("batch.pdf"));
    ASSERT_EQ(pages.size(), 2u);
    for (const PdfTextPage& page : pages)
        EXPECT_GE(WordAccuracy(words, page.words), 0.98);
}

TEST(SearchablePdf, RefusesWhatItCannotRead) {
    struct Case {
        std::vector<std::string> args;
        const char* message;
    };
    // Each case breaks one condition: the output format, the scan mode, or the language.
    const Case cases[] = {
        {{"--ocr", "eng", "-o", "/dev/null", "--format", "png"}, "--ocr writes searchable PDFs"},
        {{"--ocr", "eng", "--mode", "lineart", "-o", "x.pdf"}, "--ocr reads 8-bit"},
        {{"--ocr", "xx-none", "-o", "x.pdf"}, "no OCR data for the language 'xx-none'"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"-d", "sim"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const ToolRun run = RunTool(args, Environment());
        EXPECT_EQ(run.exitStatus, 2) << run.err;
        // A substring is enough, so other text around the message on the error stream does not
        // matter.
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    }
}

}  // namespace
}  // namespace s120::layouttest
