/*
 * Writes what the user sees about the scanner and the coming scan: a block of device facts, the
 * list of options with their values, and a one-line summary. The device's limits come from the
 * driver's ability structures, with lengths in 1/300 inch converted on output. Geometry values are
 * read from the plan rather than the options, so they show the window after rounding and clipping.
 * ToneText supplies the tone wording for both the option list and the summary, which keeps the two
 * in step.
 */
#include "scanner_report.h"

#include "field_text.h"

namespace s120tool {

using s120client::FieldText;
using s120client::ModeName;
using s120client::ScanMode;

namespace {

// 300 units are one inch of 25.4 mm, so the 2552 x 3510 of a default BedSize print as 216.07 x
// 297.18.
double Millimetres(unsigned units) {
    return units * 25.4 / 300.0;
}

}  // namespace

void PrintInfo(const AbilityInfo& ability, const AbilityInfoEx& abilityEx, std::FILE* out) {
    // The sizes hold as long as these members are char arrays; for a pointer, sizeof would give
    // the pointer's own size. The temporary string lives until fprintf returns, so its c_str() may
    // be passed straight in.
    std::fprintf(out, "vendor:      %s\n",
                 FieldText(abilityEx.vendor, sizeof abilityEx.vendor).c_str());
    std::fprintf(out, "model:       %s\n",
                 FieldText(ability.modelName, sizeof ability.modelName).c_str());
    std::fprintf(out, "driver:      %s\n",
                 FieldText(ability.version, sizeof ability.version).c_str());
    std::fprintf(out, "interface:   %s\n",
                 FieldText(abilityEx.interfaceName, sizeof abilityEx.interfaceName).c_str());
    std::fprintf(out, "optical:     %u dpi\n", ability.opticalResolution);
    std::fprintf(out, "resolution:  up to %u x %u dpi\n", ability.maxXResolution,
                 ability.maxYResolution);
    // Dividing by 300.0 keeps the fraction: 2552 gives 8.51 in, where integer division would give
    // 8.
    std::fprintf(out, "bed:         %.2f x %.2f in (%u x %u in 1/300 inch)\n",
                 ability.maxWidth / 300.0, ability.maxLength / 300.0, ability.maxWidth,
                 ability.maxLength);
}

void PrintAllOptions(const std::string& device, const AbilityInfo& ability,
                     const ToolOptions& options, const s120client::ScanPlan& plan, std::FILE* out) {
    const ScanRequest& r = plan.request;
    std::fprintf(out, "\nAll options specific to device `%s':\n", device.c_str());
    std::fprintf(out, "  Scan mode:\n");
    std::fprintf(out, "    --mode Color|Gray|Lineart [%s]\n",
                 std::string(ModeName(options.mode)).c_str());
    std::fprintf(out, "        Selects the scan mode.\n");
    std::fprintf(out, "    --resolution 75..%udpi [%d]\n", ability.maxXResolution,
                 options.resolution);
    std::fprintf(out,
                 "        The scanner reads at 300, 600 or 1200 dpi across and scales to "
                 "the resolution asked for.\n");
    // PlanScan requests 8 bits for line art whatever the depth option holds, so the option does
    // not change the request there.
    if (options.mode == ScanMode::Lineart)
        std::fprintf(out, "    --depth 8|16 [inactive]\n");
    else
        std::fprintf(out, "    --depth 8|16 [%d]\n", options.depth);
    std::fprintf(out, "        Bits per sample.\n");
    std::fprintf(out, "  Geometry:\n");
    std::fprintf(out, "    -l 0..%.2fmm [%.2f]\n", Millimetres(ability.maxWidth),
                 Millimetres(r.wLeft));
    std::fprintf(out, "        Left edge of the scan area.\n");
    std::fprintf(out, "    -t 0..%.2fmm [%.2f]\n", Millimetres(ability.maxLength),
                 Millimetres(r.wTop));
    std::fprintf(out, "        Top edge of the scan area.\n");
    // The range shown is that of the whole bed, while the value in brackets has been fitted to
    // what the left edge leaves: with -l at 1000 units on a bed of 2552, at most 1552 units, or
    // 131.40mm.
    std::fprintf(out, "    -x 0..%.2fmm [%.2f]\n", Millimetres(ability.maxWidth),
                 Millimetres(r.wWidth));
    std::fprintf(out, "        Width of the scan area.\n");
    std::fprintf(out, "    -y 0..%.2fmm [%.2f]\n", Millimetres(ability.maxLength),
                 Millimetres(r.wLength));
    std::fprintf(out, "        Length of the scan area.\n");
    // Custom curves take the place of brightness, contrast and gamma, which are then shown as
    // inactive. The threshold depends on the mode alone, so it stays active in line art with
    // custom curves too.
    const bool custom = options.tone.custom.has_value();
    const bool lineart = options.mode == ScanMode::Lineart;
    const char* inactive = "inactive";
    // The conditional yields a std::string on either branch and the lambda returns it by value, so
    // the c_str() taken from it stays valid for the whole fprintf call.
    auto value = [&](bool active, const std::string& text) { return active ? text : inactive; };
    // Formatted with snprintf since std::to_string would print six decimals, 1.000000 for 1.
    char gamma[32];
    std::snprintf(gamma, sizeof gamma, "%.2f", options.tone.gamma);
    std::fprintf(out, "  Tone:\n");
    std::fprintf(out, "    --brightness -100..100 [%s]\n",
                 value(!custom, std::to_string(options.tone.brightness)).c_str());
    std::fprintf(out, "        Shifts every level by that share of the full scale.\n");
    std::fprintf(out, "    --contrast -100..100 [%s]\n",
                 value(!custom, std::to_string(options.tone.contrast)).c_str());
    std::fprintf(out, "        Steepens (above 0) or flattens the curve around the middle.\n");
    std::fprintf(out, "    --gamma 0.1..10 [%s]\n", value(!custom, gamma).c_str());
    std::fprintf(out, "        Output = input^(1/gamma); above 1 lightens the mid-tones.\n");
    std::fprintf(out, "    --tone-curve FILE [%s]\n",
                 options.toneCurveFile ? options.toneCurveFile->c_str() : "none");
    std::fprintf(out,
                 "        256 levels (or 768: red, green, blue) instead of the three above.\n");
    std::fprintf(out, "    --threshold 0..255 [%s]\n",
                 value(lineart, std::to_string(options.tone.threshold)).c_str());
    std::fprintf(out, "        Lineart: levels at or above it become white.\n");
    std::fprintf(out, "  Scanner:\n");
    std::fprintf(out, "    --lamp on|off [unchanged]\n");
    std::fprintf(out, "        Switches the lamp.\n");
    std::fprintf(out, "    --power-save 0..255 [unchanged]\n");
    std::fprintf(out, "        Minutes of idleness before the lamp goes off.\n");
    std::fprintf(out, "    --wait-for-button[=1..3]\n");
    std::fprintf(out, "        Waits for a press of a button of the scanner before scanning.\n");
    std::fprintf(out, "  Presets:\n");
    std::fprintf(out, "    --page a4|a5|letter [%s]\n",
                 options.pageSize ? options.pageSize->c_str() : "none");
    std::fprintf(out, "        The scan area of a page laid in the bed's top left corner.\n");
    std::fprintf(out, "    --preview [%s]\n", options.preview ? "yes" : "no");
    std::fprintf(out, "        The whole bed at 75 dpi, for choosing the scan area.\n");
    // The pixel count is the plan's final one: line art shows 1272 where the window alone would
    // give 1276.
    std::fprintf(out, "\nThis scan: %u x %u pixels, %u x %u dpi; tone: %s.\n", plan.page.width,
                 plan.page.height, r.wXRes, r.wYRes, ToneText(options).c_str());
}

std::string ToneText(const ToolOptions& options) {
    const s120client::ToneControls& tone = options.tone;
    std::string text;
    if (tone.custom) {
        text = "the curves of " + options.toneCurveFile.value_or("a curve file");
    } else {
        char gamma[32];
        std::snprintf(gamma, sizeof gamma, "%.2f", tone.gamma);
        text = "brightness " + std::to_string(tone.brightness) + ", contrast " +
               std::to_string(tone.contrast) + ", gamma " + gamma;
    }
    // Added after either wording, as in "brightness 10, contrast 0, gamma 1.00, threshold 128".
    if (options.mode == ScanMode::Lineart)
        text += ", threshold " + std::to_string(tone.threshold);
    return text;
}

std::string ScanSummary(const ToolOptions& options, const s120client::ScanPlan& plan) {
    const ScanRequest& r = plan.request;
    char text[256];
    std::snprintf(text, sizeof text,
                  "scanning %u x %u pixels, %s, %d bit%s, %u dpi, area %.2f,%.2f %.2f x %.2fmm",
                  plan.page.width, plan.page.height, std::string(ModeName(options.mode)).c_str(),
                  options.depth, options.depth == 1 ? "" : "s", r.wXRes, Millimetres(r.wLeft),
                  Millimetres(r.wTop), Millimetres(r.wWidth), Millimetres(r.wLength));
    // The tone text is joined on outside the buffer because it can hold a file name of any length,
    // while snprintf would cut the line at 255 characters.
    return std::string(text) + "; tone: " + ToneText(options);
}

}  // namespace s120tool
