/*
 * Supplies a fixed word list to print on test pages and measures how much of it comes back from a
 * PDF. The reader has qpdf decode each page's content stream, then finds the text by searching
 * that stream for hex operands instead of interpreting its operators, so it depends on how the
 * writer spaces them. The words it collects keep their order in the stream, because the accuracy
 * measure compares ordered sequences.
 */
#include "text_page.h"

#include <qpdf/Pl_Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include <algorithm>
#include <sstream>

namespace s120::layouttest {

std::vector<std::string> KnownWords() {
    // The literals are joined as they stand, so each line but the last ends in a space; without it
    // "thin" and "layer" would become one word.
    static const char* const kText =
        "When the morning train left the valley the river was still hidden under a thin "
        "layer of fog and the farmers along the road were already walking toward their "
        "fields with baskets and tools Nobody in the small station expected the letter that "
        "arrived that day It was written on heavy paper in a careful hand and it asked the "
        "teacher to open the old library again after many years of silence The council had "
        "found money for new windows a warm stove and shelves for more than two thousand "
        "books Children would come after school to read draw maps and learn about distant "
        "countries while their parents met in the evening to talk about harvests prices and "
        "the weather The teacher read the letter twice folded it slowly and looked out at "
        "the mountains where the first snow had fallen during the night She knew that the "
        "work would be hard but she also remembered how much the building had meant to her "
        "when she was young and how every winter the lamps had burned late while stories "
        "were told and songs were sung Before noon she had written her answer and carried "
        "it herself to the post office near the bridge";
    std::vector<std::string> words;
    std::istringstream in(kText);
    for (std::string word; in >> word;)
        words.push_back(word);
    return words;
}

namespace {

// The UTF-16 big-endian hex string of a TJ operand as UTF-8 (the words are ASCII).
std::string DecodeHex(const std::string& hex) {
    std::string text;
    // Four hex digits make one character: "004800690020" gives "Hi", its space dropped. An
    // incomplete group at the end is ignored.
    for (size_t i = 0; i + 4 <= hex.size(); i += 4) {
        const unsigned code = std::stoul(hex.substr(i, 4), nullptr, 16);
        if (code == 0x20 || code == 0x0A)
            continue;  // the space or line end that follows each word
        // A character outside ASCII becomes a mark that no known word contains, so the word counts
        // as misread and the reading goes on.
        if (code < 0x80)
            text += static_cast<char>(code);
        else
            text += '?';
    }
    return text;
}

}  // namespace

std::vector<PdfTextPage> ReadSearchablePdf(const std::string& path) {
    QPDF pdf;
    pdf.processFile(path.c_str());
    std::vector<PdfTextPage> pages;
    for (QPDFPageObjectHelper& page : QPDFPageDocumentHelper(pdf).getAllPages()) {
        PdfTextPage out;
        Pl_Buffer buffer("contents");
        page.pipeContents(&buffer);
        // getBuffer hands its buffer over to the caller, who has to delete it.
        std::unique_ptr<Buffer> data(buffer.getBuffer());
        const std::string contents(reinterpret_cast<const char*>(data->getBuffer()),
                                   data->getSize());
        // Text rendering mode 3 neither fills nor strokes the glyphs; one such operator on the
        // page sets the flag.
        out.invisible = contents.find("3 Tr") != std::string::npos;
        // For "[ <00480069>" found at 0, the closing bracket is at 11 and the 8 digits from 3 on
        // are decoded. Going on from `end` keeps the search moving forward.
        for (size_t at = 0; (at = contents.find("[ <", at)) != std::string::npos;) {
            const size_t end = contents.find('>', at);
            if (end == std::string::npos)
                break;
            const std::string word = DecodeHex(contents.substr(at + 3, end - at - 3));
            if (!word.empty())
                out.words.push_back(word);
            at = end;
        }
        QPDFObjectHandle objects = page.getObjectHandle().getKey("/Resources").getKey("/XObject");
        for (const std::string& key : objects.getKeys()) {
            QPDFObjectHandle filter = objects.getKey(key).getDict().getKey("/Filter");
            // A filter given as an array is passed over; among several objects the last one with a
            // plain name counts.
            if (filter.isName())
                out.imageFilter = filter.getName();
        }
        pages.push_back(out);
    }
    return pages;
}

double WordAccuracy(const std::vector<std::string>& expected,
                    const std::vector<std::string>& read) {
    if (expected.empty())
        return 1;
    // The extra row and column of zeros stand for empty prefixes, so that i - 1 and j - 1 are
    // valid indices.
    std::vector<std::vector<int>> common(expected.size() + 1, std::vector<int>(read.size() + 1, 0));
    for (size_t i = 1; i <= expected.size(); ++i) {
        for (size_t j = 1; j <= read.size(); ++j) {
            // Expected "a b c" against read "a x c" ends with 2 in the last cell, an accuracy of
            // 2/3.
            common[i][j] = expected[i - 1] == read[j - 1]
                               ? common[i - 1][j - 1] + 1
                               : std::max(common[i - 1][j], common[i][j - 1]);
        }
    }
    return double(common[expected.size()][read.size()]) / double(expected.size());
}

}  // namespace s120::layouttest
