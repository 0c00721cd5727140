#include <atomic>
#include <utility>

#include "driver/driver.h"
#include "model/driver_status.h"
#include "setup/scan_parameters.h"

namespace s120 {

// Marks the scan as in progress as soon as the lock is held, before the request is checked:
// from here until StopScan the device belongs to this caller, also when the request is
// refused. While another thread is in a scan call, the device belongs to that scan: refused.
int32_t Driver::SetScanParameter(ScanRequest* request) {
    ScanCalls::Turn turn = scanCalls_.TryEnter(ScanCalls::Call::SetUp);
    if (!turn.entered()) {
        setDriverStatus(status::kLockRefused);
        return 0;
    }
    return InScanTurn(std::move(turn), [&] { return SetUpScan(request); });
}

int32_t Driver::SetUpScan(ScanRequest* request) {
    return WithDeviceLock(0, [&]() -> int32_t {
        if (!MarkScanInProgress()) {
            // Another process set the flag between the lock check and now.
            setDriverStatus(status::kLockRefused);
            return 0;
        }
        if (request == nullptr) {
            setDriverStatus(status::kBadParameters);
            return 0;
        }
        ScanParameterInputs inputs;
        inputs.register90 = context_.Register90;
        // SetMemberOfStructure may set the request meanwhile, from another thread and without
        // the lock.
        inputs.gammaOff =
            callerTool_ == kToolMarlpit &&
            std::atomic_ref<uint32_t>(context_.gammaOffRequest).load(std::memory_order_relaxed) !=
                0;

        ScanParameterRecord record = LoadScanParameterRecord(context_);
        const int32_t refusal = ApplyScanRequest(*request, inputs, record);
        StoreScanParameterRecord(record, context_);
        if (refusal != 0) {
            setDriverStatus(refusal);
            return 0;
        }
        return 1;
    });
}

}  // namespace s120
