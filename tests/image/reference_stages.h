// Plain versions of the pixel stages, written step by step from the stages' definitions with
// no regard for speed. The fast stages must match them byte for byte.
#pragma once

#include <cstdint>
#include <vector>

#include "pipeline/gamma_tables.h"
#include "pipeline/pixel_chain_settings.h"

namespace s120::test::reference {

using Bytes = std::vector<uint8_t>;

void Shade(uint8_t* block, uint32_t lines, const PixelChainSettings& s,
           const std::vector<uint16_t>& dark, const std::vector<uint16_t>& white);
// 8-bit samples as bytes; `sampleBytes` 2: whole 16-bit samples.
void MirrorAndShift(uint8_t* block, uint32_t lines, uint32_t lineBytes, bool colour,
                    uint32_t sampleBytes = 1);
void Crop(uint8_t* block, uint32_t lines, uint32_t lineBytes, uint32_t leftBytes,
          uint32_t windowBytes);
// `sampleBytes` 2: whole 16-bit samples, between two table entries in proportion to the low
// byte.
void Gamma(uint8_t* block, uint32_t lines, uint32_t lineBytes, bool colour, uint8_t greyChannel,
           const GammaLut& lut, uint32_t sampleBytes = 1);
uint32_t OneBit(uint8_t* block, uint32_t lines, uint32_t lineBytes, uint32_t outPixels);

class Align {
  public:
    uint32_t Run(uint8_t* block, uint32_t lines, uint32_t pixels, uint32_t bits, int dR, int dG,
                 int dB);

  private:
    bool primed_ = false;
    int32_t counter_[3] = {0, 0, 0};
    std::vector<uint8_t> channel_[3];
};

enum class FilterKind { Registration, Shadow, Mean };

// The filters and the scaling take pixels of 6 (colour) or 2 (grey) bytes as 16-bit samples,
// each filtered or scaled with the samples of its own channel.
class Filter {
  public:
    explicit Filter(FilterKind kind) : kind_(kind) {}
    uint32_t Run(uint8_t* block, uint32_t pixels, uint32_t lines, uint32_t bits);

  private:
    FilterKind kind_;
    bool primed_ = false;
    uint16_t delivered_ = 0;
    std::vector<uint8_t> carry_;
};

class Scale {
  public:
    uint32_t Run(const uint8_t* block, uint32_t pixels, uint32_t lines, uint8_t* destination,
                 uint32_t outPixels, double xRatio, double yRatio, uint32_t bits);

  private:
    bool primed_ = false;
    uint32_t in_ = 0;
    uint32_t out_ = 0;
    std::vector<uint8_t> carry_;
};

// The whole chain over one block, with its own carried stages.
class Chain {
  public:
    uint32_t Run(Bytes& block, uint32_t lines, const PixelChainSettings& s,
                 const std::vector<uint16_t>& dark, const std::vector<uint16_t>& white,
                 const GammaLut& lut);

  private:
    Align align_;
    Filter registration_{FilterKind::Registration};
    Filter shadow_{FilterKind::Shadow};
    Filter mean_{FilterKind::Mean};
    Scale scale_;
};

}  // namespace s120::test::reference
