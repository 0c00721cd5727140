/*
 * Shrinks a stream of lines, handed over block by block, by bilinear interpolation in double
 * precision. Run works out from the running totals which output lines the new block completes,
 * blends each from two neighbouring source rows through the column table of PrepareColumns, and
 * has KeepLines save the tail that later output still needs. Rows are numbered through one virtual
 * column, the carried lines first and the block's lines after them. The totals and the carried
 * lines must stay in step, so blocks have to come in scan order, with Reset between scans.
 */
#include "image/scale_lines.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace s120 {

// Clearing primed_ makes the next Run allocate the carry buffer anew and count source and output
// lines from 0. Run also calls this itself when the line width changes.
void ScaleLines::Reset() {
    carry_.Release();
    columns_.Release();
    carryCapacity_ = carried_ = lineBytes_ = 0;
    columnsPixels_ = columnsOut_ = columnsBpp_ = 0;
    columnsRatio_ = 0.0;
    sourceTotal_ = outputTotal_ = 0;
    primed_ = false;
}

// Rebuilds the table only when one of its four inputs differs from the last call. Needs pixels of
// at least 1, which Run checks first. With xRatio 0.4 and 3 bytes per pixel, output pixel 1 falls
// at 2.5, so left is 6, right is 9 and both weights are 0.5.
bool ScaleLines::PrepareColumns(uint32_t pixels, uint32_t outPixels, double xRatio, uint32_t bpp) {
    if (!columns_.empty() && columnsPixels_ == pixels && columnsOut_ == outPixels &&
        columnsRatio_ == xRatio && columnsBpp_ == bpp) {
        return true;
    }
    if (!columns_.Allocate(memory_, outPixels))
        return false;
    const double last = static_cast<double>(pixels - 1);
    for (uint32_t x = 0; x < outPixels; ++x) {
        double s = static_cast<double>(x) / xRatio;
        if (s > last)
            s = last;
        const uint32_t u = static_cast<uint32_t>(std::floor(s));
        const double fx = s - static_cast<double>(u);
        // At the last pixel fx is 0, so the repeated offset adds nothing to the sum; it only keeps
        // the read inside the line.
        const uint32_t right = u + 1 < pixels ? u + 1 : pixels - 1;
        columns_[x] = ScaleColumn{u * bpp, right * bpp, 1.0 - fx, fx};
    }
    columnsPixels_ = pixels;
    columnsOut_ = outPixels;
    columnsRatio_ = xRatio;
    columnsBpp_ = bpp;
    return true;
}

namespace {

// One output line from source rows r0 (weight 1 - fy) and r1 (weight fy). The sum is formed
// term by term in the order (1-fx)(1-fy)·P00 + fx(1-fy)·P01 + (1-fx)fy·P10 + fx·fy·P11; when
// fy is 0 the last two terms are +0 and leave the sum as it is, so they are skipped.
template <uint32_t Bpp>
void ScaleLine(const uint8_t* __restrict r0, const uint8_t* __restrict r1, double fy,
               const ScaleColumn* columns, uint32_t outPixels, uint8_t* __restrict out,
               uint32_t bpp) {
    // A nonzero Bpp gives the inner loop a fixed length at compile time; 0 selects the run-time
    // value.
    const uint32_t b = Bpp ? Bpp : bpp;
    const double fyUp = 1.0 - fy;
    if (fy == 0.0) {
        for (uint32_t x = 0; x < outPixels; ++x) {
            const ScaleColumn& c = columns[x];
            const double w00 = c.weightLeft * fyUp;
            const double w01 = c.weightRight * fyUp;
            for (uint32_t k = 0; k < b; ++k) {
                const double v = w00 * r0[c.left + k] + w01 * r0[c.right + k];
                // The cast truncates and does not round: 10 and 13 at equal weights give 11.5,
                // stored as 11.
                out[size_t{x} * b + k] = static_cast<uint8_t>(static_cast<int32_t>(v));
            }
        }
        return;
    }
    for (uint32_t x = 0; x < outPixels; ++x) {
        const ScaleColumn& c = columns[x];
        const double w00 = c.weightLeft * fyUp;
        const double w01 = c.weightRight * fyUp;
        const double w10 = c.weightLeft * fy;
        const double w11 = c.weightRight * fy;
        for (uint32_t k = 0; k < b; ++k) {
            const double v = w00 * r0[c.left + k] + w01 * r0[c.right + k] + w10 * r1[c.left + k] +
                             w11 * r1[c.right + k];
            out[size_t{x} * b + k] = static_cast<uint8_t>(static_cast<int32_t>(v));
        }
    }
}

}  // namespace

// With 2 carried lines, a block of 10 and from at 11, only the block's last line is kept. Returns
// false, with the old carry buffer still in place, if a larger one cannot be had.
bool ScaleLines::KeepLines(const uint8_t* block, uint32_t lines, int64_t from, uint32_t carried) {
    // Column rows `from` .. carried + lines - 1 (carried lines first, then the block's) become
    // the carried lines of the next call.
    const int64_t total = int64_t{carried} + lines;
    from = std::clamp<int64_t>(from, 0, total);
    const uint32_t keep = static_cast<uint32_t>(total - from);
    if (keep > carryCapacity_) {
        // The new buffer is filled completely before it replaces carry_, because some of the kept
        // rows may still lie in the old one.
        StageBuffer<uint8_t> bigger;
        if (!bigger.Allocate(memory_, size_t{keep} * lineBytes_))
            return false;
        for (int64_t r = from; r < total; ++r) {
            const uint8_t* src = r < carried ? carry_.data() + size_t(r) * lineBytes_
                                             : block + size_t(r - carried) * lineBytes_;
            std::memcpy(bigger.data() + size_t(r - from) * lineBytes_, src, lineBytes_);
        }
        carry_ = std::move(bigger);
        carryCapacity_ = keep;
        carried_ = keep;
        return true;
    }
    uint32_t at = 0;
    if (from < carried) {
        const uint32_t fromCarry = carried - static_cast<uint32_t>(from);
        // Source and destination can overlap, hence memmove. The surviving carried lines go to the
        // front first, so that the block's lines can follow them in scan order.
        std::memmove(carry_.data(), carry_.data() + size_t(from) * lineBytes_,
                     size_t{fromCarry} * lineBytes_);
        at = fromCarry;
        from = carried;
    }
    const uint32_t fromBlock = static_cast<uint32_t>(total - from);
    if (fromBlock > 0) {
        std::memcpy(carry_.data() + size_t{at} * lineBytes_,
                    block + size_t(from - carried) * lineBytes_, size_t{fromBlock} * lineBytes_);
    }
    carried_ = keep;
    return true;
}

uint32_t ScaleLines::Run(const uint8_t* block, uint32_t pixels, uint32_t lines,
                         uint8_t* destination, uint32_t outPixels, double xRatio, double yRatio,
                         uint32_t bitsPerPixel) {
    const uint32_t bpp = bitsPerPixel / 8 > 0 ? bitsPerPixel / 8 : 1;
    const uint32_t lineBytes = pixels * bpp;
    // Written as a negated comparison so that a NaN ratio is rejected too.
    if (lines == 0 || pixels == 0 || outPixels == 0 || !(xRatio > 0.0) || !(yRatio > 0.0)) {
        return 0;
    }
    if (primed_ && lineBytes != lineBytes_)
        Reset();
    if (!primed_) {
        // Room for the lines one output line can reach back over; more is taken when needed.
        const double reach = std::min(std::floor(1.0 / yRatio) + 2.0, 65536.0);
        const uint32_t capacity = static_cast<uint32_t>(reach);
        if (!carry_.Allocate(memory_, size_t{capacity} * lineBytes))
            return 0;
        carryCapacity_ = capacity;
        carried_ = 0;
        lineBytes_ = lineBytes;
        sourceTotal_ = outputTotal_ = 0;
        primed_ = true;
    }
    if (!PrepareColumns(pixels, outPixels, xRatio, bpp))
        return 0;

    const uint32_t in = sourceTotal_;
    const uint32_t out = outputTotal_;
    // Taking the difference of two floors carries the fraction over from block to block. With
    // yRatio 0.4 and blocks of 4 lines, the calls return 1, 2 and 1 lines, together floor(12 ×
    // 0.4) = 4; rounding down per block would give only 3.
    const uint32_t produced = static_cast<uint32_t>(
        static_cast<int64_t>(std::floor(static_cast<double>(in + lines) * yRatio)) -
        static_cast<int64_t>(std::floor(static_cast<double>(in) * yRatio)));
    const double firstRow = std::floor(static_cast<double>(out) / yRatio);
    const int64_t formulaCarried = int64_t{in} - static_cast<int64_t>(firstRow);
    // In the second of those blocks in is 4 and out is 1, so firstRow is floor(2.5) = 2 and two
    // earlier lines are needed. The clamp prevents reads of carried lines that are not there, as
    // after a failed KeepLines.
    const uint32_t carried =
        static_cast<uint32_t>(std::clamp<int64_t>(formulaCarried, 0, carried_));
    const uint32_t rows = carried + lines;
    auto row = [&](uint32_t r) {
        // At yRatio 1 the lower neighbour of the last output line lies one past the block. Its
        // weight is 0, and repeating the last row keeps the pointer within the data.
        r = std::min(r, rows - 1);
        return r < carried ? carry_.data() + size_t{r} * lineBytes_
                           : block + size_t{r - carried} * lineBytes_;
    };

    const uint32_t outBytes = outPixels * bpp;
    for (uint32_t f = 0; f < produced; ++f) {
        const double y = static_cast<double>(out + f) / yRatio - firstRow;
        const double w = std::floor(y);
        const double fy = y - w;
        const uint32_t r0 = static_cast<uint32_t>(w);
        uint8_t* dst = destination + size_t{f} * outBytes;
        switch (bpp) {
            case 1:
                ScaleLine<1>(row(r0), row(r0 + 1), fy, columns_.data(), outPixels, dst, bpp);
                break;
            case 3:
                ScaleLine<3>(row(r0), row(r0 + 1), fy, columns_.data(), outPixels, dst, bpp);
                break;
            default:
                ScaleLine<0>(row(r0), row(r0 + 1), fy, columns_.data(), outPixels, dst, bpp);
                break;
        }
    }

    // Position of the next output line's upper row, counted from the block's first line. It is
    // negative while a carried line is still needed: with yRatio 0.4 and single-line blocks, the
    // second call gets -1 and keeps both lines.
    const double next = static_cast<double>(out + produced) / yRatio - firstRow -
                        static_cast<double>(formulaCarried);
    const int64_t nextBlockLine = static_cast<int64_t>(std::floor(next));
    if (!KeepLines(block, lines, int64_t{carried} + nextBlockLine, carried))
        carried_ = 0;
    // The totals advance only here, so the earlier returns of 0 leave the stream position
    // unchanged. They advance even when no lines could be kept, which preserves the output line
    // count.
    sourceTotal_ = in + lines;
    outputTotal_ = out + produced;
    return produced;
}

}  // namespace s120
