// The analogue front end's offset registers, programmed for every scan.
#pragma once

#include <array>
#include <cstdint>

#include "model/register_list.h"
#include "transport/transport_result.h"

namespace s120 {

struct DeviceLink;

// Column of the calibrated offsets for an exposure time: 0, 1, 2 for the calibration
// resolutions 300, 600, 1200; -1 when the exposure belongs to none (offsets 0).
int AfeOffsetColumn(uint32_t exposureTime);

// The eight front-end pairs for the offsets of red, green and blue; a negative offset goes to
// the channel's odd register as its magnitude.
RegisterList AfeRegisterList(const std::array<int32_t, 3>& offsets);

// Programs the offsets: the trial offset on all channels while an offset trial runs, else the
// calibrated column for the exposure time.
TransportResult WriteAFERegister(const DeviceLink& device, uint32_t exposureTime,
                                 int32_t trialOffset);

}  // namespace s120
