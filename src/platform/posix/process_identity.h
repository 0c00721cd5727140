// Who a process is, in a form that a later process given the same ID does not share: its ID
// and its start time (in clock ticks since boot, as the kernel reports it).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace s120::posix {

struct ProcessIdentity {
    uint32_t pid = 0;
    uint64_t startTicks = 0;
    bool operator==(const ProcessIdentity&) const = default;
};

// The calling process; startTicks 0 when /proc cannot tell.
ProcessIdentity CurrentProcessIdentity();

// The start time in the text of /proc/<pid>/stat: the 22nd field, counted after the command
// name, which is in parentheses and may itself hold blanks and parentheses.
std::optional<uint64_t> StartTicksFromStat(std::string_view stat);

}  // namespace s120::posix
