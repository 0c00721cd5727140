// A file written whole under a temporary name and then renamed over its target, so that nobody
// can divert the writing and readers see either the old file or the new one, never a part.
//
// The temporary file lies in the target's directory (so that the rename stays on one file
// system) under the target's name, an infix (".tmp-" unless told) and eight random letters,
// and is created
// exclusively (O_CREAT | O_EXCL | O_NOFOLLOW): whatever another user has put at any name
// there - a symbolic link to a file of the writer's, a FIFO, a file of their own - is never
// opened, only another random name tried. In a directory where others may create entries (a
// sticky one such as /tmp), a target of another user's cannot be replaced: the rename fails.
#pragma once

#include <cstddef>
#include <memory>
#include <ostream>
#include <string>

namespace s120::files {

class ReplacementFile {
  public:
    // Null when no temporary file can be made next to `path` (errno tells why). `mode` is
    // the new file's, less the umask.
    static std::unique_ptr<ReplacementFile> Create(const std::string& path, unsigned mode = 0600,
                                                   const std::string& infix = ".tmp-");
    // Removes the temporary file unless Commit has renamed it.
    ~ReplacementFile();
    ReplacementFile(const ReplacementFile&) = delete;
    ReplacementFile& operator=(const ReplacementFile&) = delete;

    // The file's stream (for writers that take one); it fails once a write has failed.
    std::ostream& stream() { return *stream_; }
    // The file's descriptor, for writers that take a descriptor or a FILE* (fdopen a dup of
    // it, and close that before Commit). Owned by this object.
    int fd() const { return fd_; }
    // Closes the file and renames it over the target. False, with the temporary file
    // removed, when a write, the close or the rename failed.
    bool Commit();

    const std::string& temporaryPath() const { return temporary_; }

  private:
    ReplacementFile(std::string path, std::string temporary, int fd);

    std::string path_;
    int fd_;
    std::string temporary_;
    std::unique_ptr<std::ostream> stream_;
    bool committed_ = false;
};

// `length` bytes at `bytes` as the whole new content of `path`, through a ReplacementFile.
bool ReplaceFile(const std::string& path, const void* bytes, size_t length, unsigned mode = 0600);

}  // namespace s120::files
