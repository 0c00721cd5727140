#include "zlib_stream_encoder.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <array>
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

// Deflate blocks of literals only, each with a Huffman code fitted to its bytes.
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
        // Four counts per byte value, summed after, so that runs of one value do not wait on
        // the count before.
        std::array<std::array<uint32_t, 256>, 4> partial{};
        const size_t size = block_.size();
        const uint8_t* data = block_.data();
        size_t i = 0;
        for (; i + 4 <= size; i += 4) {
            ++partial[0][data[i]];
            ++partial[1][data[i + 1]];
            ++partial[2][data[i + 2]];
            ++partial[3][data[i + 3]];
        }
        for (; i < size; ++i)
            ++partial[0][data[i]];
        std::vector<uint32_t> counts(kEndOfBlock + 1, 0);
        for (int value = 0; value < 256; ++value)
            counts[value] =
                partial[0][value] + partial[1][value] + partial[2][value] + partial[3][value];
        counts[kEndOfBlock] = 1;

        const std::vector<uint8_t> lengths = HuffmanLengths(counts, 15);
        const std::vector<uint16_t> codes = HuffmanCodes(lengths);
        // No distances are sent; two distance codes of one bit make a complete code.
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
        Put(0, 5);  // 257 literal and length codes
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
        uint64_t bits = bits_;
        int count = count_;
        uint8_t* out = out_.data() + used_;
        for (i = 0; i < size; ++i) {
            const uint32_t entry = table[data[i]];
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
        Put(codes[kEndOfBlock], lengths[kEndOfBlock]);
        block_.clear();
        if (!last)
            Emit();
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
