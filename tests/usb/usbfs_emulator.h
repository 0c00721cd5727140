// The kernel side of one emulated USB device node: answers the usbfs requests that libusb
// sends (capabilities, interface claims, submit, reap and discard of URBs) by passing each
// control and bulk URB to a virtual scanner. It runs on umockdev's worker thread and never
// waits for the test's threads.
//
// usbfs tells a waiting process that a URB can be reaped by making the node writable. The
// emulated node is a FIFO that the emulator keeps full while nothing can be reaped and empties
// as soon as something can, so libusb sleeps in poll() as it does on a real device.
#pragma once

#include <umockdev.h>

#include <cstdint>
#include <deque>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "sim/virtual_scanner.h"

namespace s120::test {

class UsbfsEmulator {
  public:
    // `fifoPath` is the device node as a FIFO in the testbed's directory.
    UsbfsEmulator(sim::VirtualScanner& scanner, const std::string& fifoPath);
    ~UsbfsEmulator();
    UsbfsEmulator(const UsbfsEmulator&) = delete;
    UsbfsEmulator& operator=(const UsbfsEmulator&) = delete;

    // The handle-ioctl signal of the node's umockdev handler.
    gboolean HandleIoctl(UMockdevIoctlClient* client);

    // From now on the next bulk-in URB gets `bytes` bytes from the scanner (at most what it
    // asks for) and then no more: it stays pending until libusb gives up on it.
    void SilenceNextBulkIn(uint32_t bytes);

    // The device is detached: pending URBs end with a protocol error, as a host controller
    // often reports them, and every later request fails with ENODEV, as usbfs does after a
    // disconnect.
    void Disconnect();

    // URBs submitted so far (every kind), and those that were discarded.
    uint64_t submitted() const;
    uint64_t discarded() const;
    // True while a URB waits that nobody has reaped yet.
    bool pending() const;

  private:
    struct Urb {
        UMockdevIoctlData* urb;  // our reference to the client's URB, kept until reaped
        bool reapable;
    };

    void Submit(UMockdevIoctlClient* client, UMockdevIoctlData* arg);
    void Reap(UMockdevIoctlClient* client, UMockdevIoctlData* arg);
    void Discard(UMockdevIoctlClient* client, UMockdevIoctlData* arg);
    void EndPendingLocked(int status);
    // Fills or empties the FIFO to match whether a URB can be reaped.
    void SignalLocked();

    // One page; the FIFO is shrunk to that, so one call fills or empties it.
    static constexpr size_t kBlockBytes = 4096;

    sim::VirtualScanner& scanner_;
    int fifo_ = -1;
    std::vector<char> block_;  // under mutex_

    mutable std::mutex mutex_;
    std::deque<Urb> urbs_;
    bool disconnected_ = false;
    bool silenceArmed_ = false;
    uint32_t silenceAfter_ = 0;
    bool claimed_ = false;      // the interface is held by some open of the node
    std::set<uint8_t> halted_;  // bulk endpoints that stalled and were not cleared yet
    uint64_t submitted_ = 0;
    uint64_t discarded_ = 0;
};

}  // namespace s120::test
