/*
 * Creates a new file beside the target, lets the caller fill it through a stream and renames it
 * over the target on commit. The stream is gone after a commit, successful or not, so all writing
 * comes before it and an object is committed once. Destroying the object without a successful
 * commit deletes the temporary file and leaves the target as it was.
 */
#include "platform/files/replacement_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <random>

#include "platform/files/descriptor_stream.h"

namespace s120::files {

namespace {

constexpr int kNameAttempts = 100;
constexpr int kSuffixLetters = 8;

std::string RandomSuffix(const std::string& infix) {
    static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device random;
    // Both bounds are inclusive and sizeof counts the closing NUL: 37 - 2 = 35 is the index of the
    // last character.
    std::uniform_int_distribution<int> pick(0, sizeof kLetters - 2);
    std::string suffix = infix;
    for (int i = 0; i < kSuffixLetters; ++i)
        suffix += kLetters[pick(random)];
    return suffix;
}

}  // namespace

std::unique_ptr<ReplacementFile> ReplacementFile::Create(const std::string& path, unsigned mode,
                                                         const std::string& infix) {
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        std::string temporary = path + RandomSuffix(infix);
        const int fd =
            open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY,
                 static_cast<mode_t>(mode));
        if (fd >= 0)
            return std::unique_ptr<ReplacementFile>(
                new ReplacementFile(path, std::move(temporary), fd));
        // Only a name already taken is worth another try; other errors end the search.
        if (errno != EEXIST)
            return nullptr;
    }
    return nullptr;
}

ReplacementFile::ReplacementFile(std::string path, std::string temporary, int fd)
    : path_(std::move(path)),
      fd_(fd),
      temporary_(std::move(temporary)),
      stream_(DescriptorStream(fd)) {}

ReplacementFile::~ReplacementFile() {
    stream_.reset();
    if (!committed_)
        unlink(temporary_.c_str());
}

bool ReplacementFile::Commit() {
    // Flushed here because a write that fails in the stream's destructor could not be reported,
    // and a short file would be renamed over the target.
    stream_->flush();
    const bool written = static_cast<bool>(*stream_);
    stream_.reset();  // closes the file
    if (!written || std::rename(temporary_.c_str(), path_.c_str()) != 0)
        return false;
    committed_ = true;
    return true;
}

bool ReplaceFile(const std::string& path, const void* bytes, size_t length, unsigned mode) {
    std::unique_ptr<ReplacementFile> file = ReplacementFile::Create(path, mode);
    if (!file)
        return false;
    file->stream().write(static_cast<const char*>(bytes), static_cast<std::streamsize>(length));
    return file->Commit();
}

}  // namespace s120::files
