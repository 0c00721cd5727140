// The state file: a second virtual scanner on the same file is the same powered scanner.
#include <gtest/gtest.h>
#include <unistd.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "sim/device_state_file.h"
#include "sim/scanner_model.h"
#include "sim/virtual_clock.h"
#include "tests/sim/host_requests.h"

namespace s120::sim {
namespace {

using testing::Host;

class StateFileTest : public ::testing::Test {
  protected:
    StateFileTest() {
        path_ = (std::filesystem::temp_directory_path() /
                 ("s120-state-" + std::to_string(::getpid()) + "-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name()))
                    .string();
        std::filesystem::remove(path_);
    }
    ~StateFileTest() override { std::filesystem::remove(path_); }
    std::unique_ptr<VirtualScanner> Scanner() {
        VirtualScannerOptions options;
        options.stateFile = path_;
        return std::make_unique<VirtualScanner>(clock_, options);
    }
    std::vector<int> Offsets(VirtualScanner& scanner) {
        std::vector<int> offsets;
        scanner.WithModel([&](ScannerModel& model, DeviceState&) {
            for (int c = 0; c < 3; ++c) {
                offsets.push_back(model.frontEnd().Offset(c));
            }
        });
        return offsets;
    }

    VirtualClock clock_;
    std::string path_;
};

TEST_F(StateFileTest, MemoriesCarriageAndFrontEndOutliveTheScanner) {
    const std::vector<uint8_t> store = {0, 0, 1, 0, 2, 0, 3, 0};
    {
        auto first = Scanner();
        Host host(*first);
        ASSERT_TRUE(host.WriteMemory(2, 12 * 48, store));
        ASSERT_TRUE(host.WriteRegisters({{0x9A, 1}, {0x0A, 40}, {0x0D, 20}, {0x0E, 7}}));
        ASSERT_TRUE(host.WriteRegisters({{0x79, 0x50}}));
        testing::MoveRequest move;
        move.noRamps = true;
        move.fullSpeedSteps = 500;
        ASSERT_TRUE(testing::StartMove(host, move));
        // Gone in the middle of the move: the scanner finishes it on its own.
    }
    auto second = Scanner();
    Host host(*second);
    EXPECT_EQ(host.ReadMemory(2, 12 * 48, 8), store);
    EXPECT_EQ(second->Carriage().fullSteps(), 500);
    EXPECT_EQ(Offsets(*second), (std::vector<int>{40, -20, 7}));
    EXPECT_EQ(second->HostRegister(0x79), 0x50);
}

// Another scanner on the file sees a memory write as soon as it is complete, as a second
// process sees what the first has stored.
TEST_F(StateFileTest, AFinishedMemoryWriteIsInTheFileAtOnce) {
    auto first = Scanner();
    Host host(*first);
    ASSERT_TRUE(host.WriteMemory(2, 0, {0x5A, 0xA5}));
    auto second = Scanner();
    EXPECT_EQ(Host(*second).ReadMemory(2, 0, 2), (std::vector<uint8_t>{0x5A, 0xA5}));
}

// A path that names some other file (or a device, or a directory) gives a fresh scanner that
// keeps no state: what lies there is neither read nor replaced.
TEST_F(StateFileTest, AFileThatIsNotAStateFileGivesAFreshScannerAndIsLeftAlone) {
    std::ofstream(path_) << "not a state file";
    auto scanner = Scanner();
    EXPECT_EQ(Host(*scanner).ReadMemory(2, 0, 4), (std::vector<uint8_t>{0, 0, 0, 0}));
    EXPECT_EQ(scanner->Carriage().fullSteps(), 0);
    EXPECT_FALSE(scanner->SaveState());
    scanner.reset();
    std::ifstream in(path_);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "not a state file");
    EXPECT_FALSE(MayHoldDeviceSnapshot(path_));
    EXPECT_FALSE(MayHoldDeviceSnapshot(::testing::TempDir()));
    EXPECT_TRUE(Scanner()->Carriage().atHome);
}

// The state file may lie in a directory that other users can write into: a link planted at
// its old fixed temporary name, or at the file itself, is never written through, and a FIFO
// there does not make the scanner wait.
TEST_F(StateFileTest, PlantedLinksAndFifosAreNeitherFollowedNorWaitedFor) {
    const std::string victim = path_ + "-victim";
    std::ofstream(victim) << "precious";
    ASSERT_EQ(symlink(victim.c_str(), (path_ + ".tmp").c_str()), 0);
    {
        auto scanner = Scanner();
        ASSERT_TRUE(Host(*scanner).WriteMemory(2, 0, {0x5A, 0xA5}));
    }
    EXPECT_EQ(Host(*Scanner()).ReadMemory(2, 0, 2), (std::vector<uint8_t>{0x5A, 0xA5}));
    std::filesystem::remove(path_);
    ASSERT_EQ(symlink(victim.c_str(), path_.c_str()), 0);
    EXPECT_EQ(Host(*Scanner()).ReadMemory(2, 0, 2), (std::vector<uint8_t>{0, 0}))
        << "a link at the state file is not read";
    std::filesystem::remove(path_);
    ASSERT_EQ(mkfifo(path_.c_str(), 0600), 0);
    EXPECT_EQ(Host(*Scanner()).ReadMemory(2, 0, 2), (std::vector<uint8_t>{0, 0}));
    std::ifstream in(victim);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "precious");
    std::filesystem::remove(path_ + ".tmp");
    std::filesystem::remove(victim);
}

// A state file cut short or with damaged bytes anywhere gives a scanner all the same: fresh,
// or with what the damage left readable. One that no longer reads as a state is not replaced
// either: the path may name some other file.
TEST_F(StateFileTest, DamagedStateFilesStillGiveAScanner) {
    {
        auto scanner = Scanner();
        ASSERT_TRUE(Host(*scanner).WriteMemory(2, 0, {1, 2, 3, 4}));
    }
    std::ifstream in(path_, std::ios::binary);
    const std::string whole(std::istreambuf_iterator<char>(in), {});
    in.close();
    ASSERT_GT(whole.size(), 1000u);
    std::vector<std::string> damaged;
    for (size_t length : {size_t{0}, size_t{7}, size_t{8}, size_t{15}, size_t{16}, whole.size() / 2,
                          whole.size() - 1})
        damaged.push_back(whole.substr(0, length));
    for (size_t at : {size_t{8}, size_t{12}, size_t{15}, whole.size() - 40, whole.size() - 30}) {
        std::string bytes = whole;
        bytes[at] = static_cast<char>(bytes[at] ^ 0xFF);
        damaged.push_back(bytes);
    }
    damaged.push_back(whole + "x");
    for (size_t i = 0; i < damaged.size(); ++i) {
        SCOPED_TRACE(i);
        std::ofstream(path_, std::ios::binary | std::ios::trunc) << damaged[i];
        const bool readable = ReadDeviceSnapshot(path_).has_value();
        auto scanner = Scanner();
        const std::vector<uint8_t> memory = Host(*scanner).ReadMemory(2, 0, 4);
        EXPECT_TRUE(memory == (std::vector<uint8_t>{0, 0, 0, 0}) ||
                    memory == (std::vector<uint8_t>{1, 2, 3, 4}));
        EXPECT_EQ(scanner->SaveState(), readable);
        if (!readable) {
            std::ifstream left(path_, std::ios::binary);
            EXPECT_EQ(std::string(std::istreambuf_iterator<char>(left), {}), damaged[i]);
        }
    }
}

}  // namespace
}  // namespace s120::sim
