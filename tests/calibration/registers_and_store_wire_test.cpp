// What the front-end offsets, the sensor timing group and the calibration store send, and
// where the store's slots lie in table memory 2.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "calibration/calibration_store.h"
#include "calibration/shadow_registers.h"
#include "calibration_fixture.h"
#include "device/afe_registers.h"

namespace s120 {
namespace {

using test::CalibrationWire;
using test::Pairs;
using test::Words;

// One row of the table test: trialMode is put into the context as OffsetTrialMode, while exposure
// and trialOffset are passed as arguments to WriteAFERegister.
struct AfeCase {
    uint32_t exposure;
    uint32_t trialMode;
    int32_t trialOffset;
    Pairs offsets;  // the last three AFE pairs
};

TEST_F(CalibrationWire, FrontEndOffsetsByExposureAndTrial) {
    // Each column holds a distinct set of values, so the pairs sent show which resolution was
    // picked. The signs are mixed because a channel has two registers: 0x0A + 2 × ch takes zero or
    // a positive offset, the odd one after it takes the magnitude of a negative one. For example,
    // -20 in channel 1 goes out as 0x0D = 20.
    const int32_t table[3][3] = {{10, 40, -1}, {-20, -255, 2}, {255, 0, -3}};  // [ch][res]
    for (int ch = 0; ch < 3; ++ch)
        for (int res = 0; res < 3; ++res)
            context().calibration.AfeOffsets[ch][res] = table[ch][res];
    // With trial mode 0 the exposure picks the column: 2800 and 3600 give column 0, 5500 and 7700
    // column 1, 12000 column 2. 6000 matches no column and sends three zeros. With trial mode 1
    // the trial offset goes to all three channels, even at 6000.
    const AfeCase cases[] = {
        {2800, 0, 0, {{0x0A, 10}, {0x0D, 20}, {0x0E, 255}}},
        {0x10000 + 3600, 0, 0, {{0x0A, 10}, {0x0D, 20}, {0x0E, 255}}},  // low 16 bits count
        {5500, 0, 0, {{0x0A, 40}, {0x0D, 255}, {0x0E, 0}}},
        {7700, 0, 0, {{0x0A, 40}, {0x0D, 255}, {0x0E, 0}}},
        {12000, 0, 0, {{0x0B, 1}, {0x0C, 2}, {0x0F, 3}}},
        {6000, 0, 0, {{0x0A, 0}, {0x0C, 0}, {0x0E, 0}}},
        {12000, 1, -150, {{0x0B, 150}, {0x0D, 150}, {0x0F, 150}}},
        {6000, 1, 250, {{0x0A, 250}, {0x0C, 250}, {0x0E, 250}}},
    };
    for (const AfeCase& c : cases) {
        context().calibration.OffsetTrialMode = c.trialMode;
        scanner().ClearRecords();
        ASSERT_EQ(WriteAFERegister(driver->device(), c.exposure, c.trialOffset), kTransportOk);
        // Register 0x9A is written twice in a transfer of its own; the front-end list follows in
        // the second transfer, ending with the three offsets.
        Pairs expected = {{0x9A, 0x01}, {0x9A, 0x01}, {0x00, 0x48}, {0x02, 0xA0},
                          {0x04, 0x00}, {0x06, 0x00}, {0x08, 0x00}};
        expected.insert(expected.end(), c.offsets.begin(), c.offsets.end());
        EXPECT_EQ(Applied(), expected) << c.exposure;
        const std::vector<sim::TransferRecord> records = scanner().Records();
        ASSERT_EQ(records.size(), 2u);
        EXPECT_EQ(records[0].data, (std::vector<uint8_t>{0x9A, 0x01, 0x9A, 0x01}));
    }
}

TEST_F(CalibrationWire, FrontEndStatusIsThatOfTheOffsetList) {
    // A fault's number counts matching transfers from the moment it is added, so 1 hits the 0x9A
    // write of the next call.
    scanner().AddFault({sim::TransferKind::ControlOut, 0xB0, 1, sim::FaultAction::Fail, 0});
    EXPECT_EQ(WriteAFERegister(driver->device(), 2800, 0),
              kTransportOk);  // the 0x9A write may fail
    // Here the second 0xB0 write fails, the one with the offsets, and its error 12 must reach the
    // caller.
    scanner().AddFault({sim::TransferKind::ControlOut, 0xB0, 2, sim::FaultAction::Fail, 0});
    EXPECT_EQ(WriteAFERegister(driver->device(), 2800, 0), 12u);
}

TEST_F(CalibrationWire, SensorTimingGroupByteOrder) {
    RegisterShadow& s = context().shadow;
    // Every byte differs, so a swapped or misplaced one shows up. The 32-bit fields go out lowest
    // byte first (0x82 gets 0x44), but the 16-bit words of r160 go out high byte first (0x160 gets
    // 0x01).
    s.r82 = 0x11223344;
    s.r160[0] = 0x0102;
    s.r160[1] = 0x0304;
    s.r160[2] = 0x0506;
    s.r160[3] = 0x0708;
    s.r168 = 0x09;
    s.r1D4 = 0xA1A2A3A4;
    s.r1EC = 0xB1B2B3B4;
    s.r1F0 = 0xC1C2C3C4;
    ASSERT_EQ(WriteShadowRegisters(driver->device()), kTransportOk);
    const Pairs expected = {
        {0x82, 0x44},  {0x83, 0x33},  {0x84, 0x22},  {0x85, 0x11},  {0x160, 0x01},
        {0x161, 0x02}, {0x162, 0x03}, {0x163, 0x04}, {0x164, 0x05}, {0x165, 0x06},
        {0x166, 0x07}, {0x167, 0x08}, {0x168, 0x09}, {0x1D4, 0xA4}, {0x1D5, 0xA3},
        {0x1D6, 0xA2}, {0x1D7, 0xA1}, {0x1EC, 0xB4}, {0x1ED, 0xB3}, {0x1EE, 0xB2},
        {0x1EF, 0xB1}, {0x1F0, 0xC4}, {0x1F1, 0xC3}, {0x1F2, 0xC2}, {0x1F3, 0xC1}};
    EXPECT_EQ(Applied(), expected);
    // The low group is one request; bank 0 is selected again at the end.
    const std::vector<sim::TransferRecord> records = scanner().Records();
    ASSERT_FALSE(records.empty());
    // Eight bytes are the four pairs for 0x82 to 0x85.
    EXPECT_EQ(records.front().data.size(), 8u);
    EXPECT_EQ(records.back().data, (std::vector<uint8_t>{0x5F, 0x00, 0x5F, 0x00}));
    EXPECT_EQ(scanner().selectedBank(), 0);
}

TEST_F(CalibrationWire, FailedLowGroupSendsNoHighGroup) {
    scanner().AddFault({sim::TransferKind::ControlOut, 0xB0, 1, sim::FaultAction::Fail, 0});
    EXPECT_EQ(WriteShadowRegisters(driver->device()), 12u);
    // The failed transfer is itself recorded, so a count of one means that not even a bank
    // selection followed it.
    EXPECT_EQ(scanner().Records().size(), 1u);
}

std::vector<uint16_t> SlotWords(sim::VirtualScanner& scanner, uint32_t slot, uint32_t words) {
    // The address counts 16-bit words but the length counts bytes, hence the factor 2. A slot is
    // 48 words, or 96 bytes.
    return Words(scanner.PeekMemory(2, slot * 48, 2 * words));
}

TEST_F(CalibrationWire, SignatureLiesAtTheSlotAndIsRecognisedOnlyWhole) {
    std::vector<uint16_t> signature(48);
    for (uint16_t k = 0; k < 48; ++k)
        signature[k] = k;
    ASSERT_EQ(StoreSignature(driver->device(), 5), kTransportOk);
    EXPECT_EQ(SlotWords(scanner(), 5, 48), signature);
    // Slot 5 starts at word 240: area 2 sets bit 3 of 0xA1 and bit 7 of 0xA2.
    EXPECT_NE(Find(Applied(), {{0xA0, 0xF0}, {0xA1, 0x08}, {0xA2, 0x80}}), std::string::npos);
    // The neighbouring slots must stay zero, which shows that the write keeps to its 96 bytes.
    EXPECT_EQ(SlotWords(scanner(), 4, 48), std::vector<uint16_t>(48, 0));
    EXPECT_EQ(SlotWords(scanner(), 6, 48), std::vector<uint16_t>(48, 0));

    bool present = false;
    ASSERT_EQ(CheckSignature(driver->device(), 5, present), kTransportOk);
    EXPECT_TRUE(present);
    // The last word becomes 46 instead of 47, so a check that stopped one word early would still
    // find the signature.
    scanner().PokeMemory(2, 5 * 48 + 47, {0x2E, 0x00});  // 47 good words and one wrong
    ASSERT_EQ(CheckSignature(driver->device(), 5, present), kTransportOk);
    EXPECT_FALSE(present);

    // A whole signature is put back first, so that its absence afterwards is due to the clearing
    // and not to the damaged word.
    ASSERT_EQ(StoreSignature(driver->device(), 5), kTransportOk);
    ASSERT_EQ(ClearSignature(driver->device(), 5), kTransportOk);
    EXPECT_EQ(SlotWords(scanner(), 5, 48), std::vector<uint16_t>(48, 0));
    ASSERT_EQ(CheckSignature(driver->device(), 5, present), kTransportOk);
    EXPECT_FALSE(present);
}

TEST_F(CalibrationWire, NineValuesAreEighteenBytesLittleEndian) {
    const StoreValueSet values = {0x0102, 0xFFFF, 0, 20000, 0x8001, 7, 8, 9, 0x1234};
    ASSERT_EQ(StoreValues(driver->device(), 13, values), kTransportOk);
    // Slot 13 starts at word 624 (0x270).
    EXPECT_NE(Find(Applied(), {{0xA0, 0x70}, {0xA1, 0x0A}, {0xA2, 0x80}}), std::string::npos);
    // Two bytes more than the nine values take are read, to show that the write stops after 18.
    // The value 20000 is 0x4E20, stored as 0x20, 0x4E.
    const std::vector<uint8_t> bytes = scanner().PeekMemory(2, 13 * 48, 20);
    EXPECT_EQ(bytes,
              (std::vector<uint8_t>{0x02, 0x01, 0xFF, 0xFF, 0x00, 0x00, 0x20, 0x4E, 0x01, 0x80,
                                    7,    0,    8,    0,    9,    0,    0x34, 0x12, 0,    0}));
    // Storing reads the values back as well, so its records must go before the bulk reads of the
    // load are counted.
    scanner().ClearRecords();
    StoreValueSet loaded{};
    ASSERT_EQ(LoadValues(driver->device(), 13, loaded), kTransportOk);
    EXPECT_EQ(loaded, values);
    size_t bulkIn = 0;
    for (const sim::TransferRecord& r : scanner().Records()) {
        if (r.kind == sim::TransferKind::BulkIn) {
            EXPECT_EQ(r.length, 18u);
            ++bulkIn;
        }
    }
    EXPECT_EQ(bulkIn, 1u);
}

TEST_F(CalibrationWire, StoreReadBackThatDiffersGivesNine) {
    // The transfers themselves succeed here, so the result is 9 for a mismatch rather than the
    // transport error 12.
    context().MemoryTiming = 0x00;  // outside the scanner's window: reads come back damaged
    EXPECT_EQ(StoreSignature(driver->device(), 0), 9u);
    EXPECT_EQ(ClearSignature(driver->device(), 3), 9u);
    EXPECT_EQ(StoreValues(driver->device(), 8, StoreValueSet{1, 2, 3, 4, 5, 6, 7, 8, 9}), 9u);
}

TEST_F(CalibrationWire, StoreTransportErrorSkipsTheReadBack) {
    scanner().AddFault({sim::TransferKind::BulkOut, std::nullopt, 1, sim::FaultAction::Fail, 0});
    EXPECT_EQ(StoreSignature(driver->device(), 2), 12u);
    // Request 0x03 sets up a read, so a count of zero shows that no read-back was tried after the
    // failed write.
    EXPECT_EQ(CountRequests(0x03), 0u);
    scanner().AddFault({sim::TransferKind::BulkIn, std::nullopt, 1, sim::FaultAction::Fail, 0});
    // Starting from true proves that a failed check sets the flag to false itself.
    bool present = true;
    EXPECT_EQ(CheckSignature(driver->device(), 2, present), 12u);
    EXPECT_FALSE(present);
}

}  // namespace
}  // namespace s120
