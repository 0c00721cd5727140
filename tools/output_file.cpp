/*
 * Owns the temporary file from opening to renaming. While stream_ is non-null the file is
 * unfinished, and each path that ends it also clears the name registered with SetUnfinishedFile.
 */
#include "output_file.h"

#include <cerrno>
#include <cstring>

#include "stop_signals.h"

namespace s120tool {

OutputFile::OutputFile(std::string path) : path_(std::move(path)), partPath_(path_ + ".part") {
    // Read access too: libtiff reads back its directories when it adds a page.
    stream_ = std::fopen(partPath_.c_str(), "w+b");
    if (!stream_) {
        throw OutputError("cannot write '" + partPath_ + "' for '" + path_ +
                          "': " + std::strerror(errno));
    }
    SetUnfinishedFile(partPath_.c_str());
}

OutputFile::~OutputFile() {
    Discard();
}

void OutputFile::Discard() {
    // A null stream_ means the file is already dealt with, so the destructor can follow Commit or
    // an earlier Discard.
    if (!stream_)
        return;
    std::fclose(stream_);
    stream_ = nullptr;
    std::remove(partPath_.c_str());
    SetUnfinishedFile(nullptr);
}

// Needs an open stream, so it runs once and not after Discard. Buffered data may fail to reach the
// disk only at the flush or close, so both must succeed before the rename.
void OutputFile::Commit() {
    const bool flushed = std::fflush(stream_) == 0;
    const int error = errno;
    const bool closed = std::fclose(stream_) == 0;
    stream_ = nullptr;
    if (!flushed || !closed) {
        std::remove(partPath_.c_str());
        SetUnfinishedFile(nullptr);
        throw OutputError("cannot write '" + path_ +
                          "': " + std::strerror(flushed ? errno : error));
    }
    if (std::rename(partPath_.c_str(), path_.c_str()) != 0) {
        const int renameError = errno;
        std::remove(partPath_.c_str());
        SetUnfinishedFile(nullptr);
        throw OutputError("cannot rename '" + partPath_ + "' to '" + path_ +
                          "': " + std::strerror(renameError));
    }
    SetUnfinishedFile(nullptr);
}

}  // namespace s120tool
