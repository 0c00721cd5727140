// The backend's configuration file, s120.conf in SANE's configuration directory
// (${sysconfdir}/sane.d, or the directories of SANE_CONFIG_DIR): whether the virtual scanner
// is listed, and the USB IDs of the scanner family. '#' starts a comment.
//
//   sim on            list the virtual scanner as s120:sim (off by default)
//   usb 0x2d5a 0x7000 the family's vendor ID and base product ID (hexadecimal)
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace s120sane {

struct BackendConfig {
    bool virtualScanner = false;
    std::optional<uint16_t> vendorId, productId;
    std::vector<std::string> problems;  // lines that were not understood, for the debug log
};

// Parses the file's text.
BackendConfig ParseBackendConfig(const std::string& text);

// The directories searched for s120.conf, in order: those of SANE_CONFIG_DIR (':'-separated;
// one that ends in ':' is followed by the default), else the default.
std::vector<std::string> ConfigDirectories(const char* environment, const std::string& fallback);

// Reads s120.conf from the first directory that has one; the defaults when none has.
BackendConfig LoadBackendConfig(const std::string& defaultDirectory, std::string* path);

// Puts the configured USB IDs in the environment that the device search and the driver read
// (S120_VENDOR_ID, S120_PRODUCT_ID), unless the environment already sets them.
void ApplyUsbIds(const BackendConfig& config);

}  // namespace s120sane
