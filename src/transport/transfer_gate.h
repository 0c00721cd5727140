// A way to stop the transfers of a call that is to give way to another: while the gate is
// closed, every transfer fails at once (kTransportFailed) without reaching the device, so that
// the call ends at its next transfer with the failure it reports for any failed transfer.
#pragma once

namespace s120 {

class TransferGate {
  public:
    virtual ~TransferGate() = default;
    // Looked at before every transfer, from any thread.
    virtual bool Closed() const = 0;
};

}  // namespace s120
