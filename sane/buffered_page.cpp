/*
 * Gathers the lines of a page in one byte vector, from BeginPage through WriteLines to EndPage or
 * AbortPage; the page counts as complete only if EndPage finds exactly as many lines as its
 * height.
 */
#include "buffered_page.h"

namespace s120sane {

void BufferedPage::BeginPage(const s120client::PageFormat& page) {
    page_ = page;
    data_.clear();
    data_.reserve(page.BytesPerLine() * page.height);
    lines_ = 0;
    complete_ = false;
}

void BufferedPage::WriteLines(const uint8_t* data, uint32_t lines) {
    if (lines_ + lines > page_.height)
        throw s120client::WriteError("more lines than the page holds");
    data_.insert(data_.end(), data, data + lines * page_.BytesPerLine());
    lines_ += lines;
}

void BufferedPage::EndPage() {
    if (lines_ != page_.height)
        throw s120client::WriteError("the page ended before its last line");
    complete_ = true;
}

void BufferedPage::AbortPage() {
    data_.clear();
    // clear keeps the capacity, so the memory is given up separately.
    data_.shrink_to_fit();
    lines_ = 0;
    complete_ = false;
}

}  // namespace s120sane
