/*
 * Turns one transfer record into the text of its trace line. FormatTransferLine writes the fixed
 * fields into a small buffer, then appends the payload through AppendHex and last the failure
 * mark. Nothing is kept between calls, and the line carries no newline, so the writer of the file
 * adds it.
 */
#include "sim/transfer_record.h"

#include <cstdio>

namespace s120::sim {
namespace {

void AppendHex(std::string& out, const std::vector<uint8_t>& data) {
    static constexpr char kDigits[] = "0123456789abcdef";
    out.reserve(out.size() + 2 * data.size() + 1);
    for (uint8_t byte : data) {
        // The high half goes first, so 0x3a becomes "3a".
        out.push_back(kDigits[byte >> 4]);
        out.push_back(kDigits[byte & 0x0F]);
    }
}

}  // namespace

const char* TransferKindName(TransferKind kind) {
    switch (kind) {
        case TransferKind::ControlOut:
            return "CO";
        case TransferKind::ControlIn:
            return "CI";
        case TransferKind::BulkOut:
            return "BO";
        case TransferKind::BulkIn:
            return "BI";
    }
    return "??";
}

std::string FormatTransferLine(const TransferRecord& record) {
    // The longest head has 20 digits of number, 3 characters of kind, 16 of setup fields and 11 of
    // length: 50 in all, plus the terminator.
    char head[64];
    const bool control =
        record.kind == TransferKind::ControlOut || record.kind == TransferKind::ControlIn;
    if (control) {
        std::snprintf(head, sizeof head, "%llu %s %02x %02x %04x %04x %u",
                      static_cast<unsigned long long>(record.number), TransferKindName(record.kind),
                      record.setup.requestType, record.setup.request, record.setup.value,
                      record.setup.index, static_cast<unsigned>(record.setup.length));
    } else {
        std::snprintf(head, sizeof head, "%llu %s %u",
                      static_cast<unsigned long long>(record.number), TransferKindName(record.kind),
                      static_cast<unsigned>(record.length));
    }
    std::string line = head;
    const bool showData = record.kind != TransferKind::BulkIn || record.length <= kBulkInDataLimit;
    if (showData && !record.data.empty()) {
        line.push_back(' ');
        AppendHex(line, record.data);
    }
    if (!record.result.ok()) {
        line += " FAIL";
    }
    return line;
}

}  // namespace s120::sim
