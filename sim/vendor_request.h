// The controller's vendor requests as they arrive in a setup packet, and the check that a
// setup packet carries one of them in the form the controller accepts.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/usb.h"

namespace s120::sim {

// Request codes (carried in wValue).
inline constexpr uint16_t kReqMemoryWriteCount = 0x02;  // out, 4: bytes of the next bulk-out
inline constexpr uint16_t kReqMemoryReadCount = 0x03;   // out, 4: bytes of the next bulk-in
inline constexpr uint16_t kReqEndWrite = 0x05;          // out, 4 (one byte four times)
inline constexpr uint16_t kReqReadRegister = 0x07;      // in, 1: value of the selected register
inline constexpr uint16_t kReqHostState = 0x0A;         // out, 16: host state block
inline constexpr uint16_t kReqPort = 0x90;              // out, 4 (one byte four times)
inline constexpr uint16_t kReqRegisterList = 0xB0;      // out, 2..64 even: register pairs
inline constexpr uint16_t kReqEndWriteConfirm = 0xC0;   // out, 4 (one byte four times)
inline constexpr uint16_t kReqBusSpeed = 0xD0;          // in, 1: non-zero on the fast bus

// bRequest of the carrying control transfer: one value for a data stage of more than one
// byte, another for one byte or none.
inline constexpr uint8_t kBRequestMultiByte = 0x04;
inline constexpr uint8_t kBRequestSingleByte = 0x0C;

// The request code of a setup packet the controller accepts, or nothing when it would stall:
// wrong request type, wrong bRequest for the length, non-zero wIndex, an unknown code, a code
// sent in the wrong direction, or a length the request does not take.
std::optional<uint16_t> AcceptedRequest(const s120::SetupPacket& setup);

}  // namespace s120::sim
