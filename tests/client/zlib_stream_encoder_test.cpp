// The zlib streams of the image writers, read back by zlib's own inflater: every byte and the
// checksum, over data that fills several blocks, ends inside one, or skews the byte counts so
// far that the Huffman code would grow longer than deflate allows.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <numeric>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "huffman_code.h"
#include "zlib_stream_encoder.h"

namespace s120client {
namespace {

std::vector<uint8_t> Encode(ZlibMethod method, const std::vector<uint8_t>& data, size_t piece) {
    std::vector<uint8_t> stream;
    auto encoder = MakeZlibStreamEncoder(method, [&](const uint8_t* bytes, size_t size) {
        stream.insert(stream.end(), bytes, bytes + size);
    });
    for (size_t done = 0; done < data.size(); done += piece)
        encoder->Write(data.data() + done, std::min(piece, data.size() - done));
    encoder->Finish();
    return stream;
}

// Inflates a whole zlib stream; fails on a bad stream, a bad checksum or bytes after the end.
std::vector<uint8_t> Inflate(const std::vector<uint8_t>& stream, size_t expected) {
    std::vector<uint8_t> out(expected + 16);
    z_stream zip{};
    EXPECT_EQ(inflateInit(&zip), Z_OK);
    zip.next_in = const_cast<Bytef*>(stream.data());
    zip.avail_in = static_cast<uInt>(stream.size());
    zip.next_out = out.data();
    zip.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(inflate(&zip, Z_FINISH), Z_STREAM_END) << (zip.msg ? zip.msg : "");
    EXPECT_EQ(zip.avail_in, 0u) << "bytes after the stream's end";
    out.resize(zip.total_out);
    inflateEnd(&zip);
    return out;
}

struct DataCase {
    const char* name;
    size_t size;
    // The byte at `i`, from a generator seeded the same for every case.
    uint8_t (*byte)(size_t i, std::mt19937& random);
};

// Runs of one value of every length from 1 to 600 between noise, on either side of the
// longest match (258) and of the shortest run sent as matches, starting anywhere in a word.
std::vector<uint8_t> RunsOfEveryLength() {
    std::mt19937 random(99);
    std::vector<uint8_t> data;
    for (size_t length = 1; length <= 600; ++length) {
        for (size_t k = random() % 5; k > 0; --k)
            data.push_back(static_cast<uint8_t>(random()));
        data.insert(data.end(), length, static_cast<uint8_t>(length % 3));
    }
    return data;
}

const DataCase kData[] = {
    {"empty", 0, [](size_t, std::mt19937&) { return uint8_t{0}; }},
    {"one_byte", 1, [](size_t, std::mt19937&) { return uint8_t{200}; }},
    // One value: the block's code has that value and the end of the block only.
    {"one_value_over_blocks", 300000, [](size_t, std::mt19937&) { return uint8_t{7}; }},
    {"random", 400001, [](size_t, std::mt19937& r) { return static_cast<uint8_t>(r()); }},
    // Halving chances per value: the plain Huffman tree is over 30 deep.
    {"geometric_counts", 262144,
     [](size_t, std::mt19937& r) {
         uint8_t k = 0;
         while (k < 40 && (r() & 1))
             ++k;
         return k;
     }},
    // Small differences with rare outliers, as a predicted scan line gives.
    {"scan_like_noise", 200000,
     [](size_t, std::mt19937& r) {
         if (r() % 500 == 0)
             return static_cast<uint8_t>(r());
         return static_cast<uint8_t>(static_cast<int>(r() % 9) - 4);
     }},
};

TEST(ZlibStreamEncoder, InflatesBackToTheDataInAnyPieces) {
    std::vector<std::pair<std::string, std::vector<uint8_t>>> inputs;
    for (const DataCase& c : kData) {
        std::mt19937 random(12345);
        std::vector<uint8_t> data(c.size);
        for (size_t i = 0; i < data.size(); ++i)
            data[i] = c.byte(i, random);
        inputs.emplace_back(c.name, std::move(data));
    }
    inputs.emplace_back("runs_of_every_length", RunsOfEveryLength());
    for (const auto& [name, data] : inputs) {
        for (ZlibMethod method : {ZlibMethod::Literals, ZlibMethod::Matches}) {
            for (size_t piece : {size_t{1} << 30, size_t{7441}, size_t{1}}) {
                if (piece == 1 && data.size() > 1000)
                    continue;  // byte by byte on the small ones only
                SCOPED_TRACE(name + (method == ZlibMethod::Literals ? " literals" : " matches") +
                             " in pieces of " + std::to_string(piece));
                const std::vector<uint8_t> back = Inflate(Encode(method, data, piece), data.size());
                EXPECT_TRUE(back == data);
            }
        }
    }
}

// Literals of noisy data come close to its entropy: the blocks' codes fit the data.
TEST(ZlibStreamEncoder, LiteralsOfNoiseComeNearItsEntropy) {
    std::mt19937 random(7);
    std::vector<uint8_t> data(1 << 20);
    for (uint8_t& byte : data)  // 64 equally likely values: 6 bits each
        byte = static_cast<uint8_t>(random() % 64 * 3);
    const size_t entropy = data.size() * 6 / 8;
    const size_t size = Encode(ZlibMethod::Literals, data, 5000).size();
    EXPECT_LT(size, entropy * 101 / 100);
    EXPECT_GT(size, entropy);
}

struct LengthCase {
    const char* name;
    std::vector<uint32_t> counts;
    int limit;
};

// Fibonacci counts make the deepest tree for their number of symbols.
std::vector<uint32_t> Fibonacci(size_t n) {
    std::vector<uint32_t> counts = {1, 1};
    while (counts.size() < n)
        counts.push_back(counts[counts.size() - 1] + counts[counts.size() - 2]);
    return counts;
}

TEST(HuffmanLengths, MakeCompleteCodesWithinTheLimit) {
    const LengthCase cases[] = {
        {"fibonacci_30_limit_15", Fibonacci(30), 15},
        {"fibonacci_19_limit_7", Fibonacci(19), 7},
        {"one_symbol", {0, 0, 5, 0}, 15},
        {"no_symbol", {0, 0, 0}, 7},
        {"equal", std::vector<uint32_t>(257, 3), 15},
        {"two_symbols", {9, 0, 0, 1}, 15},
    };
    for (const LengthCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> lengths = HuffmanLengths(c.counts, c.limit);
        ASSERT_EQ(lengths.size(), c.counts.size());
        // Kraft's sum is exactly one for a complete code, in units of 2^-limit.
        uint64_t kraft = 0;
        int coded = 0;
        for (size_t s = 0; s < lengths.size(); ++s) {
            EXPECT_LE(lengths[s], c.limit);
            if (c.counts[s] != 0) {
                EXPECT_NE(lengths[s], 0) << "symbol " << s << " is counted but has no code";
            }
            if (lengths[s] != 0) {
                kraft += uint64_t{1} << (c.limit - lengths[s]);
                ++coded;
            }
        }
        EXPECT_GE(coded, 2);
        EXPECT_EQ(kraft, uint64_t{1} << c.limit);
    }
}

}  // namespace
}  // namespace s120client
