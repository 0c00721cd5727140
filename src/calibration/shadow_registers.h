// The sensor timing group of registers kept in the register shadow (0x82-0x85 in bank 0;
// 0x160-0x168, 0x1D4-0x1D7 and 0x1EC-0x1F3 in bank 1), written at power-on and before scans.
#pragma once

#include "api/scanner_context.h"
#include "transport/register_list.h"
#include "transport/transport_result.h"

namespace s120 {

class Driver;

RegisterList ShadowLowList(const RegisterShadow& shadow);
RegisterList ShadowHighList(const RegisterShadow& shadow);

TransportResult WriteShadowRegisters(Driver& driver);

}  // namespace s120
