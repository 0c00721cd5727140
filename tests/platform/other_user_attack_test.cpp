// The lock attacked by a second, unprivileged user of the machine while processes of the test's
// user (the victims) use it. Whatever the other user does, a victim never crashes, never waits
// beyond its bound, and never holds the lock together with another victim; what the other user
// leaves behind once their processes have ended changes nothing. The overlaps are judged by a
// witness that knows nothing of the driver: a directory that each holder creates on entry and
// removes on leaving; finding it there already is an overlap. What each attack still achieves
// is listed in docs/cross-process-lock.md.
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
#include "platform/posix/lock_socket.h"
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

constexpr long kLockBoundMs = 6000;
constexpr long kSlackMs = 500;

class OtherUserAttack : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string whyNot;
        user_ = OtherUser::Get(whyNot);
        if (!user_)
            GTEST_SKIP() << whyNot;
        attacker_ = user_->Reachable(S120_LOCK_ATTACKER);
        char witness[] = "/tmp/s120-witness-XXXXXX";
        witnessDirectory_ = mkdtemp(witness);
        witness_ = witnessDirectory_ + "/holder";
        // The system directory as the tmpfiles.d rule makes it: root's, 0755, with the lock
        // file root's and 0666, on a file system where the other user has a directory too
        // (/tmp), so that a hard link to the file can be made.
        char system[] = "/tmp/s120-system-XXXXXX";
        systemDirectory_ = mkdtemp(system);
        chmod(systemDirectory_.c_str(), 0755);
        file_ = systemDirectory_ + "/" + LockFileName(name_.str());
        const int fd = open(file_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        fchmod(fd, 0666);
        close(fd);
    }
    void TearDown() override {
        rmdir(witness_.c_str());
        rmdir(witnessDirectory_.c_str());
        unlink(file_.c_str());
        rmdir(systemDirectory_.c_str());
    }

    std::string SocketName(const char* role) const { return LockSocketName(name_.str(), role); }

    // An attack that answers "ready" once it is under way.
    std::unique_ptr<OtherUserProcess> Attack(std::vector<std::string> args) {
        args.insert(args.begin(), attacker_);
        auto attack = user_->Start(args);
        EXPECT_NE(attack, nullptr);
        if (attack) {
            EXPECT_EQ(attack->ReadLine(), "ready") << args[1];
        }
        return attack;
    }

    std::unique_ptr<HelperProcess> Victim(const std::string& systemDirectory) {
        return std::make_unique<HelperProcess>(name_.str(), systemDirectory);
    }
    std::unique_ptr<HelperProcess> Victim() { return Victim(systemDirectory_); }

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
    std::string witnessDirectory_;
    std::string witness_;
    std::string systemDirectory_;
    std::string file_;
};

// Attacks on the system's file while victims hold and take the lock.
TEST_F(OtherUserAttack, AttacksOnTheFileNeitherSplitNorStallTheLock) {
    const std::string link = witnessDirectory_ + "-link";
    struct Case {
        const char* what;
        std::vector<std::string> attack;
    };
    const Case cases[] = {
        {"garbage written over the file's bytes", {"corrupt", file_}},
        {"truncation to nothing and odd sizes", {"truncate", file_}},
        {"unlink and re-create", {"replace", file_}},
        {"a second name of the file", {"hardlink", file_, link}},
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
        // Nothing outlasts the attack, whatever it left (the second name stays).
        victims.push_back(Victim());
        EXPECT_EQ(victims.back()->startReply(), "attached");
        for (const HammerResult& r : HammerAtOnce(victims, 20)) {
            ASSERT_TRUE(r.answered);
            EXPECT_EQ(r.taken, 20);
            EXPECT_EQ(r.overlaps, 0);
        }
        for (auto& victim : victims)
            EXPECT_EQ(victim->Command("status"), "scan 0 count 5");
        struct stat status {};
        EXPECT_EQ(stat(file_.c_str(), &status), 0) << "the file is root's to remove";
        unlink(link.c_str());
    }
}

// Holding what the lock is made of denies the device while the hold lasts, and no longer: the
// lock's socket name or the file's byte, and the same for the scan flag.
TEST_F(OtherUserAttack, HoldsRefuseOnlyWhileTheyLast) {
    struct Case {
        const char* what;
        std::vector<std::string> attack;
        bool scanFlag;
    };
    const Case cases[] = {
        {"the device lock's socket name", {"bind", SocketName("device")}, false},
        {"the device lock's byte of the file", {"hold", file_, "0", "w"}, false},
        {"the scan flag's socket name", {"bind", SocketName("scan")}, true},
        {"the scan flag's byte of the file", {"hold", file_, "1", "w"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto victim = Victim();
        ASSERT_EQ(victim->startReply(), "attached");
        auto attack = Attack(c.attack);
        ASSERT_NE(attack, nullptr);
        const auto start = Clock::now();
        if (c.scanFlag) {
            EXPECT_EQ(victim->Command("status"), "scan 1 count 1");
            EXPECT_EQ(victim->Command("scan 1"), "refused");
            EXPECT_LE(MsSince(start), kSlackMs);
        } else {
            EXPECT_EQ(victim->Command("acquire 6000"), "timedout");
            EXPECT_GE(MsSince(start), kLockBoundMs);
            EXPECT_LE(MsSince(start), kLockBoundMs + kSlackMs);
        }
        attack->Finish();
        EXPECT_EQ(victim->Command("status"), "scan 0 count 1");
        EXPECT_EQ(victim->Command("acquire 0"), "acquired");
        EXPECT_EQ(victim->Command("release"), "released");
        EXPECT_EQ(victim->Command("scan 1"), "ok");
    }
}

// Every attach slot held: processes attach uncounted and lock as usual; only the count, which
// is for diagnostics, is wrong while the slots are held.
TEST_F(OtherUserAttack, HeldAttachSlotsOnlyMiscount) {
    std::vector<std::string> attack = {"bind"};
    for (uint32_t slot = 0; slot < kAttachSlots; ++slot)
        attack.push_back(SocketName(("slot/" + std::to_string(slot)).c_str()));
    auto slots = Attack(attack);
    ASSERT_NE(slots, nullptr);
    std::vector<std::unique_ptr<HelperProcess>> victims;
    for (int i = 0; i < 2; ++i) {
        victims.push_back(Victim());
        ASSERT_EQ(victims.back()->startReply(), "attached");
    }
    for (const HammerResult& r : HammerAtOnce(victims, 20)) {
        EXPECT_EQ(r.taken, 20);
        EXPECT_EQ(r.overlaps, 0);
    }
    EXPECT_EQ(victims[0]->Command("status"), "scan 0 count 1025");
    slots->Finish();
    EXPECT_EQ(victims[0]->Command("status"), "scan 0 count 1");
}

// What the other user leaves behind once none of their processes runs any more: a second name
// of the file (which only root can remove), garbage in it, and holds that a process put out of
// its own reach into a message that nobody can receive. Victims take the lock and the flag at
// once afterwards, in a process that was attached all along and in a new one.
TEST_F(OtherUserAttack, NothingLeftBehindOutlastsTheOtherUsersProcesses) {
    const std::string secondName = witnessDirectory_ + "-link";
    struct Case {
        const char* what;
        std::vector<std::string> attack;
    };
    const Case cases[] = {
        {"a second name of the file", {"hardlink", file_, secondName}},
        {"garbage in the file", {"corrupt", file_}},
        {"the device lock's socket name in flight", {"cycle", SocketName("device")}},
        {"the scan flag's socket name in flight", {"cycle", SocketName("scan")}},
        {"the device lock's byte in flight", {"cycle-file", file_, "0"}},
        {"the scan flag's byte in flight", {"cycle-file", file_, "1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto attached = Victim();
        ASSERT_EQ(attached->startReply(), "attached");
        std::vector<std::string> args = c.attack;
        args.insert(args.begin(), attacker_);
        auto attack = user_->Start(args);
        ASSERT_NE(attack, nullptr);
        const std::string answer = attack->ReadLine();
        if (c.attack[0] == "hardlink" && answer == "failed 1") {
            // This kernel forbids the link (protected_hardlinks with a file the user may not
            // write); it is made as root instead, as a kernel without that protection lets
            // anyone who can see the file.
            ASSERT_EQ(link(file_.c_str(), secondName.c_str()), 0);
        } else {
            ASSERT_EQ(answer, "ready");
        }
        attack->Finish();  // the cycles have ended by themselves already

        // The kernel collects lost descriptors in the background, a few milliseconds after
        // their last process ends.
        const auto start = Clock::now();
        while (attached->Command("status") != "scan 0 count 1" && MsSince(start) < 1000)
            usleep(1000);
        auto late = Victim();
        ASSERT_EQ(late->startReply(), "attached");
        for (HelperProcess* victim : {attached.get(), late.get()}) {
            EXPECT_EQ(victim->Command("acquire 1000"), "acquired");
            EXPECT_EQ(victim->Command("release"), "released");
        }
        EXPECT_EQ(late->Command("scan 1"), "ok");
        EXPECT_EQ(attached->Command("status"), "scan 1 count 2");
        EXPECT_EQ(late->Command("scan 0"), "ok");
        unlink(secondName.c_str());
    }
}

// Processes of the other user killed while they hold the lock and the scan flag, without the
// system's file: nothing of theirs is left to refuse the victims, nor the other way round.
TEST_F(OtherUserAttack, AKilledUsersHoldsEndWithTheirProcesses) {
    const std::string helper = user_->Reachable(S120_LOCK_HELPER);
    for (const bool otherUserKilled : {true, false}) {
        SCOPED_TRACE(otherUserKilled ? "the other user's process killed" : "the victim's");
        auto theirs = user_->Start({helper, name_.str(), "/nonexistent"});
        ASSERT_NE(theirs, nullptr);
        ASSERT_EQ(theirs->ReadLine(), "attached");
        auto ours = Victim("/nonexistent");
        ASSERT_EQ(ours->startReply(), "attached");
        if (otherUserKilled) {
            ASSERT_EQ(theirs->Command("scan 1"), "ok");
            ASSERT_EQ(theirs->Command("acquire 0"), "acquired");
            EXPECT_EQ(ours->Command("acquire 0"), "timedout");
            EXPECT_EQ(ours->Command("scan 1"), "refused");
            theirs->Kill();
            EXPECT_EQ(ours->Command("acquire 0"), "acquired");
            EXPECT_EQ(ours->Command("release"), "released");
            EXPECT_EQ(ours->Command("scan 1"), "ok");
        } else {
            ASSERT_EQ(ours->Command("scan 1"), "ok");
            ASSERT_EQ(ours->Command("acquire 0"), "acquired");
            EXPECT_EQ(theirs->Command("acquire 0"), "timedout");
            ours->Kill();
            EXPECT_EQ(theirs->Command("status"), "scan 0 count 1");
            EXPECT_EQ(theirs->Command("acquire 0"), "acquired");
            EXPECT_EQ(theirs->Command("scan 1"), "ok");
        }
    }
}

// In a directory where others may put entries (a sticky one, as /tmp is), whatever the other
// user puts at the file's path before the victims come changes nothing: the victims attach and
// lock as without a file, and nothing at the path is written or given another mode.
TEST_F(OtherUserAttack, WhatAnotherUserPutsAtThePathChangesNothing) {
    char pattern[] = "/tmp/s120-sticky-XXXXXX";
    const std::string sticky = mkdtemp(pattern);
    ASSERT_EQ(chmod(sticky.c_str(), 01777), 0);
    const std::string path = sticky + "/" + LockFileName(name_.str());
    // A file of the victim's user on the same file system, which a link could point at.
    const std::string target = sticky + "/precious";
    std::ofstream(target) << "precious\n";
    ASSERT_EQ(chmod(target.c_str(), 0644), 0);
    struct Case {
        const char* what;
        std::vector<std::string> attack;
    };
    const Case cases[] = {
        {"a file of the other user's, mode 0666", {"create", path, "666"}},
        {"a file of the other user's, mode 0600", {"create", path, "600"}},
        {"a symbolic link to a file of the victim's", {"symlink", target, path}},
        {"a second name of a file of the victim's", {"hardlink", target, path}},
        {"a FIFO", {"fifo", path}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> args = c.attack;
        args.insert(args.begin(), attacker_);
        auto attack = user_->Start(args);
        ASSERT_NE(attack, nullptr);
        const std::string answer = attack->ReadLine();
        if (c.attack[0] == "hardlink" && answer == "failed 1") {
            ASSERT_EQ(link(target.c_str(), path.c_str()), 0);  // as above
        } else {
            ASSERT_EQ(answer, "ready");
        }
        std::vector<std::unique_ptr<HelperProcess>> victims;
        for (int i = 0; i < 2; ++i) {
            victims.push_back(Victim(sticky));
            ASSERT_EQ(victims.back()->startReply(), "attached");
        }
        for (const HammerResult& r : HammerAtOnce(victims, 50)) {
            EXPECT_EQ(r.taken, 50);
            EXPECT_EQ(r.overlaps, 0);
        }
        victims.clear();
        attack->Finish();

        struct stat status {};
        ASSERT_EQ(stat(target.c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 07777, 0644u);
        EXPECT_EQ(Text(target), "precious\n");
        unlink(path.c_str());
    }
    unlink(target.c_str());
    rmdir(sticky.c_str());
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
