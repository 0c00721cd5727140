// The trace file: what may stand at its path, and what is done with each.
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "platform/posix/private_output_file.h"

namespace s120::posix {
namespace {

// Plants something different at the trace path for each case, calls OpenPrivateOutputFile on it,
// and checks whether a stream comes back and what the files hold afterwards. A second file, the
// victim, is written anew before each case and must keep its bytes even when a link at the trace
// path leads to it. Text reads a whole file back and gives an empty string for one that cannot be
// opened.
std::string Text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(PrivateOutputFileTest, OnlyAFileOfOnesOwnIsWritten) {
    char pattern[] = "/tmp/s120-output-XXXXXX";
    const std::string directory = mkdtemp(pattern);
    const std::string path = directory + "/trace.txt";
    const std::string victim = directory + "/victim.txt";
    struct Case {
        const char* what;
        std::function<void()> plant;
        bool written;
    };
    const Case cases[] = {
        {"nothing yet", [] {}, true},
        {"an earlier trace", [&] { std::ofstream(path) << "old lines\n"; }, true},
        {"a symbolic link to another file",
         [&] { ASSERT_EQ(symlink(victim.c_str(), path.c_str()), 0); }, false},
        {"a second name of another file", [&] { ASSERT_EQ(link(victim.c_str(), path.c_str()), 0); },
         false},
        {"a FIFO (a writer would wait for a reader)",
         [&] { ASSERT_EQ(mkfifo(path.c_str(), 0666), 0); }, false},
        {"another user's file (given away, so only as root)",
         [&] {
             std::ofstream(path) << "theirs\n";
             ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The case is recognised by its description, so rewording that text would make it run for
        // ordinary users, whose chown fails.
        if (std::string(c.what).find("only as root") != std::string::npos && geteuid() != 0)
            continue;
        // Clears what the last case planted, or symlink, link and mkfifo would fail on an existing
        // name. Only the name goes, so a linked victim survives.
        unlink(path.c_str());
        std::ofstream(victim) << "precious\n";
        c.plant();
        // With no mask, the mode seen below is the one the open asked for. Under a mask of 077
        // even a request for 0666 would show as 0600.
        const mode_t previous = umask(0);
        std::unique_ptr<std::ostream> out = OpenPrivateOutputFile(path);
        umask(previous);
        EXPECT_EQ(out != nullptr, c.written);
        if (out) {
            *out << "1 CI c0 0c 00d0 0000 1 01\n";
            // Destroying the stream flushes it, so the text can be read back. The exact match also
            // shows that an earlier trace was replaced, not appended to.
            out.reset();
            EXPECT_EQ(Text(path), "1 CI c0 0c 00d0 0000 1 01\n");
            struct stat status {};
            ASSERT_EQ(stat(path.c_str(), &status), 0);
            if (std::string(c.what) == "nothing yet") {
                EXPECT_EQ(status.st_mode & 0777, 0600u) << "created for its owner only";
            }
        }
        EXPECT_EQ(Text(victim), "precious\n");
    }
    unlink(path.c_str());
    unlink(victim.c_str());
    rmdir(directory.c_str());
}

}  // namespace
}  // namespace s120::posix
