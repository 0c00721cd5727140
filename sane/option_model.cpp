/*
 * Holds the option table that a SANE front end browses and turns the stored values into settings
 * for the next scan. The constructor fills the descriptors once; after that only their capability
 * bits change, when UpdateActivity switches options on or off to suit the mode, auto-crop and
 * custom gamma. Set checks a value against the descriptor, stores it in a member and reports
 * through flags what the front end must reload, while Get copies the member back out. Settings
 * reads the same members afresh at each call, resolving conflicts such as swapped edges, and Plan
 * hands its result to the planner together with the bed size.
 */
#include "option_model.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace s120sane {

using s120client::Length;
using s120client::LengthUnit;
using s120client::ScanMode;

namespace {

// The null pointer ends the list for the front end. Set compares against these same spellings, so
// a new mode needs an entry here and a branch there.
constexpr SANE_String_Const kModeList[] = {"Color", "Gray", "Lineart", nullptr};
// The leading 2 is the number of entries that follow, not a depth on offer.
constexpr SANE_Word kDepthList[] = {2, 8, 16};
// The leading 9 is the entry count. The front end sees this list, while Set rounds to
// kResolutions, so the two must hold the same values.
constexpr SANE_Word kResolutionList[] = {9, 75, 100, 150, 200, 300, 400, 600, 800, 1200};
// This compares lengths only: a value changed in one list but not in the other still compiles.
static_assert(std::size(kResolutionList) == kResolutions.size() + 1);
constexpr SANE_Range kToneRange{-s120client::kToneControlLimit, s120client::kToneControlLimit, 1};
constexpr SANE_Range kThresholdRange{0, 255, 1};
constexpr SANE_Range kGammaRange{0, 255, 1};
constexpr SANE_Range kLampOffRange{0, kMaxLampOffMinutes, 1};

// Set accepts an option only if it has the soft-select bit. The sensors below lack it, so writing
// to one gives SANE_STATUS_INVAL.
constexpr SANE_Int kSettable = SANE_CAP_SOFT_SELECT | SANE_CAP_SOFT_DETECT;
constexpr SANE_Int kSensor = SANE_CAP_SOFT_DETECT | SANE_CAP_HARD_SELECT | SANE_CAP_ADVANCED;

// A group carries no value: its size and cap are 0, so Set turns it down as not settable and Get
// turns it down by type.
SANE_Option_Descriptor Group(SANE_String_Const title, SANE_String_Const desc) {
    SANE_Option_Descriptor d{};
    d.name = "";
    d.title = title;
    d.desc = desc;
    d.type = SANE_TYPE_GROUP;
    d.unit = SANE_UNIT_NONE;
    d.size = 0;
    d.cap = 0;
    d.constraint_type = SANE_CONSTRAINT_NONE;
    return d;
}

// Builds a descriptor without a constraint; WithRange and WithWords add one to the copy they are
// given. The size is in bytes, not elements: a gamma vector with a count of 256 and 4-byte words
// takes 1024, and a button takes 0. For a string option the result is only a placeholder that the
// caller has to overwrite.
SANE_Option_Descriptor Plain(SANE_String_Const name, SANE_String_Const title,
                             SANE_String_Const desc, SANE_Value_Type type, SANE_Unit unit,
                             SANE_Int cap, SANE_Int count = 1) {
    SANE_Option_Descriptor d{};
    d.name = name;
    d.title = title;
    d.desc = desc;
    d.type = type;
    d.unit = unit;
    d.size = type == SANE_TYPE_BUTTON ? 0 : static_cast<SANE_Int>(sizeof(SANE_Word)) * count;
    d.cap = cap;
    d.constraint_type = SANE_CONSTRAINT_NONE;
    return d;
}

// Only the pointer is stored, so the range must live as long as the descriptor. The callers pass
// either namespace constants or the model's own geometry members.
SANE_Option_Descriptor WithRange(SANE_Option_Descriptor d, const SANE_Range* range) {
    d.constraint_type = SANE_CONSTRAINT_RANGE;
    d.constraint.range = range;
    return d;
}

SANE_Option_Descriptor WithWords(SANE_Option_Descriptor d, const SANE_Word* words) {
    d.constraint_type = SANE_CONSTRAINT_WORD_LIST;
    d.constraint.word_list = words;
    return d;
}

// Relies on the four gamma options being consecutive in the Option enum, in the order grey, red,
// green, blue. Get and Set also subtract kOptionGammaVector to index gamma_, so no other option
// may be placed between them.
bool IsGammaVector(SANE_Int option) {
    return option >= kOptionGammaVector && option <= kOptionGammaVectorB;
}

// A value inside a range whose quantum is 1 needs no rounding; every range here has quantum 1
// or 0, so a value is either in range or refused.
bool InRange(SANE_Word value, const SANE_Range& range) {
    return value >= range.min && value <= range.max;
}

}  // namespace

// Converts 1/300 inch to millimetres and then to 16.16 fixed point. For 300 units that is 25.4 mm,
// or 1664614.4 steps, stored as 1664614. Rounding down keeps the upper limit of a geometry range
// from lying beyond the real edge of the bed.
SANE_Fixed FixedMillimetres(double units300) {
    return static_cast<SANE_Fixed>(
        std::floor(units300 * 25.4 / 300.0 * (1 << SANE_FIXED_SCALE_SHIFT)));
}

// The geometry descriptors point at geometryX_ and geometryY_ inside this very object. A copied
// model would still point at the ranges of the one it was copied from, which is why copying is
// deleted in the class.
OptionModel::OptionModel(s120client::BedSize bed) : bed_(bed) {
    geometryX_ = {0, FixedMillimetres(bed.width), 0};
    geometryY_ = {0, FixedMillimetres(bed.length), 0};
    // The top-left corner defaults to 0, so with these maxima the initial scan area is the whole
    // bed.
    brX_ = geometryX_.max;
    brY_ = geometryY_.max;
    // Each table starts as the identity curve (entry 200 holds 200), so switching on custom gamma
    // without loading a table leaves the levels as they are.
    for (auto& table : gamma_) {
        for (int v = 0; v < kGammaEntries; ++v)
            table[static_cast<size_t>(v)] = v;
    }

    // Every value of the Option enum needs an assignment below. An entry left out would stay
    // zeroed, and a front end would see a boolean option with null name, title and description.
    auto& d = descriptors_;
    d[kOptionCount] =
        Plain("", "Number of options", "How many options this device has, this one included.",
              SANE_TYPE_INT, SANE_UNIT_NONE, SANE_CAP_SOFT_DETECT);
    d[kGroupMode] = Group("Scan Mode", "");
    d[kOptionMode] = Plain("mode", "Scan mode",
                           "Colour, grey levels, or line art (one bit per pixel, 1 for black).",
                           SANE_TYPE_STRING, SANE_UNIT_NONE, kSettable);
    // The size must cover the longest mode name and its terminating zero: 7 + 1 = 8 bytes. Get
    // writes up to that many bytes and Set reads the name within them, so a longer mode name has
    // to be measured here instead.
    d[kOptionMode].size = static_cast<SANE_Int>(std::strlen("Lineart") + 1);
    d[kOptionMode].constraint_type = SANE_CONSTRAINT_STRING_LIST;
    d[kOptionMode].constraint.string_list = kModeList;
    d[kOptionDepth] =
        WithWords(Plain("depth", "Bit depth",
                        "Bits per sample: 8, or 16 in the host's byte order. Line art has 1.",
                        SANE_TYPE_INT, SANE_UNIT_BIT, kSettable),
                  kDepthList);
    d[kOptionResolution] =
        WithWords(Plain("resolution", "Scan resolution",
                        "Resolution in dots per inch, the same across and down the page.",
                        SANE_TYPE_INT, SANE_UNIT_DPI, kSettable),
                  kResolutionList);
    d[kOptionPreview] =
        Plain("preview", "Preview", "A quick scan at 75 dpi, for choosing the area to scan.",
              SANE_TYPE_BOOL, SANE_UNIT_NONE, kSettable);

    d[kGroupGeometry] = Group("Geometry", "");
    // Both x edges share one range, as do both y edges. Nothing in the constraint keeps the
    // top-left corner above or left of the bottom-right one.
    d[kOptionTopLeftX] = WithRange(Plain("tl-x", "Top-left x", "Left edge of the scan area.",
                                         SANE_TYPE_FIXED, SANE_UNIT_MM, kSettable),
                                   &geometryX_);
    d[kOptionTopLeftY] = WithRange(Plain("tl-y", "Top-left y", "Top edge of the scan area.",
                                         SANE_TYPE_FIXED, SANE_UNIT_MM, kSettable),
                                   &geometryY_);
    d[kOptionBottomRightX] =
        WithRange(Plain("br-x", "Bottom-right x", "Right edge of the scan area.", SANE_TYPE_FIXED,
                        SANE_UNIT_MM, kSettable),
                  &geometryX_);
    d[kOptionBottomRightY] =
        WithRange(Plain("br-y", "Bottom-right y", "Bottom edge of the scan area.", SANE_TYPE_FIXED,
                        SANE_UNIT_MM, kSettable),
                  &geometryY_);
    d[kOptionAutoCrop] = Plain(
        "auto-crop", "Auto-crop and straighten",
        "Finds the largest document or photo on the glass on a quick preview of the whole bed, "
        "scans only it and turns it upright; the scan area is not used. Colour or grey at 8 "
        "bits only. The image's size is an estimate (the whole bed) until the scan has started; "
        "after sane_start the parameters give the exact size. When nothing is found the whole "
        "bed is scanned. A preview scans the whole bed as usual.",
        SANE_TYPE_BOOL, SANE_UNIT_NONE, kSettable);

    d[kGroupEnhancement] = Group("Enhancement", "");
    d[kOptionBrightness] =
        WithRange(Plain("brightness", "Brightness",
                        "Shifts every level by this share of the full scale (-100 to 100).",
                        SANE_TYPE_INT, SANE_UNIT_PERCENT, kSettable),
                  &kToneRange);
    d[kOptionContrast] = WithRange(
        Plain("contrast", "Contrast",
              "Steepens (above 0) or flattens (below 0) the tone curve around the middle level.",
              SANE_TYPE_INT, SANE_UNIT_PERCENT, kSettable),
        &kToneRange);
    d[kOptionThreshold] =
        WithRange(Plain("threshold", "Threshold",
                        "Line art: levels at or above this one (0 to 255) become white, the "
                        "rest black.",
                        SANE_TYPE_INT, SANE_UNIT_NONE, kSettable),
                  &kThresholdRange);
    d[kOptionCustomGamma] = Plain("custom-gamma", "Use custom gamma table",
                                  "Tone curves of your own (the gamma vectors) instead of "
                                  "brightness and contrast.",
                                  SANE_TYPE_BOOL, SANE_UNIT_NONE, kSettable | SANE_CAP_ADVANCED);
    d[kOptionGammaVector] = WithRange(
        Plain("gamma-vector", "Image intensity", "Tone curve for grey and line-art scans.",
              SANE_TYPE_INT, SANE_UNIT_NONE, kSettable | SANE_CAP_ADVANCED, kGammaEntries),
        &kGammaRange);
    d[kOptionGammaVectorR] = WithRange(
        Plain("gamma-vector-r", "Red intensity", "Tone curve for the red channel.", SANE_TYPE_INT,
              SANE_UNIT_NONE, kSettable | SANE_CAP_ADVANCED, kGammaEntries),
        &kGammaRange);
    d[kOptionGammaVectorG] = WithRange(
        Plain("gamma-vector-g", "Green intensity", "Tone curve for the green channel.",
              SANE_TYPE_INT, SANE_UNIT_NONE, kSettable | SANE_CAP_ADVANCED, kGammaEntries),
        &kGammaRange);
    d[kOptionGammaVectorB] = WithRange(
        Plain("gamma-vector-b", "Blue intensity", "Tone curve for the blue channel.", SANE_TYPE_INT,
              SANE_UNIT_NONE, kSettable | SANE_CAP_ADVANCED, kGammaEntries),
        &kGammaRange);

    d[kGroupSensors] = Group("Sensors", "");
    d[kOptionScanButton] =
        Plain("scan", "Scan button", "True once the scanner's scan button was pressed.",
              SANE_TYPE_BOOL, SANE_UNIT_NONE, kSensor);
    d[kOptionEmailButton] =
        Plain("email", "E-mail button", "True once the scanner's e-mail button was pressed.",
              SANE_TYPE_BOOL, SANE_UNIT_NONE, kSensor);
    d[kOptionCopyButton] =
        Plain("copy", "Copy button", "True once the scanner's copy button was pressed.",
              SANE_TYPE_BOOL, SANE_UNIT_NONE, kSensor);

    d[kGroupMaintenance] = Group("Maintenance", "");
    d[kOptionLampOffTime] =
        WithRange(Plain("lamp-off-time", "Lamp off time",
                        "Minutes without a scan after which the scanner switches its lamp off.",
                        SANE_TYPE_INT, SANE_UNIT_NONE, kSettable | SANE_CAP_ADVANCED),
                  &kLampOffRange);
    d[kOptionCalibrate] = Plain("calibrate", "Calibrate",
                                "Runs the scanner's power-on calibration again (front-end "
                                "offsets and lamp).",
                                SANE_TYPE_BUTTON, SANE_UNIT_NONE, kSettable | SANE_CAP_ADVANCED);
    // Has to come after the assignments above, since they would overwrite the inactive bits it
    // sets. With the default values, the threshold and all four gamma vectors start inactive.
    UpdateActivity();
}

// The pointer leads into the model's own table, so a front end that keeps it sees later activity
// changes through it. It is valid only as long as the model exists.
const SANE_Option_Descriptor* OptionModel::Descriptor(SANE_Int option) const {
    if (option < 0 || option >= kOptionTotal)
        return nullptr;
    return &descriptors_[static_cast<size_t>(option)];
}

// Touches the inactive bit alone and leaves the other capabilities as they were built. The index
// is not checked, so callers must pass a valid option.
void OptionModel::SetActive(SANE_Int option, bool active) {
    SANE_Int& cap = descriptors_[static_cast<size_t>(option)].cap;
    cap = active ? (cap & ~SANE_CAP_INACTIVE) : (cap | SANE_CAP_INACTIVE);
}

// Derives the activity of the dependent options from mode_, autoCrop_ and customGamma_, and must
// run after any of the three changes. It never touches values: a depth of 16 survives a spell in
// line art and is back in force afterwards. For example, Gray with custom gamma leaves
// gamma-vector active and makes brightness, contrast and the three colour vectors inactive.
void OptionModel::UpdateActivity() {
    const bool lineart = mode_ == ScanMode::Lineart;
    const bool colour = mode_ == ScanMode::Color;
    SetActive(kOptionDepth, !lineart);
    SetActive(kOptionThreshold, lineart);
    for (SANE_Int edge :
         {kOptionTopLeftX, kOptionTopLeftY, kOptionBottomRightX, kOptionBottomRightY})
        SetActive(edge, !autoCrop_);
    SetActive(kOptionBrightness, !customGamma_);
    SetActive(kOptionContrast, !customGamma_);
    SetActive(kOptionGammaVector, customGamma_ && !colour);
    SetActive(kOptionGammaVectorR, customGamma_ && colour);
    SetActive(kOptionGammaVectorG, customGamma_ && colour);
    SetActive(kOptionGammaVectorB, customGamma_ && colour);
}

// The caller's buffer must hold the descriptor's size in bytes, because nothing here can measure
// it. An inactive option is refused even though its value is still stored.
SANE_Status OptionModel::Get(SANE_Int option, void* value) const {
    const SANE_Option_Descriptor* d = Descriptor(option);
    if (!d || !value || d->type == SANE_TYPE_GROUP || d->type == SANE_TYPE_BUTTON ||
        !SANE_OPTION_IS_ACTIVE(d->cap))
        return SANE_STATUS_INVAL;
    auto* word = static_cast<SANE_Word*>(value);
    switch (option) {
        case kOptionCount:
            *word = kOptionTotal;
            return SANE_STATUS_GOOD;
        case kOptionMode: {
            const std::string_view name = s120client::ModeName(mode_);
            // The name is a string_view, which need not end in a zero, so the terminator is
            // written separately.
            std::memcpy(value, name.data(), name.size());
            static_cast<char*>(value)[name.size()] = '\0';
            return SANE_STATUS_GOOD;
        }
        case kOptionDepth:
            *word = depth_;
            return SANE_STATUS_GOOD;
        case kOptionResolution:
            *word = resolution_;
            return SANE_STATUS_GOOD;
        case kOptionPreview:
            *word = preview_;
            return SANE_STATUS_GOOD;
        case kOptionTopLeftX:
            *word = tlX_;
            return SANE_STATUS_GOOD;
        case kOptionTopLeftY:
            *word = tlY_;
            return SANE_STATUS_GOOD;
        case kOptionBottomRightX:
            *word = brX_;
            return SANE_STATUS_GOOD;
        case kOptionBottomRightY:
            *word = brY_;
            return SANE_STATUS_GOOD;
        case kOptionAutoCrop:
            *word = autoCrop_;
            return SANE_STATUS_GOOD;
        case kOptionBrightness:
            *word = brightness_;
            return SANE_STATUS_GOOD;
        case kOptionContrast:
            *word = contrast_;
            return SANE_STATUS_GOOD;
        case kOptionThreshold:
            *word = threshold_;
            return SANE_STATUS_GOOD;
        case kOptionCustomGamma:
            *word = customGamma_;
            return SANE_STATUS_GOOD;
        case kOptionGammaVector:
        case kOptionGammaVectorR:
        case kOptionGammaVectorG:
        case kOptionGammaVectorB: {
            // The offset from the first gamma option is the table index: green is two places after
            // it and reads gamma_[2]. The whole table of 256 words is copied at once.
            const auto& table = gamma_[static_cast<size_t>(option - kOptionGammaVector)];
            std::memcpy(value, table.data(), sizeof table);
            return SANE_STATUS_GOOD;
        }
        case kOptionLampOffTime:
            *word = lampOffMinutes_;
            return SANE_STATUS_GOOD;
        default:
            return SANE_STATUS_INVAL;  // the sensors are read by the handle
    }
}

// Each case validates before it stores, so a refused value leaves the model unchanged. Stored
// values therefore always satisfy their constraints, and Settings can use them without checking
// again.
SANE_Status OptionModel::Set(SANE_Int option, const void* value, SANE_Int* info) {
    SANE_Int ignored = 0;
    // With a null `info` the flags go to a local that is thrown away, so the cases below need no
    // null checks. They are cleared before any return, so a failed call reports 0.
    SANE_Int& flags = info ? *info : ignored;
    flags = 0;
    const SANE_Option_Descriptor* d = Descriptor(option);
    // This also stops groups, the option count and the button sensors, none of which has the
    // soft-select bit.
    if (!d || !SANE_OPTION_IS_SETTABLE(d->cap) || !SANE_OPTION_IS_ACTIVE(d->cap))
        return SANE_STATUS_INVAL;
    // Comes before the null check because a button has no value, and a front end may pass a null
    // pointer for it.
    if (d->type == SANE_TYPE_BUTTON)
        return SANE_STATUS_GOOD;  // the handle acts on it
    if (!value)
        return SANE_STATUS_INVAL;
    const SANE_Word word = *static_cast<const SANE_Word*>(value);
    switch (option) {
        case kOptionMode: {
            // A string value ends within the option's size; what does not is no mode.
            const char* text = static_cast<const char*>(value);
            // The search for the terminator stops at the option's 8 bytes, so an unterminated
            // string is not read past them. The comparison is exact, including case: "color" is
            // refused.
            const std::string_view name(text, strnlen(text, static_cast<size_t>(d->size)));
            ScanMode mode;
            if (name == "Color")
                mode = ScanMode::Color;
            else if (name == "Gray")
                mode = ScanMode::Gray;
            else if (name == "Lineart")
                mode = ScanMode::Lineart;
            else
                return SANE_STATUS_INVAL;
            // Setting the current mode again raises no flags, which spares the front end a
            // needless reload.
            if (mode != mode_) {
                mode_ = mode;
                UpdateActivity();
                flags |= SANE_INFO_RELOAD_OPTIONS | SANE_INFO_RELOAD_PARAMS;
            }
            return SANE_STATUS_GOOD;
        }
        case kOptionDepth:
            // A depth of 1 is refused here; line art gets it from Settings, without changing
            // depth_.
            if (word != 8 && word != 16)
                return SANE_STATUS_INVAL;
            if (word != depth_)
                flags |= SANE_INFO_RELOAD_PARAMS;
            depth_ = word;
            return SANE_STATUS_GOOD;
        case kOptionResolution: {
            // Values outside 75 to 1200 are refused, not clamped: 74 and 1201 both give
            // SANE_STATUS_INVAL. The check also keeps the subtractions below from overflowing.
            if (word < kResolutions.front() || word > kResolutions.back())
                return SANE_STATUS_INVAL;
            // The nearest offered resolution; between two, the higher one.
            int nearest = kResolutions.front();
            // The list must ascend for ties to go to the higher value, because `<=` lets a later
            // entry replace an equally close one. For 350, 300 is 50 away and becomes nearest,
            // then 400 is also 50 away and takes over; 600 is 250 away and changes nothing.
            for (int r : kResolutions) {
                if (std::abs(r - word) <= std::abs(nearest - word))
                    nearest = r;
            }
            // The rounded value is not written back through `value`, so this flag is the front
            // end's cue to read the option again.
            if (nearest != word)
                flags |= SANE_INFO_INEXACT;
            // Must be tested before the assignment below, while resolution_ still holds the old
            // value.
            if (nearest != resolution_)
                flags |= SANE_INFO_RELOAD_PARAMS;
            resolution_ = nearest;
            return SANE_STATUS_GOOD;
        }
        case kOptionPreview:
            // Insisting on exactly 0 or 1 keeps the stored flag comparable: another non-zero value
            // would count as a change although the meaning is the same.
            if (word != SANE_FALSE && word != SANE_TRUE)
                return SANE_STATUS_INVAL;
            if (word != preview_)
                flags |= SANE_INFO_RELOAD_PARAMS;
            preview_ = word;
            return SANE_STATUS_GOOD;
        case kOptionTopLeftX:
        case kOptionTopLeftY:
        case kOptionBottomRightX:
        case kOptionBottomRightY: {
            // The range comes from the descriptor, so x edges are checked against the bed's width
            // and y edges against its length. The opposite edge is not consulted, since a front
            // end moving the area may cross the two for a moment.
            if (!InRange(word, *d->constraint.range))
                return SANE_STATUS_INVAL;
            SANE_Fixed& edge = option == kOptionTopLeftX       ? tlX_
                               : option == kOptionTopLeftY     ? tlY_
                               : option == kOptionBottomRightX ? brX_
                                                               : brY_;
            if (edge != word)
                flags |= SANE_INFO_RELOAD_PARAMS;
            edge = word;
            return SANE_STATUS_GOOD;
        }
        case kOptionBrightness:
        case kOptionContrast:
        case kOptionThreshold:
        case kOptionLampOffTime: {
            // These four raise no flags: three affect only the tones and one only the lamp, so the
            // size, depth and format of the image stay the same.
            if (!InRange(word, *d->constraint.range))
                return SANE_STATUS_INVAL;
            SANE_Word& target = option == kOptionBrightness  ? brightness_
                                : option == kOptionContrast  ? contrast_
                                : option == kOptionThreshold ? threshold_
                                                             : lampOffMinutes_;
            target = word;
            return SANE_STATUS_GOOD;
        }
        case kOptionAutoCrop:
            if (word != SANE_FALSE && word != SANE_TRUE)
                return SANE_STATUS_INVAL;
            // Needs both flags: the four edge options change their activity, and the scan window
            // switches between the edges and the whole bed.
            if (word != autoCrop_) {
                autoCrop_ = word;
                UpdateActivity();
                flags |= SANE_INFO_RELOAD_OPTIONS | SANE_INFO_RELOAD_PARAMS;
            }
            return SANE_STATUS_GOOD;
        case kOptionCustomGamma:
            if (word != SANE_FALSE && word != SANE_TRUE)
                return SANE_STATUS_INVAL;
            // Only the options are reloaded, since the choice between curves and brightness or
            // contrast changes pixel values but not the shape of the image.
            if (word != customGamma_) {
                customGamma_ = word;
                UpdateActivity();
                flags |= SANE_INFO_RELOAD_OPTIONS;
            }
            return SANE_STATUS_GOOD;
        default:
            break;
    }
    if (IsGammaVector(option)) {
        const auto* entries = static_cast<const SANE_Word*>(value);
        // All 256 entries are checked before any is copied, so a single bad one, say 256 at index
        // 200, leaves the old table whole. The caller must supply the full 1024 bytes.
        for (int i = 0; i < kGammaEntries; ++i) {
            if (!InRange(entries[i], kGammaRange))
                return SANE_STATUS_INVAL;
        }
        auto& table = gamma_[static_cast<size_t>(option - kOptionGammaVector)];
        std::copy(entries, entries + kGammaEntries, table.begin());
        return SANE_STATUS_GOOD;
    }
    // The settable options that take a value are all handled above. A new one added to the table
    // without a case here would end up refused.
    return SANE_STATUS_INVAL;
}

// Builds a fresh result from the members and changes none of them, so preview and line art can
// override the resolution and depth without losing the user's choices.
s120client::ScanSettings OptionModel::Settings() const {
    s120client::ScanSettings settings;
    settings.mode = mode_;
    settings.depth = mode_ == ScanMode::Lineart ? 1 : depth_;
    settings.resolution = preview_ ? kPreviewResolution : resolution_;
    // The edges may arrive in any order while a front end sets them one by one.
    const bool wholeBed = AutoCrop();
    // Sorting each pair keeps the width and length from going negative. With a left edge of 100 mm
    // and a right edge of 20 mm, left becomes 20, right 100 and the width 80. Equal edges pass
    // through as a zero extent.
    const double left = wholeBed ? 0 : SANE_UNFIX(std::min(tlX_, brX_));
    const double right = SANE_UNFIX(wholeBed ? geometryX_.max : std::max(tlX_, brX_));
    const double top = wholeBed ? 0 : SANE_UNFIX(std::min(tlY_, brY_));
    const double bottom = SANE_UNFIX(wholeBed ? geometryY_.max : std::max(tlY_, brY_));
    settings.window.left = Length(left, LengthUnit::Millimetre);
    settings.window.top = Length(top, LengthUnit::Millimetre);
    settings.window.width = Length(right - left, LengthUnit::Millimetre);
    settings.window.length = Length(bottom - top, LengthUnit::Millimetre);

    s120client::ToneControls& tone = settings.tone;
    tone.threshold = threshold_;
    // The custom curves replace brightness and contrast instead of adding to them, matching the
    // options UpdateActivity leaves active. The threshold is passed on in either case.
    if (customGamma_) {
        s120client::ToneCurves curves;
        for (size_t c = 0; c < 3; ++c) {
            // Colour skips the grey table at index 0, so channel 0 takes gamma_[1], the red one.
            // In the other modes all three channels get the grey curve.
            const auto& source = mode_ == ScanMode::Color ? gamma_[c + 1] : gamma_[0];
            for (size_t v = 0; v < kGammaEntries; ++v)
                curves.channel[c][v] = static_cast<uint8_t>(source[v]);
        }
        tone.custom = curves;
    } else {
        tone.brightness = brightness_;
        tone.contrast = contrast_;
    }
    return settings;
}

// Nothing is cached: each call plans from the current values, so a plan obtained earlier does not
// follow later calls to Set.
s120client::ScanPlan OptionModel::Plan() const {
    return s120client::PlanScan(Settings(), bed_);
}

}  // namespace s120sane
