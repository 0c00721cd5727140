// Canonical Huffman codes as deflate (RFC 1951) writes them: code lengths fitted to symbol
// counts and limited to a longest length, and the codes those lengths give.
#pragma once

#include <cstdint>
#include <vector>

namespace s120client {

// Code lengths for symbols counted `counts` times, none longer than `maxLength`. At least two
// symbols get a code, even if fewer were counted, so the code is always complete, as inflaters
// require of every code but a lone distance code.
std::vector<uint8_t> HuffmanLengths(const std::vector<uint32_t>& counts, int maxLength);

// The canonical codes of `lengths`, bit-reversed as deflate sends them (first bit lowest).
std::vector<uint16_t> HuffmanCodes(const std::vector<uint8_t>& lengths);

}  // namespace s120client
