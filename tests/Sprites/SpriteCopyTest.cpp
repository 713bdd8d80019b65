// Copying and merging sprites that keep their frame pictures: merges resized
// to the destination, the refusals that leave a sprite as it was, alpha taken
// frame by frame, assignments with settings of their own, frames appended
// from pictures, and duplicates in new slots. (Frames read back from texture
// pages need a device: the end-to-end test of sprite copying covers them.)
#include "Sprites/SpriteCopy.h"
#include "Graphics/Bitmap.h"
#include "Graphics/TextureServices.h"
#include "Sprites/NineSlice.h"
#include "Sprites/SpriteClass.h"
#include "Sprites/SpriteMain.h"

#include "../Core/RuntimeTestSupport.h"
#include "../helpers/SpriteTestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

// A w x h picture of one word.
CBitmap32* Picture(int32_t w, int32_t h, uint32_t word) {
    CBitmap32* bitmap = sprite_test::ClearBitmap(w, h);
    // The fill treats the picture as one unbroken run of w * h words, with no padding between
    // rows; PixelOf relies on the same layout.
    std::fill(bitmap->GetPixelData().pixels, bitmap->GetPixelData().pixels + static_cast<size_t>(w) * h,
              word);
    return bitmap;
}

// Reads one word by row, so (1, 1) of a picture 2 wide is word 3. Nothing is bounds-checked:
// callers assert bitmap_count before they read a frame that might not exist.
uint32_t PixelOf(const CSprite& sprite, int32_t frame, int32_t x, int32_t y) {
    const CBitmap32* picture = sprite.frame_bitmaps[frame];
    return picture->GetPixelData().pixels[static_cast<size_t>(y) * picture->GetWidth() + x];
}

// Each test starts from a freshly reset sprite table, so the slot numbers written in the tests are
// fixed.
class SpriteCopyTest : public ::testing::Test {
protected:
    void SetUp() override {
        runtime_test::BeginRuntimeTest();
        InitSprites();
    }
    void TearDown() override {
        // The table is reset while the runtime is still up, in the reverse order of SetUp.
        InitSprites();
        runtime_test::EndRuntimeTest();
    }

    // A sprite of the table that keeps the pictures (and owns its entries).
    CSprite& Made(int32_t index, std::initializer_list<CBitmap32*> frames) {
        CSprite& sprite = sprite_test::Enter(index, sprite_test::New());
        // The order matters: the pictures must be in place before textures are made of them, and
        // the page entries come last because they describe those textures.
        sprite_test::GiveFrames(sprite, frames);
        sprite.CreateFrameTextures(false);
        sprite.CreateFrameEntries();
        return sprite;
    }
};

TEST_F(SpriteCopyTest, MergedFramesAreResizedToTheDestination) {
    CSprite& destination = Made(0, {Picture(2, 2, 0xFF0000FFu)});
    CSprite& source = Made(1, {Picture(4, 4, 0xFF00FF00u), Picture(4, 4, 0xFFFF0000u)});
    AddFramesFromSprite(destination, source);
    EXPECT_EQ(destination.num_subimages, 3);
    ASSERT_EQ(destination.bitmap_count, 3);
    EXPECT_EQ(destination.entry_count, 3);
    EXPECT_TRUE(destination.owns_entries);
    // Frame 0 is the destination's own; frames 1 and 2 are source frames 0 and 1, shrunk from 4 x
    // 4 to 2 x 2.
    for (int32_t frame = 1; frame < 3; ++frame) {
        EXPECT_EQ(destination.frame_bitmaps[frame]->GetWidth(), 2) << frame;
        EXPECT_EQ(destination.frame_bitmaps[frame]->GetHeight(), 2) << frame;
        // Different pointers show that the merge made copies, so neither sprite holds the other's
        // pictures.
        EXPECT_NE(destination.frame_bitmaps[frame], source.frame_bitmaps[frame - 1]);
    }
    // A picture of one word keeps that word when resized, and only the source's last frame has
    // this one, so the check also fixes the order of the appended frames.
    EXPECT_EQ(PixelOf(destination, 2, 1, 1), 0xFFFF0000u);
    // A destination without frames takes the source's size first.
    CSprite& empty = sprite_test::Enter(2, sprite_test::New({.frames = 0}));
    AddFramesFromSprite(empty, source);
    EXPECT_EQ(empty.width, 4);
    EXPECT_EQ(empty.num_subimages, 2);
    // (3, 3) is the last pixel of a 4 x 4 frame, so the first source frame arrived at full size.
    EXPECT_EQ(PixelOf(empty, 0, 3, 3), 0xFF00FF00u);
}

TEST_F(SpriteCopyTest, MergesIntoFramesThatAreNotTheSpritesOwnAreRefusedAndChangeNothing) {
    CSprite& source = Made(1, {Picture(4, 4, 0xFF00FF00u)});
    const std::string refusal =
        "sprite_merge() requires the destination sprite to have been either duplicated or loaded dynamically";
    // A sprite of the game data; a copy that still shares the game data's
    // entries.
    for (const bool fromGameData : {true, false}) {
        CSprite& destination = sprite_test::Enter(0, sprite_test::New({.frames = 0}));
        destination.from_game_data = fromGameData;
        TexturePageEntry shared{};
        // On the second pass the game-data flag is off, so the refusal has to come from the
        // entries: the array is allocated for the sprite, but the entry in it belongs to someone
        // else.
        if (!fromGameData) {
            destination.num_subimages = 1;
            destination.entries = static_cast<TexturePageEntry**>(MEMORY_ALLOC(sizeof(TexturePageEntry*)));
            destination.entries[0] = &shared;
            destination.entry_count = 1;
        }
        const int32_t frames = destination.num_subimages;
        EXPECT_EQ(runtime_test::RaisedBy([&] { AddFramesFromSprite(destination, source); }), refusal);
        EXPECT_EQ(destination.num_subimages, frames);
        // The source is 4 wide, so a width still at 0 shows that the refusal comes before the step
        // that gives an empty destination the source's size.
        EXPECT_EQ(destination.width, 0);
        // The sprite must go before the pass ends, because its entry array may point at the local
        // entry, which goes out of scope there.
        DeleteSprite(0);
    }
}

TEST_F(SpriteCopyTest, AlphaComesFromTheSourceFramesInTurn) {
    CSprite& destination =
        Made(0, {Picture(2, 2, 0xFF112233u), Picture(2, 2, 0xFF112233u), Picture(2, 2, 0xFF112233u)});
    // White gives full alpha, black none.
    CSprite& source = Made(1, {Picture(2, 2, 0xFFFFFFFFu), Picture(2, 2, 0xFF000000u)});
    SetAlphaFromSprite(destination, source);
    // Source frames repeat when they run out: destination frames 0, 1 and 2 take alpha from source
    // frames 0, 1 and 0. The colour bytes 0x112233 stay, even where alpha falls to 0.
    EXPECT_EQ(PixelOf(destination, 0, 0, 0), 0xFF112233u);
    EXPECT_EQ(PixelOf(destination, 1, 0, 0), 0x00112233u);
    EXPECT_EQ(PixelOf(destination, 2, 1, 1), 0xFF112233u);
    EXPECT_TRUE(destination.owns_entries);

    TexturePageEntry shared{};
    CSprite& data = sprite_test::Enter(2, sprite_test::New());
    data.entries = static_cast<TexturePageEntry**>(MEMORY_ALLOC(sizeof(TexturePageEntry*)));
    data.entries[0] = &shared;
    data.entry_count = 1;
    // Each refused call pairs the sharing sprite with one that owns its entries, so each message
    // can be tied to one side of the check.
    EXPECT_EQ(runtime_test::RaisedBy([&] { SetAlphaFromSprite(data, source); }),
              "sprite_set_alpha_from_sprite() requires the destination sprite to have been duplicated");
    EXPECT_EQ(runtime_test::RaisedBy([&] { SetAlphaFromSprite(destination, data); }),
              "sprite_set_alpha_from_sprite() requires the source sprite to have been duplicated");
}

TEST_F(SpriteCopyTest, AnAssignedSpriteHasCopiesOfItsOwn) {
    CSprite& source = Made(0, {Picture(3, 2, 0xFF0000FFu), Picture(3, 2, 0xFF00FF00u)});
    source.xoffset = 1;
    auto* settings = new CNineSliceData();
    settings->left = 1;
    settings->enabled = true;
    source.SetNineSlice(settings);
    Sprite_SetEntry(1, sprite_test::New(), "spr_target");
    // This reference is read again after the assignment, which therefore has to fill the existing
    // sprite in place rather than put a new one in the slot.
    CSprite& destination = *LookupSprite(1);
    // A speed the source was never given, so that a copied speed would show.
    destination.frame_speed = 7.0f;
    ASSERT_TRUE(AssignSprite(1, 0));
    EXPECT_EQ(destination.index, 1);
    EXPECT_STREQ(destination.name, "spr_target");
    EXPECT_EQ(destination.frame_speed, 7.0f);
    EXPECT_EQ(destination.width, 3);
    EXPECT_EQ(destination.xoffset, 1);
    EXPECT_EQ(destination.num_subimages, 2);
    ASSERT_EQ(destination.bitmap_count, 2);
    EXPECT_NE(destination.frame_bitmaps[0], source.frame_bitmaps[0]);
    EXPECT_EQ(PixelOf(destination, 1, 2, 1), 0xFF00FF00u);
    ASSERT_NE(destination.nine_slice, nullptr);
    ASSERT_NE(destination.nine_slice, source.nine_slice);
    EXPECT_EQ(destination.nine_slice->left, 1);
    EXPECT_TRUE(destination.nine_slice->enabled);
    // Changing the copy must not reach the source, which a shared settings pointer would allow.
    destination.nine_slice->left = 5;
    EXPECT_EQ(source.nine_slice->left, 1);

    // A sprite assigned to itself stays as it was.
    ASSERT_TRUE(AssignSprite(0, 0));
    EXPECT_EQ(source.num_subimages, 2);
    ASSERT_EQ(source.bitmap_count, 2);
    EXPECT_EQ(PixelOf(source, 0, 0, 0), 0xFF0000FFu);
    // Slot 9 was never filled, and an assignment fails whether the empty slot is the source or the
    // destination.
    EXPECT_FALSE(AssignSprite(1, 9));
    EXPECT_FALSE(AssignSprite(9, 0));
}

TEST_F(SpriteCopyTest, ACopyOfSharedFramesUsesTheSourcesMasksForTheSourcesBox) {
    // Two game-data sprites: an 8 x 2 box with a mask of two rows, a 1 x 1
    // box with a mask of one byte.
    static const uint8_t wide[] = {0xFF, 0x81};
    static const uint8_t small[] = {0x80};
    TexturePageEntry shared{};
    CSprite& source = sprite_test::Enter(0, sprite_test::New());
    // The box edges are inclusive: 0 to 7 is 8 columns, one mask byte a row, and 0 to 1 is 2 rows,
    // so the mask needs both bytes of wide.
    sprite_test::SetBox(source, 0, 0, 7, 1);
    source.entries = static_cast<TexturePageEntry**>(MEMORY_ALLOC(sizeof(TexturePageEntry*)));
    source.entries[0] = &shared;
    source.entry_count = 1;
    source.data_masks = wide;
    source.data_mask_count = 1;
    CSprite& destination = sprite_test::Enter(1, sprite_test::New());
    destination.data_masks = small;
    destination.data_mask_count = 1;
    ASSERT_TRUE(AssignSprite(1, 0));
    EXPECT_EQ(destination.entries[0], &shared);
    // The page entry is shared, but each sprite has its own array of pointers to entries.
    EXPECT_NE(destination.entries, source.entries);
    // Box and mask have to move together: two rows read from the destination's old one-byte mask
    // would run past its end.
    EXPECT_EQ(destination.MaskRows(), 2);
    EXPECT_EQ(destination.GetMaskForFrame(0), wide);
}

TEST_F(SpriteCopyTest, PicturesAppendedAsFramesTakeTheSpritesSize) {
    CSprite& sprite = sprite_test::Enter(0, sprite_test::New({.frames = 0}));
    sprite.bbox_mode = kBBoxModeAutomatic;
    // An opaque pixel at (1, 0) in the first picture, at (0, 3) in the second
    // (a 2 x 8 picture, halved in height).
    std::unique_ptr<CBitmap32> first(sprite_test::ClearBitmap(2, 4));
    sprite_test::SetAlpha(*first, 1, 0, 255);
    std::unique_ptr<CBitmap32> second(sprite_test::ClearBitmap(2, 8));
    sprite_test::SetAlpha(*second, 0, 6, 255);
    for (const CBitmap32* picture : {first.get(), second.get()}) {
        // The image is destroyed at the end of each pass while the frames are read after the loop,
        // so the sprite cannot depend on it.
        const std::unique_ptr<TBitmap> image(picture->ToTBitmap());
        AddFrameFromSurface(sprite, *image, false, false, true);
    }
    EXPECT_EQ(sprite.num_subimages, 2);
    EXPECT_EQ(sprite.width, 2);
    EXPECT_EQ(sprite.height, 4);
    ASSERT_EQ(sprite.bitmap_count, 2);
    EXPECT_EQ(sprite.frame_bitmaps[1]->GetHeight(), 4);
    // Row 6 of 8 lands on row 3 of 4. The word is exact, so the clear row 7 was not blended into
    // it.
    EXPECT_EQ(PixelOf(sprite, 1, 0, 3), 0xFFFFFFFFu);
    EXPECT_EQ(sprite.texture_count, 2);
    EXPECT_EQ(sprite.entry_count, 2);
    // The box unites the frames' opaque pixels.
    EXPECT_EQ(sprite.bbox_left, 0.0f);
    EXPECT_EQ(sprite.bbox_right, 1.0f);
    EXPECT_EQ(sprite.bbox_bottom, 3.0f);
    const std::unique_ptr<TBitmap> back(GetFrameTBitmap(sprite, 1));
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->GetHeight(), 4);
    // Frame numbers are not wrapped here: one equal to the frame count, or a negative one, gives
    // null.
    EXPECT_EQ(GetFrameTBitmap(sprite, 2), nullptr);
    EXPECT_EQ(GetFrameTBitmap(sprite, -1), nullptr);
}

TEST_F(SpriteCopyTest, ADuplicateIsANewNamedSlotWithItsOwnPictures) {
    Made(0, {Picture(2, 2, 0xFF0000FFu)});
    // Filling slot 1 makes 2 the next free slot, the number that then ends the duplicate's name.
    sprite_test::Enter(1, sprite_test::New());
    const int32_t copy = DuplicateSprite(0);
    ASSERT_EQ(copy, 2);
    const CSprite& duplicate = *LookupSprite(copy);
    EXPECT_STREQ(GetSpriteName(copy), "__newsprite2");
    EXPECT_EQ(FindSpriteByName("__newsprite2"), 2);
    ASSERT_EQ(duplicate.bitmap_count, 1);
    EXPECT_NE(duplicate.frame_bitmaps[0], LookupSprite(0)->frame_bitmaps[0]);
    EXPECT_EQ(PixelOf(duplicate, 0, 1, 1), 0xFF0000FFu);
    // With this flag set, AddFramesFromSprite would refuse the duplicate as a destination.
    EXPECT_FALSE(duplicate.from_game_data);
    EXPECT_EQ(DuplicateSprite(7), -1);
    EXPECT_EQ(DuplicateSprite(-1), -1);
}

} // namespace
