// The tool and "real" scanners: virtual scanners behind emulated usbfs nodes (umockdev), seen
// by the tool's own process through the unmodified libusb, as a scanner on a USB port is.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "sim/virtual_clock.h"
#include "tests/usb/usb_testbed.h"
#include "tool_runner.h"

namespace s120::tooltest {
namespace {

constexpr uint16_t kVendor = 0x2d5a;
constexpr uint16_t kBaseProduct = 0x7000;

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

class UsbScanners : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(testbed.PreloadActive()) << "umockdev's preload library is not loaded";
    }

    test::EmulatedDevice& Plug(uint16_t productOffset) {
        sim::VirtualScannerOptions options;
        options.vendorId = kVendor;
        options.productId = static_cast<uint16_t>(kBaseProduct + productOffset);
        return testbed.Add(std::make_shared<sim::VirtualScanner>(clock, options));
    }

    // The tool sees the testbed (UMOCKDEV_DIR is set by it) through the preload library.
    EnvironmentChanges Env() const {
        return {{"LD_PRELOAD", "libumockdev-preload.so.0"},
                {"ASAN_OPTIONS", "verify_asan_link_order=0:detect_leaks=0"}};
    }

    sim::VirtualClock clock;
    test::UsbTestbed testbed;
};

TEST_F(UsbScanners, ListedWithBusAddressAndModelBeforeTheVirtualOne) {
    Plug(4);   // ZN0900A
    Plug(10);  // QL-80
    ToolRun run = RunTool({"-L"}, Env());
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_TRUE(Contains(run.out, "device `001:001' is a VORTANE ZN0900A flatbed scanner"))
        << run.out;
    EXPECT_TRUE(Contains(run.out, "device `002:001' is a VORTANE QL-80 flatbed scanner"))
        << run.out;

    run = RunTool({"-L", "--format", "json"}, Env());
    const nlohmann::json list = nlohmann::json::parse(run.out);
    ASSERT_EQ(list.size(), 3u) << run.out;
    EXPECT_EQ(list.back()["name"], "sim");
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(list[i]["address"], 1);
        EXPECT_EQ(list[i]["accessible"], true);
    }
}

TEST_F(UsbScanners, ScannerChosenByBusAndAddressAnswersInfo) {
    Plug(4);
    const ToolRun run = RunTool({"-d", "001:001", "--info"}, Env());
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_TRUE(Contains(run.out, "model:       ZN0900A")) << run.out;

    const ToolRun missing = RunTool({"-d", "007:003", "--info"}, Env());
    EXPECT_EQ(missing.exitStatus, 4) << missing.err;
    EXPECT_TRUE(Contains(missing.err, "no scanner '007:003' is attached")) << missing.err;
}

// The driver opens the first scanner in libusb's order, which is the order -L shows: that one
// can be chosen and answers with its model; the other is refused with a message naming the first.
TEST_F(UsbScanners, OnlyTheFirstOfSeveralCanBeChosen) {
    Plug(1);  // ZN0700A
    Plug(2);  // ZN0700B
    const nlohmann::json list = nlohmann::json::parse(RunTool({"-L", "--format=json"}, Env()).out);
    ASSERT_EQ(list.size(), 3u);
    const std::string first = list[0]["name"], second = list[1]["name"];
    ToolRun run = RunTool({"-d", first, "--info"}, Env());
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_TRUE(Contains(run.out, "model:       " + list[0]["model"].get<std::string>()))
        << run.out;

    run = RunTool({"-d", second, "--info"}, Env());
    EXPECT_EQ(run.exitStatus, 2) << run.err;
    EXPECT_TRUE(Contains(run.err, "the driver opens the first scanner it finds, " + first))
        << run.err;
}

// A node this user may not open: not "no scanner" but the permission message, pointing to
// the udev rule. The tool runs without root's power to override file permissions.
TEST_F(UsbScanners, NodeWithoutAccessGivesThePermissionMessage) {
    test::EmulatedDevice& device = Plug(0);
    ASSERT_EQ(chmod(device.nodeFile.c_str(), 0), 0);
    const std::vector<std::string> asUser = {"setpriv", "--bounding-set",
                                             "-dac_override,-dac_read_search", "--"};
    ToolRun run = RunTool({"--info"}, Env(), std::nullopt, asUser);
    EXPECT_EQ(run.exitStatus, 5) << run.err;
    EXPECT_TRUE(Contains(run.err, "may not open it")) << run.err;
    EXPECT_TRUE(Contains(run.err, "docs/linux-usb.md")) << run.err;

    run = RunTool({"-L"}, Env(), std::nullopt, asUser);
    EXPECT_TRUE(Contains(run.out, "001:001")) << run.out;
    EXPECT_TRUE(Contains(run.out, "no access for this user")) << run.out;
}

}  // namespace
}  // namespace s120::tooltest
