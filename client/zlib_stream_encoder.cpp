#include "zlib_stream_encoder.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <stdexcept>
#include <utility>
#include <vector>

#include "huffman_code.h"

namespace s120client {

namespace {

// Input bytes per deflate block of literals: a code fitted to 128 KiB follows a page's changes
// down its length, and the block's header (about 100 bytes) costs under a tenth of a percent.
constexpr size_t kLiteralBlock = size_t{1} << 17;
constexpr int kEndOfBlock = 256;
// The order in which deflate sends the code lengths of its code-length code.
constexpr std::array<uint8_t, 19> kCodeLengthOrder = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                      11, 4,  12, 3, 13, 2, 14, 1, 15};

// One entry of the run-length coded code lengths: a symbol of the code-length alphabet and the
// value of its extra bits.
struct LengthItem {
    uint8_t symbol;
    uint8_t extra;
};

// Code lengths as deflate sends them: runs of zeros as 17 and 18, repeats of the length before
// as 16.
std::vector<LengthItem> RunLengths(const std::vector<uint8_t>& lengths) {
    std::vector<LengthItem> items;
    size_t i = 0;
    while (i < lengths.size()) {
        const uint8_t length = lengths[i];
        size_t run = 1;
        while (i + run < lengths.size() && lengths[i + run] == length)
            ++run;
        size_t left = run;
        if (length == 0) {
            while (left >= 11) {
                const size_t take = std::min<size_t>(left, 138);
                items.push_back({18, static_cast<uint8_t>(take - 11)});
                left -= take;
            }
            if (left >= 3) {
                items.push_back({17, static_cast<uint8_t>(left - 3)});
                left = 0;
            }
        } else {
            items.push_back({length, 0});
            --left;
            while (left >= 3) {
                const size_t take = std::min<size_t>(left, 6);
                items.push_back({16, static_cast<uint8_t>(take - 3)});
                left -= take;
            }
        }
        for (; left > 0; --left)
            items.push_back({length, 0});
        i += run;
    }
    return items;
}

// The extra bits after each code-length symbol.
int ExtraBits(uint8_t symbol) {
    return symbol == 16 ? 2 : symbol == 17 ? 3 : symbol == 18 ? 7 : 0;
}

// Deflate's length codes 257..285: the least length of each and its extra bits.
constexpr std::array<uint16_t, 29> kLengthBase = {3,  4,  5,  6,   7,   8,   9,   10,  11, 13,
                                                  15, 17, 19, 23,  27,  31,  35,  43,  51, 59,
                                                  67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::array<uint8_t, 29> kLengthExtra = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                  2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr size_t kLengthSymbols = 286;
constexpr uint32_t kLongestMatch = 258;
// Runs shorter than this stay literals: in a scan's differences a short run is mostly of the
// commonest value, whose literal code is already short.
constexpr uint32_t kShortestRun = 8;

// The length code of a match of `length` bytes (3..258).
int LengthSymbol(uint32_t length) {
    int index = 28;
    while (kLengthBase[index] > length)
        --index;
    return kEndOfBlock + 1 + index;
}

// A stretch of bytes each equal to the one before it, sent as matches one byte back.
struct Run {
    uint32_t start;   // the first byte of the stretch; the byte before it is the same
    uint32_t length;  // bytes, kShortestRun or more
};

uint64_t Load64(const uint8_t* p) {
    uint64_t value;
    std::memcpy(&value, p, sizeof value);
    return value;
}

// The runs of at least kShortestRun bytes equal to the byte before them in `data`. Eight bytes
// are tested at a time, where they lie, so a run is found only if it fills one such word: all
// runs of 16 bytes and more, and some shorter. Finding more would cost a test at every byte.
std::vector<Run> FindRuns(const uint8_t* data, size_t size) {
    std::vector<Run> runs;
    size_t floor = 0;  // where the last run ended
    size_t i = 0;
    while (i + 8 <= size) {
        const uint64_t word = Load64(data + i);
        // Each byte against its neighbour: zero where all eight are equal, in either byte order.
        if (((word ^ (word >> 8)) & 0x00FFFFFFFFFFFFFFu) != 0) {
            i += 8;
            continue;
        }
        const uint8_t value = data[i];
        size_t first = i;  // the byte the run repeats, sent as a literal
        while (first > floor && data[first - 1] == value)
            --first;
        size_t end = i + 8;
        while (end < size && data[end] == value)
            ++end;
        const size_t length = end - first - 1;
        if (length >= kShortestRun)
            runs.push_back({static_cast<uint32_t>(first + 1), static_cast<uint32_t>(length)});
        floor = end;
        i = end;
    }
    return runs;
}

// Calls `match` with the length of each match that sends a run of `length` bytes: as many of
// the longest as fit, and the rest, which is never below the shortest match of 3.
template <typename Match>
void ForEachMatch(uint32_t length, Match&& match) {
    while (length > 0) {
        uint32_t take = std::min(length, kLongestMatch);
        if (length - take != 0 && length - take < 3)
            take = length - 3;
        match(take);
        length -= take;
    }
}

// Deflate blocks of literals and runs of one byte value, each with a Huffman code fitted to its
// bytes.
class LiteralEncoder final : public ZlibStreamEncoder {
  public:
    explicit LiteralEncoder(ByteSink sink) : sink_(std::move(sink)) {
        block_.reserve(kLiteralBlock);
        // Room for a block at the longest code, 15 bits a byte, and its header.
        out_.resize(kLiteralBlock * 2 + 1024);
        // CMF: deflate with a 32 KiB window; FLG: the fastest level, and the check bits.
        out_[0] = 0x78;
        out_[1] = 0x01;
        used_ = 2;
    }

    void Write(const uint8_t* data, size_t bytes) override {
        if (bytes == 0)  // libdeflate takes a null buffer for a request of the initial value
            return;
        adler_ = libdeflate_adler32(adler_, data, bytes);
        while (bytes > 0) {
            const size_t take = std::min(bytes, kLiteralBlock - block_.size());
            block_.insert(block_.end(), data, data + take);
            data += take;
            bytes -= take;
            if (block_.size() == kLiteralBlock)
                EncodeBlock(false);
        }
    }

    void Finish() override {
        EncodeBlock(true);
        if (count_ > 0)  // the last byte, padded with zeros
            out_[used_++] = static_cast<uint8_t>(bits_);
        bits_ = 0;
        count_ = 0;
        for (int shift = 24; shift >= 0; shift -= 8)
            out_[used_++] = static_cast<uint8_t>(adler_ >> shift);
        Emit();
    }

  private:
    void Put(uint32_t value, int bits) {
        bits_ |= static_cast<uint64_t>(value) << count_;
        count_ += bits;
        while (count_ >= 8) {
            out_[used_++] = static_cast<uint8_t>(bits_);
            bits_ >>= 8;
            count_ -= 8;
        }
    }

    void EncodeBlock(bool last) {
        const size_t size = block_.size();
        const uint8_t* data = block_.data();
        const std::vector<Run> runs = FindRuns(data, size);

        // Four counts per byte value, summed after, so that runs of one value do not wait on
        // the count before.
        std::array<std::array<uint32_t, 256>, 4> partial{};
        size_t i = 0;
        for (; i + 4 <= size; i += 4) {
            ++partial[0][data[i]];
            ++partial[1][data[i + 1]];
            ++partial[2][data[i + 2]];
            ++partial[3][data[i + 3]];
        }
        for (; i < size; ++i)
            ++partial[0][data[i]];
        std::vector<uint32_t> counts(kLengthSymbols, 0);
        for (int value = 0; value < 256; ++value)
            counts[value] =
                partial[0][value] + partial[1][value] + partial[2][value] + partial[3][value];
        counts[kEndOfBlock] = 1;
        for (const Run& run : runs) {
            counts[data[run.start]] -= run.length;
            ForEachMatch(run.length, [&](uint32_t length) { ++counts[LengthSymbol(length)]; });
        }
        size_t sentLiterals = kEndOfBlock + 1;
        for (size_t symbol = sentLiterals; symbol < counts.size(); ++symbol)
            if (counts[symbol] != 0)
                sentLiterals = symbol + 1;
        counts.resize(sentLiterals);

        const std::vector<uint8_t> lengths = HuffmanLengths(counts, 15);
        const std::vector<uint16_t> codes = HuffmanCodes(lengths);
        // Every match is one byte back, distance code 0; with code 1 beside it the distance
        // code is complete, one bit each.
        std::vector<uint8_t> allLengths = lengths;
        allLengths.insert(allLengths.end(), {1, 1});
        const std::vector<LengthItem> items = RunLengths(allLengths);
        std::vector<uint32_t> itemCounts(19, 0);
        for (const LengthItem& item : items)
            ++itemCounts[item.symbol];
        const std::vector<uint8_t> itemLengths = HuffmanLengths(itemCounts, 7);
        const std::vector<uint16_t> itemCodes = HuffmanCodes(itemLengths);
        size_t sent = kCodeLengthOrder.size();
        while (sent > 4 && itemLengths[kCodeLengthOrder[sent - 1]] == 0)
            --sent;

        Put(last ? 1 : 0, 1);
        Put(2, 2);  // dynamic Huffman codes
        Put(static_cast<uint32_t>(sentLiterals - 257), 5);
        Put(1, 5);  // 2 distance codes
        Put(static_cast<uint32_t>(sent - 4), 4);
        for (size_t k = 0; k < sent; ++k)
            Put(itemLengths[kCodeLengthOrder[k]], 3);
        for (const LengthItem& item : items) {
            Put(itemCodes[item.symbol], itemLengths[item.symbol]);
            if (ExtraBits(item.symbol) != 0)
                Put(item.extra, ExtraBits(item.symbol));
        }

        std::array<uint32_t, 256> table{};
        for (int value = 0; value < 256; ++value)
            table[value] = codes[value] | (static_cast<uint32_t>(lengths[value]) << 16);
        size_t done = 0;
        for (const Run& run : runs) {
            PutLiterals(data + done, data + run.start, table);
            ForEachMatch(run.length, [&](uint32_t length) {
                const int symbol = LengthSymbol(length);
                Put(codes[symbol], lengths[symbol]);
                const int index = symbol - kEndOfBlock - 1;
                if (kLengthExtra[index] != 0)
                    Put(length - kLengthBase[index], kLengthExtra[index]);
                Put(0, 1);  // distance code 0: one byte back
            });
            done = run.start + run.length;
        }
        PutLiterals(data + done, data + size, table);
        Put(codes[kEndOfBlock], lengths[kEndOfBlock]);
        block_.clear();
        if (!last)
            Emit();
    }

    // Codes bytes as literals through `table` (code, and length above bit 16).
    void PutLiterals(const uint8_t* begin, const uint8_t* end,
                     const std::array<uint32_t, 256>& table) {
        uint64_t bits = bits_;
        int count = count_;
        uint8_t* out = out_.data() + used_;
        for (const uint8_t* p = begin; p < end; ++p) {
            const uint32_t entry = table[*p];
            bits |= static_cast<uint64_t>(entry & 0xFFFF) << count;
            count += static_cast<int>(entry >> 16);
            if (count >= 32) {
                out[0] = static_cast<uint8_t>(bits);
                out[1] = static_cast<uint8_t>(bits >> 8);
                out[2] = static_cast<uint8_t>(bits >> 16);
                out[3] = static_cast<uint8_t>(bits >> 24);
                out += 4;
                bits >>= 32;
                count -= 32;
            }
        }
        used_ = static_cast<size_t>(out - out_.data());
        bits_ = bits;
        count_ = count;
    }

    // Hands the whole bytes made so far to the sink.
    void Emit() {
        if (used_ == 0)
            return;
        const size_t bytes = used_;
        used_ = 0;
        sink_(out_.data(), bytes);
    }

    ByteSink sink_;
    std::vector<uint8_t> block_;
    std::vector<uint8_t> out_;
    size_t used_ = 0;
    uint64_t bits_ = 0;  // bits not yet in out_, first bit lowest
    int count_ = 0;
    uint32_t adler_ = 1;
};

// zlib's compressor at its default level.
class MatchEncoder final : public ZlibStreamEncoder {
  public:
    explicit MatchEncoder(ByteSink sink) : sink_(std::move(sink)), out_(65536) {
        if (deflateInit(&zip_, Z_DEFAULT_COMPRESSION) != Z_OK)
            throw std::bad_alloc();
    }
    ~MatchEncoder() override { deflateEnd(&zip_); }
    MatchEncoder(const MatchEncoder&) = delete;
    MatchEncoder& operator=(const MatchEncoder&) = delete;

    void Write(const uint8_t* data, size_t bytes) override { Deflate(data, bytes, Z_NO_FLUSH); }
    void Finish() override { Deflate(nullptr, 0, Z_FINISH); }

  private:
    void Deflate(const uint8_t* data, size_t bytes, int flush) {
        zip_.next_in = const_cast<Bytef*>(data);
        zip_.avail_in = static_cast<uInt>(bytes);
        int result;
        do {
            zip_.next_out = out_.data();
            zip_.avail_out = static_cast<uInt>(out_.size());
            result = deflate(&zip_, flush);
            if (result == Z_STREAM_ERROR)
                throw std::runtime_error("zlib failed");
            const size_t produced = out_.size() - zip_.avail_out;
            if (produced != 0)
                sink_(out_.data(), produced);
        } while (zip_.avail_out == 0 || (flush == Z_FINISH && result != Z_STREAM_END));
    }

    ByteSink sink_;
    z_stream zip_{};
    std::vector<uint8_t> out_;
};

}  // namespace

std::unique_ptr<ZlibStreamEncoder> MakeZlibStreamEncoder(ZlibMethod method, ByteSink sink) {
    if (method == ZlibMethod::Literals)
        return std::make_unique<LiteralEncoder>(std::move(sink));
    return std::make_unique<MatchEncoder>(std::move(sink));
}

}  // namespace s120client
