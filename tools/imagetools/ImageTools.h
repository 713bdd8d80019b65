// Image helpers for the tools: RGBA pixels (bytes R, G, B, A per pixel,
// rows top to bottom without padding) to and from the engine's own "fioq"
// and "2zoq" images and PNG files.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace imagetools {

struct Pixels {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> rgba; // width x height x 4 bytes
};

// A "fioq" image of the pixels. Both sides must be 1 to 65535.
std::vector<uint8_t> EncodeFioq(const Pixels& image);
// The same image wrapped in a bzip2 stream: a "2zoq" image.
std::vector<uint8_t> EncodeFioqBz2(const Pixels& image);

// Reads a PNG (any colour type, converted to 8-bit RGBA). False, with a
// message, when the bytes are no PNG libpng can read.
bool ReadPng(const std::vector<uint8_t>& bytes, Pixels* image, std::string* error);
// The size from a PNG's header only.
bool ReadPngSize(const std::vector<uint8_t>& bytes, uint32_t* width, uint32_t* height);
// An 8-bit RGBA PNG of the pixels.
std::vector<uint8_t> WritePng(const Pixels& image);

} // namespace imagetools
