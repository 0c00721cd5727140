/*
 * Writes a device list to an open stream in one of three forms: fixed text lines, a JSON array or
 * a caller's template. Each function makes one pass in list order and keeps no state. The optional
 * serial, bus and address are tested before use: the text form leaves out a missing serial, while
 * JSON writes null for whatever is missing.
 */
#include "device_list_output.h"

#include <nlohmann/json.hpp>

namespace s120tool {

using s120client::ListedDevice;

void PrintDeviceList(const std::vector<ListedDevice>& devices, std::FILE* out) {
    for (const ListedDevice& device : devices) {
        std::fprintf(out, "device `%s' is a %s %s %s", device.name.c_str(), device.vendor.c_str(),
                     device.model.c_str(), device.type.c_str());
        if (device.serial)
            std::fprintf(out, " (serial %s)", device.serial->c_str());
        if (!device.accessible)
            std::fprintf(out, " (no access for this user: see docs/linux-usb.md)");
        std::fputc('\n', out);
    }
}

void PrintDeviceListJson(const std::vector<ListedDevice>& devices, std::FILE* out) {
    nlohmann::json list = nlohmann::json::array();
    for (const ListedDevice& device : devices) {
        nlohmann::json entry = {{"name", device.name},
                                {"vendor", device.vendor},
                                {"model", device.model},
                                {"type", device.type},
                                {"accessible", device.accessible}};
        // Both branches are wrapped in json because the conditional needs one common type. The key
        // is present even without a value, so readers can rely on it.
        entry["bus"] = device.bus ? nlohmann::json(*device.bus) : nlohmann::json(nullptr);
        entry["address"] =
            device.address ? nlohmann::json(*device.address) : nlohmann::json(nullptr);
        entry["serial"] = device.serial ? nlohmann::json(*device.serial) : nlohmann::json(nullptr);
        list.push_back(entry);
    }
    // Indented by two spaces; an empty list prints as [].
    std::fprintf(out, "%s\n", list.dump(2).c_str());
}

void PrintFormattedDeviceList(const std::vector<ListedDevice>& devices, const std::string& format,
                              std::FILE* out) {
    for (size_t index = 0; index < devices.size(); ++index) {
        const ListedDevice& device = devices[index];
        std::string line;
        for (size_t i = 0; i < format.size(); ++i) {
            // A % in last place is copied as it stands, which also keeps the ++i below inside the
            // string.
            if (format[i] != '%' || i + 1 == format.size()) {
                line += format[i];
                continue;
            }
            switch (format[++i]) {
                case 'd':
                    line += device.name;
                    break;
                case 'v':
                    line += device.vendor;
                    break;
                case 'm':
                    line += device.model;
                    break;
                case 't':
                    line += device.type;
                    break;
                case 'i':
                    // Counts from 0 in list order.
                    line += std::to_string(index);
                    break;
                case 'n':
                    line += '\n';
                    break;
                case '%':
                    line += '%';
                    break;
                // An unknown conversion is kept with its percent sign, so %x prints as %x.
                default:
                    line += '%';
                    line += format[i];
            }
        }
        // No line break is added, so the template needs %n to separate devices: "%i %d%n" gives "0
        // sim" and a newline for a first device named sim. fputs also leaves percent signs in
        // device names alone.
        std::fputs(line.c_str(), out);
    }
}

}  // namespace s120tool
