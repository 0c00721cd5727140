// Scene files: PNG through libpng, the PNM family through libnetpbm. Both libraries report
// errors by a long jump back to where the read started; nothing with a destructor lives
// between that point and the library's frames.
#include <fcntl.h>
#include <netpbm/pam.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "sim/image_scene.h"

namespace s120::sim {
namespace {

// Samples run row by row with the channels interleaved, so sample p of pixel (x, y) sits at (y ·
// width + x) · channels + p. A dpi of 0 means that the file gives none.
struct Raster {
    uint32_t width = 0, height = 0, channels = 1, maxValue = 255;
    double dpi = 0;
    std::vector<uint16_t> samples;
};

struct FileCloser {
    void operator()(FILE* file) const { std::fclose(file); }
};

// Frees whichever of the two structures were made, on each return from ReadPng. It is built before
// the jump point is set, so a jump back to that point does not skip its destructor.
struct PngReader {
    png_structp png = nullptr;
    png_infop info = nullptr;
    ~PngReader() { png_destroy_read_struct(&png, info ? &info : nullptr, nullptr); }
};

// libpng requires its error handler not to return. The text first goes into the string registered
// at creation, since after the jump only that string tells what failed.
void PngError(png_structp png, png_const_charp message) {
    auto* error = static_cast<std::string*>(png_get_error_ptr(png));
    *error = message;
    png_longjmp(png, 1);
}

void PngWarning(png_structp, png_const_charp) {}

bool ReadPng(FILE* file, Raster& raster, std::string& error) {
    PngReader reader;
    reader.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &error, PngError, PngWarning);
    if (reader.png == nullptr) {
        error = "cannot start libpng";
        return false;
    }
    reader.info = png_create_info_struct(reader.png);
    if (reader.info == nullptr) {
        error = "cannot start libpng";
        return false;
    }
    // Arrives here a second time from PngError, with the message already in error.
    if (setjmp(png_jmpbuf(reader.png)) != 0) {
        return false;
    }
    png_init_io(reader.png, file);
    // Palettes become RGB, grey below 8 bits becomes 8 and alpha goes, which leaves one or three
    // channels of 8 or 16 bits. The getters below report this transformed layout. The rows belong
    // to the reader, so they are copied out before it goes.
    png_read_png(reader.png, reader.info,
                 PNG_TRANSFORM_EXPAND | PNG_TRANSFORM_STRIP_ALPHA | PNG_TRANSFORM_PACKING, nullptr);
    const png_uint_32 width = png_get_image_width(reader.png, reader.info);
    const png_uint_32 height = png_get_image_height(reader.png, reader.info);
    const int depth = png_get_bit_depth(reader.png, reader.info);
    const int channels = png_get_channels(reader.png, reader.info);
    // Is 0 when the file gives no density in metres. 11811 per metre times 0.0254 is 299.9994,
    // which rounds to 300.
    const png_uint_32 ppm = png_get_x_pixels_per_meter(reader.png, reader.info);
    png_bytepp rows = png_get_rows(reader.png, reader.info);
    if (channels != 1 && channels != 3) {
        error = "unexpected PNG channel count";
        return false;
    }
    raster.width = width;
    raster.height = height;
    raster.channels = static_cast<uint32_t>(channels);
    raster.maxValue = depth == 16 ? 65535 : 255;
    // Pixels per metre cannot hold a whole number of dots per inch: take the nearest.
    raster.dpi = ppm > 0 ? std::round(ppm * 0.0254) : 0;
    raster.samples.resize(size_t{width} * height * raster.channels);
    const size_t perRow = size_t{width} * raster.channels;
    for (png_uint_32 y = 0; y < height; ++y) {
        const png_bytep row = rows[y];
        uint16_t* out = raster.samples.data() + y * perRow;
        for (size_t i = 0; i < perRow; ++i) {
            // PNG stores 16-bit samples high byte first: 0x12, 0x34 gives 0x1234.
            out[i] = depth == 16 ? static_cast<uint16_t>(row[2 * i] << 8 | row[2 * i + 1]) : row[i];
        }
    }
    return true;
}

// libnetpbm keeps its error hook and jump buffer in globals: one reader at a time.
std::mutex netpbmMutex;
// Points at the caller's string only while ReadPnm runs, for NetpbmMessage to fill.
thread_local std::string* netpbmError = nullptr;

void NetpbmMessage(const char* message) {
    if (netpbmError != nullptr) {
        *netpbmError = message;
    }
}

// The fewest bytes the raster of `pam` can take in the file: every sample is at least one
// character in the plain formats and its bytes in the raw ones, and a raw bitmap packs eight
// pixels into a byte. Nothing of the raster is allocated before the file is known to be that
// long, so a header that claims a huge image in a short file costs nothing.
uint64_t LeastRasterBytes(const struct pam& pam) {
    // Products that would pass 2^64 stay at the largest value.
    const auto times = [](uint64_t a, uint64_t b) {
        return b != 0 && a > UINT64_MAX / b ? UINT64_MAX : a * b;
    };
    const uint64_t width = static_cast<uint64_t>(pam.width);
    const uint64_t height = static_cast<uint64_t>(pam.height);
    if (pam.format == RPBM_FORMAT)
        return times((width + 7) / 8, height);
    const uint64_t samples = times(times(width, height), pam.depth);
    if (pam.format == PBM_FORMAT || pam.format == PGM_FORMAT || pam.format == PPM_FORMAT)
        return samples;
    return times(samples, pam.bytes_per_sample);
}

// The bytes from the current position to the end of the file; 0 when it cannot tell.
uint64_t BytesLeft(FILE* file) {
    const long here = std::ftell(file);
    struct stat status {};
    if (here < 0 || fstat(fileno(file), &status) != 0 || status.st_size < here)
        return 0;
    return static_cast<uint64_t>(status.st_size - here);
}

bool ReadPnm(FILE* file, Raster& raster, std::string& error) {
    std::lock_guard lock(netpbmMutex);
    static std::once_flag initialised;
    std::call_once(initialised, [] { pm_init("s120-sim", 0); });
    netpbmError = &error;
    pm_setusererrormsgfn(NetpbmMessage);
    jmp_buf jump;
    jmp_buf* saved = nullptr;
    pm_setjmpbufsave(&jump, &saved);
    tuple* volatile row = nullptr;
    struct pam pam;
    bool ok = false;
    volatile bool headerFits = false;
    if (setjmp(jump) == 0) {
        pnm_readpaminit(file, &pam, PAM_STRUCT_SIZE(tuple_type));
        headerFits = BytesLeft(file) >= LeastRasterBytes(pam);
        if (!headerFits)
            error = "the file is shorter than the image its header describes";
    }
    if (headerFits && setjmp(jump) == 0) {
        const unsigned planes = pam.depth >= 3 ? 3 : 1;
        raster.width = static_cast<uint32_t>(pam.width);
        raster.height = static_cast<uint32_t>(pam.height);
        raster.channels = planes;
        raster.maxValue = static_cast<uint32_t>(pam.maxval);
        raster.samples.resize(size_t{raster.width} * raster.height * planes);
        row = pnm_allocpamrow(&pam);
        // (libnetpbm gives a bitmap's black as 0 and its white as 1.)
        for (uint32_t y = 0; y < raster.height; ++y) {
            pnm_readpamrow(&pam, row);
            uint16_t* out = raster.samples.data() + size_t{y} * raster.width * planes;
            for (uint32_t x = 0; x < raster.width; ++x) {
                for (unsigned p = 0; p < planes; ++p) {
                    const sample value = row[x][p];
                    out[size_t{x} * planes + p] = static_cast<uint16_t>(value);
                }
            }
        }
        ok = true;
    }
    if (row != nullptr) {
        pnm_freepamrow(row);
    }
    pm_setjmpbuf(saved);
    pm_setusererrormsgfn(nullptr);
    netpbmError = nullptr;
    if (!ok && error.empty()) {
        error = "unreadable PNM file";
    }
    return ok;
}

// The file, opened without waiting (a FIFO would wait for a writer that may never come) and
// only when it is a regular file.
std::unique_ptr<FILE, FileCloser> OpenRegularFile(const std::string& path, std::string& error) {
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        error = std::strerror(errno);
        return nullptr;
    }
    struct stat status {};
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        close(fd);
        error = "not a regular file";
        return nullptr;
    }
    FILE* file = fdopen(fd, "rb");
    if (file == nullptr) {
        close(fd);
        error = std::strerror(errno);
    }
    return std::unique_ptr<FILE, FileCloser>(file);
}

}  // namespace

SceneFile LoadSceneFile(const std::string& path, double dpi) {
    SceneFile result;
    std::string openError;
    std::unique_ptr<FILE, FileCloser> file = OpenRegularFile(path, openError);
    if (!file) {
        result.error = path + ": " + openError;
        return result;
    }
    unsigned char magic[8] = {};
    const size_t got = std::fread(magic, 1, sizeof magic, file.get());
    std::rewind(file.get());
    Raster raster;
    std::string error;
    bool ok = false;
    if (got >= 8 && png_sig_cmp(magic, 0, 8) == 0) {
        ok = ReadPng(file.get(), raster, error);
    } else if (got >= 2 && magic[0] == 'P' && magic[1] >= '1' && magic[1] <= '7') {
        ok = ReadPnm(file.get(), raster, error);
    } else {
        error = "neither a PNG nor a PNM file";
    }
    if (!ok) {
        result.error = path + ": " + error;
        return result;
    }
    if (raster.width == 0 || raster.height == 0) {
        result.error = path + ": empty image";
        return result;
    }
    const double resolution = dpi > 0 ? dpi : raster.dpi > 0 ? raster.dpi : 300;
    result.scene =
        std::make_shared<ImageScene>(raster.width, raster.height, raster.channels,
                                     std::move(raster.samples), raster.maxValue, resolution);
    return result;
}

}  // namespace s120::sim
