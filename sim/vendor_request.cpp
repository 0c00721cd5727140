/*
 * Checks a setup packet from the outside in, first direction, then bRequest against the length,
 * then wIndex, and leaves the code and its exact size to LengthFits.
 */
#include "sim/vendor_request.h"

namespace s120::sim {
namespace {

bool LengthFits(uint16_t code, bool in, uint16_t length) {
    if (in) {
        return (code == kReqReadRegister || code == kReqBusSpeed) && length == 1;
    }
    switch (code) {
        case kReqMemoryWriteCount:
        case kReqMemoryReadCount:
        case kReqEndWrite:
        case kReqEndWriteConfirm:
        case kReqPort:
            return length == 4;
        case kReqHostState:
            return length == 16;
        case kReqRegisterList:
            // Register and value travel as byte pairs, so a list carries 1 to 32 of them.
            return length >= 2 && length <= 64 && length % 2 == 0;
        default:
            return false;
    }
}

}  // namespace

std::optional<uint16_t> AcceptedRequest(const s120::SetupPacket& setup) {
    bool in;
    if (setup.requestType == s120::kRequestTypeVendorOut) {
        in = false;
    } else if (setup.requestType == s120::kRequestTypeVendorIn) {
        in = true;
    } else {
        return std::nullopt;
    }
    // Length 0 counts as single-byte here, but LengthFits takes no code with length 0, so such a
    // packet is still refused.
    const uint8_t expected = setup.length > 1 ? kBRequestMultiByte : kBRequestSingleByte;
    if (setup.request != expected || setup.index != 0) {
        return std::nullopt;
    }
    if (!LengthFits(setup.value, in, setup.length)) {
        return std::nullopt;
    }
    return setup.value;
}

}  // namespace s120::sim
