// A writer for the client tests that keeps what it is given: the page's format, its bytes, and
// how many pages were begun and ended.
#pragma once

#include <cstdint>
#include <vector>

#include "image_writer.h"

namespace s120::clienttest {

class RecordingWriter final : public s120client::ImageWriter {
  public:
    void BeginPage(const s120client::PageFormat& page) override {
        page_ = page;
        ++begun;
    }
    void WriteLines(const uint8_t* data, uint32_t lines) override {
        data_.insert(data_.end(), data, data + lines * page_.BytesPerLine());
    }
    void EndPage() override { ++ended; }
    void AbortPage() override {}
    void Finish() override {}

    std::vector<uint8_t> data_;
    s120client::PageFormat page_;
    int begun = 0, ended = 0;
};

}  // namespace s120::clienttest
