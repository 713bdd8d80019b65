// The GIF reader over giflib: the first frame of a GIF as an RGBA block of
// the logical screen's size.
//
// The frame is placed at its offset on the screen and clipped to it, so a
// frame smaller than the screen or lying partly outside never reads or
// writes outside its raster or the block; pixels it does not cover stay
// transparent black, and so do pixels whose index lies beyond the colour
// map. giflib allocates every frame's raster from the frame's header before
// it reads the frame's data, so the frame sizes are checked by a walk over
// the blocks first. With bleed, transparent pixels take the average colour of their
// opaque neighbours, so filtering at a sprite's edge does not pull in black.
#include "Graphics/ImageDecoders.h"
#include "Graphics/ImageSupport.h"
#include "Platform/Console.h"
#include "Platform/MemoryManager.h"

#include <gif_lib.h>

namespace {

// giflib's reader: n bytes when n are left, else nothing.
int ReadFromCursor(GifFileType* gif, GifByteType* out, int count) {
    auto* cursor = static_cast<ImageByteCursor*>(gif->UserData);
    return count > 0 && cursor->Take(out, static_cast<size_t>(count)) ? count : 0;
}

GifFileType* OpenGif(ImageByteCursor* cursor) {
    int error = 0;
    return DGifOpen(cursor, ReadFromCursor, &error);
}

void CloseGif(GifFileType* gif) {
    int error = 0;
    DGifCloseFile(gif, &error);
}

// Skips a run of data sub-blocks (each a length byte and that many bytes,
// ended by a zero length).
bool SkipSubBlocks(ImageByteCursor& cursor) {
    for (;;) {
        uint8_t length = 0;
        if (!cursor.Take(&length, 1)) return false;
        if (length == 0) return true;
        if (length > cursor.Left()) return false;
        cursor.position += length;
    }
}

// Whether the frames' headers ask for no more pixels than a decoded image
// may have, each frame and all of them together. The walk stops at the
// trailer, at the end of the bytes or at a block it does not know; giflib
// reports those as it reads.
bool FrameSizesAllowed(const uint8_t* blob, uint32_t size) {
    ImageByteCursor cursor{blob, size, 0};
    uint8_t screen[13];
    if (!cursor.Take(screen, sizeof screen)) return true;
    const auto tableBytes = [](uint8_t flags) {
        return (flags & 0x80) != 0 ? size_t{3} << ((flags & 7) + 1) : 0;
    };
    if (tableBytes(screen[10]) > cursor.Left()) return true;
    cursor.position += tableBytes(screen[10]);
    int64_t total = 0;
    for (;;) {
        uint8_t introducer = 0, header[9];
        if (!cursor.Take(&introducer, 1)) return true;
        if (introducer == 0x21) {
            if (!cursor.Take(header, 1) || !SkipSubBlocks(cursor)) return true;
        } else if (introducer == 0x2C) {
            if (!cursor.Take(header, sizeof header)) return true;
            const int64_t width = header[4] | header[5] << 8, height = header[6] | header[7] << 8;
            total += width * height;
            if (total > kMaxImagePixels) return false;
            if (tableBytes(header[8]) > cursor.Left()) return true;
            cursor.position += tableBytes(header[8]);
            if (!cursor.Take(header, 1) || !SkipSubBlocks(cursor)) return true;
        } else {
            return true;
        }
    }
}

int TransparentIndex(const SavedImage& frame) {
    for (int i = 0; i < frame.ExtensionBlockCount; ++i) {
        const ExtensionBlock& block = frame.ExtensionBlocks[i];
        if (block.Function == GRAPHICS_EXT_FUNC_CODE && block.ByteCount == 4 && (block.Bytes[0] & 1) != 0)
            return block.Bytes[3];
    }
    return -1;
}

void PaintFrame(const GifFileType* gif, uint8_t* pixels, int width, int height) {
    const SavedImage& frame = gif->SavedImages[0];
    // A frame's own colour map is the one its indices are coded against.
    const ColorMapObject* map =
        frame.ImageDesc.ColorMap != nullptr ? frame.ImageDesc.ColorMap : gif->SColorMap;
    if (map == nullptr || map->Colors == nullptr || frame.RasterBits == nullptr) return;
    const int transparent = TransparentIndex(frame);
    const GifImageDesc& desc = frame.ImageDesc;
    for (int y = 0; y < desc.Height; ++y) {
        const int screenY = desc.Top + y;
        if (screenY < 0 || screenY >= height) continue;
        for (int x = 0; x < desc.Width; ++x) {
            const int screenX = desc.Left + x;
            if (screenX < 0 || screenX >= width) continue;
            const int index = frame.RasterBits[static_cast<size_t>(y) * desc.Width + x];
            if (index >= map->ColorCount) continue;
            uint8_t* out = pixels + (static_cast<size_t>(screenY) * width + screenX) * 4;
            out[0] = map->Colors[index].Red;
            out[1] = map->Colors[index].Green;
            out[2] = map->Colors[index].Blue;
            out[3] = index == transparent ? 0 : 0xFF;
        }
    }
}

void BleedIntoTransparent(uint8_t* pixels, int width, int height) {
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            uint8_t* pixel = pixels + (static_cast<size_t>(y) * width + x) * 4;
            if (pixel[3] != 0) continue;
            int red = 0, green = 0, blue = 0, count = 0;
            for (int ny = y - 1; ny <= y + 1; ++ny) {
                if (ny < 0 || ny >= height) continue;
                for (int nx = x - 1; nx <= x + 1; ++nx) {
                    if (nx < 0 || nx >= width) continue;
                    const uint8_t* near = pixels + (static_cast<size_t>(ny) * width + nx) * 4;
                    if (near[3] == 0) continue;
                    red += near[0];
                    green += near[1];
                    blue += near[2];
                    ++count;
                }
            }
            if (count == 0) continue;
            pixel[0] = static_cast<uint8_t>(red / count);
            pixel[1] = static_cast<uint8_t>(green / count);
            pixel[2] = static_cast<uint8_t>(blue / count);
        }
    }
}

} // namespace

uint8_t* ReadGIF(const void* blob, uint32_t size, int32_t* width, int32_t* height, bool, bool bleed) {
    ImageByteCursor cursor{static_cast<const uint8_t*>(blob), blob != nullptr ? size : 0u, 0};
    GifFileType* gif = OpenGif(&cursor);
    if (gif == nullptr || !FrameSizesAllowed(cursor.data, static_cast<uint32_t>(cursor.size)) ||
        DGifSlurp(gif) != GIF_OK || gif->ImageCount < 1 || !ImageSizeAllowed(gif->SWidth, gif->SHeight)) {
        if (gif != nullptr) CloseGif(gif);
        DebugConsole->Output("ReadGIF :: a GIF error occured\n");
        return nullptr;
    }
    const int w = gif->SWidth, h = gif->SHeight;
    uint8_t* pixels = AllocDecodedPixels(w, h);
    if (pixels != nullptr) {
        PaintFrame(gif, pixels, w, h);
        if (bleed) BleedIntoTransparent(pixels, w, h);
        *width = w;
        *height = h;
    }
    CloseGif(gif);
    return pixels;
}

bool ReadGIFSize(const void* blob, uint32_t size, int32_t* width, int32_t* height) {
    ImageByteCursor cursor{static_cast<const uint8_t*>(blob), blob != nullptr ? size : 0u, 0};
    GifFileType* gif = OpenGif(&cursor);
    if (gif == nullptr) return false;
    *width = gif->SWidth;
    *height = gif->SHeight;
    CloseGif(gif);
    return true;
}
