/*
 * Draws test scenes in memory with known geometry. RenderScene fills the bed with the lid's white
 * and paints the objects in list order, using the inverse of the rotation that gives
 * SceneObject::Corners, so the drawn edges and the expected corners agree. For a page with words,
 * SetText must run first and with the same dpi, since RenderScene looks the page up pixel for
 * pixel at the scene's dpi. WritePpm then puts the finished scene in a file.
 */
#include "glass_scene.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>

#include <ft2build.h>
#include FT_FREETYPE_H

namespace s120::layouttest {

namespace {
constexpr double kPi = 3.14159265358979323846;
}

// Turns the four half-size offsets about the centre, from the object's own top-left through
// top-right and bottom-right to bottom-left. As y grows downwards, a positive angle turns
// clockwise: for 4 x 2 inch at (3, 3) and 90 degrees, the top-left offset (-2, -1) lands at (4,
// 1).
std::array<s120layout::BedPoint, 4> SceneObject::Corners() const {
    const double a = angle * kPi / 180, c = std::cos(a), s = std::sin(a);
    const double hw = width / 2, hh = height / 2;
    std::array<s120layout::BedPoint, 4> corners;
    const double u[4] = {-hw, hw, hw, -hw}, v[4] = {-hh, -hh, hh, hh};
    for (int k = 0; k < 4; ++k)
        corners[k] = {cx + c * u[k] - s * v[k], cy + s * u[k] + c * v[k]};
    return corners;
}

std::array<uint8_t, 3> PhotoColour(double u, double v) {
    if (u > 0.2 && u < 0.6 && v > 0.2 && v < 0.6)
        return {20, 20, 30};
    // The upper limit of 185 keeps the texture at least 32 levels below the lid's 217, so a
    // photo's edge shows. The waves below span 20 to 170, so the clamp matters only if they are
    // changed.
    const auto level = [](double value) {
        return static_cast<uint8_t>(std::clamp(value, 10.0, 185.0));
    };
    return {level(110 + 60 * std::sin(u * 2.1) * std::cos(v * 1.3)),
            level(90 + 70 * std::cos(u * 1.7 + v * 0.9)),
            level(120 + 50 * std::sin(v * 2.7 - u * 0.4))};
}

Scene RenderScene(const std::vector<SceneObject>& objects, double dpi, double bedWidth,
                  double bedLength) {
    Scene scene;
    scene.dpi = dpi;
    // Rounded rather than truncated, since a product such as 11.7 * 300 can fall just short of
    // 3510 in floating point.
    scene.width = static_cast<int>(std::lround(bedWidth * dpi));
    scene.height = static_cast<int>(std::lround(bedLength * dpi));
    scene.rgb.assign(size_t(scene.width) * scene.height * 3, kLidLevel);
    constexpr int kSub = 4;  // samples across and down an edge pixel
    // Later objects cover earlier ones where they overlap.
    for (const SceneObject& object : objects) {
        const double a = object.angle * kPi / 180, c = std::cos(a), s = std::sin(a);
        const double hw = object.width / 2, hh = object.height / 2;
        // The colour at a bed point inside the object, from its own coordinates.
        auto colourAt = [&](double u, double v) -> std::array<double, 3> {
            if (!object.paper) {
                const auto rgb = PhotoColour(u, v);
                return {double(rgb[0]), double(rgb[1]), double(rgb[2])};
            }
            const int px = std::clamp(static_cast<int>(u * dpi), 0, object.pageWidth - 1);
            const int py = std::clamp(static_cast<int>(v * dpi), 0, object.pageHeight - 1);
            const double level =
                object.page.empty() ? kPaperLevel : object.page[size_t(py) * object.pageWidth + px];
            return {level, level, level};
        };
        const auto corners = object.Corners();
        double x0 = 1e9, y0 = 1e9, x1 = -1e9, y1 = -1e9;
        for (const auto& p : corners) {
            x0 = std::min(x0, p.x), y0 = std::min(y0, p.y);
            x1 = std::max(x1, p.x), y1 = std::max(y1, p.y);
        }
        // One pixel more on each side takes in partly covered edge pixels. Clamping to the scene
        // clips an object that reaches past the bed; for one wholly outside, the loops do not run.
        const int px0 = std::max(0, int(std::floor(x0 * dpi)) - 1);
        const int py0 = std::max(0, int(std::floor(y0 * dpi)) - 1);
        const int px1 = std::min(scene.width - 1, int(std::ceil(x1 * dpi)) + 1);
        const int py1 = std::min(scene.height - 1, int(std::ceil(y1 * dpi)) + 1);
        const double pixel = 1 / dpi;
        for (int y = py0; y <= py1; ++y) {
            for (int x = px0; x <= px1; ++x) {
                // The pixel's centre in the object's own frame.
                const double bx = (x + 0.5) / dpi - object.cx, by = (y + 0.5) / dpi - object.cy;
                // The inverse of the turn in Corners: u runs along the object's width and v along
                // its height, both from its centre.
                const double u = c * bx + s * by, v = -s * bx + c * by;
                // How far the centre lies within the nearest edge, negative outside. A pixel
                // reaches at most 0.71 of its side from its centre, so beyond one pixel either way
                // it is wholly in or wholly out, and only the band between needs sampling.
                const double inside = std::min(hw - std::abs(u), hh - std::abs(v));
                if (inside < -pixel)
                    continue;
                uint8_t* out = &scene.rgb[(size_t(y) * scene.width + x) * 3];
                if (inside > pixel) {
                    const auto rgb = colourAt(u + hw, v + hh);
                    for (int k = 0; k < 3; ++k)
                        out[k] = static_cast<uint8_t>(std::lround(rgb[k]));
                    continue;
                }
                // Of 16 samples, those outside the object keep the colour already there, so out
                // must not be written before the sum is complete. Half covered by level 110 over
                // the lid: (8 * 110 + 8 * 217) / 16 = 163.5, stored as 164.
                std::array<double, 3> sum{0, 0, 0};
                for (int j = 0; j < kSub; ++j) {
                    for (int i = 0; i < kSub; ++i) {
                        const double sx = (x + (i + 0.5) / kSub) / dpi - object.cx;
                        const double sy = (y + (j + 0.5) / kSub) / dpi - object.cy;
                        const double su = c * sx + s * sy, sv = -s * sx + c * sy;
                        std::array<double, 3> rgb;
                        if (std::abs(su) < hw && std::abs(sv) < hh)
                            rgb = colourAt(su + hw, sv + hh);
                        else
                            rgb = {double(out[0]), double(out[1]), double(out[2])};
                        for (int k = 0; k < 3; ++k)
                            sum[k] += rgb[k];
                    }
                }
                for (int k = 0; k < 3; ++k)
                    out[k] = static_cast<uint8_t>(std::lround(sum[k] / (kSub * kSub)));
            }
        }
    }
    return scene;
}

size_t SetText(SceneObject& page, const std::vector<std::string>& words, double dpi, double points,
               double margin) {
    // The bitmap's size comes from width and height, so both must be set before the call. An
    // earlier bitmap is replaced.
    page.paper = true;
    page.pageWidth = static_cast<int>(std::lround(page.width * dpi));
    page.pageHeight = static_cast<int>(std::lround(page.height * dpi));
    page.page.assign(size_t(page.pageWidth) * page.pageHeight, kPaperLevel);
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    if (FT_Init_FreeType(&library) != 0 ||
        FT_New_Face(library, "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", 0, &face) != 0)
        throw std::runtime_error("cannot load DejaVu Sans (fonts-dejavu-core)");
    // FreeType takes the size in 1/64 point: 12 points are 768, or 50 pixels at 300 dpi.
    FT_Set_Char_Size(face, 0, static_cast<FT_F26Dot6>(points * 64), FT_UInt(dpi), FT_UInt(dpi));
    constexpr int kInk = 25;
    const auto advance = [&](char c) {
        FT_Load_Char(face, static_cast<unsigned char>(c), FT_LOAD_DEFAULT);
        return static_cast<int>(face->glyph->advance.x >> 6);
    };
    const int left = static_cast<int>(margin * dpi), right = page.pageWidth - left;
    // One and a half times the type size: 12 points at 300 dpi give 75 pixels. With a margin of
    // 0.8 inch the first baseline is at 240 + 75 = 315.
    const int lineHeight = static_cast<int>(points / 72 * dpi * 1.5);
    int x = left, baseline = static_cast<int>(margin * dpi) + lineHeight;
    const int space = advance(' ');
    size_t set = 0;
    for (const std::string& word : words) {
        int wordWidth = 0;
        for (char c : word)
            wordWidth += advance(c);
        // Words are not split: one too wide for a line runs past the right margin and is clipped
        // at the page's edge.
        if (x + wordWidth > right) {
            x = left;
            baseline += lineHeight;
        }
        // The left margin serves as the bottom one too. Stopping here, rather than skipping a
        // word, makes the returned count a prefix of the list.
        if (baseline > page.pageHeight - left)
            break;
        for (char c : word) {
            FT_Load_Char(face, static_cast<unsigned char>(c), FT_LOAD_RENDER);
            const FT_GlyphSlot glyph = face->glyph;
            const FT_Bitmap& bitmap = glyph->bitmap;
            for (unsigned row = 0; row < bitmap.rows; ++row) {
                for (unsigned col = 0; col < bitmap.width; ++col) {
                    const int px = x + glyph->bitmap_left + int(col);
                    // bitmap_top counts upwards from the baseline, so it is subtracted to reach
                    // the glyph's first row.
                    const int py = baseline - glyph->bitmap_top + int(row);
                    if (px < 0 || py < 0 || px >= page.pageWidth || py >= page.pageHeight)
                        continue;
                    const int alpha = bitmap.buffer[row * bitmap.pitch + col];
                    uint8_t& out = page.page[size_t(py) * page.pageWidth + px];
                    // Blends from paper to ink by coverage: alpha 128 gives 245 - 220 * 128 / 255
                    // = 135. The minimum stops an overlapping glyph's faint edge from lightening
                    // ink already set.
                    out = static_cast<uint8_t>(
                        std::min<int>(out, kPaperLevel - (kPaperLevel - kInk) * alpha / 255));
                }
            }
            x += static_cast<int>(glyph->advance.x >> 6);
        }
        x += space;
        ++set;
    }
    FT_Done_Face(face);
    FT_Done_FreeType(library);
    return set;
}

void WritePpm(const Scene& scene, const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr)
        throw std::runtime_error("cannot write " + path);
    std::fprintf(file, "P6\n%d %d\n255\n", scene.width, scene.height);
    const size_t written = std::fwrite(scene.rgb.data(), 1, scene.rgb.size(), file);
    std::fclose(file);
    // A short write throws, and the file is closed by then.
    if (written != scene.rgb.size())
        throw std::runtime_error("cannot write " + path);
}

}  // namespace s120::layouttest
