// The sensor timing group of registers kept in the register shadow (0x82-0x85 in bank 0;
// 0x160-0x168, 0x1D4-0x1D7 and 0x1EC-0x1F3 in bank 1), written at power-on and before scans.
#pragma once

#include "model/register_list.h"
#include "model/scanner_context.h"
#include "transport/transport_result.h"

namespace s120 {

struct DeviceLink;

RegisterList ShadowLowList(const RegisterShadow& shadow);
RegisterList ShadowHighList(const RegisterShadow& shadow);

TransportResult WriteShadowRegisters(const DeviceLink& device);

}  // namespace s120
