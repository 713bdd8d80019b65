/*
 * Keeps images in memory in two forms and converts between them: a block with a bitmap header in
 * front of its pixels, and a bare array of 32-bit pixels. CreateBitmapLoader puts a header before
 * raw pixels, and the loader gives out bitmaps that each own a copy of that block. A CBitmap32
 * reads such a bitmap row by row through LockRows, edits background and alpha in its own array,
 * and ToTBitmap turns the result back into a block. Every size from which pixel memory is
 * allocated passes AcceptedPixels first. A TBitmap allocates on its first lock, so its format,
 * width and height have to be set before that.
 */
#include "Graphics/Bitmap.h"

#include "Platform/MemoryManager.h"

#include <algorithm>
#include <cstring>

namespace {

// Byte offsets within a block. The information header starts at 12, not at 14 as in a BMP file, so
// a block cannot be written out as such a file unchanged.
constexpr uint32_t kPixelOffsetAt = 8;
constexpr uint32_t kInfoHeaderAt = 12;
constexpr uint32_t kInfoHeaderSize = 40;
constexpr uint32_t kOpaque = 0xFF000000u;
constexpr uint32_t kColourMask = 0x00FFFFFFu;
// About an eighth of full alpha, placed in the top byte so that it can be subtracted from a whole
// pixel without touching its colour.
constexpr uint32_t kSmoothStep = 0x20000000u;

uint32_t Read32(const uint8_t* at) {
    uint32_t value;
    // Goes through memcpy because reading the bytes through a cast pointer would break the
    // language's aliasing rules.
    std::memcpy(&value, at, sizeof value);
    return value;
}

void Write32(uint8_t* at, uint32_t value) {
    std::memcpy(at, &value, sizeof value);
}

void Write16(uint8_t* at, uint16_t value) {
    std::memcpy(at, &value, sizeof value);
}

// Maps bits per pixel to the format number that BitmapRowPitch takes; any depth not listed counts
// as format 7, four bytes a pixel.
int32_t FormatOfBits(uint32_t bits) {
    switch (bits) {
    case 1:
        return 1;
    case 4:
        return 2;
    case 8:
        return 3;
    case 15:
        return 4;
    case 16:
        return 5;
    case 24:
        return 6;
    default:
        return 7;
    }
}

// The pixel count of a size the bitmaps accept; -1 when refused.
int64_t AcceptedPixels(int32_t width, int32_t height) {
    if (width < 0 || height < 0) return -1;
    // Multiplied in 64 bits, since 65536 by 65536 would already overflow 32. An empty size gives 0
    // and is not refused here; Allocate and ResizeBitmap turn it down themselves.
    const int64_t pixels = static_cast<int64_t>(width) * height;
    return pixels <= kMaxBitmapPixels ? pixels : -1;
}

// Writes the prefix's pixel offset and the information header of a block.
void WriteHeader(uint8_t* block, int32_t width, int32_t height, int32_t bits) {
    Write32(block + kPixelOffsetAt, kBitmapHeaderSize);
    Write32(block + kInfoHeaderAt, kInfoHeaderSize);
    Write32(block + kInfoHeaderAt + 4, static_cast<uint32_t>(width));
    Write32(block + kInfoHeaderAt + 8, static_cast<uint32_t>(height));
    // The number of colour planes, which is 1 in every bitmap header.
    Write16(block + kInfoHeaderAt + 12, 1);
    Write16(block + kInfoHeaderAt + 14, static_cast<uint16_t>(bits));
    // Compression 0 marks plain, uncompressed pixels.
    Write32(block + kInfoHeaderAt + 16, 0);
}

} // namespace

// Rows are packed without padding to four bytes: a row of 5 pixels in format 6 takes 15 bytes, not
// 16. Formats 1 and 2 round up to whole bytes, so 9 pixels in format 1 take 2.
int32_t BitmapRowPitch(int32_t format, int32_t width) {
    switch (format) {
    case 1:
        return (width + 7) / 8;
    case 2:
        return (width + 1) / 2;
    case 3:
        return width;
    case 4:
    case 5:
        return width * 2;
    case 6:
        return width * 3;
    default:
        return width * 4;
    }
}

// --- TBitmap

TBitmap::~TBitmap() {
    Release();
    Changed();
}

void TBitmap::Changed() {
    ++m_changes;
}

// Width, height, format and pitch are kept, so a later LockRows allocates a fresh block of the
// same size.
void TBitmap::Release() {
    if (m_block != nullptr) MEMORY_FREE(m_block);
    m_block = nullptr;
    m_pixels = nullptr;
    m_blockSize = 0;
}

void TBitmap::SetWidth(int32_t width) {
    m_width = width;
    Changed();
    // The pitch depends on both format and width, so the setters recompute it whichever of them is
    // called last.
    m_pitch = BitmapRowPitch(m_format, m_width);
}

void TBitmap::SetHeight(int32_t height) {
    m_height = height;
    Changed();
    m_pitch = BitmapRowPitch(m_format, m_width);
}

void TBitmap::SetFormat(int32_t format) {
    m_format = format;
    Changed();
    m_pitch = BitmapRowPitch(m_format, m_width);
}

// Allocates a zero-filled block on the first call and returns the start of all pixels, not of the
// row asked for; null means the size was refused. Either out pointer may be null when the caller
// does not need it.
uint8_t* TBitmap::LockRows(int32_t row, uint8_t** rowPointer, int32_t* pitch) {
    if (m_block == nullptr) {
        if (AcceptedPixels(m_width, m_height) < 0 || m_pitch < 0) return nullptr;
        const uint64_t size =
            static_cast<uint64_t>(m_pitch) * static_cast<uint64_t>(m_height) + kBitmapHeaderSize;
        m_block = static_cast<uint8_t*>(MEMORY_ALLOC_ZERO(size));
        m_blockSize = static_cast<uint32_t>(size);
        Write32(m_block + kPixelOffsetAt, kBitmapHeaderSize);
        m_pixels = m_block + kBitmapHeaderSize;
    }
    // A row outside the picture yields a null row pointer while the call itself still succeeds, so
    // a caller using the row has to check that pointer.
    if (rowPointer != nullptr)
        *rowPointer = row >= 0 && row < m_height ? m_pixels + static_cast<size_t>(row) * m_pitch : nullptr;
    if (pitch != nullptr) *pitch = m_pitch;
    return m_pixels;
}

void TBitmap::CopyFrom(const IBitmap& other) {
    Release();
    m_width = other.GetWidth();
    m_height = other.GetHeight();
    const auto* source = dynamic_cast<const TBitmap*>(&other);
    // A source that is no TBitmap, or has no block yet, passes on only its width and height.
    if (source == nullptr || source->m_block == nullptr) {
        Changed();
        return;
    }
    m_block = static_cast<uint8_t*>(MEMORY_ALLOC_ZERO(source->m_blockSize));
    std::memcpy(m_block, source->m_block, source->m_blockSize);
    m_blockSize = source->m_blockSize;
    // Worked out from the offset stored in the copied block; the source's own pointer would lead
    // into memory that this bitmap does not own.
    m_pixels = m_block + Read32(m_block + kPixelOffsetAt);
    m_width = static_cast<int32_t>(Read32(m_block + kInfoHeaderAt + 4));
    m_height = static_cast<int32_t>(Read32(m_block + kInfoHeaderAt + 8));
    uint16_t bits;
    std::memcpy(&bits, m_block + kInfoHeaderAt + 14, sizeof bits);
    m_format = FormatOfBits(bits);
    m_pitch = BitmapRowPitch(m_format, m_width);
    Changed();
}

void TBitmap::FreePixels() {
    Release();
    Changed();
}

// Takes over the block, which Release later hands to MEMORY_FREE, so it must come from the memory
// manager and the caller must not free it. The header has to be filled in beforehand.
int32_t TBitmap::Attach(uint8_t* block, uint32_t blockSize) {
    Release();
    m_block = block;
    m_blockSize = blockSize;
    m_pixels = block + Read32(block + kPixelOffsetAt);
    m_width = static_cast<int32_t>(Read32(block + kInfoHeaderAt + 4));
    m_height = static_cast<int32_t>(Read32(block + kInfoHeaderAt + 8));
    // Set without looking at the header's bit count, so only blocks of 32-bit pixels may be
    // attached.
    m_format = 7;
    m_pitch = m_width * 4;
    return m_pitch;
}

TBitmap* CreateTBitmap() {
    return new TBitmap();
}

// --- BitmapLoader

BitmapLoader::~BitmapLoader() {
    if (m_block != nullptr) MEMORY_FREE(m_block);
}

// The frame number is only checked against the count; each valid frame yields the same picture.
TBitmap* BitmapLoader::CreateFrameBitmap(int32_t frame) const {
    if (frame < 0 || frame >= m_frameCount || m_block == nullptr) return nullptr;
    // Attach takes ownership, so every bitmap needs a block of its own while the loader keeps the
    // original for the next call.
    auto* copy = static_cast<uint8_t*>(MEMORY_ALLOC(m_blockSize));
    std::memcpy(copy, m_block, m_blockSize);
    TBitmap* bitmap = CreateTBitmap();
    bitmap->Attach(copy, m_blockSize);
    return bitmap;
}

BitmapLoader* CreateBitmapLoader(const uint32_t* pixels, int32_t width, int32_t height) {
    const int64_t count = AcceptedPixels(width, height);
    if (count < 0 || pixels == nullptr) return nullptr;
    const uint64_t size = static_cast<uint64_t>(count) * 4 + kBitmapHeaderSize;
    auto* block = static_cast<uint8_t*>(MEMORY_ALLOC_ZERO(size));
    WriteHeader(block, width, height, 32);
    // The caller keeps its array. The rows are copied in the order given.
    std::memcpy(block + kBitmapHeaderSize, pixels, static_cast<size_t>(count) * 4);
    return new BitmapLoader(block, static_cast<uint32_t>(size));
}

// --- CBitmap32

bool CBitmap32::Allocate(int32_t width, int32_t height, bool zero) {
    const int64_t count = AcceptedPixels(width, height);
    // An empty or refused size returns before any member is set, and the constructors then stop as
    // well. The valid flag is raised only below, once pixels exist, and the methods that read
    // pixels test it first.
    if (count <= 0) return false;
    const uint64_t size = static_cast<uint64_t>(count) * 4;
    m_pixels = static_cast<uint32_t*>(zero ? MEMORY_ALLOC_ZERO(size) : MEMORY_ALLOC(size));
    m_byteSize = static_cast<uint32_t>(size);
    m_width = width;
    m_height = height;
    m_valid = true;
    return true;
}

CBitmap32::CBitmap32(int32_t width, int32_t height, uint32_t colour) {
    // Sizes below 1 are raised to 1, so a width of 0 still gives a one-pixel column.
    if (!Allocate(std::max(width, 1), std::max(height, 1), false)) return;
    // The colour comes with red in its lowest byte, while a pixel word has blue there, so the two
    // are swapped: 0x0000FF becomes 0xFFFF0000.
    const uint32_t word = kOpaque | ((colour & 0xFFu) << 16) | (colour & 0xFF00u) | ((colour >> 16) & 0xFFu);
    std::fill(m_pixels, m_pixels + static_cast<size_t>(m_width) * m_height, word);
}

// With keepAlpha only format 7 is taken and its rows are copied as they are. Without it formats 6
// and 7 are both read and every pixel becomes opaque. Any other format leaves the object without
// pixels.
CBitmap32::CBitmap32(const IBitmap* source, bool removeBackground, bool smooth, bool keepAlpha) {
    if (source == nullptr) return;
    const int32_t format = source->GetFormat();
    if (keepAlpha ? format != 7 : (format != 6 && format != 7)) return;
    // LockRows is not const because it may allocate, so a source that had no pixels yet can gain a
    // zero-filled block here.
    auto* readable = const_cast<IBitmap*>(source);
    int32_t pitch = 0;
    if (readable->LockRows(0, nullptr, &pitch) == nullptr) return;
    if (!Allocate(source->GetWidth(), source->GetHeight(), false)) return;
    const int32_t step = format == 6 ? 3 : 4;
    for (int32_t y = 0; y < m_height; ++y) {
        uint8_t* row = nullptr;
        readable->LockRows(y, &row, nullptr);
        uint32_t* out = m_pixels + static_cast<size_t>(y) * m_width;
        if (keepAlpha) {
            std::memcpy(out, row, static_cast<size_t>(m_width) * 4);
            continue;
        }
        for (int32_t x = 0; x < m_width; ++x) {
            const uint8_t* p = row + static_cast<size_t>(x) * step;
            // The bytes stand as blue, green, red, so 10 20 30 in hexadecimal gives 0xFF302010; a
            // fourth byte is ignored.
            out[x] =
                kOpaque | (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[1]) << 8) | p[0];
        }
    }
    readable->Unlock(nullptr);
    // Works on the copy just made, so the source bitmap keeps its background.
    if (removeBackground) RemoveBackground(smooth);
}

CBitmap32::CBitmap32(const CBitmap32& other) {
    if (!other.m_valid || !Allocate(other.m_width, other.m_height, false)) return;
    std::memcpy(m_pixels, other.m_pixels, m_byteSize);
}

CBitmap32::CBitmap32(const CBitmap32& other, int32_t x, int32_t y, int32_t width, int32_t height) {
    if (!other.m_valid || x < 0 || y < 0 || width <= 0 || height <= 0) return;
    // Summed in 64 bits so that a large x and width cannot wrap. A rectangle that sticks out is
    // refused, not clipped.
    if (static_cast<int64_t>(x) + width > other.m_width || static_cast<int64_t>(y) + height > other.m_height)
        return;
    if (!Allocate(width, height, false)) return;
    // Copied row by row because the two pictures have different row lengths.
    for (int32_t row = 0; row < height; ++row)
        std::memcpy(m_pixels + static_cast<size_t>(row) * width,
                    other.m_pixels + static_cast<size_t>(y + row) * other.m_width + x,
                    static_cast<size_t>(width) * 4);
}

CBitmap32::~CBitmap32() {
    if (m_pixels != nullptr) MEMORY_FREE(m_pixels);
    m_pixels = nullptr;
    m_valid = false;
}

void CBitmap32::RemoveBackground(bool smooth) {
    if (!m_valid) return;
    const int32_t w = m_width, h = m_height;
    uint32_t* p = m_pixels;
    const auto at = [&](int32_t x, int32_t y) -> uint32_t& { return p[static_cast<size_t>(y) * w + x]; };
    // The bottom left pixel defines the background, by colour alone.
    const uint32_t key = at(0, h - 1) & kColourMask;
    // Clears the alpha wherever this colour occurs, inside the picture too and not just in areas
    // touching the edge.
    for (size_t i = 0; i < static_cast<size_t>(w) * h; ++i)
        if ((p[i] & kColourMask) == key) p[i] &= kColourMask;
    // Transparent pixels take the colour of their first opaque neighbour
    // (left, right, above, below), so filtering does not bleed the key in.
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            if (at(x, y) >= 0x01000000u) continue;
            const int32_t near[4][2] = {{x - 1, y}, {x + 1, y}, {x, y - 1}, {x, y + 1}};
            for (const auto& n : near) {
                if (n[0] < 0 || n[0] >= w || n[1] < 0 || n[1] >= h) continue;
                const uint32_t other = at(n[0], n[1]);
                if (other < 0x01000000u) continue;
                // Written with alpha 0, so the pixel still counts as transparent and passes
                // nothing on: the colour spreads one pixel from the opaque edge and no further.
                at(x, y) = other & kColourMask;
                break;
            }
        }
    }
    if (!smooth) return;
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            if (at(x, y) >= 0x01000000u) continue;
            // Each transparent pixel takes one step off the alpha of its neighbours in the 3 by 3
            // square. A pixel at 0xFF beside three of them ends at 0x9F; seven bring it to 0x1F,
            // too little for an eighth step, so the subtraction never borrows.
            for (int32_t ny = std::max(y - 1, 0); ny <= std::min(y + 1, h - 1); ++ny)
                for (int32_t nx = std::max(x - 1, 0); nx <= std::min(x + 1, w - 1); ++nx)
                    if (at(nx, ny) >= kSmoothStep) at(nx, ny) -= kSmoothStep;
        }
    }
}

void CBitmap32::GetOpaqueBounds(BitmapBounds* out) const {
    *out = BitmapBounds{0, 0, 0, 0};
    if (!m_valid || m_width == 0 || m_height == 0) return;
    // Starts with the edges reversed, so the first visible pixel sets all four.
    int32_t left = m_width - 1, top = m_height - 1, right = 0, bottom = 0;
    for (int32_t y = 0; y < m_height; ++y) {
        for (int32_t x = 0; x < m_width; ++x) {
            // Any alpha above 0 counts. The edges are inclusive: a single such pixel at (3, 2)
            // gives left 3, top 2, right 3, bottom 2.
            if ((m_pixels[static_cast<size_t>(y) * m_width + x] >> 24) == 0) continue;
            left = std::min(left, x);
            right = std::max(right, x);
            top = std::min(top, y);
            bottom = std::max(bottom, y);
        }
    }
    if (left > right) return;
    *out = BitmapBounds{static_cast<float>(left), static_cast<float>(top), static_cast<float>(right),
                        static_cast<float>(bottom)};
}

// The caller owns the result and deletes it; later edits to either picture do not reach the other.
TBitmap* CBitmap32::ToTBitmap() const {
    if (!m_valid) return nullptr;
    TBitmap* bitmap = CreateTBitmap();
    bitmap->SetFormat(7);
    bitmap->SetWidth(m_width);
    bitmap->SetHeight(m_height);
    for (int32_t y = 0; y < m_height; ++y) {
        uint8_t* row = nullptr;
        // The first pass allocates the block from the size set above. If that fails, the half-made
        // bitmap is deleted and null goes back.
        if (bitmap->LockRows(y, &row, nullptr) == nullptr || row == nullptr) {
            delete bitmap;
            return nullptr;
        }
        std::memcpy(row, m_pixels + static_cast<size_t>(y) * m_width, static_cast<size_t>(m_width) * 4);
    }
    bitmap->Unlock(nullptr);
    return bitmap;
}

void CBitmap32::ApplyAlphaFromBitmap(const CBitmap32* other) {
    if (!m_valid || other == nullptr || !other->m_valid) return;
    // Only the overlap is changed; pixels of this picture beyond the other's size keep their
    // alpha.
    const int32_t w = std::min(m_width, other->m_width), h = std::min(m_height, other->m_height);
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            uint32_t& pixel = m_pixels[static_cast<size_t>(y) * m_width + x];
            const uint32_t from = other->m_pixels[static_cast<size_t>(y) * other->m_width + x];
            // The mask is the other picture's brightness, the plain mean of its three colour
            // bytes; its own alpha plays no part. 0x306090 averages to 0x60.
            const uint32_t average = ((from & 0xFFu) + ((from >> 8) & 0xFFu) + ((from >> 16) & 0xFFu)) / 3;
            // The smaller value wins, so a mask can only make a pixel more transparent: with 0x60,
            // an alpha of 0xFF drops to 0x60 while 0x40 stays.
            const uint32_t alpha = std::min(pixel >> 24, average);
            pixel = (pixel & kColourMask) | (alpha << 24);
        }
    }
}

void ResizeBitmap(CBitmap32* bitmap, int32_t width, int32_t height) {
    if (bitmap == nullptr || !bitmap->m_valid) return;
    if (bitmap->m_width == width && bitmap->m_height == height) return;
    const int64_t count = AcceptedPixels(width, height);
    // A refused or empty size leaves the bitmap as it was.
    if (count <= 0) return;
    auto* pixels = static_cast<uint32_t*>(MEMORY_ALLOC_ZERO(static_cast<uint64_t>(count) * 4));
    const int32_t oldWidth = bitmap->m_width, oldHeight = bitmap->m_height;
    for (int32_t y = 0; y < height; ++y) {
        // Picks the nearest source row at or before the scaled position, without blending: going
        // from 2 rows to 4 reads rows 0, 0, 1, 1. The product is taken in 64 bits to avoid
        // overflow.
        const int64_t sy = static_cast<int64_t>(y) * oldHeight / height;
        for (int32_t x = 0; x < width; ++x) {
            const int64_t sx = static_cast<int64_t>(x) * oldWidth / width;
            if (sx < oldWidth && sy < oldHeight)
                pixels[static_cast<size_t>(y) * width + x] = bitmap->m_pixels[sy * oldWidth + sx];
        }
    }
    // The old pixels can go only now, since the loop above reads from them.
    MEMORY_FREE(bitmap->m_pixels);
    bitmap->m_pixels = pixels;
    bitmap->m_width = width;
    bitmap->m_height = height;
    bitmap->m_byteSize = static_cast<uint32_t>(count * 4);
}
