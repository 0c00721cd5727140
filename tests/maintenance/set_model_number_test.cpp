#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "maintenance/nvram.h"
#include "support/test_platform.h"
#include "transport/transport_test_support.h"

namespace s120 {
namespace {

using test::TestPlatform;
using test::WireLines;

const std::string kHostState4 = "CO 40 04 000a 0000 16 04040000000000000000000000000000";
const std::string kHostState3 = "CO 40 04 000a 0000 16 04030000000000000000000000000000";
const std::string kSelectButtons = "CO 40 04 00b0 0000 4 8b028b02";

struct Fixture {
    Fixture() {
        driver = platform.MakeInitializedDriver();
        platform.scanner->ClearRecords();
    }
    // Reads of register 0x02: the select pair, then request 0x07.
    size_t ButtonRegisterReads() {
        const std::vector<std::string> lines = WireLines(*platform.scanner);
        size_t reads = 0;
        for (size_t k = 0; k + 1 < lines.size(); ++k) {
            if (lines[k] == kSelectButtons && lines[k + 1].rfind("CI c0 0c 0007", 0) == 0)
                ++reads;
        }
        return reads;
    }
    TestPlatform platform;
    std::unique_ptr<Driver> driver;
};

TEST(SetModelNumber, WithTheThirdButtonUpEveryReadIsAllOnes) {
    Fixture f;
    uint32_t result = 0xEEEEEEEE;
    EXPECT_EQ(f.driver->SetModelNumber(7, &result), 1);
    EXPECT_EQ(result, 0u);
    EXPECT_EQ(f.driver->driverStatus(), 0);
    // Three attempts, each one sense for the write (data-out already 1) and sixteen for the
    // read, which yields 0xFFFF: its low byte is not the complement of its high byte.
    EXPECT_EQ(f.ButtonRegisterReads(), 3u * 17u);
    EXPECT_EQ(f.driver->context().NvramAttempt, 2);
    const std::vector<std::string> wire = WireLines(*f.platform.scanner);
    EXPECT_EQ(wire.front(), kHostState4);
    EXPECT_EQ(wire.back(), kHostState3);
    // The controller is left with the clock and timing of a power-on.
    EXPECT_EQ(f.driver->context().ClockPeriodNs, 400u);
    EXPECT_EQ(f.driver->context().MemoryTiming, 0x50);
}

TEST(SetModelNumber, WithTheThirdButtonHeldEveryWriteRunsOutBounded) {
    Fixture f;
    f.platform.scanner->SetButtonsPressed(0x04);  // data-out reads 0: busy for ever
    uint32_t result = 0xEEEEEEEE;
    const uint64_t start = f.platform.clock.Now();
    EXPECT_EQ(f.driver->SetModelNumber(7, &result), 1);
    EXPECT_EQ(result, 0u);
    EXPECT_EQ(f.driver->driverStatus(), 0);
    // No read-back after a write that never finished.
    EXPECT_EQ(f.ButtonRegisterReads(), 3u * kNvramBusySenses);
    // Only the third attempt waits a millisecond per sense.
    EXPECT_LT(f.platform.clock.Now() - start, 1000u);
    EXPECT_EQ(WireLines(*f.platform.scanner).back(), kHostState3);
}

TEST(SetModelNumber, AWrongIdentityFailsWith174BeforeThePowerOnImage) {
    Fixture f;
    f.platform.scanner->SetRegister(0x1F, '1');  // "S121"
    uint32_t result = 0xEEEEEEEE;
    EXPECT_EQ(f.driver->SetModelNumber(7, &result), 0);
    EXPECT_EQ(result, 0u);
    EXPECT_EQ(f.driver->driverStatus(), status::kDeviceFailed);
    const std::vector<std::string> wire = WireLines(*f.platform.scanner);
    // Host state, wake, stop, sensor timing group, identity: nothing after the last byte read.
    ASSERT_FALSE(wire.empty());
    EXPECT_EQ(wire.back().rfind("CI c0 0c 0007", 0), 0u);
    EXPECT_EQ(f.ButtonRegisterReads(), 0u);
}

TEST(SetModelNumber, AFailedTransferBeforeTheCheckFailsWith174) {
    for (uint32_t failing : {1u, 2u, 12u}) {
        Fixture f;
        f.platform.scanner->AddFault({sim::TransferKind::ControlOut, std::nullopt, failing});
        uint32_t result = 0xEEEEEEEE;
        EXPECT_EQ(f.driver->SetModelNumber(7, &result), 0) << failing;
        EXPECT_EQ(result, 0u);
        EXPECT_EQ(f.driver->driverStatus(), status::kDeviceFailed);
    }
}

// A failed power-on image is not reported and does not stop the NVRAM steps; only the closing
// host state is left out.
TEST(SetModelNumber, AFailedPowerOnImageOnlyDropsTheClosingHostState) {
    // Where the image starts: the first transfer after the identity's last byte (0x1C).
    uint32_t controlOutsBeforeImage = 0;
    {
        Fixture f;
        uint32_t result = 0;
        ASSERT_EQ(f.driver->SetModelNumber(7, &result), 1);
        const std::vector<std::string> wire = WireLines(*f.platform.scanner);
        const auto identity = std::find(wire.begin(), wire.end(), "CO 40 04 00b0 0000 4 8b1c8b1c");
        ASSERT_NE(identity, wire.end());
        controlOutsBeforeImage = static_cast<uint32_t>(
            std::count_if(wire.begin(), identity + 1,
                          [](const std::string& line) { return line.rfind("CO", 0) == 0; }));
    }
    Fixture f;
    f.platform.scanner->AddFault(
        {sim::TransferKind::ControlOut, std::nullopt, controlOutsBeforeImage + 1});
    uint32_t result = 0xEEEEEEEE;
    EXPECT_EQ(f.driver->SetModelNumber(7, &result), 1);
    EXPECT_EQ(result, 0u);
    EXPECT_EQ(f.driver->driverStatus(), 0);
    EXPECT_EQ(f.ButtonRegisterReads(), 3u * 17u);
    EXPECT_NE(WireLines(*f.platform.scanner).back(), kHostState3);
}

TEST(SetModelNumber, ANullResultIsRefusedWithoutTouchingTheScanner) {
    Fixture f;
    EXPECT_EQ(f.driver->SetModelNumber(7, nullptr), 0);
    EXPECT_TRUE(f.platform.scanner->Records().empty());
}

// Data-out is bit 2 of register 0x02 (the third button's line); each sense is followed by the
// wait of the attempt: none, a spin that takes no tick, or one millisecond.
TEST(ScannerNvramLines, SenseBit2ThenWaitByAttempt) {
    const struct {
        uint8_t attempt;
        uint8_t buttonsHeld;
        bool fail;
        bool sensed;
        uint64_t waitedMs;
    } cases[] = {{0, 0x00, false, true, 0},  {1, 0x00, false, true, 0}, {2, 0x00, false, true, 1},
                 {0, 0x04, false, false, 0}, {0, 0x03, false, true, 0}, {2, 0x04, false, false, 1},
                 {0, 0x00, true, false, 0}};
    for (const auto& c : cases) {
        Fixture f;
        f.driver->context().NvramAttempt = c.attempt;
        f.platform.scanner->SetButtonsPressed(c.buttonsHeld);
        if (c.fail)
            f.platform.scanner->AddFault({sim::TransferKind::ControlIn, uint16_t{0x07}, 1});
        ScannerNvramLines lines(f.driver->device());
        lines.ChipSelect(true);  // the line operations send nothing
        lines.ClockLine(true);
        lines.DataIn(true);
        EXPECT_TRUE(f.platform.scanner->Records().empty());
        const uint64_t start = f.platform.clock.Now();
        EXPECT_EQ(lines.SenseDataOut(), c.sensed) << int(c.attempt) << " " << int(c.buttonsHeld);
        EXPECT_EQ(f.platform.clock.Now() - start, c.waitedMs) << int(c.attempt);
        EXPECT_EQ(f.ButtonRegisterReads(), 1u);
    }
}

TEST(NvramWord, HoldsTheNumberAndItsComplement) {
    EXPECT_EQ(ModelNumberWord(7), 0xF807);
    EXPECT_EQ(ModelNumberWord(0), 0xFF00);
    EXPECT_EQ(ModelNumberWord(255), 0x00FF);
    EXPECT_TRUE(ModelNumberWordValid(0xF807));
    EXPECT_FALSE(ModelNumberWordValid(0xFFFF));
    EXPECT_FALSE(ModelNumberWordValid(0x0000));
}

// A 93C46 in 16-bit mode on the four lines, for checking the protocol against a memory that
// answers: it decodes start bit, opcode and address on rising clock edges while selected,
// programs a word only after an enable, and stays busy for `busySenses` data-out senses after
// a write.
class Memory93C46 : public NvramLines {
  public:
    explicit Memory93C46(uint32_t busySenses = 3) : busySenses_(busySenses) {}

    void ChipSelect(bool high) override {
        if (high && !selected_) {
            bits_.clear();
            reading_ = false;
        }
        if (!high && selected_ && programming_ == 0)
            Finish();
        selected_ = high;
    }
    void ClockLine(bool high) override {
        if (high && !clock_ && selected_ && !reading_ && programming_ == 0) {
            if (!bits_.empty() || dataIn_)  // leading zeros before the start bit are ignored
                bits_.push_back(dataIn_);
            if (bits_.size() == 9 && Field(1, 2) == 2) {  // read: 1 10 aaaaaa
                reading_ = true;
                readWord_ = words_[Field(3, 6)];
                readBit_ = 0;
            }
        } else if (high && !clock_ && reading_) {
            ++readBit_;
        }
        clock_ = high;
    }
    void DataIn(bool high) override { dataIn_ = high; }
    bool SenseDataOut() override {
        if (programming_ > 0) {
            --programming_;
            return false;
        }
        if (reading_)
            return readBit_ >= 1 && readBit_ <= 16 && ((readWord_ >> (16 - readBit_)) & 1) != 0;
        return true;
    }

    std::map<uint8_t, uint16_t> words_;
    bool writeEnabled = false;
    std::vector<std::string> commands;

  private:
    uint32_t Field(size_t from, size_t count) const {
        uint32_t v = 0;
        for (size_t k = from; k < from + count; ++k)
            v = (v << 1) | (bits_[k] ? 1 : 0);
        return v;
    }
    void Finish() {
        if (bits_.size() == 9 && Field(1, 2) == 0) {
            const uint32_t sub = Field(3, 2);
            if (sub == 3) {
                writeEnabled = true;
                commands.push_back("EWEN");
            } else if (sub == 0) {
                writeEnabled = false;
                commands.push_back("EWDS");
            }
        } else if (bits_.size() == 25 && Field(1, 2) == 1) {
            commands.push_back("WRITE");
            if (writeEnabled) {
                words_[static_cast<uint8_t>(Field(3, 6))] = static_cast<uint16_t>(Field(9, 16));
                programming_ = busySenses_;
            }
        } else if (reading_) {
            commands.push_back("READ");
        }
        bits_.clear();
    }

    uint32_t busySenses_;
    bool selected_ = false;
    bool clock_ = false;
    bool dataIn_ = false;
    bool reading_ = false;
    uint16_t readWord_ = 0;
    int readBit_ = 0;
    uint32_t programming_ = 0;
    std::vector<bool> bits_;
};

TEST(NvramProtocol, AWordWrittenToAWorkingMemoryReadsBack) {
    sim::VirtualClock clock;
    Memory93C46 memory;
    EXPECT_TRUE(NvramWriteWord(memory, clock, 0, 0xF807));
    EXPECT_EQ(memory.words_[0], 0xF807);
    EXPECT_FALSE(memory.writeEnabled);  // disabled again afterwards
    EXPECT_EQ(NvramReadWord(memory, 0), 0xF807);
    EXPECT_EQ(memory.commands, (std::vector<std::string>{"EWEN", "WRITE", "EWDS", "READ"}));

    EXPECT_TRUE(NvramWriteWord(memory, clock, 0x45, 0x1234));  // address cut to 6 bits
    EXPECT_EQ(memory.words_[0x05], 0x1234);
    EXPECT_EQ(NvramReadWord(memory, 5), 0x1234);
}

TEST(NvramProtocol, AMemoryThatStaysBusyFailsTheWriteAtTheBound) {
    sim::VirtualClock clock;
    Memory93C46 slow(kNvramBusySenses - 1);
    EXPECT_TRUE(NvramWriteWord(slow, clock, 0, 0xF807));
    Memory93C46 stuck(kNvramBusySenses);
    EXPECT_FALSE(NvramWriteWord(stuck, clock, 0, 0xF807));
    EXPECT_EQ(stuck.commands.back(), "EWDS");  // the write is still closed properly
}

}  // namespace
}  // namespace s120
