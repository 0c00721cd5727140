// The transfer record of one whole session (power-on, one colour scan, stop), kept as a
// fixture: the session must reproduce it transfer for transfer, and the fixture itself is
// checked against what the start and the stop of a scan must send.
//
// Bulk data longer than 64 bytes appear in the fixture as their length and a hash. After a
// deliberate change of the wire, S120_UPDATE_FIXTURES=1 rewrites the file.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "calibration/power_on_record.h"
#include "support/test_platform.h"

namespace s120 {
namespace {

const char* const kFixture = S120_SCAN_PATH_FIXTURES "/colour_300_session.trace";

uint64_t Fnv(const std::vector<uint8_t>& data) {
    uint64_t h = 1469598103934665603ull;
    for (uint8_t b : data)
        h = (h ^ b) * 1099511628211ull;
    return h;
}

// The trace line of a record, with long data replaced by their hash.
std::string CompactLine(const sim::TransferRecord& record) {
    if (record.data.size() <= 64)
        return sim::FormatTransferLine(record);
    sim::TransferRecord head = record;
    head.data.clear();
    std::string line = sim::FormatTransferLine(head);
    const size_t fail = line.find(" FAIL");
    if (fail != std::string::npos)
        line.erase(fail);
    char hash[32];
    std::snprintf(hash, sizeof hash, " #%016llx",
                  static_cast<unsigned long long>(Fnv(record.data)));
    line += hash;
    if (!record.result.ok())
        line += " FAIL";
    return line;
}

// A fixture line back into a record (kind, setup, length and short data).
sim::TransferRecord ParseLine(const std::string& line) {
    std::istringstream in(line);
    sim::TransferRecord r;
    std::string kind;
    in >> r.number >> kind;
    auto hexBytes = [](const std::string& text) {
        std::vector<uint8_t> bytes;
        for (size_t i = 0; i + 1 < text.size(); i += 2)
            bytes.push_back(static_cast<uint8_t>(std::stoul(text.substr(i, 2), nullptr, 16)));
        return bytes;
    };
    if (kind == "CO" || kind == "CI") {
        r.kind = kind == "CO" ? sim::TransferKind::ControlOut : sim::TransferKind::ControlIn;
        std::string type, request, value, index;
        unsigned length = 0;
        in >> type >> request >> value >> index >> length;
        r.setup.requestType = static_cast<uint8_t>(std::stoul(type, nullptr, 16));
        r.setup.request = static_cast<uint8_t>(std::stoul(request, nullptr, 16));
        r.setup.value = static_cast<uint16_t>(std::stoul(value, nullptr, 16));
        r.setup.index = static_cast<uint16_t>(std::stoul(index, nullptr, 16));
        r.setup.length = static_cast<uint16_t>(length);
        r.length = length;
    } else {
        r.kind = kind == "BO" ? sim::TransferKind::BulkOut : sim::TransferKind::BulkIn;
        in >> r.length;
    }
    std::string data;
    if (in >> data && data[0] != '#' && data != "FAIL")
        r.data = hexBytes(data);
    r.result.status = UsbResult::Status::Ok;
    return r;
}

ScanRequest ColourRequest() {
    ScanRequest r{};
    r.wLeft = 300;
    r.wTop = 300;
    r.wWidth = 600;
    r.wLength = 300;
    r.wPixels = 600;
    r.wLines = 300;
    r.byMode = 3;
    r.byBits = 8;
    r.byChannel = 2;
    r.wXRes = 300;
    r.wYRes = 300;
    return r;
}

struct Session {
    std::vector<std::string> lines;
    ScanSettings settings;  // as the scan left them
    uint32_t blockBytes = 0;
    uint32_t bytesExpected = 0;
};

Session RunSession() {
    test::TestPlatformOptions options;
    options.scanner.model.noise = 0.0f;  // the same data every run
    test::TestPlatform platform(options);
    std::unique_ptr<Driver> driver = platform.MakeInitializedDriver();
    platform.scanner->ClearRecords();
    Session session;
    EXPECT_EQ(driver->InitializeScanner(), 1) << driver->driverStatus();
    ScanRequest request = ColourRequest();
    EXPECT_EQ(driver->SetScanParameter(&request), 1);
    EXPECT_EQ(driver->StartScan(), 1) << driver->driverStatus();
    std::vector<uint8_t> image(size_t{request.wPixels} * 3 * request.wLines);
    EXPECT_EQ(driver->ReadScan(0, image.data(), static_cast<uint32_t>(image.size())), 1);
    session.settings = driver->context().scanSettings;
    session.blockBytes = driver->context().blockBytes;
    session.bytesExpected = driver->context().transfer.BytesExpected;
    EXPECT_EQ(driver->StopScan(), 1);
    for (const sim::TransferRecord& r : platform.scanner->Records())
        session.lines.push_back(CompactLine(r));
    return session;
}

std::vector<std::string> ReadFixture() {
    std::vector<std::string> lines;
    std::ifstream in(kFixture);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Whether `wanted` occurs in `events` in this order (other events may lie between). On
// failure, `missing` names the first wanted event not found.
bool InOrder(const std::vector<std::string>& events, const std::vector<std::string>& wanted,
             std::string& missing, size_t from = 0) {
    size_t at = from;
    for (const std::string& w : wanted) {
        while (at < events.size() && events[at].rfind(w, 0) != 0)
            ++at;
        if (at == events.size()) {
            missing = w;
            return false;
        }
        ++at;
    }
    return true;
}

TEST(SessionRecord, TheSessionReproducesItsFixture) {
    const Session session = RunSession();
    if (std::getenv("S120_UPDATE_FIXTURES") != nullptr) {
        std::ofstream out(kFixture);
        for (const std::string& line : session.lines)
            out << line << "\n";
    }
    const std::vector<std::string> fixture = ReadFixture();
    ASSERT_FALSE(fixture.empty()) << kFixture;
    ASSERT_EQ(session.lines.size(), fixture.size());
    for (size_t i = 0; i < fixture.size(); ++i)
        ASSERT_EQ(session.lines[i], fixture[i]) << "transfer " << i + 1;
}

TEST(SessionRecord, TheFixtureStartsAndStopsTheScanAsTheScannerNeeds) {
    std::vector<sim::TransferRecord> records;
    for (const std::string& line : ReadFixture())
        records.push_back(ParseLine(line));
    ASSERT_FALSE(records.empty());
    // Scan-data reads merged: one D per run of uninterrupted reads.
    std::vector<std::string> events;
    for (const test::PowerOnEvent& e : test::PowerOnEvents(records)) {
        if (e.text[0] == 'D' && !events.empty() && events.back()[0] == 'D') {
            events.back() = "D" + std::to_string(std::stoul(events.back().substr(1)) +
                                                 std::stoul(e.text.substr(1)));
        } else {
            events.push_back(e.text);
        }
    }
    // The power-on ends with the host state 3; the scan starts after it.
    size_t scanStart = 0;
    for (size_t i = 0; i < events.size(); ++i) {
        if (events[i] == "H3") {
            scanStart = i + 1;
            break;
        }
    }
    ASSERT_GT(scanStart, 0u);

    // 300 dpi colour: references of 2568 pixels of 16-bit samples, the dark one of 90 lines
    // and the white one of 12, each with the engine's extra first line.
    const uint32_t referenceLine = 2568 * 6;
    const Session expected = RunSession();
    const uint32_t scanData = expected.bytesExpected;
    const std::vector<std::string> start = {
        "HALT",       // the engine stopped before anything else
        "H4",         // the host state of a scan
        "POWERSAVE",  // power saving off (the lamp is lit after the power-on: no lamp window)
        "R2:144+96",  // is the lamp-ready signature there?
        "R2:288+96",  // the 300-dpi shading slot
        "LAMPREST",   // dark: lamp at rest
        "START",      // the dark reference
        "D" + std::to_string(91 * referenceLine),
        "HALT",
        "LAMPREST",
        "START",  // the white reference, carriage moving
        "D" + std::to_string(13 * referenceLine),
        "HALT",
        "MOVE 01",   // forward towards the scan start (one inch down at 300 dpi)
        "W0:ramps",  // the scan's ramps
        "START",     // the scan
    };
    std::string missing;
    ASSERT_TRUE(InOrder(events, start, missing, scanStart)) << "missing " << missing;

    for (size_t i = scanStart; i < events.size(); ++i) {
        if (events[i].rfind("MOVE 01", 0) == 0) {
            std::istringstream move(events[i].substr(8));
            std::string top, accel, full, decel;
            move >> top >> accel >> full >> decel;
            EXPECT_EQ(accel, "200");
            EXPECT_EQ(decel, "100");
            break;
        }
    }

    // The scan's data: exactly what the scan holds, rounded up to the 16-byte read unit; no
    // request after the last line. Then the stop.
    size_t scan = scanStart;
    int starts = 0;
    for (; scan < events.size(); ++scan) {
        if (events[scan] == "START" && ++starts == 3)
            break;
    }
    ASSERT_LT(scan + 1, events.size());
    EXPECT_EQ(events[scan + 1], "D" + std::to_string((scanData + 15) / 16 * 16));

    // The way home: (top + lines) * 600 / yRes + deceleration / stepType + 270 lines, less
    // 350, and 80 more at full speed; 120 and 180 ramp steps.
    const ScanSettings& s = expected.settings;
    const uint32_t stepType = s.stepType != 0 ? s.stepType : 1;
    const uint32_t d = (uint32_t{s.hwTop} + s.hwLines) * 600 / s.hwYRes + 20 / stepType + 270;
    const uint32_t f = d <= 200 || d - 200 < 150 ? 10 : d - 350;
    const std::vector<std::string> stop = {
        "LAMPREST", "HALT", "MOVE", "READY", "POWERSAVE", "H3",
    };
    ASSERT_TRUE(InOrder(events, stop, missing, scan + 2)) << "missing " << missing;
    // Nothing is read or started after the scan's data; the stop's move loads its ramps.
    for (size_t i = scan + 2; i < events.size(); ++i) {
        EXPECT_NE(events[i][0], 'D') << i;
        EXPECT_NE(events[i], "START") << i;
    }
    std::string move;
    for (size_t i = scan + 2; i < events.size(); ++i) {
        if (events[i].rfind("MOVE", 0) == 0)
            move = events[i];
    }
    std::istringstream fields(move.substr(5));
    std::string control, top, accel, full, decel;
    fields >> control >> top >> accel >> full >> decel;
    EXPECT_EQ(accel, "120");
    EXPECT_EQ(full, std::to_string(f + 80));
    EXPECT_EQ(decel, "180");
}

}  // namespace
}  // namespace s120
