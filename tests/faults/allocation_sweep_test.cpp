// Every allocation a sequence makes through the memory service failing in turn: each failure
// gives its documented status or takes the documented graceful path, nothing is left behind,
// and the same sequence then works in the same driver.
#include <gtest/gtest.h>

#include <cstdio>

#include "faults/sequences.h"

namespace s120::faults {
namespace {

std::vector<Sequence> Sequences() {
    std::vector<Sequence> all = {PowerOnSequence()};
    for (Sequence& s : WholeScanSequences())
        all.push_back(s);
    return all;
}

class AllocationSweep : public ::testing::TestWithParam<Sequence> {};

TEST_P(AllocationSweep, EveryAllocationFailingAnswersAsTheTableSays) {
    const Sequence& s = GetParam();
    const SweepReport report = SweepAllocations(s);
    std::printf("%s: %llu allocations swept\n", s.name.c_str(),
                static_cast<unsigned long long>(report.faultPoints));
    EXPECT_GT(report.faultPoints, 0u);
    for (const std::string& f : report.findings)
        ADD_FAILURE() << f;
}

INSTANTIATE_TEST_SUITE_P(Sequences, AllocationSweep, ::testing::ValuesIn(Sequences()),
                         [](const ::testing::TestParamInfo<Sequence>& info) {
                             return info.param.name;
                         });

}  // namespace
}  // namespace s120::faults
