/*
 * Carries a document's bytes from a writer thread to a reader through a ring buffer of fixed size,
 * guarded by one mutex and one condition variable. Write copies in behind the held bytes and Read
 * takes from the front, each waking the other. Finish and Abort end the writer's side, and Read
 * reports either only after the held bytes are gone; Abandon ends the reader's side.
 */
#include "document_pipe.h"

#include <algorithm>
#include <cstring>

namespace s120airscan {

namespace {

ssize_t CookieWrite(void* cookie, const char* data, size_t bytes) {
    // A stdio write function reports failure with 0.
    return static_cast<DocumentPipe*>(cookie)->Write(data, bytes) ? static_cast<ssize_t>(bytes) : 0;
}

int CookieClose(void* cookie) {
    static_cast<DocumentPipe*>(cookie)->Finish();
    return 0;
}

}  // namespace

// At least one byte, because Write and Read take remainders by the buffer's size.
DocumentPipe::DocumentPipe(size_t capacity, std::chrono::milliseconds stall)
    : buffer_(std::max<size_t>(capacity, 1)), stall_(stall) {}

std::FILE* DocumentPipe::OpenWriteStream() {
    cookie_io_functions_t functions{};
    functions.write = &CookieWrite;
    functions.close = &CookieClose;
    std::FILE* stream = fopencookie(this, "w", functions);
    if (stream)
        std::setvbuf(stream, nullptr, _IONBF, 0);
    return stream;
}

bool DocumentPipe::Write(const char* data, size_t bytes) {
    std::unique_lock lock(mutex_);
    while (bytes > 0) {
        if (abandoned_ || aborted_ || finished_)
            return false;
        if (held_ == buffer_.size()) {
            // Full: wait for the reader, but not for ever.
            if (!changed_.wait_for(lock, stall_,
                                   [&] { return abandoned_ || held_ < buffer_.size(); })) {
                return false;
            }
            continue;
        }
        // A copy stops at the buffer's physical end, and the loop does the rest. With 8 bytes,
        // head_ 6 and held_ 1, the tail is 7 and one byte fits; the next round starts at 0 with
        // room for 6.
        const size_t tail = (head_ + held_) % buffer_.size();
        const size_t room = std::min(buffer_.size() - held_, buffer_.size() - tail);
        const size_t n = std::min(room, bytes);
        std::memcpy(buffer_.data() + tail, data, n);
        held_ += n;
        data += n;
        bytes -= n;
        changed_.notify_all();
    }
    return true;
}

void DocumentPipe::Finish() {
    std::lock_guard lock(mutex_);
    // The first of Finish and Abort wins. Closing the stream after an Abort therefore does not
    // turn a broken document into a complete one.
    if (!aborted_)
        finished_ = true;
    changed_.notify_all();
}

void DocumentPipe::Abort() {
    std::lock_guard lock(mutex_);
    if (!finished_)
        aborted_ = true;
    changed_.notify_all();
}

DocumentPipe::ReadResult DocumentPipe::Read(char* out, size_t max, size_t& got,
                                            std::chrono::milliseconds wait) {
    got = 0;
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, wait, [&] { return held_ > 0 || finished_ || aborted_; });
    if (held_ > 0) {
        // Data that wraps round the buffer's end takes two calls.
        const size_t n = std::min({max, held_, buffer_.size() - head_});
        std::memcpy(out, buffer_.data() + head_, n);
        head_ = (head_ + n) % buffer_.size();
        held_ -= n;
        got = n;
        changed_.notify_all();
        return ReadResult::Data;
    }
    if (aborted_)
        return ReadResult::Aborted;
    if (finished_) {
        // Taking the last byte is not enough: the document counts as delivered once the reader has
        // also been told of the end.
        delivered_ = true;
        return ReadResult::End;
    }
    return ReadResult::Wait;
}

void DocumentPipe::Abandon() {
    std::lock_guard lock(mutex_);
    abandoned_ = true;
    changed_.notify_all();
}

bool DocumentPipe::Delivered() const {
    std::lock_guard lock(mutex_);
    return delivered_;
}

}  // namespace s120airscan
