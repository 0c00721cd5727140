// The lock file attacked by a second, unprivileged user of the machine while processes of the
// test's user (the victims) use the lock. Whatever the other user does, a victim never
// crashes, never waits beyond its bound, and never holds the lock together with another
// victim. The last is judged by a witness that knows nothing of the driver: a directory that
// each holder creates on entry and removes on leaving; finding it there already is an
// overlap. What each attack still achieves is listed in docs/cross-process-lock.md.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "helper_process.h"
#include "platform/posix/posix_shared_section.h"
#include "private_lock_name.h"
#include "support/other_user.h"

namespace s120::posix {
namespace {

using test::HelperProcess;
using test::OtherUser;
using test::OtherUserProcess;

using Clock = std::chrono::steady_clock;

long MsSince(Clock::time_point start) {
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

struct HammerResult {
    bool answered = false;
    int taken = 0;
    int refused = 0;
    int overlaps = 0;
    long longestMs = 0;
};

HammerResult ParseHammer(const std::string& reply) {
    HammerResult result;
    std::istringstream words(reply);
    std::string t, r, o, l;
    words >> t >> result.taken >> r >> result.refused >> o >> result.overlaps >> l >>
        result.longestMs;
    result.answered = t == "taken" && r == "refused" && o == "overlaps" && l == "longest";
    return result;
}

std::string Text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class OtherUserAttack : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string whyNot;
        user_ = OtherUser::Get(whyNot);
        if (!user_)
            GTEST_SKIP() << whyNot;
        attacker_ = user_->Reachable(S120_LOCK_ATTACKER);
        char pattern[] = "/tmp/s120-witness-XXXXXX";
        witnessDirectory_ = mkdtemp(pattern);
        witness_ = witnessDirectory_ + "/holder";
        path_ = LockFileLocation().sharedDirectory + "/" + LockFileName(name_.str());
    }
    void TearDown() override {
        rmdir(witness_.c_str());
        rmdir(witnessDirectory_.c_str());
    }

    std::unique_ptr<OtherUserProcess> Attack(std::vector<std::string> args) {
        args.insert(args.begin(), attacker_);
        auto attack = user_->Start(args);
        EXPECT_NE(attack, nullptr);
        if (attack) {
            EXPECT_EQ(attack->ReadLine(), "ready") << args[1];
        }
        return attack;
    }

    std::unique_ptr<HelperProcess> Victim() { return std::make_unique<HelperProcess>(name_.str()); }

    // Every victim takes the lock `rounds` times at once with the others.
    std::vector<HammerResult> HammerAtOnce(std::vector<std::unique_ptr<HelperProcess>>& victims,
                                           int rounds) {
        std::vector<HammerResult> results(victims.size());
        std::vector<std::thread> threads;
        for (size_t i = 0; i < victims.size(); ++i) {
            threads.emplace_back([&, i] {
                results[i] = ParseHammer(
                    victims[i]->Command("hammer " + std::to_string(rounds) + " " + witness_));
            });
        }
        for (std::thread& thread : threads)
            thread.join();
        return results;
    }

    const OtherUser* user_ = nullptr;
    std::string attacker_;
    test::PrivateLockName name_;
    std::string path_;
    std::string witnessDirectory_;
    std::string witness_;
};

constexpr long kLockBoundMs = 6000;
constexpr long kAttachBoundSlackMs = kAttachBoundMs + 500;
constexpr long kSlackMs = 500;

// Attacks on the file while victims hold and take the lock.
TEST_F(OtherUserAttack, AttacksOnAFileInUseNeitherSplitNorStallTheLock) {
    struct Case {
        const char* what;
        std::vector<std::string> attack;
    };
    const Case cases[] = {
        {"garbage and forged notes over the file's bytes", {"corrupt", path_}},
        {"truncation to nothing and odd sizes", {"truncate", path_}},
        {"unlink and re-create", {"replace", path_}},
        {"a shared hold of the attach marker", {"hold", path_, "2", "r"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::unique_ptr<HelperProcess>> victims;
        for (int i = 0; i < 3; ++i) {
            victims.push_back(Victim());
            ASSERT_EQ(victims.back()->startReply(), "attached");
        }
        auto attack = Attack(c.attack);
        ASSERT_NE(attack, nullptr);
        auto latecomer = Victim();  // attaches while the attack goes on
        EXPECT_EQ(latecomer->startReply(), "attached");
        victims.push_back(std::move(latecomer));

        for (const HammerResult& r : HammerAtOnce(victims, 150)) {
            ASSERT_TRUE(r.answered) << "a victim died";
            EXPECT_EQ(r.overlaps, 0);
            EXPECT_EQ(r.refused, 0) << "nobody held the lock for 6 s";
            EXPECT_LE(r.longestMs, kLockBoundMs + kSlackMs);
        }
        attack->Finish();
        // Nothing outlasts the attack.
        for (const HammerResult& r : HammerAtOnce(victims, 20)) {
            ASSERT_TRUE(r.answered);
            EXPECT_EQ(r.taken, 20);
            EXPECT_EQ(r.overlaps, 0);
        }
        for (auto& victim : victims)
            EXPECT_EQ(victim->Command("status"), "scan 0 count 4");
    }
}

// Why the lock cannot be split in two: in the sticky shared directory only the file's owner
// may remove it, and the other user never owns a file that a victim uses.
TEST_F(OtherUserAttack, AVictimsFileCannotBeRemovedByTheOtherUser) {
    auto victim = Victim();
    ASSERT_EQ(victim->startReply(), "attached");
    struct stat before {};
    ASSERT_EQ(stat(path_.c_str(), &before), 0);
    auto attack = Attack({"replace", path_});
    ASSERT_NE(attack, nullptr);
    usleep(50'000);
    attack->Finish();
    EXPECT_EQ(attack->ReadLine().rfind("done 0 of ", 0), 0u) << "an unlink succeeded";
    struct stat after {};
    ASSERT_EQ(stat(path_.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
}

TEST_F(OtherUserAttack, AHeldAttachMarkerKeepsNewProcessesOutForTheBoundOnly) {
    {
        // The file as the system provides it, or as a first process of root's left it.
        const int fd = open(path_.c_str(), O_RDWR | O_CREAT | O_EXCL, 0666);
        ASSERT_GE(fd, 0);
        fchmod(fd, 0666);
        close(fd);
    }
    auto attack = Attack({"hold", path_, "2", "w"});
    ASSERT_NE(attack, nullptr);
    const auto start = Clock::now();
    auto refused = Victim();
    EXPECT_EQ(refused->startReply(), "attach-failed");
    EXPECT_LE(MsSince(start), kAttachBoundSlackMs);
    attack->Finish();
    auto victim = Victim();
    EXPECT_EQ(victim->startReply(), "attached");
}

TEST_F(OtherUserAttack, TheDeviceLockHeldByAnotherUserIsRefusedAfterTheBound) {
    auto victim = Victim();
    ASSERT_EQ(victim->startReply(), "attached");
    auto attack = Attack({"hold", path_, "0", "w"});
    ASSERT_NE(attack, nullptr);
    const auto start = Clock::now();
    EXPECT_EQ(victim->Command("acquire 6000"), "timedout");
    EXPECT_GE(MsSince(start), kLockBoundMs);
    EXPECT_LE(MsSince(start), kLockBoundMs + kSlackMs);
    attack->Finish();
    EXPECT_EQ(victim->Command("acquire 0"), "acquired");
    EXPECT_EQ(victim->Command("release"), "released");
}

TEST_F(OtherUserAttack, TheScanFlagHeldByAnotherUserRefusesOnlyWhileHeld) {
    auto victim = Victim();
    ASSERT_EQ(victim->startReply(), "attached");
    auto attack = Attack({"hold", path_, "1", "w"});
    ASSERT_NE(attack, nullptr);
    EXPECT_EQ(victim->Command("status"), "scan 1 count 1");
    EXPECT_EQ(victim->Command("scan 1"), "refused");
    attack->Finish();
    EXPECT_EQ(victim->Command("status"), "scan 0 count 1");
    EXPECT_EQ(victim->Command("scan 1"), "ok");
}

// Something that the other user put at the path before any victim came.
TEST_F(OtherUserAttack, WhatAnotherUserPutAtThePathIsRefusedAndLeftAlone) {
    // A file of the victim's user on the same file system, which a link could point at.
    const std::string target =
        LockFileLocation().sharedDirectory + "/s120-test-target-" + std::to_string(getpid());
    std::ofstream(target) << "precious\n";
    ASSERT_EQ(chmod(target.c_str(), 0644), 0);
    struct Case {
        const char* what;
        std::vector<std::string> attack;
    };
    const Case cases[] = {
        {"a file of the other user's, mode 0666", {"create", path_, "666"}},
        {"a file of the other user's, mode 0600", {"create", path_, "600"}},
        {"a symbolic link to a file of the victim's", {"symlink", target, path_}},
        {"a second name of a file of the victim's", {"hardlink", target, path_}},
        {"a FIFO", {"fifo", path_}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> args = c.attack;
        args.insert(args.begin(), attacker_);
        auto attack = user_->Start(args);
        ASSERT_NE(attack, nullptr);
        const std::string answer = attack->ReadLine();
        if (c.attack[0] == "hardlink" && answer == "failed 1") {
            // The kernel forbids links to other users' files here (protected_hardlinks); the
            // link is made as root instead, as a system without that protection lets anyone.
            ASSERT_EQ(link(target.c_str(), path_.c_str()), 0);
        } else {
            ASSERT_EQ(answer, "ready");
        }
        const auto start = Clock::now();
        auto victim = Victim();
        EXPECT_EQ(victim->startReply(), "attach-failed");
        EXPECT_LE(MsSince(start), kAttachBoundSlackMs);
        victim.reset();
        attack->Finish();

        struct stat status {};
        ASSERT_EQ(stat(target.c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 07777, 0644u);
        EXPECT_EQ(Text(target), "precious\n");

        // Once it is gone (its owner or root removed it), the lock is there again.
        ASSERT_EQ(unlink(path_.c_str()), 0);
        auto after = Victim();
        EXPECT_EQ(after->startReply(), "attached");
    }
    unlink(target.c_str());
}

// A program that runs with another user's rights must not let its caller steer it through
// the environment.
TEST_F(OtherUserAttack, APrivilegedProcessIgnoresTheEnvironment) {
    const std::string plain = user_->Reachable(S120_ENVIRONMENT_PROBE);
    const std::string privileged = plain + "-setuid";
    {
        std::ifstream in(plain, std::ios::binary);
        std::ofstream(privileged, std::ios::binary) << in.rdbuf();
    }
    ASSERT_EQ(chown(privileged.c_str(), user_->uid(), user_->gid()), 0);
    ASSERT_EQ(chmod(privileged.c_str(), 04755), 0);
    auto run = [](const std::string& program) {
        const std::string command = "S120_LOCK_NAME=chosen-by-the-caller " + program;
        FILE* pipe = popen(command.c_str(), "r");
        char line[256] = {};
        if (pipe) {
            if (!std::fgets(line, sizeof line, pipe))
                line[0] = 0;
            pclose(pipe);
        }
        std::string text(line);
        if (!text.empty() && text.back() == '\n')
            text.pop_back();
        return text;
    };
    EXPECT_EQ(run(plain), "chosen-by-the-caller");
    EXPECT_EQ(run(privileged), kDefaultLockName);
    unlink(privileged.c_str());
}

}  // namespace
}  // namespace s120::posix
