// The JPEG reader over libjpeg, with a memory source.
//
// libjpeg's error exit long-jumps back to the set-jump point of the read
// that started it, after formatting the message and printing it to the
// error stream; the decompressor is then destroyed and the read fails. No
// script error is raised: the readers run at load and on job workers,
// outside any script, where nothing would catch it.
//
// The memory source never reads outside the blob: past its end it supplies
// an end-of-image marker (the library's convention for a truncated stream,
// which then ends with the rows it has), and a skip beyond the end consumes
// what is left instead of waiting for more.
#include "Graphics/ImageDecoders.h"
#include "Graphics/ImageSupport.h"
#include "Platform/MemoryManager.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>
// clang-format off
#include <jpeglib.h>
#include <jerror.h>
// clang-format on

namespace {

struct JpegErrorManager {
    jpeg_error_mgr standard;
    jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

// Everything a read owns, kept outside the function that sets the jump
// point so the failure path sees its current values.
struct JpegRead {
    jpeg_decompress_struct decompressor;
    JpegErrorManager errors;
    jpeg_source_mgr source;
    const uint8_t* blob;
    size_t size;
    uint8_t* pixels;
    uint8_t* row;
    int32_t width;
    int32_t height;
    bool created;
    bool failed;
};

const JOCTET kEndOfImage[2] = {0xFF, JPEG_EOI};

void ExitWithMessage(j_common_ptr common) {
    auto* errors = reinterpret_cast<JpegErrorManager*>(common->err);
    errors->message[0] = '\0';
    (*common->err->format_message)(common, errors->message);
    std::fprintf(stderr, "%s\n", errors->message);
    std::longjmp(errors->jump, 1);
}

void SourceNothing(j_decompress_ptr) {}

boolean SourceFill(j_decompress_ptr decompressor) {
    WARNMS(decompressor, JWRN_JPEG_EOF);
    decompressor->src->next_input_byte = kEndOfImage;
    decompressor->src->bytes_in_buffer = sizeof kEndOfImage;
    return TRUE;
}

void SourceSkip(j_decompress_ptr decompressor, long count) {
    if (count <= 0) return;
    jpeg_source_mgr* source = decompressor->src;
    if (static_cast<unsigned long>(count) > source->bytes_in_buffer) {
        // Nothing more will come: end at the end of the data.
        source->next_input_byte += source->bytes_in_buffer;
        source->bytes_in_buffer = 0;
        SourceFill(decompressor);
        return;
    }
    source->next_input_byte += count;
    source->bytes_in_buffer -= static_cast<size_t>(count);
}

// The libjpeg part: header (and with decode the whole image). False with
// read->failed set when libjpeg reported an error.
bool RunJpegRead(JpegRead* read, bool decode) {
    j_decompress_ptr decompressor = &read->decompressor;
    decompressor->err = jpeg_std_error(&read->errors.standard);
    read->errors.standard.error_exit = ExitWithMessage;
    if (setjmp(read->errors.jump) != 0) {
        read->failed = true;
        return false;
    }
    jpeg_CreateDecompress(decompressor, JPEG_LIB_VERSION, sizeof(jpeg_decompress_struct));
    read->created = true;
    read->source.next_input_byte = read->blob;
    read->source.bytes_in_buffer = read->size;
    read->source.init_source = SourceNothing;
    read->source.fill_input_buffer = SourceFill;
    read->source.skip_input_data = SourceSkip;
    read->source.resync_to_restart = jpeg_resync_to_restart;
    read->source.term_source = SourceNothing;
    decompressor->src = &read->source;

    int header = JPEG_HEADER_TABLES_ONLY;
    while (header == JPEG_HEADER_TABLES_ONLY)
        header = jpeg_read_header(decompressor, TRUE);
    if (header != JPEG_HEADER_OK) return false;
    if (!decode) {
        jpeg_calc_output_dimensions(decompressor);
        read->width = static_cast<int32_t>(decompressor->output_width);
        read->height = static_cast<int32_t>(decompressor->output_height);
        return true;
    }

    jpeg_start_decompress(decompressor);
    const int64_t width = decompressor->output_width, height = decompressor->output_height;
    const int components = decompressor->output_components;
    read->pixels = AllocDecodedPixels(width, height);
    read->row =
        static_cast<uint8_t*>(MEMORY_ALLOC(static_cast<uint64_t>(width) * static_cast<uint64_t>(components)));
    if (read->pixels == nullptr || read->row == nullptr) return false;
    while (decompressor->output_scanline < decompressor->output_height) {
        uint8_t* out = read->pixels + int64_t{decompressor->output_scanline} * width * 4;
        JSAMPROW rows[1] = {read->row};
        if (jpeg_read_scanlines(decompressor, rows, 1) != 1) return false;
        const uint8_t* in = read->row;
        for (int64_t x = 0; x < width; ++x, out += 4, in += components) {
            if (components == 1) {
                out[0] = out[1] = out[2] = in[0];
                out[3] = 0xFF;
            } else if (components == 3) {
                out[0] = in[0];
                out[1] = in[1];
                out[2] = in[2];
                out[3] = 0xFF;
            } else if (components == 4) {
                std::memcpy(out, in, 4);
            }
        }
    }
    jpeg_finish_decompress(decompressor);
    read->width = static_cast<int32_t>(width);
    read->height = static_cast<int32_t>(height);
    return true;
}

// Runs a read and frees what it left (a libjpeg error is printed already).
// The pixels (when decoded) or null.
uint8_t* ReadJpegBlob(const void* blob, uint32_t size, bool decode, int32_t* width, int32_t* height) {
    if (blob == nullptr || size == 0) return nullptr;
    auto* read = static_cast<JpegRead*>(MEMORY_ALLOC_ZERO(sizeof(JpegRead)));
    if (read == nullptr) return nullptr;
    read->blob = static_cast<const uint8_t*>(blob);
    read->size = size;
    const bool ok = RunJpegRead(read, decode);
    if (read->created) jpeg_destroy_decompress(&read->decompressor);
    if (read->row != nullptr) MEMORY_FREE(read->row);
    uint8_t* pixels = read->pixels;
    if (!ok && pixels != nullptr) {
        MEMORY_FREE(pixels);
        pixels = nullptr;
    }
    if (ok) {
        *width = read->width;
        *height = read->height;
    }
    MEMORY_FREE(read);
    return ok && decode ? pixels : nullptr;
}

} // namespace

uint8_t* ReadJPEG(const void* blob, uint32_t size, int32_t* width, int32_t* height) {
    return ReadJpegBlob(blob, size, true, width, height);
}

bool ReadJPEGSize(const void* blob, uint32_t size, int32_t* width, int32_t* height) {
    int32_t w = -1, h = -1;
    ReadJpegBlob(blob, size, false, &w, &h);
    if (w < 0) return false;
    *width = w;
    *height = h;
    return true;
}
