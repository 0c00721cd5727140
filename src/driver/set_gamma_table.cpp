#include "driver/driver.h"

namespace s120 {

// Takes no lock and leaves DriverStatus alone: the tables only take effect when the next scan
// builds its lookup table.
int32_t Driver::SetGammaTable(const uint8_t* table, uint32_t channel, uint32_t count) {
    return gamma_.SetGammaTable(table, channel, count) ? 1 : 0;
}

}  // namespace s120
