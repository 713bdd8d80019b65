// Images in memory.
//
// TBitmap (behind IBitmap) holds an image in the device-independent bitmap
// layout: one block that starts with a 52-byte header (a 12-byte prefix whose
// third word is the offset of the pixels, then a 40-byte information header)
// followed by rows of one of seven pixel formats. BitmapLoader (behind
// IBitmapLoader) hands a decoded image over as TBitmaps.
//
// CBitmap32 is the working bitmap: width x height 32-bit words, rows top to
// bottom without padding, alpha in the top byte (a word below 0x01000000 is
// transparent), the three lower bytes in the order they were read in. It is
// made from a TBitmap (optionally keying out the background colour and
// softening the edges), from a fill colour, as a copy or as a cut-out.
//
// Every block comes from the memory manager. Sizes are checked before any
// allocation: a bitmap of more than kMaxBitmapPixels pixels is not made.
#pragma once

#include <cstddef>
#include <cstdint>

// The most pixels one bitmap may hold (16384 x 16384, 1 GiB of 32-bit
// words).
inline constexpr int64_t kMaxBitmapPixels = int64_t{16384} * 16384;
// Bytes before the pixels of a TBitmap block.
inline constexpr uint32_t kBitmapHeaderSize = 52;

class IBitmap {
public:
    virtual ~IBitmap() = default;
    virtual void SetWidth(int32_t width) = 0;
    virtual int32_t GetWidth() const = 0;
    virtual void SetHeight(int32_t height) = 0;
    virtual int32_t GetHeight() const = 0;
    virtual void SetFormat(int32_t format) = 0;
    virtual int32_t GetFormat() const = 0;
    // The pixels; allocates the zero-filled block first when there is none
    // (null when the size is refused). With row, *rowPointer is that row's
    // address; *pitch the bytes per row.
    virtual uint8_t* LockRows(int32_t row, uint8_t** rowPointer, int32_t* pitch) = 0;
    virtual void Unlock(uint8_t* pixels) = 0;
    virtual void CopyFrom(const IBitmap& other) = 0;
    virtual void FreePixels() = 0;
    virtual const uint32_t* GetPalette() const = 0;
    // Takes ownership of a finished block of 32-bit pixels; answers the pitch.
    virtual int32_t Attach(uint8_t* block, uint32_t blockSize) = 0;
};

class TBitmap final : public IBitmap {
public:
    TBitmap() = default;
    ~TBitmap() override;
    TBitmap(const TBitmap&) = delete;
    TBitmap& operator=(const TBitmap&) = delete;

    void SetWidth(int32_t width) override;
    int32_t GetWidth() const override { return m_width; }
    void SetHeight(int32_t height) override;
    int32_t GetHeight() const override { return m_height; }
    void SetFormat(int32_t format) override;
    int32_t GetFormat() const override { return m_format; }
    uint8_t* LockRows(int32_t row, uint8_t** rowPointer, int32_t* pitch) override;
    void Unlock(uint8_t*) override {}
    void CopyFrom(const IBitmap& other) override;
    void FreePixels() override;
    const uint32_t* GetPalette() const override { return m_palette; }
    int32_t Attach(uint8_t* block, uint32_t blockSize) override;

    // The whole block (header and pixels) and its size.
    const uint8_t* GetBlock() const { return m_block; }
    uint32_t GetBlockSize() const { return m_blockSize; }
    int32_t GetPitch() const { return m_pitch; }
    int32_t GetChangeCount() const { return m_changes; }

private:
    void Changed();
    void Release();

    uint8_t* m_block = nullptr;
    const uint32_t* m_palette = nullptr;
    uint8_t* m_pixels = nullptr;
    uint32_t m_blockSize = 0;
    int32_t m_format = 7;
    int32_t m_width = 0;
    int32_t m_height = 0;
    int32_t m_pitch = 0;
    int32_t m_changes = -1;
};

// An empty TBitmap: format 7 (32 bits), no block.
TBitmap* CreateTBitmap();
// Bytes per row of the format (1..7) at the width; whole bytes, so a row of
// 1- or 4-bit pixels that ends inside a byte takes that byte too.
int32_t BitmapRowPitch(int32_t format, int32_t width);

class IBitmapLoader {
public:
    virtual ~IBitmapLoader() = default;
    virtual bool IsAnimated() const = 0;
    virtual int32_t GetFrameCount() const = 0;
    virtual TBitmap* CreateFrameBitmap(int32_t frame) const = 0;
};

class BitmapLoader final : public IBitmapLoader {
public:
    BitmapLoader(uint8_t* block, uint32_t blockSize) : m_block(block), m_blockSize(blockSize) {}
    ~BitmapLoader() override;
    BitmapLoader(const BitmapLoader&) = delete;
    BitmapLoader& operator=(const BitmapLoader&) = delete;

    bool IsAnimated() const override { return false; }
    int32_t GetFrameCount() const override { return m_frameCount; }
    // A copy of the image for any index below the frame count; null past it.
    TBitmap* CreateFrameBitmap(int32_t frame) const override;

private:
    uint8_t* m_block;
    uint32_t m_blockSize;
    int32_t m_frameCount = 1;
    bool m_flag = true;
};

// A loader over a copy of width x height 32-bit pixels; null when the size
// is refused.
BitmapLoader* CreateBitmapLoader(const uint32_t* pixels, int32_t width, int32_t height);

struct BitmapPixels {
    uint32_t byteSize;
    uint32_t* pixels;
};

struct BitmapBounds {
    float left;
    float top;
    float right;
    float bottom;
};

class CBitmap32 {
public:
    // width x height (each at least 1) of the colour 0xBBGGRR made opaque
    // with its bytes swapped into read order.
    CBitmap32(int32_t width, int32_t height, uint32_t colour);
    // From a 24- or 32-bit TBitmap: opaque, or keeping a 32-bit source's
    // alpha; then, with removeBackground, the key colour of the bottom-left
    // pixel is made transparent, the edges coloured and (smooth) softened.
    CBitmap32(const IBitmap* source, bool removeBackground, bool smooth, bool keepAlpha = false);
    CBitmap32(const CBitmap32& other);
    // The cut-out; invalid when the rectangle is not inside the source.
    CBitmap32(const CBitmap32& other, int32_t x, int32_t y, int32_t width, int32_t height);
    virtual ~CBitmap32();
    CBitmap32& operator=(const CBitmap32&) = delete;

    bool IsValid() const { return m_valid; }
    int32_t GetWidth() const { return m_width; }
    int32_t GetHeight() const { return m_height; }
    BitmapPixels GetPixelData() const { return {m_byteSize, m_pixels}; }
    // The box of the pixels with non-zero alpha (all zero when there is none).
    void GetOpaqueBounds(BitmapBounds* out) const;
    // A new 32-bit TBitmap of the pixels; null when invalid.
    TBitmap* ToTBitmap() const;
    // Alpha becomes the smaller of itself and the other pixel's average of
    // its three colour bytes, over the area both have.
    void ApplyAlphaFromBitmap(const CBitmap32* other);

private:
    friend void ResizeBitmap(CBitmap32* bitmap, int32_t width, int32_t height);
    CBitmap32() = default;
    // Takes a width x height block (false, leaving it invalid, when refused).
    bool Allocate(int32_t width, int32_t height, bool zero);
    void RemoveBackground(bool smooth);

    bool m_valid = false;
    int32_t m_width = 0;
    int32_t m_height = 0;
    uint32_t m_byteSize = 0;
    uint32_t* m_pixels = nullptr;
};

// Nearest-sample resize in place; nothing when invalid or already that size
// (or the new size is refused).
void ResizeBitmap(CBitmap32* bitmap, int32_t width, int32_t height);
