// An output file, written under a temporary name beside it and renamed to its own name once the
// image is complete, so that an existing file is replaced only by a complete image and an
// interrupted scan leaves nothing behind. Opening it is the check that the file can be
// written, done before the scanner moves.
//
// The temporary name is NAME.XXXXXX.part with a random XXXXXX, created exclusively (O_CREAT |
// O_EXCL | O_NOFOLLOW, mode 0666 less the umask, as the file itself would be): in a directory
// that others may write to, a file or a symbolic link planted under a name the tool might use
// is never opened, and another name is tried.
//
// NAME must not be a directory. When it is a device or a named pipe (/dev/null, a FIFO), the
// image is written straight into it, as into the standard output, and nothing is renamed.
#pragma once

#include <cstdio>
#include <stdexcept>
#include <string>

namespace s120tool {

class OutputFile {
  public:
    // Creates the temporary file; throws OutputError when NAME cannot be written.
    explicit OutputFile(std::string path);
    // Removes the temporary file unless Commit ran.
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    std::FILE* stream() { return stream_; }
    const std::string& path() const { return path_; }
    // The name written to until Commit (NAME itself for a device or a pipe).
    const std::string& temporaryPath() const { return partPath_; }
    // Whether the stream is a regular file, which can seek.
    bool seekable() const { return !direct_; }
    // Closes the file and renames it to NAME; throws OutputError on failure.
    void Commit();
    // Closes and removes the unfinished file.
    void Discard();

  private:
    std::string path_;
    std::string partPath_;
    std::FILE* stream_ = nullptr;
    bool direct_ = false;  // NAME is a device or a pipe, written in place
};

class OutputError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

}  // namespace s120tool
