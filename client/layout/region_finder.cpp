/*
 * Turns a preview into a list of objects in bed inches. FromLid reduces each pixel to its distance
 * from the lid's colour; FindRegions thresholds that into a mask, cleans it and splits it into
 * connected parts. Each part's outline goes through ConvexHull and LeastRectangle to a rough
 * rectangle, which MeasureCorners refines by fitting a line to the edge crossings along each side.
 * Parts that fill their rectangle poorly are marked merged and keep an upright box, and sides that
 * cannot be measured leave the rough rectangle in use.
 */
#include "region_finder.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "pix_handle.h"

namespace s120layout {

namespace {

constexpr double kPi = 3.14159265358979323846;

struct Vec {
    double x = 0, y = 0;
};
Vec operator+(Vec a, Vec b) {
    return {a.x + b.x, a.y + b.y};
}
Vec operator-(Vec a, Vec b) {
    return {a.x - b.x, a.y - b.y};
}
Vec operator*(Vec a, double s) {
    return {a.x * s, a.y * s};
}
double Dot(Vec a, Vec b) {
    return a.x * b.x + a.y * b.y;
}
// Zero for parallel vectors and signed by the side on which `b` lies: (1, 0) with (0, 1) gives 1,
// and swapping them gives -1. ConvexHull relies on the sign, Intersect on the size.
double Cross(Vec a, Vec b) {
    return a.x * b.y - a.y * b.x;
}

// How far each preview pixel lies from the lid's colour: the largest difference of its
// channels from the lid's, the lid's being the median of the preview's outermost pixels.
struct Difference {
    int width = 0, height = 0;
    std::vector<float> values;

    // Coordinates off the preview read the nearest border pixel, so Sample and the edge search may
    // step outside. The preview must have at least one pixel.
    float At(int x, int y) const {
        x = std::clamp(x, 0, width - 1);
        y = std::clamp(y, 0, height - 1);
        return values[size_t(y) * width + x];
    }
    // Pixel values are the means over their areas: pixel (i, j) stands at (i + 0.5, j + 0.5).
    double Sample(Vec p) const {
        // Blends the four pixels whose centres surround `p`. At (3.0, 2.5), fx is 2.5 and fy is
        // 2.0, so the result is the mean of pixels (2, 2) and (3, 2). Floor, not truncation, keeps
        // the weights between 0 and 1 for negative positions too.
        const double fx = p.x - 0.5, fy = p.y - 0.5;
        const int x = static_cast<int>(std::floor(fx)), y = static_cast<int>(std::floor(fy));
        const double ax = fx - x, ay = fy - y;
        return (1 - ay) * ((1 - ax) * At(x, y) + ax * At(x + 1, y)) +
               ay * ((1 - ax) * At(x, y + 1) + ax * At(x + 1, y + 1));
    }
};

Difference FromLid(PIX* preview) {
    Difference diff;
    diff.width = static_cast<int>(pixGetWidth(preview));
    diff.height = static_cast<int>(pixGetHeight(preview));
    const bool colour = pixGetDepth(preview) == 32;
    const int channels = colour ? 3 : 1;
    const l_uint32* data = pixGetData(preview);
    const int wpl = pixGetWpl(preview);
    auto sample = [&](int x, int y, int c) -> int {
        const l_uint32* line = data + size_t(y) * wpl;
        if (!colour)
            return GET_DATA_BYTE(line, x);
        l_int32 rgb[3];
        extractRGBValues(line[x], &rgb[0], &rgb[1], &rgb[2]);
        return rgb[c];
    };
    int lid[3] = {0, 0, 0};
    constexpr int kBand = 2;
    for (int c = 0; c < channels; ++c) {
        std::vector<long> histogram(256, 0);
        long count = 0;
        for (int y = 0; y < diff.height; ++y) {
            for (int x = 0; x < diff.width; ++x) {
                const bool border =
                    x < kBand || y < kBand || x >= diff.width - kBand || y >= diff.height - kBand;
                if (!border) {
                    // Jumps over the interior of the row: with a width of 100, x goes from 2 to
                    // 97, and the loop's increment lands on 98, the first pixel of the right band.
                    x = std::max(x, diff.width - kBand - 1);
                    continue;
                }
                ++histogram[sample(x, y, c)];
                ++count;
            }
        }
        // Walks up the histogram until at least half the border pixels are counted. With 4 pixels
        // at 250 and 6 at 251, it passes 250 (8 < 10) and stops at 251. An object that covers less
        // than half the border therefore does not drag the lid's colour to its own, as it would
        // with a mean.
        long seen = 0;
        while (lid[c] < 255 && (seen += histogram[lid[c]]) * 2 < count)
            ++lid[c];
    }
    diff.values.resize(size_t(diff.width) * diff.height);
    for (int y = 0; y < diff.height; ++y) {
        for (int x = 0; x < diff.width; ++x) {
            // The largest channel counts, so an object that differs in a single colour keeps its
            // full contrast: (250, 250, 200) against a lid of (250, 250, 250) gives 50, where a
            // mean would give about 17.
            int largest = 0;
            for (int c = 0; c < channels; ++c)
                largest = std::max(largest, std::abs(sample(x, y, c) - lid[c]));
            diff.values[size_t(y) * diff.width + x] = static_cast<float>(largest);
        }
    }
    return diff;
}

// The convex hull of the points (monotone chain), counter-clockwise in x-right/y-down terms.
std::vector<Vec> ConvexHull(std::vector<Vec> points) {
    std::sort(points.begin(), points.end(),
              [](Vec a, Vec b) { return a.x < b.x || (a.x == b.x && a.y < b.y); });
    if (points.size() < 3)
        return points;
    std::vector<Vec> hull(2 * points.size());
    size_t k = 0;
    for (const Vec& p : points) {
        // Dropping turns of zero as well removes duplicates and points along a straight side, so
        // the hull keeps real corners and LeastRectangle has fewer directions to try.
        while (k >= 2 && Cross(hull[k - 1] - hull[k - 2], p - hull[k - 2]) <= 0)
            --k;
        hull[k++] = p;
    }
    // The way back along the other chain; `t` stops it from popping points of the chain already
    // finished.
    for (size_t i = points.size() - 1, t = k + 1; i > 0; --i) {
        const Vec& p = points[i - 1];
        while (k >= t && Cross(hull[k - 1] - hull[k - 2], p - hull[k - 2]) <= 0)
            --k;
        hull[k++] = p;
    }
    // The way back ends on the starting point, which is already first in the hull, so the last
    // entry is cut.
    hull.resize(k - 1);
    return hull;
}

// The rectangle of least area around the hull: one of its sides lies on a side of the hull.
struct Rectangle {
    double angle = 0;                       // radians, in (-pi/4, pi/4]
    double u0 = 0, u1 = 0, n0 = 0, n1 = 0;  // extents along (cos, sin) and (-sin, cos)
    double Area() const { return (u1 - u0) * (n1 - n0); }
};

// Projects the hull onto the two axes of a frame turned by `angle`. A corner is recovered as u *
// u0 + n * n0, which is how FindRegions rebuilds the rectangle.
Rectangle Extents(const std::vector<Vec>& hull, double angle) {
    Rectangle rect;
    rect.angle = angle;
    const Vec u{std::cos(angle), std::sin(angle)}, n{-std::sin(angle), std::cos(angle)};
    rect.u0 = rect.n0 = 1e300;
    rect.u1 = rect.n1 = -1e300;
    for (const Vec& p : hull) {
        rect.u0 = std::min(rect.u0, Dot(p, u));
        rect.u1 = std::max(rect.u1, Dot(p, u));
        rect.n0 = std::min(rect.n0, Dot(p, n));
        rect.n1 = std::max(rect.n1, Dot(p, n));
    }
    return rect;
}

// A rectangle looks the same after a quarter turn, so a side's direction is reduced to the
// smallest equivalent skew: 80 degrees becomes -10, and -45 becomes 45. Angles from atan2 need at
// most two steps.
double QuarterTurnRemainder(double angle) {
    while (angle > kPi / 4)
        angle -= kPi / 2;
    while (angle <= -kPi / 4)
        angle += kPi / 2;
    return angle;
}

Rectangle LeastRectangle(const std::vector<Vec>& hull) {
    // Starting from the upright box, with a strict comparison below, keeps an object unturned when
    // a tilted rectangle is merely as small.
    Rectangle best = Extents(hull, 0);
    for (size_t i = 0; i < hull.size(); ++i) {
        const Vec edge = hull[(i + 1) % hull.size()] - hull[i];
        // A hull of one point has an edge of no length, which gives no direction.
        if (edge.x == 0 && edge.y == 0)
            continue;
        const Rectangle rect = Extents(hull, QuarterTurnRemainder(std::atan2(edge.y, edge.x)));
        if (rect.Area() < best.Area())
            best = rect;
    }
    return best;
}

struct Line {
    Vec point, direction;  // direction of unit length
};

// The orthogonal least-squares line through the points.
std::optional<Line> FitLine(const std::vector<Vec>& points) {
    if (points.size() < 2)
        return std::nullopt;
    Vec mean;
    for (const Vec& p : points)
        mean = mean + p;
    mean = mean * (1.0 / static_cast<double>(points.size()));
    double sxx = 0, sxy = 0, syy = 0;
    for (const Vec& p : points) {
        const Vec d = p - mean;
        sxx += d.x * d.x;
        sxy += d.x * d.y;
        syy += d.y * d.y;
    }
    // The main axis of the points' scatter, which works for upright lines where a slope would be
    // infinite: for sxx = 0, sxy = 0, syy = 8, atan2(0, -8) is pi, and half of it points straight
    // down the y axis. The direction's sign carries no meaning, so callers must accept either.
    const double angle = 0.5 * std::atan2(2 * sxy, sxx - syy);
    return Line{mean, {std::cos(angle), std::sin(angle)}};
}

// The line fitted again without the points further than `tolerance` from the first fit.
std::optional<Line> RobustLine(std::vector<Vec> points, double tolerance) {
    std::optional<Line> line = FitLine(points);
    // The second round measures from the refitted line, since outliers pulled the first one
    // towards themselves. Points once removed do not return, and when fewer than two remain the
    // result is nullopt.
    for (int round = 0; line && round < 2; ++round) {
        const Vec normal{-line->direction.y, line->direction.x};
        std::erase_if(points,
                      [&](Vec p) { return std::abs(Dot(p - line->point, normal)) > tolerance; });
        line = FitLine(points);
    }
    return line;
}

std::optional<Vec> Intersect(const Line& a, const Line& b) {
    // For unit directions this is the sine of the angle between the lines, so the limit below
    // rejects parallel ones. A line through (0, 0) along (1, 0) and one through (5, 3) along (0,
    // 1) give a denominator of 1, t = 5 and the point (5, 0).
    const double denominator = Cross(a.direction, b.direction);
    if (std::abs(denominator) < 1e-9)
        return std::nullopt;
    const double t = Cross(b.point - a.point, b.direction) / denominator;
    return a.point + a.direction * t;
}

// Where the object's edge crosses the segment from `start` outward along `outward`: the
// crossing of half the object's difference from the lid just inside, read between samples.
std::optional<Vec> EdgeCrossing(const Difference& diff, Vec start, Vec outward, double reach,
                                double threshold) {
    constexpr double kStep = 0.05;
    // The object's level is the mean of three samples, at `reach`, `reach` + 0.5 and `reach` + 1
    // pixels inside the outline, so that one dark or light spot does not set it.
    const Vec inside = start - outward * reach;
    const double level = (diff.Sample(inside) + diff.Sample(inside - outward * 0.5) +
                          diff.Sample(inside - outward)) /
                         3;
    // Half the level is the edge, so this test keeps that half at or above the threshold: with 12,
    // the level must reach 24.
    if (level < 2 * threshold)
        return std::nullopt;  // the object is too like the lid here to show its edge
    const double half = level / 2;
    double previous = diff.Sample(inside);
    // Walking from inside to outside takes the first fall below half, so dust further out does not
    // count. An object cut off by the preview's border may never fall, because At repeats the
    // border pixel, and then gives no point.
    for (double t = -reach + kStep; t <= reach; t += kStep) {
        const double value = diff.Sample(start + outward * t);
        if (value < half) {
            // Interpolates within the last step: with half = 50, previous = 60 and value = 35, the
            // fraction is 10 / 25 = 0.4, so the edge lies 0.02 pixel past the previous sample.
            const double fraction = previous == value ? 0 : (previous - half) / (previous - value);
            return start + outward * (t - kStep + fraction * kStep);
        }
        previous = value;
    }
    return std::nullopt;
}

// The four sides of the object measured on the preview, in preview pixels; nullopt when a
// side shows too little edge to measure.
std::optional<std::array<Vec, 4>> MeasureCorners(const Difference& diff, const Rectangle& rect,
                                                 double threshold, double* angle) {
    const Vec u{std::cos(rect.angle), std::sin(rect.angle)};
    const Vec n{-std::sin(rect.angle), std::cos(rect.angle)};
    constexpr double kReach = 4;       // pixels either side of the outline
    constexpr double kEndSkip = 0.12;  // of a side's length at each end: the corners' rounding
    struct Side {
        Vec along, outward;
        double from, to, at;  // the side's extent along `along`, its place along `outward`
    };
    // The order sets the corner numbering below. Top and left face against their axis, so `at` is
    // negated too: with n0 = 40, outward * at is (-n) * -40, which is again n * 40.
    const std::array<Side, 4> sides{{
        {u, n * -1, rect.u0, rect.u1, -rect.n0},  // top
        {n, u, rect.n0, rect.n1, rect.u1},        // right
        {u, n, rect.u0, rect.u1, rect.n1},        // bottom
        {n, u * -1, rect.n0, rect.n1, -rect.u0},  // left
    }};
    std::array<Line, 4> lines;
    for (size_t s = 0; s < sides.size(); ++s) {
        const Side& side = sides[s];
        const double length = side.to - side.from;
        std::vector<Vec> points;
        // A side of 100 pixels is sampled from 12 to 88 in half-pixel steps, about 153 times, and
        // needs at least 20 crossings; short sides need 8. Fewer would let a few stray points
        // decide the line.
        for (double a = side.from + kEndSkip * length; a <= side.to - kEndSkip * length; a += 0.5) {
            const Vec start = side.along * a + side.outward * side.at;
            if (auto edge = EdgeCrossing(diff, start, side.outward, kReach, threshold))
                points.push_back(*edge);
        }
        if (points.size() < std::max(8.0, 0.2 * length))
            return std::nullopt;
        std::optional<Line> line = RobustLine(std::move(points), 1.0);
        if (!line)
            return std::nullopt;
        lines[s] = *line;
    }
    std::array<Vec, 4> corners;
    for (size_t s = 0; s < 4; ++s) {
        // Corner s joins the side before it and side s: top-left = left and top, and so on.
        auto corner = Intersect(lines[(s + 3) % 4], lines[s]);
        if (!corner)
            return std::nullopt;
        corners[s] = *corner;
    }
    // Averages the deviations from the rough angle, not the angles themselves, because those wrap:
    // sides at 44.9 and -44.9 degrees would average to 0, while their deviations from 45 are -0.1
    // and 0.1. The remainder also cancels a fitted direction that points backwards.
    double sum = 0;
    for (size_t s = 0; s < 4; ++s) {
        Vec d = lines[s].direction;
        if (s % 2 == 1)
            d = {d.y, -d.x};  // a side across turned onto the sides along
        sum += QuarterTurnRemainder(std::atan2(d.y, d.x) - rect.angle);
    }
    *angle = rect.angle + sum / 4;
    return corners;
}

double Distance(BedPoint a, BedPoint b) {
    return std::hypot(a.x - b.x, a.y - b.y);
}

}  // namespace

std::vector<FoundRegion> FindRegions(PIX* preview, const PreviewPlace& place,
                                     const FinderSettings& settings) {
    std::vector<FoundRegion> found;
    if (preview == nullptr || (pixGetDepth(preview) != 8 && pixGetDepth(preview) != 32))
        return found;
    const Difference diff = FromLid(preview);
    PixHandle mask(pixCreate(diff.width, diff.height, 1));
    l_uint32* maskData = pixGetData(mask.get());
    const int maskWpl = pixGetWpl(mask.get());
    for (int y = 0; y < diff.height; ++y) {
        l_uint32* line = maskData + size_t(y) * maskWpl;
        for (int x = 0; x < diff.width; ++x) {
            // The comparison is strict: at a threshold of 12, a difference of 12 stays lid and 13
            // becomes object.
            if (diff.values[size_t(y) * diff.width + x] > settings.threshold)
                SET_DATA_BIT(line, x);
        }
    }
    // Gaps in an object's texture close, its holes fill, and specks on the lid go.
    PixHandle closed(pixCloseBrick(nullptr, mask.get(), 5, 5));
    // The background is followed through 4 neighbours because the parts below are joined through
    // 8; with 8 for both, it could leak into a hole across a diagonal outline.
    PixHandle holes(pixHolesByFilling(closed.get(), 4));
    pixOr(closed.get(), closed.get(), holes.get());
    // Opening removes whatever is narrower than 3 pixels, so it must follow the filling: a pale
    // sheet seen just by its thin outline would otherwise vanish before it became solid.
    PixHandle solid(pixOpenBrick(nullptr, closed.get(), 3, 3));

    PIXA* rawPixa = nullptr;
    BoxaHandle boxes(pixConnComp(solid.get(), &rawPixa, 8));
    // Takes ownership before the early return below, so the parts are freed on that path too.
    PixaHandle parts(rawPixa);
    if (!boxes)
        return found;
    // Inches to preview pixels: 0.4 inch at 150 dpi is 60, and both sides of a part's box must
    // reach it.
    const double minSide = settings.minSide * place.dpi;
    std::vector<std::pair<double, FoundRegion>> sized;
    for (l_int32 i = 0; i < boxaGetCount(boxes.get()); ++i) {
        l_int32 bx = 0, by = 0, bw = 0, bh = 0;
        boxaGetBoxGeometry(boxes.get(), i, &bx, &by, &bw, &bh);
        if (bw < minSide || bh < minSide)
            continue;
        // A clone adds a reference to the image that `parts` holds, so both handles may destroy
        // it. Its pixels count from the corner of the part's box, hence bx and by below.
        PixHandle part(pixaGetPix(parts.get(), i, L_CLONE));
        const l_uint32* data = pixGetData(part.get());
        const int wpl = pixGetWpl(part.get());
        std::vector<Vec> outline;
        long area = 0;
        for (int y = 0; y < bh; ++y) {
            const l_uint32* line = data + size_t(y) * wpl;
            int first = -1, last = -1;
            for (int x = 0; x < bw; ++x) {
                if (GET_DATA_BIT(line, x)) {
                    if (first < 0)
                        first = x;
                    last = x;
                    ++area;
                }
            }
            if (first < 0)
                continue;
            // Pixels are areas, so their outer corners are used, not their centres: a run from 3
            // to 7 in row 2 spans x 3 to 8 and y 2 to 3. Pixels between the first and last cannot
            // lie on the hull and are left out.
            for (const int edge : {first, last + 1}) {
                outline.push_back({double(bx + edge), double(by + y)});
                outline.push_back({double(bx + edge), double(by + y + 1)});
            }
        }
        const std::vector<Vec> hull = ConvexHull(std::move(outline));
        Rectangle rect = LeastRectangle(hull);
        FoundRegion region;
        // One rectangular object nearly fills its least rectangle, while touching objects leave
        // gaps: 9700 pixels in 100 by 100 give 0.97 and count as one, 9000 give 0.9 and count as
        // merged. The lower bound of 1 avoids a division by zero.
        const double fill = static_cast<double>(area) / std::max(rect.Area(), 1.0);
        region.merged = fill < 0.95;
        if (region.merged)
            rect = Extents(hull, 0);  // kept as they lie, all of them inside
        double angle = rect.angle;
        std::optional<std::array<Vec, 4>> corners;
        if (!region.merged)
            corners = MeasureCorners(diff, rect, settings.threshold, &angle);
        if (!corners) {
            // The outline's own rectangle: the edges could not be measured finer.
            const Vec u{std::cos(rect.angle), std::sin(rect.angle)};
            const Vec n{-std::sin(rect.angle), std::cos(rect.angle)};
            // Same order as MeasureCorners: top-left, top-right, bottom-right, bottom-left. The
            // side lengths below and the conversion to inches depend on it.
            corners = std::array<Vec, 4>{u * rect.u0 + n * rect.n0, u * rect.u1 + n * rect.n0,
                                         u * rect.u1 + n * rect.n1, u * rect.u0 + n * rect.n1};
            angle = rect.angle;
        }
        for (size_t c = 0; c < 4; ++c) {
            region.corners[c] = {place.left + (*corners)[c].x / place.dpi,
                                 place.top + (*corners)[c].y / place.dpi};
        }
        region.angle = angle * 180 / kPi;
        const auto& k = region.corners;
        // The four fitted lines need not form an exact rectangle, so each size is the mean of two
        // opposite sides.
        region.width = (Distance(k[0], k[1]) + Distance(k[3], k[2])) / 2;
        region.height = (Distance(k[0], k[3]) + Distance(k[1], k[2])) / 2;
        sized.emplace_back(region.width * region.height, region);
    }
    // Compares sizes alone, and equal ones keep the order in which the parts were found.
    std::stable_sort(sized.begin(), sized.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    for (auto& [size, region] : sized)
        found.push_back(region);
    return found;
}

}  // namespace s120layout
