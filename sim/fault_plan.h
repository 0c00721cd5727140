// Faults that tests arm on a virtual scanner: which transfer goes wrong, and how.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/usb.h"
#include "sim/transfer_record.h"

namespace s120::sim {

enum class FaultAction : uint8_t {
    // The transfer fails (UsbResult Failed); the device does not act on it.
    Fail,
    // The transfer fails, and so does every later transfer the rule matches, until the
    // plan's stalls are cleared: a halted pipe, or a request the controller keeps refusing.
    Stall,
    // The transfer succeeds but moves only `deliver` bytes (bulk in, control in, bulk out;
    // for a control out only the reported count shrinks).
    Short,
    // The device disappears: this transfer and every later one fail with DeviceGone, and the
    // device no longer opens.
    Unplug,
};

struct FaultRule {
    std::optional<TransferKind> kind;  // none: every kind counts
    std::optional<uint16_t> request;   // control transfers with this wValue only
    uint32_t occurrence = 1;           // fires at the n-th matching transfer (from 1)
    FaultAction action = FaultAction::Fail;
    uint32_t deliver = 0;  // bytes moved by a Short transfer
};

// What the plan decided for one transfer.
struct FaultDecision {
    enum class Kind : uint8_t { None, Fail, Short, Unplug } kind = Kind::None;
    uint32_t deliver = 0;
};

class FaultPlan {
  public:
    void Add(const FaultRule& rule);
    void Clear();
    void ClearStalls();

    // Counts the transfer against every rule and returns what the first rule that fires (or a
    // stall in force) asks for. `request` is the wValue of a control transfer.
    FaultDecision Decide(TransferKind kind, std::optional<uint16_t> request);

  private:
    struct Armed {
        FaultRule rule;
        uint32_t seen = 0;
        bool stalled = false;
    };
    static bool Matches(const FaultRule& rule, TransferKind kind, std::optional<uint16_t> request);

    std::vector<Armed> rules_;
};

}  // namespace s120::sim
