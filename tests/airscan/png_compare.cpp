// Compares two PNG pictures sample by sample: s120_png_compare A B MAX_MEAN MAX_PEAK [MARGIN].
// Exits 0 when they have the same layout and size and the mean and the largest absolute
// difference of their samples stay within the bounds (0 0 for equal pictures); prints what it
// found. MARGIN lets the sizes differ by that many pixels, and the common top-left part is
// compared: a client that works out the picture's size from the window in its own unit may
// pad a last column or line of its own.
#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

struct Picture {
    png_image image{};
    std::vector<unsigned char> samples;
};

bool Read(const char* path, Picture& picture) {
    picture.image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&picture.image, path))
        return false;
    // 8 bits per sample in the picture's own channels (16-bit pictures are compared at 8).
    picture.image.format &= ~static_cast<png_uint_32>(PNG_FORMAT_FLAG_LINEAR);
    picture.samples.resize(PNG_IMAGE_SIZE(picture.image));
    return png_image_finish_read(&picture.image, nullptr, picture.samples.data(), 0, nullptr) != 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5 && argc != 6) {
        std::fprintf(stderr, "usage: %s A.png B.png MAX_MEAN MAX_PEAK [MARGIN]\n", argv[0]);
        return 2;
    }
    Picture a, b;
    if (!Read(argv[1], a) || !Read(argv[2], b)) {
        std::fprintf(stderr, "cannot read %s\n", !a.samples.empty() ? argv[2] : argv[1]);
        return 2;
    }
    const long margin = argc == 6 ? std::atol(argv[5]) : 0;
    auto near = [&](png_uint_32 x, png_uint_32 y) {
        return std::labs(long(x) - long(y)) <= margin;
    };
    if (!near(a.image.width, b.image.width) || !near(a.image.height, b.image.height) ||
        a.image.format != b.image.format) {
        std::printf("differ in size or layout: %ux%u (format %u) against %ux%u (format %u)\n",
                    a.image.width, a.image.height, a.image.format, b.image.width, b.image.height,
                    b.image.format);
        return 1;
    }
    const size_t channels = PNG_IMAGE_PIXEL_CHANNELS(a.image.format);
    const png_uint_32 width = std::min(a.image.width, b.image.width);
    const png_uint_32 height = std::min(a.image.height, b.image.height);
    double total = 0;
    int peak = 0;
    for (png_uint_32 y = 0; y < height; ++y) {
        const unsigned char* rowA = a.samples.data() + size_t(y) * a.image.width * channels;
        const unsigned char* rowB = b.samples.data() + size_t(y) * b.image.width * channels;
        for (size_t i = 0; i < size_t(width) * channels; ++i) {
            const int difference = std::abs(int(rowA[i]) - int(rowB[i]));
            total += difference;
            peak = difference > peak ? difference : peak;
        }
    }
    const double count = double(width) * height * channels;
    const double mean = count > 0 ? total / count : 0;
    std::printf("%ux%u against %ux%u: mean difference %.3f, largest %d\n", a.image.width,
                a.image.height, b.image.width, b.image.height, mean, peak);
    return mean <= std::atof(argv[3]) && peak <= std::atoi(argv[4]) ? 0 : 1;
}
