#include <atomic>
#include <cstring>

#include "driver/driver.h"

namespace s120 {

// A caller tool switches the software gamma step off with a record whose header has bits
// 8-11 clear. No lock: only one flag of the context changes.
int32_t Driver::SetMemberOfStructure(uint32_t /*ignored1*/, uint32_t /*ignored2*/,
                                     const void* record, uint32_t value, uint32_t* result) {
    if (record != nullptr) {
        uint8_t bytes[4];
        std::memcpy(bytes, record, sizeof bytes);
        const uint32_t header =
            static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
            static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
        // SetScanParameter reads it under the lock; this call takes none.
        if ((header & 0x0F00u) == 0)
            std::atomic_ref<uint32_t>(context_.gammaOffRequest).store(1, std::memory_order_relaxed);
    }
    if (result != nullptr)
        *result = value;
    return 1;
}

}  // namespace s120
