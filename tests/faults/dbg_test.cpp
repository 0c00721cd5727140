/*
 * Opens a driver through a SweepRun, powers the scanner on, starts one scan and prints the
 * selected bank and a handful of the transfers made. Transfer numbers are shown relative to the
 * count taken just before the scan parameters are set. Nothing is asserted; the result is the
 * printed text.
 */
#include <gtest/gtest.h>
#include "faults/sequences.h"
using namespace s120;
using namespace s120::faults;
TEST(Dbg, X) {
    SweepRun run;
    run.Call("ID", [](Driver& d) { return d.InitializeDriver(); });
    run.Call("IS", [](Driver& d) { return d.InitializeScanner(); });
    run.scanner().ClearRecords();
    uint64_t base = run.scanner().TransferCount();
    ScanRequest r = MakeRequest(3, 8, 300, 300, 300, 300, 150);
    printf("ssp %d\n", run.driver().SetScanParameter(&r));
    printf("start %d st %d bank %d\n", run.driver().StartScan(), run.driver().driverStatus(),
           run.scanner().selectedBank());
    for (auto& rec : run.scanner().Records())
        if ((rec.number == base + 82 || rec.number == base + 81 || rec.number == base + 83 ||
             rec.number == base + 166 || rec.number == base + 264))
            printf("%llu %s\n", (unsigned long long)(rec.number - base),
                   sim::FormatTransferLine(rec).substr(0, 100).c_str());
}
