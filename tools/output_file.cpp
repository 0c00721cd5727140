/*
 * Gives an image a destination whose final name appears only after a successful commit. The
 * constructor either opens an existing device or pipe in place, or creates a randomly named part
 * file beside the target. Callers write through the stream and end with Commit or Discard. Both
 * clear the stream pointer, so the Discard in the destructor then does nothing.
 */
#include "output_file.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "stop_signals.h"

namespace s120tool {

namespace {

constexpr int kNameAttempts = 100;

// Six characters of [0-9a-z] from the kernel's random source.
std::string RandomSuffix() {
    static constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    unsigned char bytes[6] = {};
    size_t got = 0;
    while (got < sizeof bytes) {
        const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;  // the bytes left stand; O_EXCL still refuses a name that is taken
        got += static_cast<size_t>(n);
    }
    // Each byte modulo 36 picks one character: 71 gives index 35, which is z.
    std::string suffix;
    for (unsigned char byte : bytes)
        suffix += kDigits[byte % 36];
    return suffix;
}

}  // namespace

OutputFile::OutputFile(std::string path) : path_(std::move(path)) {
    struct stat target {};
    if (stat(path_.c_str(), &target) == 0) {
        if (S_ISDIR(target.st_mode))
            throw OutputError("cannot write '" + path_ + "': it is a directory");
        if (!S_ISREG(target.st_mode)) {
            // A device or a pipe: written in place, never replaced.
            const int fd = open(path_.c_str(), O_WRONLY | O_CLOEXEC);
            // When open fails, fdopen is not tried and stream_ stays null. errno is saved before
            // close can change it.
            if (fd < 0 || !(stream_ = fdopen(fd, "wb"))) {
                const int error = errno;
                if (fd >= 0)
                    close(fd);
                throw OutputError("cannot write '" + path_ + "': " + std::strerror(error));
            }
            partPath_ = path_;
            direct_ = true;
            return;
        }
    }
    // Read access too: libtiff reads back its directories when it adds a page.
    int fd = -1;
    int error = 0;
    // Only EEXIST leads to another name; a missing directory or a refused permission would fail
    // the same way again and ends the loop at once.
    for (int attempt = 0; attempt < kNameAttempts && fd < 0; ++attempt) {
        partPath_ = path_ + "." + RandomSuffix() + ".part";
        fd = open(partPath_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        error = errno;
        if (fd < 0 && error != EEXIST)
            break;
    }
    if (fd < 0) {
        throw OutputError("cannot write '" + path_ + "' (as '" + partPath_ +
                          "'): " + std::strerror(error));
    }
    stream_ = fdopen(fd, "w+b");
    if (!stream_) {
        // A constructor that throws gets no destructor call, so the descriptor and the part file
        // are cleaned up by hand.
        error = errno;
        close(fd);
        unlink(partPath_.c_str());
        throw OutputError("cannot write '" + partPath_ + "': " + std::strerror(error));
    }
    // partPath_ does not change after this, so the pointer stays valid for the object's life.
    SetUnfinishedFile(partPath_.c_str());
}

OutputFile::~OutputFile() {
    Discard();
}

void OutputFile::Discard() {
    if (!stream_)
        return;
    std::fclose(stream_);
    stream_ = nullptr;
    if (direct_)
        return;
    unlink(partPath_.c_str());
    SetUnfinishedFile(nullptr);
}

// Needs an open stream, so it runs at most once and not after Discard.
void OutputFile::Commit() {
    const bool flushed = std::fflush(stream_) == 0;
    const int error = errno;
    const bool closed = std::fclose(stream_) == 0;
    const int closeError = errno;
    // fclose releases the stream even when it fails, so the pointer is cleared before any throw.
    // If the flush failed too, its error is the one reported.
    stream_ = nullptr;
    if (!flushed || !closed) {
        if (!direct_) {
            unlink(partPath_.c_str());
            SetUnfinishedFile(nullptr);
        }
        throw OutputError("cannot write '" + path_ +
                          "': " + std::strerror(flushed ? closeError : error));
    }
    if (direct_)
        return;
    if (std::rename(partPath_.c_str(), path_.c_str()) != 0) {
        const int renameError = errno;
        unlink(partPath_.c_str());
        SetUnfinishedFile(nullptr);
        throw OutputError("cannot rename '" + partPath_ + "' to '" + path_ +
                          "': " + std::strerror(renameError));
    }
    SetUnfinishedFile(nullptr);
}

}  // namespace s120tool
