#include "session/scan_reading.h"

#include <algorithm>
#include <cstring>
#include <functional>

#include "pipeline/pixel_chain_settings.h"

namespace s120 {

// Hands out the finished image as one byte stream: takes raw blocks from the ring one at a
// time, turns each into finished lines in the block buffer and copies out what the caller asks
// for, keeping the rest of a block for the next call.
int32_t ReadFinishedImage(const ScanLinks& scan, uint8_t* buffer, uint32_t byteCount) {
    ScannerContext& context = scan.device.context;
    ScanSession& session = scan.session;
    if (buffer == nullptr && byteCount != 0) {
        scan.status.set(status::kBlockMissing);
        return 0;
    }
    uint8_t* destination = buffer;
    uint32_t remaining = byteCount;
    // A StopScan from another thread ends the reading at the next block, as a block that did
    // not come would.
    const ScanCalls& calls = scan.calls;
    const std::function<bool()> giveWay = [&calls] { return calls.StopRequested(); };
    for (;;) {
        if (context.pendingBytes == 0) {
            if (giveWay() || !session.TakeBlock(scan.device.clock, giveWay)) {
                scan.status.set(status::kBlockMissing);
                return 0;
            }
            const WorkBuffer& dark = context.calibration.darkShading;
            const WorkBuffer& white = context.calibration.whiteShading;
            ShadingTables tables;
            tables.dark = reinterpret_cast<const uint16_t*>(dark.data());
            tables.white = reinterpret_cast<const uint16_t*>(white.data());
            tables.entries = dark && white ? std::min(dark.size(), white.size()) / 2 : 0;
            // The block comes out of its slot through the shading, and the slot goes back to
            // the reader before the rest of the chain runs.
            const PixelChainSettings settings = PixelChainSettingsFor(context);
            ShadeIntoBlock(session.takenBlock(), session.blockBytes(), session.blockBuffer(),
                           session.blockBufferBytes(), context.linesPerBlock, settings, tables,
                           scan.pixelChain);
            session.FinishBlock();
            session.glassEdges().Apply(session.blockBuffer(), context.linesPerBlock);
            const uint32_t finished = ProcessShadedBlock(
                session.blockBuffer(), session.blockBufferBytes(), context.linesPerBlock, settings,
                scan.gamma.gammaLut(), scan.pixelChain);
            context.blockTotal = finished;
            context.pendingBytes = finished;
        }
        const uint8_t* next = session.blockBuffer() + (context.blockTotal - context.pendingBytes);
        if (context.pendingBytes >= remaining) {
            if (remaining != 0)
                std::memcpy(destination, next, remaining);
            context.pendingBytes -= remaining;
            return 1;
        }
        if (context.pendingBytes > 0) {
            std::memcpy(destination, next, context.pendingBytes);
            destination += context.pendingBytes;
            remaining -= context.pendingBytes;
            context.pendingBytes = 0;
        }
    }
}

}  // namespace s120
