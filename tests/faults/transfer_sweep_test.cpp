// Every transfer of each caller's sequence going wrong in each way, one test per sequence and
// fault kind (so ctest runs them side by side).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "faults/sequences.h"

namespace s120::faults {
namespace {

struct SweepCase {
    Sequence sequence;
    FaultVariant variant;
};

std::vector<SweepCase> Cases() {
    std::vector<Sequence> sequences = {PowerOnSequence(), PowerOnAgainSequence()};
    for (Sequence& s : WholeScanSequences())
        sequences.push_back(s);
    for (Sequence& s : MaintenanceSequences())
        sequences.push_back(s);
    sequences.push_back(ButtonPollerSequence());
    std::vector<SweepCase> cases;
    for (const Sequence& s : sequences) {
        for (const FaultVariant& v : AllVariants())
            cases.push_back({s, v});
    }
    return cases;
}

// Every stride-th transfer is swept: S120_SWEEP_STRIDE, else 1, or more in the sanitizer
// builds (which run many times slower; the plain build sweeps every transfer).
#ifndef S120_SWEEP_DEFAULT_STRIDE
#define S120_SWEEP_DEFAULT_STRIDE 1
#endif
uint32_t Stride() {
    const char* text = std::getenv("S120_SWEEP_STRIDE");
    return text ? static_cast<uint32_t>(std::max(1, std::atoi(text)))
                : uint32_t{S120_SWEEP_DEFAULT_STRIDE};
}

class TransferSweep : public ::testing::TestWithParam<SweepCase> {};

TEST_P(TransferSweep, EveryTransferAnswersAsTheTableSays) {
    const SweepCase& c = GetParam();
    const SweepReport report = SweepTransfers(c.sequence, {c.variant}, Stride());
    std::printf("%s %s: %llu transfers, %llu distinct, %llu fault points swept\n",
                c.sequence.name.c_str(), VariantName(c.variant).c_str(),
                static_cast<unsigned long long>(report.transfers),
                static_cast<unsigned long long>(report.distinct),
                static_cast<unsigned long long>(report.faultPoints));
    RecordProperty("fault_points", static_cast<int>(report.faultPoints));
    EXPECT_GT(report.transfers, 0u) << "the sequence talks to the scanner";
    for (const std::string& f : report.findings)
        ADD_FAILURE() << f;
}

INSTANTIATE_TEST_SUITE_P(Sequences, TransferSweep, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<SweepCase>& info) {
                             return info.param.sequence.name + "_" +
                                    VariantName(info.param.variant);
                         });

}  // namespace
}  // namespace s120::faults
