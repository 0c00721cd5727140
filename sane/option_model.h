// The backend's options as a SANE front end sees them: the descriptors, the values, and what
// setting one value does to the others. Pure: no device. The handle asks it for the scan
// settings of the next page and intercepts the options that act on the scanner (the button
// sensors, the lamp's off time, calibrate).
#pragma once

#include <array>
#include <string>
#include <vector>

#include "sane_interface.h"
#include "scan_plan.h"
#include "scan_settings.h"

namespace s120sane {

enum Option : SANE_Int {
    kOptionCount = 0,
    kGroupMode,
    kOptionMode,
    kOptionDepth,
    kOptionResolution,
    kOptionPreview,
    kGroupGeometry,
    kOptionTopLeftX,
    kOptionTopLeftY,
    kOptionBottomRightX,
    kOptionBottomRightY,
    kOptionAutoCrop,
    kGroupEnhancement,
    kOptionBrightness,
    kOptionContrast,
    kOptionThreshold,
    kOptionCustomGamma,
    kOptionGammaVector,
    kOptionGammaVectorR,
    kOptionGammaVectorG,
    kOptionGammaVectorB,
    kGroupSensors,
    kOptionScanButton,
    kOptionEmailButton,
    kOptionCopyButton,
    kGroupMaintenance,
    kOptionLampOffTime,
    kOptionCalibrate,
    kOptionTotal
};

inline constexpr int kGammaEntries = 256;
inline constexpr int kPreviewResolution = 75;
inline constexpr int kDefaultLampOffMinutes = 13;  // what the driver starts with
inline constexpr int kMaxLampOffMinutes = 255;

// The resolutions offered, in dpi (the scanner scales to any of them from 300, 600 or 1200).
inline constexpr std::array<int, 9> kResolutions{75, 100, 150, 200, 300, 400, 600, 800, 1200};

class OptionModel {
  public:
    // `bed`: the scan area the scanner reports, in 1/300 inch.
    explicit OptionModel(s120client::BedSize bed);
    OptionModel(const OptionModel&) = delete;
    OptionModel& operator=(const OptionModel&) = delete;

    // Null for a number that is no option.
    const SANE_Option_Descriptor* Descriptor(SANE_Int option) const;

    // The value into `value` (the descriptor's size). INVAL for an inactive option, a group, a
    // button or a number that is no option. The button sensors are the handle's to read.
    SANE_Status Get(SANE_Int option, void* value) const;
    // Checks `value` against the option's constraint and takes it; `info` gets
    // SANE_INFO_INEXACT when it was rounded to what the option can hold, RELOAD_OPTIONS when
    // other options changed their activity, RELOAD_PARAMS when the image changed.
    SANE_Status Set(SANE_Int option, const void* value, SANE_Int* info);

    // The page the options ask for (preview scans at kPreviewResolution; auto-crop has the
    // whole bed, the page it gives when nothing lies on the glass).
    s120client::ScanSettings Settings() const;
    // Settings() planned over the bed; throws SettingsError when the window holds no pixel.
    s120client::ScanPlan Plan() const;
    int LampOffMinutes() const { return lampOffMinutes_; }
    // The object on the glass is to be found and scanned upright (auto-crop on, no preview).
    bool AutoCrop() const { return autoCrop_ && !preview_; }
    const s120client::BedSize& Bed() const { return bed_; }

  private:
    void UpdateActivity();
    void SetActive(SANE_Int option, bool active);

    s120client::BedSize bed_;
    std::array<SANE_Option_Descriptor, kOptionTotal> descriptors_{};
    SANE_Range geometryX_{}, geometryY_{};

    s120client::ScanMode mode_ = s120client::ScanMode::Color;
    SANE_Word depth_ = 8;
    SANE_Word resolution_ = 300;
    SANE_Bool preview_ = SANE_FALSE;
    SANE_Fixed tlX_ = 0, tlY_ = 0, brX_ = 0, brY_ = 0;
    SANE_Bool autoCrop_ = SANE_FALSE;
    SANE_Word brightness_ = 0, contrast_ = 0, threshold_ = 128;
    SANE_Bool customGamma_ = SANE_FALSE;
    std::array<std::array<SANE_Word, kGammaEntries>, 4> gamma_{};  // grey, red, green, blue
    SANE_Word lampOffMinutes_ = kDefaultLampOffMinutes;
};

// SANE_Fixed millimetres for a length in 1/300 inch.
SANE_Fixed FixedMillimetres(double units300);

}  // namespace s120sane
