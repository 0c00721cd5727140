/*
 * Turns s120.conf into a BackendConfig and passes its USB IDs on through the environment.
 * LoadBackendConfig takes the first file that opens among the directories from ConfigDirectories
 * and hands its text to ParseBackendConfig. Parsing does not fail as a whole: a bad line becomes
 * an entry in problems and the other lines still count. ApplyUsbIds is a separate step for the
 * caller.
 */
#include "backend_config.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace s120sane {

namespace {

// The whole text must be hexadecimal, with or without 0x, and at most 0xFFFF: "2d5a" gives 0x2d5a,
// while "2d5g" stops at the g and "12345" is too large, so both give nullopt.
std::optional<uint16_t> ParseId(const std::string& text) {
    if (text.empty())
        return std::nullopt;
    char* end = nullptr;
    const unsigned long value = std::strtoul(text.c_str(), &end, 16);
    if (*end != '\0' || value > 0xFFFF)
        return std::nullopt;
    return static_cast<uint16_t>(value);
}

// Case matters. A word that is neither on nor off gives nullopt, so the parser can report it
// instead of taking it as off.
std::optional<bool> ParseSwitch(const std::string& text) {
    if (text == "on" || text == "yes" || text == "true" || text == "1")
        return true;
    if (text == "off" || text == "no" || text == "false" || text == "0")
        return false;
    return std::nullopt;
}

}  // namespace

BackendConfig ParseBackendConfig(const std::string& text) {
    BackendConfig config;
    std::istringstream lines(text);
    std::string line;
    int number = 0;
    while (std::getline(lines, line)) {
        ++number;
        const size_t hash = line.find('#');
        // Cut before the words are split, so a line with nothing but a comment has no key and is
        // skipped.
        if (hash != std::string::npos)
            line.resize(hash);
        std::istringstream words(line);
        std::string key, first, second, extra;
        if (!(words >> key))
            continue;
        // Words that are missing stay empty, which is how surplus ones are noticed: "sim on off"
        // fills second and is reported.
        words >> first >> second >> extra;
        bool understood = false;
        if (key == "sim" && second.empty()) {
            if (auto on = ParseSwitch(first)) {
                config.virtualScanner = *on;
                understood = true;
            }
        } else if (key == "usb" && extra.empty()) {
            auto vendor = ParseId(first), product = ParseId(second);
            // The IDs are stored as a pair or not at all; a later valid line replaces an earlier
            // one.
            if (vendor && product) {
                config.vendorId = vendor;
                config.productId = product;
                understood = true;
            }
        }
        if (!understood)
            config.problems.push_back("line " + std::to_string(number) +
                                      " not understood: " + line);
    }
    return config;
}

std::vector<std::string> ConfigDirectories(const char* environment, const std::string& fallback) {
    std::vector<std::string> directories;
    if (!environment || !*environment)
        return {fallback};
    const std::string list = environment;
    size_t start = 0;
    // Empty pieces are dropped. "/a:/b:" gives "/a" and "/b", then an empty piece at the end of
    // the text, and the final colon adds the fallback below.
    while (start <= list.size()) {
        const size_t colon = list.find(':', start);
        const std::string part =
            list.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
        if (!part.empty())
            directories.push_back(part);
        if (colon == std::string::npos)
            break;
        start = colon + 1;
    }
    if (list.back() == ':')
        directories.push_back(fallback);
    return directories;
}

BackendConfig LoadBackendConfig(const std::string& defaultDirectory, std::string* path) {
    for (const std::string& directory :
         ConfigDirectories(std::getenv("SANE_CONFIG_DIR"), defaultDirectory)) {
        const std::string file = directory + "/s120.conf";
        std::ifstream in(file);
        // A file that cannot be opened counts as absent, and the next directory is tried.
        if (!in)
            continue;
        std::ostringstream text;
        text << in.rdbuf();
        if (path)
            *path = file;
        return ParseBackendConfig(text.str());
    }
    if (path)
        path->clear();
    return BackendConfig{};
}

void ApplyUsbIds(const BackendConfig& config) {
    char text[8];
    if (config.vendorId) {
        std::snprintf(text, sizeof text, "%04x", *config.vendorId);
        // The last argument, 0, makes setenv keep a value that is already there.
        setenv("S120_VENDOR_ID", text, 0);
    }
    if (config.productId) {
        std::snprintf(text, sizeof text, "%04x", *config.productId);
        setenv("S120_PRODUCT_ID", text, 0);
    }
}

}  // namespace s120sane
