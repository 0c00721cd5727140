// The pipe between the scan and the client: bounded, in order, and either end's giving up
// reaches the other at once.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "document_pipe.h"

namespace s120airscan {
namespace {

using std::chrono::milliseconds;

// Collects bytes until a read yields something other than Data, and leaves that result in `last`.
// A two-second silence ends the loop too, with Wait, so callers check `last` as well as the text.
std::string Drain(DocumentPipe& pipe, DocumentPipe::ReadResult& last) {
    std::string got;
    // 7 divides neither the 16-byte capacity nor the 37-byte writes of the first test, so read and
    // write boundaries keep shifting against each other.
    char buffer[7];
    for (;;) {
        size_t n = 0;
        last = pipe.Read(buffer, sizeof buffer, n, milliseconds(2000));
        if (last != DocumentPipe::ReadResult::Data)
            return got;
        got.append(buffer, n);
    }
}

TEST(DocumentPipe, BytesArriveInOrderThroughTheStreamAndHoldNoMoreThanTheCapacity) {
    DocumentPipe pipe(16, milliseconds(5000));
    std::string sent;
    for (int i = 0; i < 500; ++i)
        sent += static_cast<char>('a' + i % 26);
    // 500 bytes cannot fit into 16, so the writer has to wait for the reader again and again and
    // needs its own thread.
    std::thread writer([&] {
        std::FILE* stream = pipe.OpenWriteStream();
        ASSERT_NE(stream, nullptr);
        for (size_t at = 0; at < sent.size(); at += 37)
            std::fwrite(sent.data() + at, 1, std::min<size_t>(37, sent.size() - at), stream);
        std::fclose(stream);  // the end of a complete document
    });
    DocumentPipe::ReadResult last;
    EXPECT_EQ(Drain(pipe, last), sent);
    EXPECT_EQ(last, DocumentPipe::ReadResult::End);
    EXPECT_TRUE(pipe.Delivered());
    writer.join();
    EXPECT_EQ(pipe.capacity(), 16u);
}

TEST(DocumentPipe, AReaderThatGoesAwayReleasesABlockedWriter) {
    DocumentPipe pipe(8, milliseconds(60000));
    bool written = true;
    // With 8 bytes of room and 4 taken by the read below, at most 12 of the 16 can go in, so this
    // write is still waiting when the reader leaves.
    std::thread writer([&] { written = pipe.Write("0123456789abcdef", 16); });
    char buffer[4];
    size_t n = 0;
    EXPECT_EQ(pipe.Read(buffer, sizeof buffer, n, milliseconds(2000)),
              DocumentPipe::ReadResult::Data);
    pipe.Abandon();
    // The join also makes the plain bool `written` readable here without a lock.
    writer.join();
    EXPECT_FALSE(written);
    EXPECT_FALSE(pipe.Write("x", 1));
}

TEST(DocumentPipe, AWriterWithNoReaderGivesUpAfterTheStallTime) {
    DocumentPipe pipe(4, milliseconds(50));
    EXPECT_TRUE(pipe.Write("abcd", 4));  // fits
    // The pipe holds 4 of 4 bytes, so this write waits out the 50 ms and fails.
    EXPECT_FALSE(pipe.Write("e", 1));    // nobody takes anything
}

TEST(DocumentPipe, AnAbortedDocumentEndsInAnErrorAfterWhatWasSent) {
    DocumentPipe pipe(64, milliseconds(1000));
    ASSERT_TRUE(pipe.Write("part", 4));
    pipe.Abort();
    pipe.Finish();  // a close after the abort does not make it complete
    DocumentPipe::ReadResult last;
    // Bytes accepted before the abort still come out first; only then does the reader learn of it.
    EXPECT_EQ(Drain(pipe, last), "part");
    EXPECT_EQ(last, DocumentPipe::ReadResult::Aborted);
    EXPECT_FALSE(pipe.Delivered());
}

TEST(DocumentPipe, AReaderWaitsBoundedlyWhileNothingCame) {
    DocumentPipe pipe(64, milliseconds(1000));
    char buffer[4];
    size_t n = 0;
    EXPECT_EQ(pipe.Read(buffer, sizeof buffer, n, milliseconds(10)),
              DocumentPipe::ReadResult::Wait);
    EXPECT_EQ(n, 0u);
}

}  // namespace
}  // namespace s120airscan
