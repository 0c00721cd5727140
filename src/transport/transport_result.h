// Result of every transfer and of every step built on transfers: 0 is success.
#pragma once

#include <cstdint>

namespace s120 {

using TransportResult = uint32_t;

inline constexpr TransportResult kTransportOk = 0;
// Register list not laid out as expected, or scanner memory too small for the scan.
inline constexpr TransportResult kTransportLayout = 2;
// The device path cannot be opened, or the device is not functioning.
inline constexpr TransportResult TERR_SCANNER_NOT_FOUND = 3;
// An allocation failed or a request was too long.
inline constexpr TransportResult kTransportNoMemory = 8;
// The device answered, but a read-back or identity check did not match.
inline constexpr TransportResult kTransportMismatch = 9;
// Any other failure: the request failed, fewer bytes moved than asked, or a time-out.
inline constexpr TransportResult kTransportFailed = 12;

}  // namespace s120
