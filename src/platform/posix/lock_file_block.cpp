/*
 * Encodes and decodes the bytes of a lock file block: a header with magic and lock name, a record
 * for the holder and one for the scan owner. PutHeader and PutRecord build the pieces that the
 * public functions return, and DecodeBlock reads the records back through GetRecord. Numbers are
 * stored low byte first, whatever the machine's own order.
 */
#include "platform/posix/lock_file_block.h"

#include <algorithm>
#include <cstring>

namespace s120::posix {

namespace {

constexpr uint8_t kMagic[8] = {'S', '1', '2', '0', 'L', 'C', 'K', 1};
constexpr uint32_t kHeldTag = 0x444C4548;  // "HELD"
constexpr uint32_t kScanTag = 0x4E414353;  // "SCAN"

// kHeldTag goes out as 48 45 4C 44, which reads HELD in the file.
void Put32(uint8_t* at, uint32_t value) {
    for (int i = 0; i < 4; ++i)
        at[i] = static_cast<uint8_t>(value >> (8 * i));
}

void Put64(uint8_t* at, uint64_t value) {
    for (int i = 0; i < 8; ++i)
        at[i] = static_cast<uint8_t>(value >> (8 * i));
}

uint64_t Get(const uint8_t* at, int bytes) {
    uint64_t value = 0;
    for (int i = bytes - 1; i >= 0; --i)
        value = value << 8 | at[i];
    return value;
}

// No process is stored as an all-zero record, which GetRecord rejects because the tag does not
// match.
void PutRecord(uint8_t* at, uint32_t tag, std::optional<ProcessIdentity> who) {
    std::memset(at, 0, kRecordBytes);
    if (!who)
        return;
    Put32(at, tag);
    Put32(at + 4, who->pid);
    Put64(at + 8, who->startTicks);
}

std::optional<ProcessIdentity> GetRecord(std::span<const uint8_t> bytes, size_t offset,
                                         uint32_t tag) {
    if (bytes.size() < offset + kRecordBytes)
        return std::nullopt;
    const uint8_t* at = bytes.data() + offset;
    ProcessIdentity who;
    who.pid = static_cast<uint32_t>(Get(at + 4, 4));
    who.startTicks = Get(at + 8, 8);
    if (Get(at, 4) != tag || who.pid == 0)
        return std::nullopt;
    return who;
}

void PutHeader(uint8_t* at, const std::string& lockName) {
    std::memcpy(at, kMagic, sizeof kMagic);
    std::memset(at + 8, 0, 16);
    // At most 15 characters are kept, so the 16-byte field ends in a zero; a 20-character name
    // loses its last 5.
    std::memcpy(at + 8, lockName.data(), std::min<size_t>(lockName.size(), 15));
}

}  // namespace

BlockContents DecodeBlock(std::span<const uint8_t> bytes) {
    BlockContents contents;
    if (bytes.size() < kHolderOffset || !std::equal(kMagic, kMagic + 8, bytes.begin()))
        return contents;
    // Each record is judged by itself: a block cut off right after the header is still recognised,
    // with neither holder nor scan owner.
    contents.recognised = true;
    contents.holder = GetRecord(bytes, kHolderOffset, kHeldTag);
    contents.scanOwner = GetRecord(bytes, kScanOwnerOffset, kScanTag);
    return contents;
}

std::array<uint8_t, kBlockBytes> FreshBlock(const std::string& lockName) {
    std::array<uint8_t, kBlockBytes> block{};
    PutHeader(block.data(), lockName);
    return block;
}

// Stops before the scan owner's record, so writing these bytes at the start of a block leaves that
// record as it was.
std::array<uint8_t, kScanOwnerOffset> HeaderAndHolder(const std::string& lockName,
                                                      std::optional<ProcessIdentity> holder) {
    std::array<uint8_t, kScanOwnerOffset> bytes{};
    PutHeader(bytes.data(), lockName);
    PutRecord(bytes.data() + kHolderOffset, kHeldTag, holder);
    return bytes;
}

std::array<uint8_t, kRecordBytes> ScanOwnerRecord(std::optional<ProcessIdentity> owner) {
    std::array<uint8_t, kRecordBytes> bytes{};
    PutRecord(bytes.data(), kScanTag, owner);
    return bytes;
}

}  // namespace s120::posix
