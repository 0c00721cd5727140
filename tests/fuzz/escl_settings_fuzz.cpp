// eSCL ScanSettings: any bytes through the settings parser and the job decision, as the server
// takes a posted body. Every input ends in a job or in a refusal (400 or 409) with a reason;
// a decided job always plans into a window on the bed.
#include <cstdlib>
#include <string_view>

#include "escl_scan_settings.h"
#include "job_request.h"
#include "request_refusal.h"
#include "scan_plan.h"

namespace {

void Require(bool condition) {
    if (!condition)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    const s120airscan::ScannerDescription scanner;
    try {
        const s120airscan::JobRequest job =
            s120airscan::DecideJob(s120airscan::ParseScanSettings(body), scanner);
        const s120client::ScanPlan plan = s120client::PlanScan(
            job.settings, s120client::BedSize{scanner.bedWidth, scanner.bedLength});
        const ScanRequest& r = plan.request;
        Require(r.wLeft + r.wWidth <= scanner.bedWidth);
        Require(r.wTop + r.wLength <= scanner.bedLength);
        Require(plan.page.width > 0 && plan.page.height > 0);
        Require(!job.mediaType.empty());
    } catch (const s120airscan::RequestRefusal& refusal) {
        Require(refusal.status() == s120airscan::kHttpBadRequest ||
                refusal.status() == s120airscan::kHttpConflict);
        Require(*refusal.what() != '\0');
    }
    return 0;
}
