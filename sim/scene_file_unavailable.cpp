// Builds without libpng and libnetpbm (the cross-build for Windows) read no scene files.
#include "sim/image_scene.h"

namespace s120::sim {

SceneFile LoadSceneFile(const std::string& path, double /*dpi*/) {
    SceneFile result;
    result.error = path + ": scene files are not supported in this build";
    return result;
}

}  // namespace s120::sim
