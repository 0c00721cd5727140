// One transfer as the virtual scanner saw it, and its line in a trace file.
//
// Trace lines (hex in lower case, data without spaces, n counting from 1):
//   n CO tt rr vvvv iiii len data   control out: request type, bRequest, wValue, wIndex,
//                                   wLength in decimal, the bytes sent
//   n CI tt rr vvvv iiii len data   control in: the same, the bytes returned
//   n BO len data                   bulk out: requested length, the bytes sent
//   n BI len [data]                 bulk in: requested length, the bytes returned, only when
//                                   the length is at most 4096
// A transfer that did not succeed ends its line with " FAIL". Data that is empty leaves the
// line without it (no trailing blank).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/usb.h"

namespace s120::sim {

enum class TransferKind : uint8_t { ControlOut, ControlIn, BulkOut, BulkIn };

// Longest bulk-in whose data a record (and its trace line) keeps.
inline constexpr uint32_t kBulkInDataLimit = 4096;

struct TransferRecord {
    uint64_t number = 0;  // from 1, in the order the scanner handled the transfers
    TransferKind kind = TransferKind::ControlOut;
    s120::SetupPacket setup{};  // control transfers only
    uint32_t length = 0;        // bytes asked for: wLength, or the bulk length
    // Control out and bulk out: the bytes the host offered. Control in and bulk in: the bytes
    // delivered (for bulk in only when `length` is at most kBulkInDataLimit).
    std::vector<uint8_t> data;
    s120::UsbResult result;
};

std::string FormatTransferLine(const TransferRecord& record);

// "CO", "CI", "BO" or "BI".
const char* TransferKindName(TransferKind kind);

}  // namespace s120::sim
