// The image readers: image blobs (the bytes of an image file as they were
// read, from the game data, an external texture file, a file added at run
// time or a download) into decoded pixel blocks, and the PNG writer.
//
// A decoded pixel block is width x height 32-bit pixels, rows top to bottom
// without padding, bytes R, G, B, A in memory (the word 0xAABBGGRR). Unless
// said otherwise it is allocated zero-filled through the memory manager and
// belongs to the caller, who frees it with FreeDecodedPixels.
//
// Every reader takes its bytes through a bounds-checked cursor: a truncated
// or damaged blob fails cleanly, never reading or writing outside a block.
// Image sizes are checked against kMaxImagePixels before anything is
// allocated. All readers but DecodePNGToRGBA / FreePNGDecoder keep their
// state in locals and may run on any worker thread at once.
#pragma once

#include <cstddef>
#include <cstdint>

// The kinds of image blob, told apart by the first four bytes read as a
// little-endian 32-bit word (JPEG: its low 24 bits).
inline constexpr uint32_t kImageMagicPng = 0x474E5089u;
inline constexpr uint32_t kImageMagicFioq = 0x716F6966u;     // "fioq"
inline constexpr uint32_t kImageMagicFioqBz2 = 0x716F7A32u;  // "2zoq"
inline constexpr uint32_t kImageMagicGif = 0x38464947u;      // "GIF8"
inline constexpr uint32_t kImageMagicJpeg = 0x00FFD8FFu;     // low 24 bits
inline constexpr uint32_t kImageMagicDds = 0x20534444u;      // "DDS "
inline constexpr uint32_t kImageMagicRaw = 0x20574152u;      // "RAW "
inline constexpr uint32_t kImageMagicScalable = 0x5CA1AB13u; // taken by no device texture here

enum class ImageKind { Unknown, Png, Fioq, FioqBz2, Gif, Jpeg, Dds, Raw, Scalable };

// The kind of a blob (Unknown for a null blob or one under 4 bytes).
ImageKind ImageKindOf(const void* blob, size_t size);

// The largest image a reader decodes: width x height at most this many
// pixels (and each side at most 16384 for the device), so a block is at most
// 1 GiB. Larger headers fail before any allocation.
inline constexpr int64_t kMaxImagePixels = int64_t{16384} * 16384;

// Frees a block from the fioq, GIF, JPEG or DDS readers or the decode jobs
// (null: nothing).
void FreeDecodedPixels(void* block);

// ---------------------------------------------------------------------------
// PNG (libpng).

// One PNG decode. The reader sets every field after `size`.
struct PNGDecoder {
    bool failed = false;
    const uint8_t* blob = nullptr;
    uint32_t size = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    void* readStruct = nullptr;
    void* infoStruct = nullptr;
    void* endInfo = nullptr;
    // Rows of libpng's row size; allocated by the decoder unless the caller
    // put a block here before ReadPNG (the caller's block is not freed).
    uint8_t* pixels = nullptr;
    uint8_t** rows = nullptr;
    bool ownsPixels = false;
};

// Full decode into the decoder's pixel block; false (failed set, "Not a
// PNG\n" / "ReadPNG :: a PNG error occured\n" printed) on failure.
bool ReadPNG(PNGDecoder* decoder);
// The same checks and set-up, stopping after the header: width and height.
bool ReadPNGHeader(PNGDecoder* decoder);
// Frees what a decoder holds (its libpng structures, its own pixels, rows).
void DestroyPNGDecoder(PNGDecoder* decoder);
// The size with a private decoder; -1 and -1 on failure.
bool ReadPNGSize(const void* blob, uint32_t size, int32_t* width, int32_t* height);
// Decodes with the one global decoder, which keeps the block until
// FreePNGDecoder (never free it with the memory manager). While the global
// decoder is held, answers with its block whatever the blob. With reduce,
// halves by the global texture scale. Null and -1, -1 on failure.
uint8_t* DecodePNGToRGBA(const void* blob, uint32_t size, int32_t* width, int32_t* height, bool reduce);
void FreePNGDecoder();

// The global texture scale (1 at start; a positive power of two).
int32_t GetTextureGlobalScale();
void SetTextureGlobalScale(int32_t scale);

// Box-filter downscale in 16.16 fixed point; may work in place when the
// destination is no larger than the source.
void ResizePixelsFixedPoint(int32_t destWidth, int32_t destHeight, uint32_t* dest, int32_t sourceWidth,
                            int32_t sourceHeight, const uint32_t* source);

// Writes an 8-bit RGBA PNG into the save area, creating missing folders.
bool write_png_file(const char* fileName, const uint8_t* pixels, int32_t width, int32_t height);

// ---------------------------------------------------------------------------
// The engine's own images: "fioq" and its bzip2-wrapped form "2zoq".

// Null on failure, outputs untouched.
uint8_t* DecodeFioqImage(const void* blob, uint32_t size, int32_t* width, int32_t* height);
// The two 16-bit header fields of either magic, without checks (false only
// for a blob under 8 bytes).
bool ReadFioqSize(const void* blob, uint32_t size, int32_t* width, int32_t* height);

// ---------------------------------------------------------------------------
// GIF (giflib), JPEG (libjpeg), DDS.

// The first frame; with bleed, transparent pixels take the average colour
// of their opaque neighbours.
uint8_t* ReadGIF(const void* blob, uint32_t size, int32_t* width, int32_t* height, bool unused, bool bleed);
bool ReadGIFSize(const void* blob, uint32_t size, int32_t* width, int32_t* height);

// A libjpeg error prints its message to the error stream and fails (null,
// false); no script error is raised.
uint8_t* ReadJPEG(const void* blob, uint32_t size, int32_t* width, int32_t* height);
bool ReadJPEGSize(const void* blob, uint32_t size, int32_t* width, int32_t* height);

// Checks a DDS header and maps its format: "DXT5" -> 5, all-ones code -> 17
// (and the two reserved words when asked for), "DX10" with DXGI format 98
// -> 16 (other DXGI formats leave *format as given); anything else false.
bool ReadDDSHeader(const void* blob, uint32_t size, int32_t* width, int32_t* height, int32_t* mipCount,
                   int32_t* format, uint32_t* reserved);
// The length of a DDS blob's header (128, or 148 with the "DX10"
// extension); 0 when the blob holds no whole DDS header.
uint32_t DDSHeaderLength(const void* blob, uint32_t size);
// A new block (memory manager) of the bytes after the header; null when the
// blob is shorter than its header. *outSize receives the byte count.
uint8_t* CopyDDSPixelData(const void* blob, uint32_t size, uint32_t* outSize);

// ---------------------------------------------------------------------------
// Decode jobs: a blob decoded on a job worker. The blob is not copied and
// must stay alive and unchanged until the callback ran. The callback runs on
// the worker with the block (its receiver owns it; FreeDecodedPixels) or
// null and -1, -1; `flag` is the queued flag (the reduce flag of a PNG job).
using ImageDecodeCallback = void (*)(uint8_t* pixels, int32_t width, int32_t height, uint64_t userData,
                                     bool flag);

// False for a null blob, zero size or null callback, or when the job
// manager refuses the job (the caller then decodes by another road).
bool QueuePNGDecodeJob(const void* blob, uint32_t size, ImageDecodeCallback callback, uint64_t userData,
                       int32_t taskToken, bool reduce);
bool QueueFioqDecodeJob(const void* blob, uint32_t size, ImageDecodeCallback callback, uint64_t userData,
                        int32_t taskToken, bool flag);
bool QueueGIFDecodeJob(const void* blob, uint32_t size, ImageDecodeCallback callback, uint64_t userData,
                       int32_t taskToken, bool flag);
bool QueueJPEGDecodeJob(const void* blob, uint32_t size, ImageDecodeCallback callback, uint64_t userData,
                        int32_t taskToken, bool flag);
