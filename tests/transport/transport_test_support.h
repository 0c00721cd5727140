// Helpers for reading what reached the virtual scanner.
#pragma once

#include <string>
#include <vector>

#include "sim/transfer_record.h"
#include "sim/virtual_scanner.h"

namespace s120::test {

// The trace lines of every transfer the scanner saw, without their numbers.
inline std::vector<std::string> WireLines(const sim::VirtualScanner& scanner) {
    std::vector<std::string> lines;
    for (const sim::TransferRecord& record : scanner.Records()) {
        std::string line = sim::FormatTransferLine(record);
        lines.push_back(line.substr(line.find(' ') + 1));
    }
    return lines;
}

}  // namespace s120::test
