/*
 * Turns blocks of raw scan lines into finished output, mostly in place and one block per call.
 * Chain::Run drives the order: shading, mirroring, cropping, channel alignment or registration,
 * smoothing, scaling, gamma and finally packing to one bit. The free functions keep nothing
 * between calls, while Align, Filter and Scale hold back rows that still need later lines.
 * Consecutive blocks must therefore go through the same objects in order and with an unchanged
 * line width, and a call can return fewer rows than it was given.
 */
#include "image/reference_stages.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace s120::test::reference {

namespace {

// The corrected 16-bit level of value v for one table entry.
uint32_t Level(double v, uint16_t d, uint16_t h) {
    // Widened to signed 32 bits so that a white value below the dark one gives a negative span,
    // caught below, instead of wrapping. It also keeps the division for the gain from meeting
    // zero.
    const int32_t span = int32_t{h} - int32_t{d};
    if (span <= 0)
        return 512;  // no usable gain: the black floor
    // Maps dark to 512 and white to 51200. With d = 1000 and h = 51688 the span is 50688 and the
    // gain 1, so v = 2000 becomes 1512.
    const double g = (51200.0 - 512.0) / static_cast<double>(span);
    double r;
    if (d * g >= v * g + 512) {
        r = 512;
    } else {
        r = (v - d) * g + 512;
    }
    int64_t result = static_cast<int64_t>(r);  // toward zero
    // Input well above the white level overshoots 16 bits: d = 0, h = 25344 and v = 40000 give
    // gain 2 and 80512, which is held at 65535.
    if (result > 65535)
        result = 65535;
    if (result < 0)
        result = 0;
    return static_cast<uint32_t>(result);
}

}  // namespace

// Corrects the samples in place, with table entry k belonging to sample k of the raw line. It must
// run before the line is mirrored or cropped, or the entries would meet the wrong samples. The
// loops are bounded by the size of dark alone, so white needs at least as many entries.
void Shade(uint8_t* block, uint32_t lines, const PixelChainSettings& s,
           const std::vector<uint16_t>& dark, const std::vector<uint16_t>& white) {
    const uint32_t r = s.RawLineBytes();
    const bool wide = s.hwBitsPerPixel == 48 || s.hwBitsPerPixel == 16;
    // Byte positions 0 .. last - 1 are shaded.
    uint32_t last = 0;
    // The tail left unshaded is counted in bytes, 48 for colour and 16 for grey, whatever the
    // sample width. A colour line of 300 bytes is shaded up to byte 252; a line no longer than its
    // tail is not shaded at all.
    if (s.IsColour()) {
        if (r / 3 > 16)
            last = 3 * (r / 3 - 16);
    } else if (r > 16) {
        last = r - 16;
    }
    for (uint32_t i = 0; i < lines; ++i) {
        uint8_t* line = block + size_t{i} * r;
        if (!wide) {
            for (uint32_t k = 0; k < last && k < dark.size(); ++k) {
                // An 8-bit sample is raised to the 16-bit scale of the tables and the high byte of
                // the result is kept. With dark 0 and white 50688, byte 100 becomes 25600, then
                // 26112, and is stored as 102.
                line[k] = static_cast<uint8_t>(Level(line[k] * 256.0, dark[k], white[k]) / 256);
            }
        } else {
            // The bound tests the high byte of the sample, so a sample is never half shaded at the
            // end of the range.
            for (uint32_t k = 0; 2 * k + 1 < last && k < dark.size(); ++k) {
                const uint32_t v = line[2 * k] + 256u * line[2 * k + 1];
                const uint32_t out = Level(v, dark[k], white[k]);
                line[2 * k] = static_cast<uint8_t>(out & 0xFF);
                line[2 * k + 1] = static_cast<uint8_t>(out >> 8);
            }
        }
    }
}

// Reverses each line and moves it 16 pixels to the left, which pulls the first 16 pixels of the
// following memory into its end. The block must therefore have 16 readable pixels after its last
// line. Lines go first to last, so the pixels borrowed from the next line are still in their raw
// order. In colour the middle channel is left where it is.
void MirrorAndShift(uint8_t* block, uint32_t lines, uint32_t r, bool colour, uint32_t sampleBytes) {
    if (sampleBytes == 2) {
        // Whole 16-bit samples: pixel p of the line is sample p (grey) or samples 3p..3p+2.
        for (uint32_t i = 0; i < lines; ++i) {
            uint8_t* line = block + size_t{i} * r;
            const uint32_t samplesPerPixel = colour ? 3 : 1;
            const uint32_t pixels = r / (2 * samplesPerPixel);
            // Works from a copy, since source and target positions cross within the line. The copy
            // includes the 16 pixels after the line that the tail needs.
            std::vector<uint8_t> raw(line, line + r + 2 * samplesPerPixel * 16);
            for (uint32_t p = 0; p < pixels; ++p) {
                for (uint32_t c = 0; c < samplesPerPixel; ++c) {
                    if (colour && c == 1)
                        continue;
                    // Mirrored within the line but the last 16 pixels, which come from the
                    // memory after the line.
                    const size_t from = p + 16 < pixels ? pixels - 17 - p : p + 16;
                    for (uint32_t b = 0; b < 2; ++b)
                        line[2 * (samplesPerPixel * p + c) + b] =
                            raw[2 * (samplesPerPixel * from + c) + b];
                }
            }
        }
        return;
    }
    for (uint32_t i = 0; i < lines; ++i) {
        uint8_t* line = block + size_t{i} * r;
        if (colour) {
            const uint32_t units = r / 3;
            // Stops at the middle, because going on would swap the pairs back again. With an odd
            // number of pixels the middle one is swapped with itself.
            for (uint32_t u = 0; 3 * u < r / 2; ++u) {
                for (uint32_t c : {0u, 2u})
                    std::swap(line[3 * u + c], line[3 * (units - 1 - u) + c]);
            }
            // The shift runs upwards, so a pixel is read before it is overwritten. Together with
            // the reversal it gives the same positions as the 16-bit branch.
            for (uint32_t u = 0; u < units; ++u) {
                for (uint32_t c : {0u, 2u})
                    line[3 * u + c] = line[3 * (u + 16) + c];
            }
        } else {
            for (uint32_t j = 0; j < r / 2; ++j)
                std::swap(line[j], line[r - 1 - j]);
            for (uint32_t j = 0; j < r; ++j)
                line[j] = line[j + 16];
        }
    }
}

// Cuts the window out of each line and closes the gaps, so rows are windowBytes apart afterwards.
// Copying forwards in place works because windowBytes is at most r: the target never gets ahead of
// the bytes still to be read.
void Crop(uint8_t* block, uint32_t lines, uint32_t r, uint32_t leftBytes, uint32_t windowBytes) {
    for (uint32_t i = 0; i < lines; ++i) {
        for (uint32_t b = 0; b < windowBytes; ++b) {
            block[size_t{i} * windowBytes + b] = block[size_t{i} * r + leftBytes + b];
        }
    }
}

void Gamma(uint8_t* block, uint32_t lines, uint32_t w, bool colour, uint8_t greyChannel,
           const GammaLut& lut, uint32_t sampleBytes) {
    // Grey channel numbers 1 to 3 select tables 0 to 2; other values fall back to table 0.
    const uint32_t grey = greyChannel >= 1 && greyChannel <= 3 ? greyChannel - 1 : 0;
    if (sampleBytes == 2) {
        for (uint32_t i = 0; i < lines; ++i) {
            uint8_t* line = block + size_t{i} * w;
            for (uint32_t k = 0; k < w / 2; ++k) {
                // Ends after the last whole pixel, so that leftover samples of an incomplete
                // colour pixel stay unchanged.
                if (colour && k >= w / 6 * 3)
                    break;
                const uint16_t* t = lut.table[colour ? k % 3 : grey];
                const uint32_t v = line[2 * k] + 256u * line[2 * k + 1];
                const uint32_t hi = v / 256, lo = v % 256;
                // The table has one entry per high byte, and the low byte interpolates towards the
                // next entry. With t[16] = 1000 and t[17] = 1100, v = 16 * 256 + 128 gives 1050.
                // The top entry has no successor and is used as its own neighbour.
                const uint32_t next = hi < 255 ? t[hi + 1] : t[255];
                const uint32_t out = (t[hi] * (256 - lo) + next * lo) / 256;
                line[2 * k] = static_cast<uint8_t>(out % 256);
                line[2 * k + 1] = static_cast<uint8_t>(out / 256);
            }
        }
        return;
    }
    for (uint32_t i = 0; i < lines; ++i) {
        uint8_t* line = block + size_t{i} * w;
        if (colour) {
            for (uint32_t u = 0; u < w / 3; ++u) {
                for (uint32_t c = 0; c < 3; ++c) {
                    line[3 * u + c] = static_cast<uint8_t>(lut.table[c][line[3 * u + c]] / 256);
                }
            }
        } else {
            const uint32_t c = greyChannel >= 1 && greyChannel <= 3 ? greyChannel - 1 : 0;
            for (uint32_t j = 0; j < w; ++j) {
                line[j] = static_cast<uint8_t>(lut.table[c][line[j]] / 256);
            }
        }
    }
}

// Packs one byte per pixel into one bit, leftmost pixel in the highest bit, with dark pixels
// (below 128) as ones. Only full groups of eight are kept: 20 pixels give 2 bytes and the last 4
// are dropped. The rows end up without gaps at the start of the block, and the return value is
// their size in bytes.
uint32_t OneBit(uint8_t* block, uint32_t lines, uint32_t stride, uint32_t outPixels) {
    const uint32_t p = std::min(outPixels, stride) / 8;
    std::vector<uint8_t> packed(size_t{lines} * p);
    for (uint32_t i = 0; i < lines; ++i) {
        uint8_t* dst = packed.data() + size_t{i} * p;
        std::fill(dst, dst + p, 0);
        for (uint32_t j = 0; j < p * 8; ++j) {
            if (block[size_t{i} * stride + j] < 128)
                dst[j / 8] |= static_cast<uint8_t>(1 << (7 - j % 8));
        }
    }
    std::copy(packed.begin(), packed.end(), block);
    return lines * p;
}

// Lines up the colour channels by dropping the first dR, dG or dB lines of each, then rebuilding
// pixels from rows with the same index. The channels are queued separately, and only rows present
// in all three are written back. The delays are read on the first call only, and pixels must be
// nonzero and stay the same, since it fixes the queue's row size.
uint32_t Align::Run(uint8_t* block, uint32_t lines, uint32_t pixels, uint32_t bits, int dR, int dG,
                    int dB) {
    const uint32_t b = std::max(bits / 8, 1u);
    const uint32_t sample = (b == 6 || b == 2) ? 2 : 1;
    const uint32_t e = pixels * sample;  // bytes of one channel row
    const int delays[3] = {dR, dG, dB};
    if (!primed_) {
        for (int c = 0; c < 3; ++c) {
            // A negative counter is the number of lines still to skip; from zero on it is the
            // number of rows queued, and so the index of the next free row.
            counter_[c] = -delays[c];
            // Fixed for the life of the object at roughly 0x500000 bytes plus up to two rows. Rows
            // left over and rows of the new block must fit together, as nothing grows later.
            channel_[c].assign(size_t{e} * (2 + 0x500000 / e), 0);
        }
        primed_ = true;
    }
    for (uint32_t i = 0; i < lines; ++i) {
        const uint8_t* line = block + size_t{i} * pixels * 3 * sample;
        for (int c = 0; c < 3; ++c) {
            if (counter_[c] >= 0) {
                for (uint32_t p = 0; p < pixels; ++p) {
                    std::memcpy(&channel_[c][size_t(counter_[c]) * e + p * sample],
                                line + (3 * p + c) * sample, sample);
                }
            }
            ++counter_[c];
        }
    }
    // The channel with the fewest rows decides. Ten lines with delays 1, 2, 0 leave counters 9, 8,
    // 10, so 8 rows go out and 1, 0, 2 stay queued; the next ten lines then yield 10.
    int32_t k = std::min({counter_[0], counter_[1], counter_[2]});
    if (k <= 0)
        return 0;
    // The block has room for only as many rows as came in.
    k = std::min<int32_t>(k, static_cast<int32_t>(lines));
    for (int32_t row = 0; row < k; ++row) {
        uint8_t* out = block + size_t(row) * pixels * 3 * sample;
        for (uint32_t p = 0; p < pixels; ++p) {
            for (int c = 0; c < 3; ++c) {
                std::memcpy(out + (3 * p + c) * sample, &channel_[c][size_t(row) * e + p * sample],
                            sample);
            }
        }
    }
    for (int c = 0; c < 3; ++c) {
        counter_[c] -= k;
        // Moves the unused rows to the front, where the next call expects row 0. The ranges can
        // overlap, hence memmove.
        std::memmove(channel_[c].data(), channel_[c].data() + size_t(k) * e,
                     size_t(counter_[c]) * e);
    }
    return static_cast<uint32_t>(k);
}

namespace {

uint32_t Sample(const uint8_t* row, uint32_t k) {
    return row[2 * k] + 256u * row[2 * k + 1];
}

void PutSample(uint8_t* row, uint32_t k, uint32_t v) {
    row[2 * k] = static_cast<uint8_t>(v % 256);
    row[2 * k + 1] = static_cast<uint8_t>(v / 256);
}

}  // namespace

// Computes each output row from a line and its two neighbours, so the newest line waits until its
// successor arrives. The first call returns one row fewer than it receives, later calls as many as
// they receive. All input is copied to carry_ first, which lets the results overwrite the block.
uint32_t Filter::Run(uint8_t* block, uint32_t pixels, uint32_t lines, uint32_t bits) {
    const uint32_t b = std::max(bits / 8, 1u);
    const uint32_t n = pixels * b;
    const bool wide = b == 6 || b == 2;
    // Growing keeps the two rows saved by the previous call. Row r starts at r * n, so the width
    // must not change between calls.
    if (carry_.size() < size_t{n} * (lines + 2))
        carry_.resize(size_t{n} * (lines + 2));
    auto row = [&](uint32_t r) { return carry_.data() + size_t{r} * n; };
    uint32_t end;
    if (!primed_) {
        for (uint32_t i = 0; i < lines; ++i)
            std::memcpy(row(i + 1), block + size_t{i} * n, n);
        // The very first line has nothing above it and serves as its own upper neighbour.
        std::memcpy(row(0), row(1), n);
        primed_ = true;
        end = lines;
    } else {
        // Rows 0 and 1 hold the last two lines of the previous call, so new lines start at row 2
        // and filtering resumes at the line that was held back.
        for (uint32_t i = 0; i < lines; ++i)
            std::memcpy(row(i + 2), block + size_t{i} * n, n);
        end = lines + 1;
    }
    for (uint32_t i = 1; i + 1 <= end; ++i) {
        const uint8_t* up = row(i - 1);
        const uint8_t* mid = row(i);
        const uint8_t* down = row(i + 1);
        uint8_t* out = block + size_t{i - 1} * n;
        if (wide) {
            // Sample k of the line, its channel k mod 3 (colour), its neighbours one pixel away.
            const uint32_t samples = n / 2, step = b / 2;
            for (uint32_t k = 0; k < samples; ++k) {
                const int64_t a = Sample(up, k), c = Sample(mid, k), bb = Sample(down, k);
                int64_t v;
                if (kind_ == FilterKind::Registration) {
                    // Tests the delivered count instead of the first call, because a first call
                    // with a single line delivers nothing and the first output row then comes from
                    // a later one. That row takes the line below unchanged.
                    if (i == 1 && delivered_ == 0) {
                        v = bb;
                    } else if (k % 3 == 0) {
                        // The three channels use different vertical weights, each summing to 8, so
                        // a flat area keeps its level. Channel 1 leans towards the line below and
                        // channel 2 towards the line above.
                        v = (a + 6 * c + bb) / 8;
                    } else if (k % 3 == 1) {
                        v = (3 * c + 5 * bb) / 8;
                    } else {
                        v = (5 * a + 3 * c) / 8;
                    }
                } else {
                    // At the line's ends the missing neighbour is replaced by the pixel itself, so
                    // the sum always has nine terms.
                    const uint32_t left = k < step ? k : k - step;
                    const uint32_t right = k + step >= samples ? k : k + step;
                    int64_t sum = 0;
                    for (const uint8_t* r : {up, mid, down})
                        sum += Sample(r, left) + Sample(r, k) + Sample(r, right);
                    const int64_t m = sum / 9;
                    v = m;
                    // The 8-bit levels' bounds, on the 16-bit scale.
                    if (kind_ == FilterKind::Shadow) {
                        // Blends by local darkness: the darker the 3 x 3 mean, the more of it is
                        // used, and from 30 * 256 up the sample passes unchanged.
                        if (m >= 30 * 256) {
                            v = c;
                        } else if (m < 6 * 256) {
                            v = m;
                        } else if (m < 12 * 256) {
                            v = (3 * m + c) / 4;
                        } else if (m < 18 * 256) {
                            v = (m + c) / 2;
                        } else {
                            v = (m + 3 * c) / 4;
                        }
                    }
                }
                PutSample(out, k, static_cast<uint32_t>(std::clamp<int64_t>(v, 0, 65535)));
            }
            continue;
        }
        for (uint32_t j = 0; j < n; ++j) {
            if (kind_ == FilterKind::Registration) {
                const int a = up[j], c = mid[j], bb = down[j];
                int v;
                if (i == 1 && delivered_ == 0) {
                    v = bb;
                } else if (j % 3 == 0) {
                    v = (a + 6 * c + bb) / 8;
                } else if (j % 3 == 1) {
                    v = (3 * c + 5 * bb) / 8;
                } else {
                    v = (5 * a + 3 * c) / 8;
                }
                out[j] = static_cast<uint8_t>(std::clamp(v, 0, 255));
                continue;
            }
            const uint32_t left = j < b ? j : j - b;
            const uint32_t right = j >= n - b ? j : j + b;
            int sum = 0;
            for (const uint8_t* r : {up, mid, down})
                sum += r[left] + r[j] + r[right];
            const int m = sum / 9;
            const int c = mid[j];
            int v = m;
            if (kind_ == FilterKind::Shadow) {
                // The same blend on 8-bit levels. A mean of 10 with a sample of 20 gives (30 + 20)
                // / 4 = 12, while a mean of 20 with a sample of 40 gives (20 + 120) / 4 = 35.
                if (m >= 30) {
                    v = c;
                } else if (m <= 5) {
                    v = m;
                } else if (m <= 11) {
                    v = (3 * m + c) / 4;
                } else if (m <= 17) {
                    v = (m + c) / 2;
                } else {
                    v = (m + 3 * c) / 4;
                }
            }
            out[j] = static_cast<uint8_t>(v);
        }
    }
    // Saves the last filtered line and the one held back as the upper and middle rows of the next
    // call. Row 0 must be filled first, since row 1 may be its source.
    std::memcpy(row(0), row(end - 1), n);
    std::memcpy(row(1), row(end), n);
    delivered_ = static_cast<uint16_t>(delivered_ + (end - 1));
    return end - 1;
}

// Resamples with bilinear interpolation, keeping positions relative to all lines seen so far so
// that block borders do not shift the rows. Rows still needed are carried in carry_ and are
// addressed together with the new block as one run of rows.
uint32_t Scale::Run(const uint8_t* block, uint32_t a, uint32_t lines, uint8_t* destination,
                    uint32_t outPixels, double xRatio, double yRatio, uint32_t bits) {
    const uint32_t b = std::max(bits / 8, 1u);
    const uint32_t lineBytes = a * b;
    const bool wide = b == 6 || b == 2;
    if (!primed_) {
        carry_.assign(size_t{0x500000 / lineBytes} * lineBytes + 6, 0);
        in_ = out_ = 0;
        primed_ = true;
    }
    // Taking the difference of running totals avoids accumulating rounding. With yRatio 0.5 and 3
    // lines per call, the first call makes 1 row and the second 2, together 3 for 6 lines.
    const uint32_t n = static_cast<uint32_t>(std::floor((in_ + lines) * yRatio)) -
                       static_cast<uint32_t>(std::floor(in_ * yRatio));
    // The number of carried rows: lines received minus the source line where the next output row
    // starts. In the same example the second call has 3 - floor(1 / 0.5) = 1.
    const int64_t k = int64_t{in_} - static_cast<int64_t>(std::floor(out_ / yRatio));
    const int64_t rows = k + lines;
    auto source = [&](int64_t r) {
        if (r > rows - 1)
            r = rows - 1;  // beyond the data: the last row
        return r < k ? carry_.data() + size_t(r) * lineBytes : block + size_t(r - k) * lineBytes;
    };
    for (uint32_t f = 0; f < n; ++f) {
        const double y = (out_ + f) / yRatio - std::floor(out_ / yRatio);
        const int64_t w = static_cast<int64_t>(std::floor(y));
        const double fy = y - static_cast<double>(w);
        for (uint32_t x = 0; x < outPixels; ++x) {
            double s = x / xRatio;
            // Positions past the last pixel are held on it, which also makes the fraction zero.
            if (s > a - 1)
                s = a - 1;
            const uint32_t u = static_cast<uint32_t>(std::floor(s));
            const double fx = s - u;
            const uint32_t u1 = std::min(u + 1, a - 1);
            if (wide) {
                for (uint32_t c = 0; c < b / 2; ++c) {
                    const double p00 = Sample(source(w), u * b / 2 + c);
                    const double p01 = Sample(source(w), u1 * b / 2 + c);
                    const double p10 = Sample(source(w + 1), u * b / 2 + c);
                    const double p11 = Sample(source(w + 1), u1 * b / 2 + c);
                    const double v = (1 - fx) * (1 - fy) * p00 + fx * (1 - fy) * p01 +
                                     (1 - fx) * fy * p10 + fx * fy * p11;
                    PutSample(destination + (size_t{f} * outPixels + x) * b, c,
                              static_cast<uint32_t>(std::floor(v)));
                }
                continue;
            }
            for (uint32_t c = 0; c < b; ++c) {
                const double p00 = source(w)[u * b + c];
                const double p01 = source(w)[u1 * b + c];
                const double p10 = source(w + 1)[u * b + c];
                const double p11 = source(w + 1)[u1 * b + c];
                const double v = (1 - fx) * (1 - fy) * p00 + fx * (1 - fy) * p01 +
                                 (1 - fx) * fy * p10 + fx * fy * p11;
                destination[(size_t{f} * outPixels + x) * b + c] =
                    static_cast<uint8_t>(std::floor(v));
            }
        }
    }
    const int64_t wEnd = static_cast<int64_t>(
        std::floor((out_ + n) / yRatio - std::floor(out_ / yRatio) - static_cast<double>(k)));
    // Column rows k + wEnd .. rows - 1 are carried on.
    std::vector<uint8_t> kept;
    // Keeps the rows from the next output row's source line onwards. They go through a separate
    // buffer because some may already lie in carry_, which is about to be overwritten.
    for (int64_t r = std::max<int64_t>(k + wEnd, 0); r < rows; ++r) {
        kept.insert(kept.end(), source(r), source(r) + lineBytes);
    }
    std::copy(kept.begin(), kept.end(), carry_.begin());
    in_ += lines;
    out_ += n;
    return n;
}

// Runs the stages on one block and returns the number of valid bytes at its start. l follows the
// row count, which the stateful stages can lower, and w the row width in bytes. The block must
// extend 16 raw pixels past its last line for the mirroring step.
uint32_t Chain::Run(Bytes& block, uint32_t lines, const PixelChainSettings& s,
                    const std::vector<uint16_t>& dark, const std::vector<uint16_t>& white,
                    const GammaLut& lut) {
    const uint32_t r = s.RawLineBytes();
    const uint32_t b = s.BytesPerPixel();
    const bool colour = s.IsColour();
    uint8_t* data = block.data();
    uint32_t l = lines;
    if (s.shadingEnable == 1)
        Shade(data, l, s, dark, white);
    MirrorAndShift(data, l, r, colour, s.BytesPerPixel() == 6 || s.BytesPerPixel() == 2 ? 2 : 1);
    // The window is counted in the mirrored line, so cropping has to follow the mirroring.
    Crop(data, l, r, s.cropLeft * b, s.cropPixels * b);
    uint32_t w = s.cropPixels * b;
    // Colour from 1200 up is aligned by whole lines; below that the registration filter mixes
    // neighbouring lines instead. A first block of 10 lines leaves 8 rows here, and 7 after the
    // mean filter.
    if (colour && s.hwXRes >= 1200) {
        l = align_.Run(data, l, s.cropPixels, s.hwBitsPerPixel, 1, 2, 0);
    }
    if (colour && s.hwXRes < 1200)
        l = registration_.Run(data, s.cropPixels, l, s.hwBitsPerPixel);
    if (s.hwXRes < 1200) {
        l = shadow_.Run(data, s.cropPixels, l, s.hwBitsPerPixel);
    } else {
        l = mean_.Run(data, s.cropPixels, l, s.hwBitsPerPixel);
    }
    uint32_t t = l * w;
    // Nothing is ready yet; lines held by the stages remain there for the next call.
    if (t == 0)
        return 0;
    if (s.outXRes != s.hwXRes || s.outYRes != s.hwYRes) {
        std::vector<uint8_t> destination(size_t{l} * s.outPixels * b);
        l = scale_.Run(data, s.cropPixels, l, destination.data(), s.outPixels,
                       double(s.outXRes) / s.hwXRes, double(s.outYRes) / s.hwYRes,
                       s.hwBitsPerPixel);
        w = s.outPixels * b;
        std::copy(destination.begin(), destination.begin() + size_t{l} * w, block.begin());
        t = l * w;
    }
    if (s.gammaEnable == 1)
        Gamma(data, l, w, colour, s.greyChannel, lut, b == 6 || b == 2 ? 2 : 1);
    // Comes after gamma, so the threshold of 128 applies to the corrected levels. t / w gives back
    // the number of rows.
    if (s.outColourMode < 2 && s.hwColourMode == 2)
        t = OneBit(data, t / w, w, s.outPixels);
    return t;
}

}  // namespace s120::test::reference
