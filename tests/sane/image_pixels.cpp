// Compares the pixels of scanned image files for the SANE stage (.ci/stage-sane.sh): files
// written by scanimage through the backend against files written by s120-scan, and scans with
// tone controls against the same scan without them. Files are read back with the formats' own
// libraries (the tool tests' readers), by their extension.
//
//   s120_sane_pixels same A B
//   s120_sane_pixels curve Color|Gray BRIGHTNESS CONTRAST PLAIN ADJUSTED
//   s120_sane_pixels threshold LEVEL GREY LINEART
// Exit status 0 when the pixels agree, 1 when they differ (with the first difference), 2 on
// a usage or read error.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "image_readers.h"
#include "tone_curve.h"

namespace {

using s120::tooltest::DecodedPage;

// The extension alone picks the reader, and it is case-sensitive: a name that matches none of the
// three is read as PNM. For a TIFF the first page is taken; at(0) throws when there is none, which
// main turns into exit status 2.
DecodedPage Read(const std::string& path) {
    auto endsWith = [&](const char* suffix) {
        const std::string s = suffix;
        // The length is tested first because the subtraction is unsigned and would wrap for a path
        // shorter than the suffix.
        return path.size() >= s.size() && path.compare(path.size() - s.size(), s.size(), s) == 0;
    };
    if (endsWith(".png"))
        return s120::tooltest::ReadPng(path);
    if (endsWith(".tif") || endsWith(".tiff"))
        return s120::tooltest::ReadTiff(path).at(0);
    return s120::tooltest::ReadPnm(path);
}

std::string Shape(const DecodedPage& page) {
    return std::to_string(page.width) + "x" + std::to_string(page.height) + " " +
           std::to_string(page.channels) + "ch " + std::to_string(page.bits) + "bit";
}

// Returns the exit status for main. The shape is compared before the data because 100x50 and
// 50x100 images hold the same number of bytes. The data is then compared byte by byte, so a
// difference in line art is reported by its byte, not its pixel.
int Same(const DecodedPage& a, const DecodedPage& b) {
    if (a.width != b.width || a.height != b.height || a.channels != b.channels ||
        a.bits != b.bits) {
        std::printf("shapes differ: %s against %s\n", Shape(a).c_str(), Shape(b).c_str());
        return 1;
    }
    for (size_t i = 0; i < a.data.size(); ++i) {
        if (a.data[i] != b.data[i]) {
            std::printf("%s: byte %zu differs (%u against %u)\n", Shape(a).c_str(), i, a.data[i],
                        b.data[i]);
            return 1;
        }
    }
    std::printf("%s: %zu bytes agree\n", Shape(a).c_str(), a.data.size());
    return 0;
}

// Rebuilds the tone curves from the given controls with the client's own code, applies them to the
// plain scan and expects the adjusted scan to match exactly, with no tolerance. Both scans must
// therefore hold the same raw samples before the curve.
int Curve(const std::string& mode, int brightness, int contrast, const DecodedPage& plain,
          const DecodedPage& adjusted) {
    if (plain.bits != 8 || adjusted.bits != 8 || plain.data.size() != adjusted.data.size()) {
        std::printf("needs two 8-bit scans of one shape: %s, %s\n", Shape(plain).c_str(),
                    Shape(adjusted).c_str());
        return 2;
    }
    s120client::ToneControls controls;
    controls.brightness = brightness;
    controls.contrast = contrast;
    const auto curves = s120client::BuildToneCurves(
        controls, mode == "Color" ? s120client::ScanMode::Color : s120client::ScanMode::Gray);
    size_t changed = 0;
    for (size_t i = 0; i < plain.data.size(); ++i) {
        // Colour samples are interleaved, so i % 3 picks the channel: sample 7 is green, since 7 %
        // 3 = 1. A grey scan uses table 1 for every sample.
        const auto& table = curves.channel[plain.channels == 3 ? i % 3 : 1];
        const uint8_t expected = table[plain.data[i]];
        if (adjusted.data[i] != expected) {
            std::printf("sample %zu: %u became %u, the curve gives %u\n", i, plain.data[i],
                        adjusted.data[i], expected);
            return 1;
        }
        changed += expected != plain.data[i];
    }
    std::printf("%zu samples follow the curve (%zu of them changed)\n", plain.data.size(), changed);
    // A curve that changed no sample fails too, since such a run could not show that the controls
    // had any effect.
    return changed > 0 ? 0 : 1;
}

// Checks each line-art pixel against the grey scan of the same scene: black exactly where the grey
// value is below the level.
int Threshold(int level, const DecodedPage& grey, const DecodedPage& lineart) {
    // The line-art image may be narrower than the grey one; the grey columns beyond its width are
    // not compared.
    if (grey.bits != 8 || grey.channels != 1 || lineart.bits != 1 ||
        lineart.height != grey.height || lineart.width > grey.width) {
        std::printf("needs an 8-bit grey scan and a line-art scan of it: %s, %s\n",
                    Shape(grey).c_str(), Shape(lineart).c_str());
        return 2;
    }
    // Line-art rows are padded to whole bytes: 1276 pixels take (1276 + 7) / 8 = 160 bytes.
    const size_t lineBytes = (lineart.width + 7) / 8;
    size_t black = 0;
    for (uint32_t y = 0; y < grey.height; ++y) {
        for (uint32_t x = 0; x < lineart.width; ++x) {
            const uint8_t level_ = grey.data[static_cast<size_t>(y) * grey.width + x];
            // The leftmost pixel is the highest bit: x = 10 is in byte 1 at shift 7 - 2 = 5.
            const bool dark =
                (lineart.data[y * lineBytes + x / 8] >> (7 - x % 8)) & 1;  // 1 for black
            // The comparison is strict: at level 128 a grey of 127 must be black and 128 white.
            if (dark != (level_ < level)) {
                std::printf("pixel %u,%u: grey %u is %s in line art at threshold %d\n", x, y,
                            level_, dark ? "black" : "white", level);
                return 1;
            }
            black += dark;
        }
    }
    std::printf("%u x %u pixels follow threshold %d (%zu black)\n", lineart.width, lineart.height,
                level, black);
    return 0;
}

}  // namespace

// The argc values include the program and command names, so "same A B" makes 4. An unknown command
// or a wrong count falls through to the usage text.
int main(int argc, char** argv) {
    try {
        const std::string command = argc > 1 ? argv[1] : "";
        if (command == "same" && argc == 4)
            return Same(Read(argv[2]), Read(argv[3]));
        if (command == "curve" && argc == 7)
            return Curve(argv[2], std::atoi(argv[3]), std::atoi(argv[4]), Read(argv[5]),
                         Read(argv[6]));
        if (command == "threshold" && argc == 5)
            return Threshold(std::atoi(argv[2]), Read(argv[3]), Read(argv[4]));
    } catch (const std::exception& error) {
        std::fprintf(stderr, "s120_sane_pixels: %s\n", error.what());
        return 2;
    }
    std::fprintf(stderr,
                 "usage: s120_sane_pixels same A B | curve MODE B C PLAIN ADJUSTED | "
                 "threshold LEVEL GREY LINEART\n");
    return 2;
}
