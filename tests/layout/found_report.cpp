/*
 * Recovers found regions from the tool's error output with a regular expression, and scores a
 * region against a scene object by its worst corner, which needs both to list corners in the same
 * order and in inches.
 */
#include "found_report.h"

#include <algorithm>
#include <cmath>
#include <regex>

namespace s120::layouttest {

std::vector<s120layout::FoundRegion> ReportedObjects(const std::string& err) {
    std::vector<s120layout::FoundRegion> objects;
    const std::regex line(
        R"(object \d+: corners ([-\d.]+),([-\d.]+) ([-\d.]+),([-\d.]+) ([-\d.]+),([-\d.]+) )"
        R"(([-\d.]+),([-\d.]+) mm, turned ([-\d.]+) degrees)");
    for (std::sregex_iterator it(err.begin(), err.end(), line), end; it != end; ++it) {
        s120layout::FoundRegion object;
        for (int k = 0; k < 4; ++k) {
            // Groups 1 to 8 are x, y pairs in millimetres: corner 2 takes groups 5 and 6, and 25.4
            // becomes 1 inch.
            object.corners[k] = {std::stod((*it)[1 + 2 * k]) / 25.4,
                                 std::stod((*it)[2 + 2 * k]) / 25.4};
        }
        object.angle = std::stod((*it)[9]);
        objects.push_back(object);
    }
    return objects;
}

double CornerError(const s120layout::FoundRegion& found, const SceneObject& object) {
    const auto truth = object.Corners();
    double worst = 0;
    for (size_t k = 0; k < 4; ++k)
        worst = std::max(
            worst, std::hypot(found.corners[k].x - truth[k].x, found.corners[k].y - truth[k].y));
    return worst;
}

}  // namespace s120::layouttest
