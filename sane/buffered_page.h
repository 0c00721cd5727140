// A page held whole in memory: what an auto-cropped scan becomes before the front end reads
// it, since its size is known only once the object is turned upright.
#pragma once

#include <cstdint>
#include <vector>

#include "image_writer.h"
#include "page_format.h"

namespace s120sane {

class BufferedPage : public s120client::ImageWriter {
  public:
    void BeginPage(const s120client::PageFormat& page) override;
    void WriteLines(const uint8_t* data, uint32_t lines) override;
    void EndPage() override;
    void AbortPage() override;
    void Finish() override {}

    // The page once EndPage came: its format and every line, in order.
    bool Complete() const { return complete_; }
    const s120client::PageFormat& Format() const { return page_; }
    const std::vector<uint8_t>& Data() const { return data_; }
    uint32_t Lines() const { return lines_; }

  private:
    s120client::PageFormat page_;
    std::vector<uint8_t> data_;
    uint32_t lines_ = 0;
    bool complete_ = false;
};

}  // namespace s120sane
