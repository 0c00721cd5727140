// The bytes of one scanned document on their way from the image writer, on the scanning
// thread, to the HTTP connection that fetches it. The pipe holds at most its capacity: a
// writer that is ahead of the client waits, which holds back the scan, so the server's memory
// does not grow with the page. Either end may give up: the writer when the scan fails or is
// cancelled, the reader when the client goes away; the other end then learns it at once.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <mutex>
#include <vector>

namespace s120airscan {

class DocumentPipe {
  public:
    // `stall`: how long the writer waits for a reader to take bytes from a full pipe before the
    // write fails (nobody fetches the document, or the client stopped reading).
    DocumentPipe(size_t capacity, std::chrono::milliseconds stall);

    // --- the writer's end
    // A stdio stream over Write (unbuffered, so that each write of the image library goes out
    // at once); closing it ends the document as complete. Null if it cannot be made.
    std::FILE* OpenWriteStream();
    // Copies all of `data`, waiting while the pipe is full. False when the reader has gone or
    // no reader took anything within the stall time.
    bool Write(const char* data, size_t bytes);
    // The document is complete: the reader gets the rest, then the end.
    void Finish();
    // The document will not be completed: the reader gets an error after what it has.
    void Abort();

    // --- the reader's end
    enum class ReadResult { Data, Wait, End, Aborted };
    // Up to `max` bytes into `out` (their count in `got`), waiting at most `wait` for some.
    ReadResult Read(char* out, size_t max, size_t& got, std::chrono::milliseconds wait);
    // The reader goes away: writes fail from now on.
    void Abandon();

    // Whether a reader has taken every byte and the end.
    bool Delivered() const;
    size_t capacity() const { return buffer_.size(); }

  private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<char> buffer_;
    size_t head_ = 0;  // first byte held
    size_t held_ = 0;
    std::chrono::milliseconds stall_;
    bool finished_ = false;
    bool aborted_ = false;
    bool abandoned_ = false;
    bool delivered_ = false;
};

}  // namespace s120airscan
