// The known words of the text pages, and what a searchable PDF holds: the words of its text
// layer, page by page, and how each page image is compressed.
#pragma once

#include <string>
#include <vector>

namespace s120::layouttest {

// Ordinary words of running text, without punctuation, so that each is a word as read.
std::vector<std::string> KnownWords();

struct PdfTextPage {
    std::vector<std::string> words;  // in the order the text layer holds them
    std::string imageFilter;         // the page image's /Filter, as /DCTDecode
    bool invisible = false;          // the text is drawn in the invisible rendering mode
};
// Throws std::runtime_error when qpdf cannot read the file.
std::vector<PdfTextPage> ReadSearchablePdf(const std::string& path);

// The share of `expected` read, in order (the longest common subsequence over the count).
double WordAccuracy(const std::vector<std::string>& expected, const std::vector<std::string>& read);

}  // namespace s120::layouttest
