// What a scan's start, reading and stop reach: the device, DriverStatus, the scan flag, the
// scan session (ring, block buffer, reader), the state the pixel chain carries, the gamma
// tables, the threads the reader runs on, CallerTool and the scan calls' turns (to see a
// StopScan waiting). The driver object owns each piece.
#pragma once

#include <cstdint>

#include "device/device_link.h"
#include "model/driver_status.h"
#include "model/shared_attachment.h"
#include "pipeline/gamma_tables.h"
#include "pipeline/pixel_chain.h"
#include "platform/threads.h"
#include "session/scan_calls.h"
#include "session/scan_session.h"

namespace s120 {

struct ScanLinks {
    const DeviceLink& device;
    DriverStatus& status;
    SharedAttachment& shared;
    ScanSession& session;
    PixelChainState& pixelChain;
    GammaTables& gamma;
    ThreadService& threads;
    uint8_t callerTool;
    const ScanCalls& calls;
};

}  // namespace s120
