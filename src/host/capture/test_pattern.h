#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/codec/pixel_buffer.h"

namespace lumi::host {

// The synthetic picture of the test pattern source: fine vertical stripes over the top quarter, a grey
// ramp below, four chroma quadrants, and one white bar, 32 pixels wide and as tall as the picture, that
// moves 8 pixels to the right per frame and wraps around. Values are 8-bit video range.
namespace TestPattern {

// The picture without the bar for one luma size, built once and shared.
struct Template {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> luma;    // width x height, row after row
    std::vector<std::uint8_t> chroma;  // chromaRowBytes x chromaHeight, Cb/Cr pairs
    int chromaRowBytes = 0;            // width rounded down to even
    int chromaHeight = 0;              // height / 2
};

// The template for w x h, from the process-wide one-entry cache or newly built (replacing the cached one).
// Thread-safe; a template handed out stays valid after the cache moves on.
std::shared_ptr<const Template> templateFor(int width, int height);

// Where the bar starts on every row for `tick`.
int barStart(int width, std::int64_t tick);

// Draws the picture for `tick` into the buffer. Bytes outside the template (row padding, the last chroma
// row or column of an odd size) keep what the buffer held.
void render(platform::PixelBuffer& buffer, std::int64_t tick);

}  // namespace TestPattern

}  // namespace lumi::host
