// An output file written as NAME.part and renamed to NAME once complete, so that an existing
// NAME is replaced only by a complete image and an interrupted scan leaves nothing behind.
// Opening it is the check that the file can be written, done before the scanner moves.
#pragma once

#include <cstdio>
#include <stdexcept>
#include <string>

namespace s120tool {

class OutputFile {
  public:
    // Opens NAME.part; throws OutputError when it cannot be created.
    explicit OutputFile(std::string path);
    // Removes NAME.part unless Commit ran.
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    std::FILE* stream() { return stream_; }
    const std::string& path() const { return path_; }
    // Closes the file and renames it to NAME; throws OutputError on failure.
    void Commit();
    // Closes and removes the unfinished file.
    void Discard();

  private:
    std::string path_;
    std::string partPath_;
    std::FILE* stream_ = nullptr;
};

class OutputError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

}  // namespace s120tool
