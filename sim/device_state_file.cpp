#include "sim/device_state_file.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#ifndef _WIN32
#include "platform/files/own_file.h"
#include "platform/files/replacement_file.h"
#endif

namespace s120::sim {
namespace {

constexpr char kMagic[8] = {'S', '1', '2', '0', 'S', 'I', 'M', '1'};

// The length goes out as eight bytes, lowest first, by shifting, so the file does not depend on
// the machine's byte order. A block of 300 bytes starts with 2C 01 and six zero bytes; an empty
// block is just eight zeros.
void PutBlock(std::vector<uint8_t>& out, const std::vector<uint8_t>& block) {
    const uint64_t size = block.size();
    for (int i = 0; i < 8; ++i) {
        out.push_back(static_cast<uint8_t>(size >> (8 * i)));
    }
    out.insert(out.end(), block.begin(), block.end());
}

bool TakeBlock(const std::vector<uint8_t>& in, size_t& at, std::vector<uint8_t>& block) {
    if (in.size() - at < 8) {
        return false;
    }
    uint64_t size = 0;
    for (int i = 7; i >= 0; --i) {
        size = size << 8 | in[at + i];
    }
    at += 8;
    if (in.size() - at < size) {
        return false;
    }
    block.assign(in.begin() + static_cast<std::ptrdiff_t>(at),
                 in.begin() + static_cast<std::ptrdiff_t>(at + size));
    at += size;
    return true;
}

#ifdef _WIN32
bool WriteWholeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    const std::string temporary = path + ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
        if (!out) {
            std::remove(temporary.c_str());
            return false;
        }
    }
    return std::rename(temporary.c_str(), path.c_str()) == 0;
}

std::optional<std::vector<uint8_t>> ReadWholeFile(const std::string& path) {
    // Only a file can hold a state: a device or a pipe named here could be read forever.
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) {
        return std::nullopt;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
}
#else
// The file may lie in a directory that other users can write into (the system's temporary
// directory): it is replaced through a temporary file of a random name that is created
// exclusively, and read only when it is a regular file of this user's, of at most 64 MB (far
// above what the registers and memories take, about 2 MB).
constexpr size_t kMaxStateBytes = size_t{64} << 20;

bool WriteWholeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    return files::ReplaceFile(path, bytes.data(), bytes.size());
}

std::optional<std::vector<uint8_t>> ReadWholeFile(const std::string& path) {
    return files::ReadOwnFile(path, kMaxStateBytes);
}
#endif

}  // namespace

bool MayHoldDeviceSnapshot(const std::string& path) {
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::symlink_status(path, error);
    if (status.type() == std::filesystem::file_type::not_found) {
        return true;
    }
    return ReadDeviceSnapshot(path).has_value();
}

bool WriteDeviceSnapshot(const std::string& path, const DeviceSnapshot& snapshot) {
    // Only a file is replaced: a device or a directory named here stays what it is.
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::status(path, error);
    if (status.type() != std::filesystem::file_type::not_found &&
        status.type() != std::filesystem::file_type::regular) {
        return false;
    }
    std::vector<uint8_t> bytes(std::begin(kMagic), std::end(kMagic));
    PutBlock(bytes, snapshot.registers);
    for (const auto& area : snapshot.memory) {
        PutBlock(bytes, area);
    }
    PutBlock(bytes, snapshot.engine);
    return WriteWholeFile(path, bytes);
}

std::optional<DeviceSnapshot> ReadDeviceSnapshot(const std::string& path) {
    const std::optional<std::vector<uint8_t>> read = ReadWholeFile(path);
    if (!read) {
        return std::nullopt;
    }
    const std::vector<uint8_t>& bytes = *read;
    if (bytes.size() < sizeof kMagic ||
        !std::equal(std::begin(kMagic), std::end(kMagic), bytes.begin())) {
        return std::nullopt;
    }
    DeviceSnapshot snapshot;
    size_t at = sizeof kMagic;
    if (!TakeBlock(bytes, at, snapshot.registers)) {
        return std::nullopt;
    }
    for (auto& area : snapshot.memory) {
        if (!TakeBlock(bytes, at, area)) {
            return std::nullopt;
        }
    }
    if (!TakeBlock(bytes, at, snapshot.engine) || at != bytes.size()) {
        return std::nullopt;
    }
    return snapshot;
}

}  // namespace s120::sim
