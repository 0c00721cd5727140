// Tone curves of the user's own, from a text file: 256 output levels (0..255), one for each input
// level from 0 up, applied to every channel; or 768, the red, green and blue tables one after the
// other. Numbers are separated by white space or commas; '#' starts a comment that runs to the end
// of its line. It is the shape of SANE's gamma-table options, so a table saved for one of them
// serves here as well.
#pragma once

#include <string>
#include <string_view>

#include "tone_curve.h"

namespace s120client {

// Throws SettingsError naming `name` and the place of the fault.
ToneCurves ParseToneCurves(std::string_view text, const std::string& name);
// Reads the file and parses it; throws SettingsError when it cannot be read.
ToneCurves ReadToneCurveFile(const std::string& path);

}  // namespace s120client
