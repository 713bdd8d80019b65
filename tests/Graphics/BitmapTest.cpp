// Bitmaps in memory: the working bitmap's constructors, background keying
// with edge colouring and smoothing, bounds, alpha transfer and resizing, and
// the device-independent bitmaps and loader that carry decoded images.
#include "Graphics/Bitmap.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

namespace {

constexpr uint32_t kMagenta = 0xFFFF00FFu; // bytes FF 00 FF, opaque
constexpr uint32_t kBlue = 0xFFFF0000u;    // bytes 00 00 FF, opaque

uint32_t PixelAt(const CBitmap32& bitmap, int32_t x, int32_t y) {
    return bitmap.GetPixelData().pixels[y * bitmap.GetWidth() + x];
}

// A 32-bit TBitmap of the words, rows top first.
std::unique_ptr<TBitmap> Words(int32_t width, int32_t height, const std::vector<uint32_t>& words) {
    auto bitmap = std::unique_ptr<TBitmap>(CreateTBitmap());
    bitmap->SetWidth(width);
    bitmap->SetHeight(height);
    uint8_t* pixels = bitmap->LockRows(0, nullptr, nullptr);
    std::memcpy(pixels, words.data(), words.size() * 4);
    return bitmap;
}

TEST(BitmapTest, AFilledBitmapIsAtLeastOnePixelOfTheColourInReadOrder) {
    const CBitmap32 bitmap(0, -5, 0x000000FF);
    ASSERT_TRUE(bitmap.IsValid());
    EXPECT_EQ(bitmap.GetWidth(), 1);
    EXPECT_EQ(bitmap.GetHeight(), 1);
    EXPECT_EQ(PixelAt(bitmap, 0, 0), 0xFFFF0000u);
    EXPECT_EQ(bitmap.GetPixelData().byteSize, 4u);
    // A size past the cap makes no bitmap rather than a huge allocation.
    EXPECT_FALSE(CBitmap32(1 << 20, 1 << 20, 0).IsValid());
}

TEST(BitmapTest, TheKeyColourGoesTransparentAndTheEdgesTakeTheirNeighboursColour) {
    // Magenta everywhere but the top-right pixel, opaque blue.
    const auto source = Words(2, 2, {kMagenta, kBlue, kMagenta, kMagenta});
    const CBitmap32 keyed(source.get(), true, false);
    EXPECT_EQ(PixelAt(keyed, 0, 0), kBlue & 0x00FFFFFFu);    // took the blue on its right
    EXPECT_EQ(PixelAt(keyed, 1, 0), kBlue);                  // untouched
    EXPECT_EQ(PixelAt(keyed, 0, 1), kMagenta & 0x00FFFFFFu); // its neighbours were transparent
    EXPECT_EQ(PixelAt(keyed, 1, 1), kBlue & 0x00FFFFFFu);    // took the blue above it
    const CBitmap32 smoothed(source.get(), true, true);
    EXPECT_EQ(PixelAt(smoothed, 1, 0) >> 24, 0x9Fu); // three transparent neighbours
    const CBitmap32 plain(source.get(), false, true);
    EXPECT_EQ(PixelAt(plain, 0, 0), kMagenta); // smooth does nothing without keying
}

TEST(BitmapTest, TheOpaqueFormDropsAlphaAndTheKeepingFormKeepsIt) {
    const auto source = Words(1, 1, {0x40112233u});
    EXPECT_EQ(PixelAt(CBitmap32(source.get(), false, false), 0, 0), 0xFF112233u);
    EXPECT_EQ(PixelAt(CBitmap32(source.get(), false, false, true), 0, 0), 0x40112233u);
    // 24-bit rows are read three bytes apart; the keeping form refuses them.
    auto rgb = std::unique_ptr<TBitmap>(CreateTBitmap());
    rgb->SetFormat(6);
    rgb->SetWidth(2);
    rgb->SetHeight(1);
    const uint8_t bytes[] = {1, 2, 3, 4, 5, 6};
    std::memcpy(rgb->LockRows(0, nullptr, nullptr), bytes, sizeof bytes);
    const CBitmap32 opaque(rgb.get(), false, false);
    EXPECT_EQ(PixelAt(opaque, 1, 0), 0xFF060504u);
    EXPECT_FALSE(CBitmap32(rgb.get(), false, false, true).IsValid());
    // Other formats and no bitmap give an invalid bitmap.
    rgb->SetFormat(3);
    EXPECT_FALSE(CBitmap32(rgb.get(), false, false).IsValid());
    EXPECT_FALSE(CBitmap32(static_cast<const IBitmap*>(nullptr), false, false).IsValid());
}

TEST(BitmapTest, OpaqueBoundsCutOutsAlphaAndResize) {
    const auto clear = Words(4, 4, std::vector<uint32_t>(16, 0x00FFFFFFu));
    BitmapBounds bounds{};
    CBitmap32(clear.get(), false, false, true).GetOpaqueBounds(&bounds);
    EXPECT_EQ(bounds.left + bounds.top + bounds.right + bounds.bottom, 0.0f);
    std::vector<uint32_t> words(16, 0);
    words[1 * 4 + 2] = 0x01000000u;
    CBitmap32 one(Words(4, 4, words).get(), false, false, true);
    one.GetOpaqueBounds(&bounds);
    EXPECT_EQ(bounds.left, 2.0f);
    EXPECT_EQ(bounds.top, 1.0f);
    EXPECT_EQ(bounds.right, 2.0f);
    EXPECT_EQ(bounds.bottom, 1.0f);

    // Cut-outs: inside gives the rows, past an edge (or before one) nothing.
    const CBitmap32 cut(one, 2, 1, 2, 2);
    ASSERT_TRUE(cut.IsValid());
    EXPECT_EQ(PixelAt(cut, 0, 0), 0x01000000u);
    EXPECT_FALSE(CBitmap32(one, 3, 0, 2, 1).IsValid());
    EXPECT_FALSE(CBitmap32(one, -1, 0, 2, 1).IsValid());

    // Alpha from another bitmap: the average of its colour bytes, never more.
    CBitmap32 target(2, 1, 0xFFFFFF);
    const CBitmap32 grey(1, 1, 0x303030);
    target.ApplyAlphaFromBitmap(&grey);
    EXPECT_EQ(PixelAt(target, 0, 0), 0x30FFFFFFu);
    EXPECT_EQ(PixelAt(target, 1, 0), 0xFFFFFFFFu); // outside the other

    // Nearest-sample resize: 4 x 2 to 2 x 1 keeps (0, 0) and (2, 0).
    std::vector<uint32_t> row(8);
    for (uint32_t i = 0; i < 8; ++i)
        row[i] = 0xFF000000u | i;
    CBitmap32 wide(Words(4, 2, row).get(), false, false, true);
    ResizeBitmap(&wide, 2, 1);
    EXPECT_EQ(wide.GetWidth(), 2);
    EXPECT_EQ(wide.GetPixelData().byteSize, 8u);
    EXPECT_EQ(PixelAt(wide, 0, 0), row[0]);
    EXPECT_EQ(PixelAt(wide, 1, 0), row[2]);
}

TEST(BitmapTest, LoaderFramesAndCopiesKeepThePixelsAtTheirOffset) {
    const uint32_t pixels[] = {0xFF000001u, 0xFF000002u, 0xFF000003u, 0xFF000004u, 0xFF000005u, 0xFF000006u};
    const std::unique_ptr<BitmapLoader> loader(CreateBitmapLoader(pixels, 3, 2));
    ASSERT_NE(loader, nullptr);
    EXPECT_EQ(loader->GetFrameCount(), 1);
    EXPECT_EQ(loader->CreateFrameBitmap(1), nullptr);
    const std::unique_ptr<TBitmap> frame(loader->CreateFrameBitmap(0));
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->GetWidth(), 3);
    EXPECT_EQ(frame->GetHeight(), 2);
    EXPECT_EQ(frame->GetPitch(), 12);
    TBitmap copy;
    copy.CopyFrom(*frame);
    EXPECT_EQ(copy.GetFormat(), 7);
    EXPECT_EQ(copy.GetBlockSize(), frame->GetBlockSize());
    uint8_t* row = nullptr;
    copy.LockRows(1, &row, nullptr);
    EXPECT_EQ(row, copy.GetBlock() + kBitmapHeaderSize + 12);
    const CBitmap32 back(&copy, false, false, true);
    EXPECT_EQ(PixelAt(back, 2, 1), pixels[5]);
    // And back again to a TBitmap of the same words.
    const std::unique_ptr<TBitmap> again(back.ToTBitmap());
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(std::memcmp(again->GetBlock() + kBitmapHeaderSize, pixels, sizeof pixels), 0);
}

TEST(BitmapTest, RowPitchesAreWholeBytes) {
    const struct {
        int32_t format, width, pitch;
    } cases[] = {{1, 8, 1}, {1, 9, 2}, {2, 3, 2}, {3, 5, 5}, {4, 3, 6}, {5, 3, 6}, {6, 3, 9}, {7, 3, 12}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format);
        EXPECT_EQ(BitmapRowPitch(c.format, c.width), c.pitch);
    }
    TBitmap changes;
    EXPECT_EQ(changes.GetChangeCount(), -1);
    changes.SetWidth(4);
    changes.SetFormat(6);
    EXPECT_EQ(changes.GetChangeCount(), 1);
    EXPECT_EQ(changes.GetPitch(), 12);
}

} // namespace
