/*
 * Checks the table that gives USB devices a lasting index while others come and go. The tests pass
 * successive device lists to Update(), then read the slots with At() or look at the reported
 * changes. A device keeps its slot for as long as it is listed, and a slot it leaves stays empty
 * until a suitable device or a full table claims it.
 */
#include "platform/posix/libusb_device_slots.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace s120 {
namespace {

constexpr uint16_t kScannerVendor = 0x2D5A;
constexpr uint16_t kScannerProduct = 0x7000;

// The key stands for one connection and the ids for the kind of device, so a scanner plugged in
// again is Scanner() with a new key.
ListedDevice Scanner(uintptr_t key) {
    return {key, kScannerVendor, kScannerProduct};
}
ListedDevice Other(uintptr_t key) {
    return {key, 0x046D, 0xC077};
}

std::vector<std::optional<uintptr_t>> Slots(const LibusbDeviceSlots& slots, size_t count) {
    std::vector<std::optional<uintptr_t>> keys;
    for (size_t i = 0; i < count; ++i)
        keys.push_back(slots.At(i));
    return keys;
}

struct HotplugCase {
    const char* name;
    std::vector<std::vector<ListedDevice>> lists;  // what libusb lists, one look after another
    std::vector<std::optional<uintptr_t>> slots;   // the slots after the last look
};

class SlotHistory : public ::testing::TestWithParam<HotplugCase> {};

TEST_P(SlotHistory, IndicesStayWithTheirDevices) {
    const HotplugCase& c = GetParam();
    LibusbDeviceSlots slots;
    for (const auto& list : c.lists)
        slots.Update(list);
    // One slot more than expected is read and must be empty, so a device placed too far back is
    // noticed.
    EXPECT_EQ(Slots(slots, c.slots.size() + 1), [&] {
        auto expected = c.slots;
        expected.push_back(std::nullopt);
        return expected;
    }());
}

// In the last case Other(7) is listed first, yet Scanner(8) takes the empty slot 1 and Other(7)
// goes to slot 2. The case names become part of the test names, so they must be unique and free of
// spaces.
INSTANTIATE_TEST_SUITE_P(
    Hotplug, SlotHistory,
    ::testing::Values(
        HotplugCase{"FirstLookTakesLibusbsOrder", {{Other(3), Scanner(1), Other(2)}}, {3, 1, 2}},
        // libusb puts a new device first; the found scanner keeps its index all the same.
        HotplugCase{"ArrivalDoesNotShiftOthers",
                    {{Scanner(1), Other(2)}, {Other(9), Scanner(1), Other(2)}},
                    {1, 2, 9}},
        HotplugCase{"UnplugLeavesAHole", {{Other(2), Scanner(1)}, {Scanner(1)}}, {std::nullopt, 1}},
        // Another kind of device never inherits the scanner's index ...
        HotplugCase{"OtherDeviceGetsANewIndex",
                    {{Scanner(1), Other(2)}, {Other(2)}, {Other(7), Other(2)}},
                    {std::nullopt, 2, 7}},
        // ... but the scanner plugged in again gets it back.
        HotplugCase{"ReplugReturnsToItsIndex",
                    {{Other(2), Scanner(1)}, {Other(2)}, {Other(7), Scanner(8), Other(2)}},
                    {2, 8, 7}}),
    [](const auto& info) { return info.param.name; });

TEST(LibusbDeviceSlots, ReportsWhoLeftAndWhoEntered) {
    LibusbDeviceSlots slots;
    std::vector<ListedDevice> first{Scanner(1), Other(2)};
    auto changes = slots.Update(first);
    EXPECT_EQ(changes.entered, (std::vector<uintptr_t>{1, 2}));
    EXPECT_TRUE(changes.left.empty());

    std::vector<ListedDevice> second{Other(5), Other(2)};
    changes = slots.Update(second);
    EXPECT_EQ(changes.left, (std::vector<uintptr_t>{1}));
    EXPECT_EQ(changes.entered, (std::vector<uintptr_t>{5}));
    // Occupants come in slot order: slot 0 stays empty after the scanner left, 2 is in slot 1 and
    // 5 in slot 2.
    EXPECT_EQ(slots.Occupants(), (std::vector<uintptr_t>{2, 5}));
}

TEST(LibusbDeviceSlots, FullTableReusesFreedSlotsAndIgnoresTheRest) {
    LibusbDeviceSlots slots;
    std::vector<ListedDevice> listed;
    // Keys start at 1, so slot i holds key i + 1, and the last three keys find no slot.
    for (uintptr_t key = 1; key <= LibusbDeviceSlots::kMaxSlots + 3; ++key) {
        listed.push_back(Other(key));
    }
    slots.Update(listed);
    EXPECT_EQ(slots.At(LibusbDeviceSlots::kMaxSlots - 1), LibusbDeviceSlots::kMaxSlots);
    EXPECT_EQ(slots.At(LibusbDeviceSlots::kMaxSlots), std::nullopt);

    // Device 5 leaves; one of those without a slot moves into its place.
    listed.erase(listed.begin() + 4);
    auto changes = slots.Update(listed);
    EXPECT_EQ(changes.entered, (std::vector<uintptr_t>{LibusbDeviceSlots::kMaxSlots + 1}));
    EXPECT_EQ(slots.At(4), LibusbDeviceSlots::kMaxSlots + 1);
}

}  // namespace
}  // namespace s120
