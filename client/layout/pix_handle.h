// Leptonica images owned the C++ way: a PIX destroyed with its handle.
#pragma once

#include <leptonica/allheaders.h>

#include <memory>

namespace s120layout {

struct PixDeleter {
    void operator()(PIX* pix) const { pixDestroy(&pix); }
};
using PixHandle = std::unique_ptr<PIX, PixDeleter>;

struct BoxaDeleter {
    void operator()(BOXA* boxa) const { boxaDestroy(&boxa); }
};
using BoxaHandle = std::unique_ptr<BOXA, BoxaDeleter>;

struct PixaDeleter {
    void operator()(PIXA* pixa) const { pixaDestroy(&pixa); }
};
using PixaHandle = std::unique_ptr<PIXA, PixaDeleter>;

struct BoxDeleter {
    void operator()(BOX* box) const { boxDestroy(&box); }
};
using BoxHandle = std::unique_ptr<BOX, BoxDeleter>;

}  // namespace s120layout
