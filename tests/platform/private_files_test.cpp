// Files at paths that other users may reach too: the trace file (what may stand at its path,
// and what is done with each), files replaced whole through an exclusive temporary name, and
// files read only when they are the user's own.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "platform/files/own_file.h"
#include "platform/files/private_output_file.h"
#include "platform/files/replacement_file.h"

namespace s120::files {
namespace {

// Tests writing, replacing and reading files at paths where other users may have planted
// something. The table-driven tests clear the path, let a case's plant function put something
// there, make one call under test and compare the outcome. The two writing tests also check that a
// victim file, the goal of the planted links, keeps its text. The plant functions capture the
// test's path strings by reference, so they must run while those locals live. Text and Names read
// back contents and directory entries for the comparisons.
std::string Text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A sorted set makes two listings comparable, since directory iteration gives its entries in no
// fixed order.
std::set<std::string> Names(const std::string& directory) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(directory))
        names.insert(entry.path().filename().string());
    return names;
}

// A directory as the system's temporary directory is: sticky and writable by everybody.
struct SharedDirectory {
    SharedDirectory() {
        // mkdtemp writes the chosen name over the X's in place, so this has to be a writable array
        // and not a string literal.
        char pattern[] = "/tmp/s120-files-XXXXXX";
        path = mkdtemp(pattern);
        // mkdtemp creates the directory with mode 0700. chmod is not reduced by the umask, so the
        // mode ends up as exactly 01777.
        chmod(path.c_str(), 01777);
    }
    // Removes recursively, so files that a failed assertion left behind go as well.
    ~SharedDirectory() { std::filesystem::remove_all(path); }
    std::string File(const std::string& name) const { return path + "/" + name; }
    std::string path;
};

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
        // Giving a file away with chown needs root. The case is recognised by the words in its
        // description, so rewording that text changes which cases are skipped.
        if (std::string(c.what).find("only as root") != std::string::npos && geteuid() != 0)
            continue;
        // unlink takes away the name itself and does not follow a link, so the victim survives the
        // clean-up after the link cases.
        unlink(path.c_str());
        std::ofstream(victim) << "precious\n";
        c.plant();
        // With no umask the mode seen below is the one the function asked for. Under a umask of
        // 077 even a request for 0666 would come out as 0600 and the check would prove nothing.
        const mode_t previous = umask(0);
        std::unique_ptr<std::ostream> out = OpenPrivateOutputFile(path);
        umask(previous);
        EXPECT_EQ(out != nullptr, c.written);
        if (out) {
            *out << "1 CI c0 0c 00d0 0000 1 01\n";
            // Destroying the stream flushes and closes it, so the text is complete on disk before
            // it is read back.
            out.reset();
            // The comparison is exact, so for the earlier trace it also shows that the old lines
            // are gone and not merely added to.
            EXPECT_EQ(Text(path), "1 CI c0 0c 00d0 0000 1 01\n");
            struct stat status {};
            ASSERT_EQ(stat(path.c_str(), &status), 0);
            // In the other written case the test itself created the file, so its mode says nothing
            // about the function.
            if (std::string(c.what) == "nothing yet") {
                EXPECT_EQ(status.st_mode & 0777, 0600u) << "created for its owner only";
            }
        }
        // Checked even when no stream came back, because opening with truncation would already
        // have emptied the victim through either kind of link.
        EXPECT_EQ(Text(victim), "precious\n");
    }
    // rmdir removes only an empty directory, so both files have to go first.
    unlink(path.c_str());
    unlink(victim.c_str());
    rmdir(directory.c_str());
}

// What stands at the target's path or at its old fixed temporary name: the new content goes
// to the target through a new file of its own, and nothing that was planted is written to.
TEST(ReplacementFileTest, TheNewContentGoesThroughAFileOfItsOwn) {
    SharedDirectory directory;
    const std::string target = directory.File("s.state");
    const std::string victim = directory.File("victim");
    struct Case {
        const char* what;
        std::function<void()> plant;
    };
    const Case cases[] = {
        {"nothing", [] {}},
        {"an earlier file", [&] { std::ofstream(target) << "old"; }},
        {"a symbolic link at the old temporary name",
         [&] { ASSERT_EQ(symlink(victim.c_str(), (target + ".tmp").c_str()), 0); }},
        {"a symbolic link at the target",
         [&] { ASSERT_EQ(symlink(victim.c_str(), target.c_str()), 0); }},
        {"a FIFO at the old temporary name",
         [&] { ASSERT_EQ(mkfifo((target + ".tmp").c_str(), 0666), 0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // remove reports a missing path by returning false instead of throwing, and it deletes a
        // link rather than what the link points to.
        std::filesystem::remove(target);
        std::filesystem::remove(target + ".tmp");
        std::ofstream(victim) << "precious\n";
        c.plant();
        // Listed after planting, so an entry planted at the old temporary name belongs to the
        // expected result and has to be still there afterwards.
        const std::set<std::string> before = Names(directory.path);
        // Without this a umask of 027 would turn even a request for 0666 into 0640, and the mode
        // check could pass by accident.
        const mode_t previous = umask(0);
        EXPECT_TRUE(ReplaceFile(target, "new", 3, 0640));
        umask(previous);
        EXPECT_EQ(Text(victim), "precious\n");
        struct stat status {};
        // lstat looks at the entry itself. stat would follow a link left at the target and report
        // the victim as a regular file.
        ASSERT_EQ(lstat(target.c_str(), &status), 0);
        EXPECT_TRUE(S_ISREG(status.st_mode)) << "a planted link is replaced, not followed";
        EXPECT_EQ(status.st_mode & 0777, 0640u);
        EXPECT_EQ(Text(target), "new");
        std::set<std::string> after = Names(directory.path);
        // The target's name goes into both sets, so they can differ only by other names. In the
        // first case {victim} becomes {s.state, victim} on both sides, and a leftover temporary
        // file would break the match.
        after.insert("s.state");
        std::set<std::string> expected = before;
        expected.insert("s.state");
        EXPECT_EQ(after, expected) << "no temporary file is left";
    }
}

TEST(ReplacementFileTest, TemporaryNamesAreFreshAndGoneWithoutCommit) {
    SharedDirectory directory;
    const std::string target = directory.File("image.pnm");
    // Two replacements of one target are open at the same time, so their temporary names must not
    // collide.
    auto first = ReplacementFile::Create(target, 0644);
    auto second = ReplacementFile::Create(target, 0644, ".part-");
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(first->temporaryPath(), second->temporaryPath());
    EXPECT_EQ(first->temporaryPath().rfind(target + ".tmp-", 0), 0u) << "beside the target";
    EXPECT_EQ(second->temporaryPath().rfind(target + ".part-", 0), 0u);
    // The suffix is 6 characters long and 8 more make the name unique. The target has 32
    // characters here, which gives 46 in all.
    EXPECT_EQ(second->temporaryPath().size(), target.size() + 6 + 8);
    first->stream() << "first";
    EXPECT_TRUE(first->Commit());
    // Copied as a string, because the object that supplies the path is destroyed before the path
    // is checked.
    const std::string abandoned = second->temporaryPath();
    second->stream() << "never committed";
    // Destroying a replacement that was not committed must delete its temporary file and leave the
    // target alone.
    second.reset();
    EXPECT_NE(access(abandoned.c_str(), F_OK), 0);
    EXPECT_EQ(Text(target), "first") << "the target keeps what was committed";
    // A directory that cannot be written into gives no file.
    EXPECT_EQ(ReplacementFile::Create("/nonexistent/dir/x"), nullptr);
}

TEST(OwnFileTest, OnlyARegularFileOfOnesOwnWithinTheSizeIsRead) {
    SharedDirectory directory;
    const std::string path = directory.File("s.state");
    const std::string victim = directory.File("victim");
    std::ofstream(victim) << "precious";
    struct Case {
        const char* what;
        std::function<void()> plant;
        bool read;
    };
    const Case cases[] = {
        {"a file of one's own", [&] { std::ofstream(path) << "mine"; }, true},
        {"a file larger than the bound", [&] { std::ofstream(path) << std::string(65, 'x'); },
         false},
        {"a symbolic link to a file of one's own",
         [&] { ASSERT_EQ(symlink(victim.c_str(), path.c_str()), 0); }, false},
        {"a FIFO (a reader would wait for a writer)",
         [&] { ASSERT_EQ(mkfifo(path.c_str(), 0666), 0); }, false},
        {"another user's file (given away, so only as root)",
         [&] {
             std::ofstream(path) << "theirs";
             ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (std::string(c.what).find("only as root") != std::string::npos && geteuid() != 0)
            continue;
        std::filesystem::remove(path);
        c.plant();
        // The bound is 64 bytes, so the planted file of 65 is the smallest that is too large.
        const auto bytes = ReadOwnFile(path, 64);  // does not wait, even for a FIFO
        EXPECT_EQ(bytes.has_value(), c.read);
        // A single case expects a result, so the text to compare with can be fixed.
        if (bytes) {
            EXPECT_EQ(std::string(bytes->begin(), bytes->end()), "mine");
        }
    }
}

}  // namespace
}  // namespace s120::files
