// What s120-scan -v reports of the objects it found, read back, and how far found corners lie
// from a scene object's own.
#pragma once

#include <string>
#include <vector>

#include "found_region.h"
#include "glass_scene.h"

namespace s120::layouttest {

// Each "object N: corners ... mm, turned ... degrees" line: the corners in inches, the turn.
std::vector<s120layout::FoundRegion> ReportedObjects(const std::string& err);

// The largest distance of a found corner from the object's own, in inches.
double CornerError(const s120layout::FoundRegion& found, const SceneObject& object);

}  // namespace s120::layouttest
