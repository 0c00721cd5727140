// A zlib stream (RFC 1950) made as its data arrives, in bounded memory: the IDAT data of a PNG,
// a Flate stream of a PDF, a deflate strip of a TIFF. Two ways of making it:
//   - Literals: every byte is coded with a Huffman code fitted to its block, but for runs of
//     one value (8 bytes or more), sent as matches one byte back; there is no search for other
//     repeats. Scanned images, filtered by a predictor, hold noise and flat stretches rather
//     than repeats, so this makes files nearly as small as zlib's search does at a fraction of
//     its time.
//   - Matches: zlib's own compressor at its default level, for pages that do repeat themselves
//     (one-bit line art, where a repeat search shrinks the file many times over).
// Both make standard streams that any inflater reads. zlib's own Huffman-only and run-length
// strategies would make streams of the same kind, but at two to three times the CPU time: with
// them a 16-bit colour page took four to five times the CPU of writing it as PNM, against under
// twice with this coder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

namespace s120client {

// Where the stream's bytes go as they are made. It may throw; the error reaches the caller of
// Write or Finish.
using ByteSink = std::function<void(const uint8_t* data, size_t bytes)>;

enum class ZlibMethod { Literals, Matches };

class ZlibStreamEncoder {
  public:
    virtual ~ZlibStreamEncoder() = default;
    // More of the uncompressed data.
    virtual void Write(const uint8_t* data, size_t bytes) = 0;
    // Ends the stream; nothing may follow.
    virtual void Finish() = 0;
};

std::unique_ptr<ZlibStreamEncoder> MakeZlibStreamEncoder(ZlibMethod method, ByteSink sink);

}  // namespace s120client
