/*
 * Decides which transfers go wrong by counting each one against the armed rules in the order they
 * were added. A rule's progress lives beside it in the list, so clearing the rules also forgets
 * their counts and stalls.
 */
#include "sim/fault_plan.h"

namespace s120::sim {

void FaultPlan::Add(const FaultRule& rule) {
    rules_.push_back(Armed{rule});
}

void FaultPlan::Clear() {
    rules_.clear();
}

// The counts stay as they are, so a released rule is already past its occurrence and does not
// start over.
void FaultPlan::ClearStalls() {
    for (Armed& armed : rules_) {
        armed.stalled = false;
    }
}

bool FaultPlan::Matches(const FaultRule& rule, TransferKind kind, std::optional<uint16_t> request) {
    if (rule.kind && *rule.kind != kind) {
        return false;
    }
    // A transfer without a request compares unequal to a rule that names one.
    if (rule.request && rule.request != request) {
        return false;
    }
    return true;
}

FaultDecision FaultPlan::Decide(TransferKind kind, std::optional<uint16_t> request) {
    FaultDecision decision;
    for (Armed& armed : rules_) {
        if (!Matches(armed.rule, kind, request)) {
            continue;
        }
        // Counting comes before the test for an earlier decision, so a rule behind one that fires
        // still sees the transfer. If its own occurrence falls on that transfer, it is used up.
        ++armed.seen;
        const bool fires = armed.seen == armed.rule.occurrence || armed.stalled;
        if (!fires || decision.kind != FaultDecision::Kind::None) {
            continue;
        }
        switch (armed.rule.action) {
            case FaultAction::Fail:
                decision.kind = FaultDecision::Kind::Fail;
                break;
            case FaultAction::Stall:
                armed.stalled = true;
                decision.kind = FaultDecision::Kind::Fail;
                break;
            case FaultAction::Short:
                decision.kind = FaultDecision::Kind::Short;
                decision.deliver = armed.rule.deliver;
                break;
            case FaultAction::Unplug:
                decision.kind = FaultDecision::Kind::Unplug;
                break;
        }
    }
    return decision;
}

}  // namespace s120::sim
