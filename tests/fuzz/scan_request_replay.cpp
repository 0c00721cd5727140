// A deterministic run of the scan set-up fuzz body: edge requests, then pseudo-random ones
// from a fixed seed, biased towards the values the checks look at.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>

#include "scan_request_fuzz.h"

#include <s120/s120.h>

namespace {

// Feeds a repeatable series of scan requests to the fuzz body and counts those accepted. Each
// round fills the whole input with random bytes, usually overlays a plausible request, and passes
// the result to RunScanRequest, which aborts the process on a broken limit.
constexpr uint16_t kResolutions[] = {0,   1,   50,  75,  76,  100, 101,  150,  151,  200,
                                     201, 300, 301, 400, 600, 601, 1199, 1200, 1201, 65535};
constexpr uint8_t kBits[] = {0, 1, 8, 16, 24, 25, 48, 255};

}  // namespace

int main(int argc, char** argv) {
    // An argument that is not a number becomes 0, which runs nothing and exits with 0.
    unsigned long inputs = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 20000;
    // The fixed seed makes a failure recur at the same n; an added or removed draw changes all
    // later inputs.
    std::mt19937 random(0x5120);
    uint8_t bytes[43];
    unsigned long accepted = 0;
    for (unsigned long n = 0; n < inputs; ++n) {
        for (uint8_t& b : bytes)
            b = static_cast<uint8_t>(random());
        ScanRequest request;
        std::memcpy(&request, bytes, sizeof request);
        // Most inputs get plausible values, a few of them one field out of range.
        const uint32_t kind = random() % 4;
        // Kind 0, about a quarter of the inputs, keeps its raw random fields.
        if (kind != 0) {
            const uint16_t dpi = kResolutions[random() % std::size(kResolutions)];
            request.wXRes = request.wYRes = dpi;
            request.byReserved = 0;
            request.byMode = static_cast<uint8_t>(random() % 7);
            request.byBits =
                request.byMode == 4 ? (random() % 2 ? 24 : 48) : (random() % 2 ? 8 : 16);
            request.wLeft = static_cast<uint16_t>(random() % 2552);
            // Keeps wLeft + wWidth within 2552 and the divisor above zero: wLeft 2551 leaves a
            // width of 0 or 1.
            request.wWidth = static_cast<uint16_t>(random() % (2553 - request.wLeft));
            request.wTop = static_cast<uint16_t>(random() % 3510);
            request.wLength = static_cast<uint16_t>(random() % (3511 - request.wTop));
            // The added 1 includes the full width and avoids a modulo by zero: width 300 at 600
            // dpi draws 0 to 600, and 0 dpi gives 0.
            request.wPixels = static_cast<uint16_t>(random() % (1 + request.wWidth * dpi / 300));
            request.wLines = static_cast<uint16_t>(random() % (1 + request.wLength * dpi / 300));
            if (kind == 3) {
                switch (random() % 5) {
                    case 0:
                        request.byBits = kBits[random() % std::size(kBits)];
                        break;
                    case 1:
                        request.wPixels = static_cast<uint16_t>(random());
                        break;
                    case 2:
                        request.wLines = static_cast<uint16_t>(random());
                        break;
                    case 3:
                        request.byMode = static_cast<uint8_t>(random());
                        break;
                    default:
                        // Only wYRes changes here, so wLines still follows the earlier dpi.
                        request.wYRes = kResolutions[random() % std::size(kResolutions)];
                        break;
                }
            }
        }
        // Overwrites just the request; the context and lamp bytes behind it stay random.
        std::memcpy(bytes, &request, sizeof request);
        if (s120::fuzz::RunScanRequest(bytes, sizeof bytes))
            ++accepted;
    }
    std::printf("%lu inputs, %lu accepted\n", inputs, accepted);
    // A run that accepts nothing exercises nothing beyond the checks.
    return inputs == 0 || accepted > 0 ? 0 : 1;
}
