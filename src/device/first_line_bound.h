// How long a started scan may take to deliver its first line before StartScanData gives up on
// it: the time the scan's own programme needs to get there, from its line period and its
// motor tables, with room to spare.
#pragma once

#include <cstdint>

#include "model/register_list.h"
#include "model/scan_settings.h"

namespace s120 {

// The readiness poll sleeps this long between its reads of 0x04-0x05.
inline constexpr uint32_t kDataReadyPollMs = 10;
// Added to twice the expected time, for the host's own latencies.
inline constexpr uint32_t kFirstLineSlackMs = 1000;

// Controller clocks from the start trigger until the first line of a scan configured by
// `low` (the bank-0 list StartScanData writes) and `settings` has been exposed, at most: a
// moving scan first runs its start feed (the acceleration ramp, then the steps up to the
// window at full speed) and the ramp's pad to the next line boundary; then a line period
// passes before the first whole line is there.
uint64_t FirstLineClocks(const ScanSettings& settings, const RegisterList& low);

// Readiness polls before a scan that has delivered nothing counts as never delivering:
// twice the expected time plus the slack, in polls of kDataReadyPollMs.
uint32_t DataReadyPolls(const ScanSettings& settings, const RegisterList& low,
                        uint32_t clockPeriodNs);

}  // namespace s120
