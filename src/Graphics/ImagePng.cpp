// The PNG reader and writer over libpng.
//
// libpng reports errors by long-jumping to the set-jump point of the call
// that started it; only plain C-style code (no object with a destructor,
// nothing that throws) runs between a set-jump point and the libpng calls,
// and everything the failure path must free lives in the decoder or writer
// record, never in a local changed after the set-jump.
//
// Every image is turned into 8-bit RGBA: grey becomes RGB, palettes are
// expanded (their tRNS chunk becoming alpha), images without alpha get an
// opaque filler byte, 16-bit channels are stripped to 8, and interlaced
// images are assembled whole by libpng's interlace handling.
#include "Graphics/ImageDecoders.h"
#include "Graphics/ImageSupport.h"
#include "Platform/Console.h"
#include "Platform/MemoryManager.h"
#include "Storage/SaveArea.h"

#include <csetjmp>
#include <png.h>

namespace {

constexpr size_t kSignatureSize = 8;

png_structp ReadStruct(const PNGDecoder* decoder) {
    return static_cast<png_structp>(decoder->readStruct);
}

// libpng's read callback: a read past the blob's end is a libpng error.
void ReadFromCursor(png_structp png, png_bytep out, png_size_t count) {
    auto* cursor = static_cast<ImageByteCursor*>(png_get_io_ptr(png));
    if (cursor == nullptr || !cursor->Take(out, count)) png_error(png, "read past the end of the image");
}

void DestroyReadStructs(PNGDecoder* decoder) {
    if (decoder->readStruct == nullptr) return;
    png_structp png = ReadStruct(decoder);
    png_infop info = static_cast<png_infop>(decoder->infoStruct);
    png_infop endInfo = static_cast<png_infop>(decoder->endInfo);
    png_destroy_read_struct(&png, info != nullptr ? &info : nullptr, endInfo != nullptr ? &endInfo : nullptr);
    decoder->readStruct = nullptr;
    decoder->infoStruct = nullptr;
    decoder->endInfo = nullptr;
}

void FreeDecodedRows(PNGDecoder* decoder) {
    if (decoder->rows != nullptr) MEMORY_FREE(decoder->rows);
    decoder->rows = nullptr;
    if (decoder->ownsPixels && decoder->pixels != nullptr) {
        MEMORY_FREE(decoder->pixels);
        decoder->pixels = nullptr;
    }
    decoder->ownsPixels = false;
}

// The libpng part of a read, from the structures' creation to the header
// (headerOnly) or the whole image. The caller reports the failure.
bool RunPNGRead(PNGDecoder* decoder, ImageByteCursor* cursor, bool headerOnly) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (png == nullptr) return false;
    decoder->readStruct = png;
    decoder->infoStruct = png_create_info_struct(png);
    decoder->endInfo = png_create_info_struct(png);
    if (decoder->infoStruct == nullptr || decoder->endInfo == nullptr) return false;
    png_infop info = static_cast<png_infop>(decoder->infoStruct);
    if (setjmp(png_jmpbuf(png)) != 0) return false;

    png_set_read_fn(png, cursor, ReadFromCursor);
    png_set_sig_bytes(png, static_cast<int>(kSignatureSize));
    png_read_info(png, info);

    const int colourType = png_get_color_type(png, info);
    const bool transparency = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
    if (colourType == PNG_COLOR_TYPE_GRAY || colourType == PNG_COLOR_TYPE_GRAY_ALPHA)
        png_set_gray_to_rgb(png);
    if (colourType == PNG_COLOR_TYPE_GRAY || colourType == PNG_COLOR_TYPE_RGB ||
        (colourType == PNG_COLOR_TYPE_PALETTE && !transparency))
        png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
    if (colourType == PNG_COLOR_TYPE_PALETTE) png_set_expand(png);
    if (png_get_bit_depth(png, info) == 16) png_set_strip_16(png);
    png_set_interlace_handling(png);

    png_uint_32 width = 0, height = 0;
    int bitDepth = 0, colour = 0;
    png_get_IHDR(png, info, &width, &height, &bitDepth, &colour, nullptr, nullptr, nullptr);
    if (!ImageSizeAllowed(width, height)) png_error(png, "image too large");
    decoder->width = width;
    decoder->height = height;
    png_read_update_info(png, info);
    if (headerOnly) return true;

    // Every transform above ends in 4 bytes per pixel, which a block the
    // caller sized from the header relies on.
    const size_t rowSize = png_get_rowbytes(png, info);
    if (rowSize != size_t{width} * 4) png_error(png, "unexpected row size");
    if (decoder->pixels == nullptr) {
        decoder->pixels = static_cast<uint8_t*>(MEMORY_ALLOC(uint64_t{rowSize} * height));
        decoder->ownsPixels = true;
    }
    decoder->rows = static_cast<uint8_t**>(MEMORY_ALLOC(uint64_t{height} * sizeof(uint8_t*)));
    if (decoder->pixels == nullptr || decoder->rows == nullptr) png_error(png, "out of memory");
    for (png_uint_32 row = 0; row < height; ++row)
        decoder->rows[row] = decoder->pixels + size_t{row} * rowSize;
    png_read_image(png, decoder->rows);
    return true;
}

bool ReadPNGWith(PNGDecoder* decoder, bool headerOnly) {
    if (decoder == nullptr) return false;
    decoder->failed = false;
    const bool signature = decoder->blob != nullptr && decoder->size >= kSignatureSize &&
                           png_sig_cmp(decoder->blob, 0, kSignatureSize) == 0;
    ImageByteCursor cursor{decoder->blob, decoder->size, kSignatureSize};
    if (!signature) DebugConsole->Output("Not a PNG\n");
    // After a success no later libpng call on the structures reads, so the
    // cursor may go out of scope.
    if (signature && RunPNGRead(decoder, &cursor, headerOnly)) return true;
    FreeDecodedRows(decoder);
    DestroyReadStructs(decoder);
    decoder->failed = true;
    DebugConsole->Output("ReadPNG :: a PNG error occured\n");
    return false;
}

PNGDecoder* g_pngDecoder = nullptr;

} // namespace

bool ReadPNG(PNGDecoder* decoder) {
    return ReadPNGWith(decoder, false);
}

bool ReadPNGHeader(PNGDecoder* decoder) {
    return ReadPNGWith(decoder, true);
}

void DestroyPNGDecoder(PNGDecoder* decoder) {
    if (decoder == nullptr) return;
    FreeDecodedRows(decoder);
    DestroyReadStructs(decoder);
}

bool ReadPNGSize(const void* blob, uint32_t size, int32_t* width, int32_t* height) {
    PNGDecoder decoder;
    decoder.blob = static_cast<const uint8_t*>(blob);
    decoder.size = size;
    const bool ok = ReadPNGHeader(&decoder);
    *width = ok ? static_cast<int32_t>(decoder.width) : -1;
    *height = ok ? static_cast<int32_t>(decoder.height) : -1;
    DestroyPNGDecoder(&decoder);
    return ok;
}

uint8_t* DecodePNGToRGBA(const void* blob, uint32_t size, int32_t* width, int32_t* height, bool reduce) {
    if (g_pngDecoder == nullptr) {
        auto* decoder = new PNGDecoder;
        decoder->blob = static_cast<const uint8_t*>(blob);
        decoder->size = size;
        if (!ReadPNG(decoder)) {
            DestroyPNGDecoder(decoder);
            delete decoder;
            *width = -1;
            *height = -1;
            return nullptr;
        }
        if (reduce) {
            int32_t w = static_cast<int32_t>(decoder->width), h = static_cast<int32_t>(decoder->height);
            ReducePixelsByTextureScale(decoder->pixels, &w, &h);
            decoder->width = static_cast<uint32_t>(w);
            decoder->height = static_cast<uint32_t>(h);
        }
        g_pngDecoder = decoder;
    }
    *width = static_cast<int32_t>(g_pngDecoder->width);
    *height = static_cast<int32_t>(g_pngDecoder->height);
    return g_pngDecoder->pixels;
}

void FreePNGDecoder() {
    if (g_pngDecoder == nullptr) return;
    DestroyPNGDecoder(g_pngDecoder);
    delete g_pngDecoder;
    g_pngDecoder = nullptr;
}

// ---------------------------------------------------------------------------
// The writer. The file is encoded into memory and written whole into the
// save area, so a failed encode leaves no half-written file behind.

namespace {

struct PNGWriteState {
    uint8_t* bytes = nullptr;
    size_t used = 0;
    size_t capacity = 0;
    png_bytep* rows = nullptr;
    png_structp png = nullptr;
    png_infop info = nullptr;
    const char* failure = nullptr;
};

void AppendToState(png_structp png, png_bytep data, png_size_t count) {
    auto* state = static_cast<PNGWriteState*>(png_get_io_ptr(png));
    if (count > state->capacity - state->used) {
        size_t capacity = state->capacity != 0 ? state->capacity : 4096;
        while (capacity - state->used < count)
            capacity *= 2;
        auto* grown = static_cast<uint8_t*>(MEMORY_REALLOC(state->bytes, capacity));
        if (grown == nullptr) png_error(png, "out of memory");
        state->bytes = grown;
        state->capacity = capacity;
    }
    std::memcpy(state->bytes + state->used, data, count);
    state->used += count;
}

void FlushNothing(png_structp) {}

// The libpng steps; each stage names the message its failure prints.
bool RunPNGWrite(PNGWriteState* state, const uint8_t* pixels, int32_t width, int32_t height) {
    state->failure = "[write_png_file] png_create_write_struct failed\n";
    state->png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (state->png == nullptr) return false;
    state->failure = "[write_png_file] png_create_info_struct failed\n";
    state->info = png_create_info_struct(state->png);
    if (state->info == nullptr) return false;

    state->failure = "[write_png_file] Error during init_io\n";
    if (setjmp(png_jmpbuf(state->png)) != 0) return false;
    png_set_write_fn(state->png, state, AppendToState, FlushNothing);

    state->failure = "[write_png_file] Error during writing header\n";
    png_set_IHDR(state->png, state->info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height),
                 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(state->png, state->info);

    state->failure = "[write_png_file] Error during writing bytes";
    state->rows =
        static_cast<png_bytep*>(MEMORY_ALLOC(uint64_t{static_cast<uint32_t>(height)} * sizeof(png_bytep)));
    if (state->rows == nullptr) png_error(state->png, "out of memory");
    for (int32_t row = 0; row < height; ++row)
        state->rows[row] =
            const_cast<png_bytep>(pixels) + static_cast<size_t>(row) * static_cast<size_t>(width) * 4;
    png_write_image(state->png, state->rows);

    state->failure = "[write_png_file] Error during end of write";
    png_write_end(state->png, nullptr);
    state->failure = nullptr;
    return true;
}

} // namespace

bool write_png_file(const char* fileName, const uint8_t* pixels, int32_t width, int32_t height) {
    char path[4096];
    GetSaveAreaPath(path, sizeof path, fileName);
    if (path[0] == '\0' || pixels == nullptr || width <= 0 || height <= 0 || !ImageSizeAllowed(width, height))
        return false;
    PNGWriteState state;
    const bool encoded = RunPNGWrite(&state, pixels, width, height);
    if (!encoded && state.failure != nullptr) DebugConsole->Output("%s", state.failure);
    if (state.rows != nullptr) MEMORY_FREE(state.rows);
    if (state.png != nullptr)
        png_destroy_write_struct(&state.png, state.info != nullptr ? &state.info : nullptr);
    const bool written =
        encoded && WriteSaveAreaFile(fileName, state.bytes, static_cast<int64_t>(state.used));
    if (state.bytes != nullptr) MEMORY_FREE(state.bytes);
    return written;
}
