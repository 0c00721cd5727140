// The few bytes at the start of the lock file. Every process that may use the scanner can
// write them, so nothing in them is trusted: they hold no pointer, no count that a decision
// rests on, and every read checks what it finds. They say which process holds the device lock
// (so that the next holder can tell that one ended while holding it) and which process has
// set the scan flag (for whoever looks into the file). The locks themselves are record locks
// that the kernel keeps (record_lock.h).
//
//   0  8 bytes  "S120LCK" and the layout version 1
//   8  16 bytes the lock name, NUL-padded (cut to 15 characters)
//  24  16 bytes holder: tag "HELD" (little-endian), process ID, start ticks (64-bit)
//  40  16 bytes scan-flag owner: tag "SCAN", process ID, start ticks
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "platform/posix/process_identity.h"

namespace s120::posix {

inline constexpr size_t kBlockBytes = 56;
inline constexpr size_t kHolderOffset = 24;
inline constexpr size_t kScanOwnerOffset = 40;
inline constexpr size_t kRecordBytes = 16;

struct BlockContents {
    bool recognised = false;  // the header is there, in this layout
    std::optional<ProcessIdentity> holder;
    std::optional<ProcessIdentity> scanOwner;
};

// Any number of bytes, as a read found them: what is missing or malformed counts as absent,
// and without the header nothing behind it counts.
BlockContents DecodeBlock(std::span<const uint8_t> bytes);

// A whole block for `lockName` with no holder and no scan owner.
std::array<uint8_t, kBlockBytes> FreshBlock(const std::string& lockName);

// The header and the holder record (bytes 0 to 39): written by the lock's holder, which so
// also puts back a header that someone spoilt.
std::array<uint8_t, kScanOwnerOffset> HeaderAndHolder(const std::string& lockName,
                                                      std::optional<ProcessIdentity> holder);

// The scan-flag owner record (bytes 40 to 55).
std::array<uint8_t, kRecordBytes> ScanOwnerRecord(std::optional<ProcessIdentity> owner);

}  // namespace s120::posix
