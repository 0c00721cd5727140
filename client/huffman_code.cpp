#include "huffman_code.h"

#include <algorithm>
#include <functional>
#include <queue>
#include <utility>

namespace s120client {

namespace {

// Code lengths of a Huffman tree over `weights` (all above zero), without a limit.
std::vector<int> TreeDepths(const std::vector<uint64_t>& weights) {
    const size_t leaves = weights.size();
    std::vector<size_t> parent(2 * leaves - 1, 0);
    using Node = std::pair<uint64_t, size_t>;  // weight, node; ties go to the older node
    std::priority_queue<Node, std::vector<Node>, std::greater<Node>> queue;
    for (size_t i = 0; i < leaves; ++i)
        queue.push({weights[i], i});
    size_t next = leaves;
    while (queue.size() > 1) {
        const Node a = queue.top();
        queue.pop();
        const Node b = queue.top();
        queue.pop();
        parent[a.second] = next;
        parent[b.second] = next;
        queue.push({a.first + b.first, next});
        ++next;
    }
    // Every parent is made after its children, so depths fill in from the root down.
    std::vector<int> depth(2 * leaves - 1, 0);
    for (size_t node = 2 * leaves - 2; node-- > 0;)
        depth[node] = depth[parent[node]] + 1;
    depth.resize(leaves);
    return depth;
}

}  // namespace

std::vector<uint8_t> HuffmanLengths(const std::vector<uint32_t>& counts, int maxLength) {
    // A code of one symbol is incomplete; the first symbols not counted make up two.
    std::vector<uint32_t> used = counts;
    size_t nonzero = static_cast<size_t>(
        std::count_if(used.begin(), used.end(), [](uint32_t count) { return count != 0; }));
    for (size_t s = 0; nonzero < 2 && s < used.size(); ++s) {
        if (used[s] == 0) {
            used[s] = 1;
            ++nonzero;
        }
    }
    std::vector<size_t> symbols;
    std::vector<uint64_t> weights;
    for (size_t s = 0; s < used.size(); ++s) {
        if (used[s] != 0) {
            symbols.push_back(s);
            weights.push_back(used[s]);
        }
    }
    std::vector<uint8_t> lengths(counts.size(), 0);
    if (symbols.size() < 2)
        return lengths;  // fewer than two symbols in the alphabet: nothing can be coded
    for (;;) {
        const std::vector<int> depth = TreeDepths(weights);
        if (*std::max_element(depth.begin(), depth.end()) <= maxLength) {
            for (size_t i = 0; i < symbols.size(); ++i)
                lengths[symbols[i]] = static_cast<uint8_t>(depth[i]);
            return lengths;
        }
        // Too deep: the counts are flattened and the tree built again. Halving ends in equal
        // weights, whose tree is balanced, so this stops for any alphabet that fits the limit.
        for (uint64_t& weight : weights)
            weight = (weight + 1) / 2;
    }
}

std::vector<uint16_t> HuffmanCodes(const std::vector<uint8_t>& lengths) {
    int longest = 0;
    for (uint8_t length : lengths)
        longest = std::max<int>(longest, length);
    std::vector<uint32_t> perLength(longest + 1, 0);
    for (uint8_t length : lengths)
        if (length != 0)
            ++perLength[length];
    std::vector<uint32_t> next(longest + 2, 0);
    uint32_t code = 0;
    for (int length = 1; length <= longest; ++length) {
        code = (code + perLength[length - 1]) << 1;
        next[length] = code;
    }
    std::vector<uint16_t> codes(lengths.size(), 0);
    for (size_t s = 0; s < lengths.size(); ++s) {
        const int length = lengths[s];
        if (length == 0)
            continue;
        uint32_t value = next[length]++;
        uint32_t reversed = 0;
        for (int b = 0; b < length; ++b, value >>= 1)
            reversed = (reversed << 1) | (value & 1);
        codes[s] = static_cast<uint16_t>(reversed);
    }
    return codes;
}

}  // namespace s120client
