// The scanner's serial non-volatile memory (93C46 style: 16-bit words, 6-bit addresses). The
// driver drives chip select, clock and data-in and senses data-out; every bit goes out most
// significant first, by setting data-in and pulsing the clock high then low.
#pragma once

#include <cstdint>

#include "platform/clock.h"

namespace s120 {

struct DeviceLink;

// The four lines as the protocol sees them.
class NvramLines {
  public:
    virtual ~NvramLines() = default;
    virtual void ChipSelect(bool high) = 0;
    virtual void ClockLine(bool high) = 0;
    virtual void DataIn(bool high) = 0;
    virtual bool SenseDataOut() = 0;
};

// After a write the memory holds data-out at 0 while it programs the word, 1 when it is done.
// The driver raises the clock and senses at most this many times: a 93C46 programs a word
// within 10 ms, and every sense costs at least one USB round trip (two register transfers), so
// the bound outlasts the slowest write several times over. A memory still busy then (data-out
// stuck at 0, as with the third button held down, or reads that keep failing) has failed
// that write.
inline constexpr uint32_t kNvramBusySenses = 256;

inline constexpr uint8_t kNvramWriteEnable = 0x98;
inline constexpr uint8_t kNvramWriteDisable = 0x80;
inline constexpr uint8_t kNvramWriteOpcode = 0x40;
inline constexpr uint8_t kNvramReadOpcode = 0x80;

void NvramEnableWrite(NvramLines& lines, bool on);
// False when the memory still reported busy after kNvramBusySenses senses.
bool NvramWriteWord(NvramLines& lines, Clock& clock, uint8_t address, uint16_t data);
uint16_t NvramReadWord(NvramLines& lines, uint8_t address);

// The lines of the models this driver runs: chip select, clock and data-in are not wired to
// anything the driver can reach, so those operations do nothing. Data-out is bit 2 of register
// 0x02 (a failed read senses 0); after each sense the driver waits by NvramAttempt: 0 not at
// all, 1 a short spin, 2 one millisecond on the tick.
class ScannerNvramLines : public NvramLines {
  public:
    explicit ScannerNvramLines(const DeviceLink& device) : device_(device) {}
    void ChipSelect(bool) override {}
    void ClockLine(bool) override {}
    void DataIn(bool) override {}
    bool SenseDataOut() override;

  private:
    const DeviceLink& device_;
};

// The NVRAM word that holds a model number: the number in the low byte, 255 minus it in the
// high byte.
inline uint16_t ModelNumberWord(uint8_t model) {
    return static_cast<uint16_t>((255 - model) * 256 + model);
}
// True when the word's low byte is the complement of its high byte.
inline bool ModelNumberWordValid(uint16_t word) {
    return (word & 0xFF) == 255 - (word >> 8);
}

// Writes the model number into NVRAM word 0 and reads it back, up to three times; each attempt
// is the context's NvramAttempt, which paces the senses. 1 when a word read back is valid and
// holds the number, else 0.
uint32_t WriteModelNumber(const DeviceLink& device, uint8_t model);

}  // namespace s120
