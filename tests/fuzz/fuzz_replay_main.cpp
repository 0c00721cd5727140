// Runs a fuzz target's body deterministically, as a test: every file of the corpus
// directories given, then pseudo-random mutations of them (byte flips, inserts, cuts, splices)
// from a fixed seed. Usage: <program> <mutations> <corpus directory>...
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <vector>

// Defined by the fuzz target linked with this main.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s <mutations> <corpus directory>...\n", argv[0]);
        return 2;
    }
    // Text that is not a number gives 0, which runs the corpus alone.
    const unsigned long mutations = std::strtoul(argv[1], nullptr, 10);
    std::vector<std::vector<uint8_t>> corpus;
    for (int i = 2; i < argc; ++i) {
        std::vector<std::filesystem::path> files;
        for (const auto& entry : std::filesystem::directory_iterator(argv[i])) {
            if (entry.is_regular_file())
                files.push_back(entry.path());
        }
        // Directory order is unspecified, and mutations pick inputs by index, so without the sort
        // the same seed could produce different inputs. Directories keep the order of the
        // arguments, and subdirectories are not entered.
        std::sort(files.begin(), files.end());
        for (const auto& path : files) {
            std::ifstream in(path, std::ios::binary);
            corpus.emplace_back(std::istreambuf_iterator<char>(in),
                                std::istreambuf_iterator<char>());
        }
    }
    // The modulo by corpus.size() below would divide by zero on an empty corpus.
    if (corpus.empty()) {
        std::fprintf(stderr, "no corpus files\n");
        return 2;
    }
    // Return values are not looked at, because a target reports failure by aborting.
    for (const std::vector<uint8_t>& input : corpus)
        LLVMFuzzerTestOneInput(input.data(), input.size());

    std::mt19937 random(0x5120);
    for (unsigned long n = 0; n < mutations; ++n) {
        // A copy, so edits do not pile up in the corpus from one mutation to the next.
        std::vector<uint8_t> input = corpus[random() % corpus.size()];
        const unsigned edits = 1 + random() % 4;
        for (unsigned e = 0; e < edits; ++e) {
            switch (random() % 5) {
                case 0:
                    if (!input.empty())
                        input[random() % input.size()] ^=
                            static_cast<uint8_t>(1u << (random() % 8));
                    break;
                case 1:
                    if (!input.empty())
                        input[random() % input.size()] = static_cast<uint8_t>(random());
                    break;
                case 2:
                    // The + 1 allows appending at the end and keeps the modulo valid for an empty
                    // input.
                    input.insert(input.begin() + static_cast<long>(random() % (input.size() + 1)),
                                 static_cast<uint8_t>(random()));
                    break;
                case 3:
                    // Always shortens: 10 bytes become 0 to 9. The edits after it must therefore
                    // cope with an empty input.
                    if (!input.empty())
                        input.resize(random() % input.size());
                    break;
                default: {
                    const std::vector<uint8_t>& other = corpus[random() % corpus.size()];
                    if (!other.empty()) {
                        const size_t from = random() % other.size();
                        // Inserts the tail of a corpus entry: with 10 bytes and from = 7, the last
                        // three go in. The source is never the vector being changed, so growing it
                        // cannot invalidate the range.
                        input.insert(
                            input.begin() + static_cast<long>(random() % (input.size() + 1)),
                            other.begin() + static_cast<long>(from), other.end());
                    }
                    break;
                }
            }
        }
        LLVMFuzzerTestOneInput(input.data(), input.size());
    }
    std::printf("%zu corpus inputs, %lu mutations\n", corpus.size(), mutations);
    return 0;
}
