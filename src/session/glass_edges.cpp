#include "session/glass_edges.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace s120 {

namespace {

// Row offsets from the carriage position in eighths of a full step: red, green, blue.
constexpr double kRowOffset[3] = {0.0, -4.0, +4.0};
// A row that reaches less than this part of a line past the glass counts as seeing glass
// (the places are computed, to far better than this).
constexpr double kTolerance = 0.01;

// A line number far outside any scan stays far outside it, without overflowing.
int64_t LineAt(double line) {
    constexpr double kFar = 1e15;
    return static_cast<int64_t>(std::clamp(line, -kFar, kFar));
}

}  // namespace

void GlassEdgeClamp::Stop() {
    on_ = false;
    last_.reset();
}

void GlassEdgeClamp::Start(const GlassEdgeGeometry& g, MemoryService& memory) {
    Stop();
    on_ = g.lineEighths > 0 && g.pixels > 0;
    if (!on_)
        return;
    channels_ = g.colour ? 3 : 1;
    pixels_ = g.pixels;
    sampleBytes_ = g.sampleBytes;
    lineBytes_ = g.pixels * channels_ * g.sampleBytes;
    next_ = 0;
    haveLast_.fill(false);
    const double slack = kTolerance * g.lineEighths;
    for (uint32_t c = 0; c < channels_; ++c) {
        const int row = g.colour             ? static_cast<int>(c)
                        : g.greyChannel == 1 ? 0
                        : g.greyChannel == 3 ? 2
                                             : 1;
        const double offset = g.firstLineEighths + kRowOffset[row];
        // Line k's row sees [offset + k × line, offset + (k + 1) × line].
        firstClean_[c] = std::max<int64_t>(
            0, LineAt(std::ceil((g.glassTopEighths - slack - offset) / g.lineEighths)));
        lastClean_[c] =
            LineAt(std::floor((g.glassEndEighths + slack - offset) / g.lineEighths)) - 1;
    }
    bool reachesEnd = false;
    for (uint32_t c = 0; c < channels_; ++c)
        reachesEnd |= lastClean_[c] + 1 < static_cast<int64_t>(g.lines);
    if (reachesEnd)
        last_ = memory.Allocate(lineBytes_);
}

void GlassEdgeClamp::CopyChannel(uint8_t* to, const uint8_t* from, uint32_t c) const {
    const uint32_t stride = channels_ * sampleBytes_;
    const uint32_t at = c * sampleBytes_;
    for (uint32_t q = 0; q < pixels_; ++q)
        std::memcpy(to + q * stride + at, from + q * stride + at, sampleBytes_);
}

void GlassEdgeClamp::Apply(uint8_t* lines, uint32_t count) {
    if (!on_) {
        return;
    }
    const auto first = static_cast<int64_t>(next_);
    next_ += count;
    for (uint32_t c = 0; c < channels_; ++c) {
        // The top: lines before the first clean one take it, when it is in this block.
        const int64_t top = firstClean_[c];
        if (top > first && top < first + count) {
            const uint8_t* clean = lines + size_t(top - first) * lineBytes_;
            for (int64_t k = first; k < top; ++k)
                CopyChannel(lines + size_t(k - first) * lineBytes_, clean, c);
        }
        // The far end: keep the last clean line, and give it to every line after it.
        const int64_t end = lastClean_[c];
        if (!last_)
            continue;
        if (end >= first && end < first + count) {
            CopyChannel(last_.data(), lines + size_t(end - first) * lineBytes_, c);
            haveLast_[c] = true;
        }
        if (!haveLast_[c])
            continue;
        for (int64_t k = std::max(first, end + 1); k < first + count; ++k)
            CopyChannel(lines + size_t(k - first) * lineBytes_, last_.data(), c);
    }
}

}  // namespace s120
