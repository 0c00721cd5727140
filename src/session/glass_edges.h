// Raw lines that look past the ends of the glass, kept out of the image.
//
// The scanner scans a few lines more than a window needs (hwLines) for the line
// stages that look at the lines beside each one: the registration filter takes 5/8 of a
// colour line's green from the next line, the mean filter at 1200 dpi averages with the lines
// above and below, the scaling blends two source lines. At the far end of the glass those
// extra lines lie on the dark frame around it, so a window that reaches the glass's end got
// its last line darkened by the frame (magenta where green came from the frame). And the
// sensor's rows lie 1/1200 inch apart: a colour line's blue row looks past a line whose red
// row still sees glass.
//
// So each channel of a raw line whose row would see anything beyond the glass takes the
// samples of the nearest line whose row sees glass only: at the far end the last such line,
// repeated below, as the filters repeat the first line above the image; at the glass's top
// the first. The places come from where the scan's first line begins and how far apart the
// lines are (setup/scan_feed.h); the rows of a colour line are red at the carriage, green
// 1/1200 inch nearer home, blue 1/1200 inch farther, and a grey line sees through its
// channel's row. Lines whose rows see glass are left as they are.
#pragma once

#include <array>
#include <cstdint>

#include "platform/work_buffer.h"

namespace s120 {

struct GlassEdgeGeometry {
    double firstLineEighths = 0;  // where raw line 0 begins (its red row), 1/4800 inch from home
    double lineEighths = 0;       // the travel of one line
    double glassTopEighths = 0;   // the glass: the document origin
    double glassEndEighths = 0;   // and the far end of its 3510/300 inch
    bool colour = true;
    uint8_t greyChannel = 2;  // 1 red, 2 green, 3 blue
    uint32_t pixels = 0;      // per raw line
    uint32_t sampleBytes = 1;
    uint64_t lines = 0;  // raw lines the scan delivers
};

class GlassEdgeClamp {
  public:
    // A scan whose lines lie as `geometry` says; Apply then counts raw lines from 0. A scan
    // that reaches past the glass's far end takes a line of work buffer for the last clean
    // line; without it, the lines beyond stay as they are.
    void Start(const GlassEdgeGeometry& geometry, MemoryService& memory);
    // A scan whose places are not known: Apply leaves every line. Frees the work buffer.
    void Stop();

    // The next `count` raw lines of the scan, in order, in place (shaded or not).
    void Apply(uint8_t* lines, uint32_t count);

    // The lines whose row of channel c sees the glass only: [firstClean, lastClean].
    int64_t firstClean(uint32_t c) const { return firstClean_[c]; }
    int64_t lastClean(uint32_t c) const { return lastClean_[c]; }

  private:
    void CopyChannel(uint8_t* to, const uint8_t* from, uint32_t c) const;

    bool on_ = false;
    uint32_t channels_ = 1;
    uint32_t pixels_ = 0;
    uint32_t sampleBytes_ = 1;
    uint32_t lineBytes_ = 0;
    uint64_t next_ = 0;  // raw line number of the next line Apply gets
    std::array<int64_t, 3> firstClean_{};
    std::array<int64_t, 3> lastClean_{};
    // Each channel's samples of its last clean line, once seen, at their places in a line.
    WorkBuffer last_;
    std::array<bool, 3> haveLast_{};
};

}  // namespace s120
