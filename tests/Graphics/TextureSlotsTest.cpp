// The texture slots and texture groups over hand-built chunk bodies: page
// entries rewritten to texture ids whatever the order the chunks come in,
// pages without data, the group records, their names and status walk,
// the embedded images and the fallback lending, slot reuse, the loads a
// draw asks the loader for, the used fraction of a texture and the quads.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "Core/Internal/LoadedGameData.h"
#include "Graphics/GraphicsBatch.h"
#include "Graphics/GraphicsDrawDepth.h"
#include "Graphics/GraphicsTextureSlots.h"
#include "Graphics/TextureGroups.h"
#include "Graphics/TextureLoader.h"
#include "Platform/MainThread.h"
#include "Platform/MemoryManager.h"

namespace {

// A "RAW " image blob of width x height opaque pixels of one colour.
std::vector<uint8_t> RawBlob(int32_t width, int32_t height, uint32_t colour = 0xFF0000FF) {
    // The blob is the 4-byte tag, then width, height and a zero word, then 4 bytes per pixel: 2 x
    // 2 pixels give 4 + 12 + 16 = 32 bytes.
    const int32_t header[3] = {width, height, 0};
    std::vector<uint8_t> blob(4 + sizeof header + 4 * static_cast<size_t>(width * height));
    std::memcpy(blob.data(), "RAW ", 4);
    std::memcpy(blob.data() + 4, header, sizeof header);
    // The pixels start at offset 16, a multiple of 4, so at % 4 picks the byte within a pixel, low
    // byte first. The default 0xFF0000FF is written as FF 00 00 FF.
    for (size_t at = 4 + sizeof header; at < blob.size(); ++at)
        blob[at] = static_cast<uint8_t>(colour >> (8 * (at % 4)));
    return blob;
}

// A copy in the memory manager: a device texture made from an image takes
// the image and frees it with the texture.
uint8_t* OwnedBlob(const std::vector<uint8_t>& bytes) {
    // The bytes must come from the memory manager because the texture frees them later; the
    // storage of the test's own vector could not be handed over like this.
    auto* blob = static_cast<uint8_t*>(MEMORY_ALLOC(bytes.size()));
    std::memcpy(blob, bytes.data(), bytes.size());
    return blob;
}

// A game data block built by hand: offset 0 stays unused (it means none).
class Block {
public:
    // The offset the next append will get. The builders below note it before they write, so an
    // item's offset can be stored in a later item that refers to it.
    uint32_t Here() const { return static_cast<uint32_t>(m_bytes.size()); }
    // Appends the value low byte first and returns its offset. Consecutive calls make one record,
    // and the first call's result is the record's address within the block.
    uint32_t U32(uint32_t value) {
        const uint32_t at = Here();
        for (int i = 0; i < 4; ++i)
            m_bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
        return at;
    }
    void Patch(uint32_t at, uint32_t value) { std::memcpy(&m_bytes[at], &value, 4); }
    // Padding goes after the bytes, not before. The block starts at 8 bytes and every append
    // leaves a multiple of 4, so the returned offset is aligned too.
    uint32_t Bytes(const std::vector<uint8_t>& bytes) {
        const uint32_t at = Here();
        m_bytes.insert(m_bytes.end(), bytes.begin(), bytes.end());
        Align();
        return at;
    }
    // The terminating zero is stored with the text, so the returned offset can be read in place as
    // a C string.
    uint32_t Text(const char* text) {
        const uint32_t at = Here();
        m_bytes.insert(m_bytes.end(), text, text + std::strlen(text) + 1);
        Align();
        return at;
    }
    // A page entry of the given size on page `texture`.
    uint32_t PageEntry(int16_t width, int16_t height, int16_t texture) {
        // Eleven 16-bit fields make 22 bytes, which Bytes pads to 24. The page number is the last
        // field, the one the readers rewrite to a texture id.
        const int16_t fields[11] = {0, 0, width, height, 0, 0, width, height, width, height, texture};
        std::vector<uint8_t> bytes(sizeof fields);
        std::memcpy(bytes.data(), fields, sizeof fields);
        return Bytes(bytes);
    }
    // A table {count, offsets}; the body's start.
    uint32_t Table(const std::vector<uint32_t>& offsets) {
        // The items the offsets point at must be in the block already; the table holds just their
        // count and positions, so the builders below write it after the entries.
        const uint32_t at = U32(static_cast<uint32_t>(offsets.size()));
        for (const uint32_t offset : offsets)
            U32(offset);
        return at;
    }
    // Points into the live bytes, so a test sees what a reader rewrote in place. The pointer holds
    // as long as the vector does not grow past its reserved room.
    TexturePageEntry* EntryAt(uint32_t at) { return reinterpret_cast<TexturePageEntry*>(&m_bytes[at]); }
    GameDataCursor Whole() { return GameDataCursor(m_bytes.data(), m_bytes.size()); }
    // The cursor runs to the end of everything written so far, not to the end of one chunk. Bytes
    // appended after it is made are outside it, so a chunk must be complete before it is read.
    GameDataCursor From(uint32_t at) { return GameDataCursor(m_bytes.data() + at, m_bytes.size() - at); }
    // The reserved room, which the tests register as the loaded game data
    // (device textures leave images lying there alone).
    uint8_t* Reserved() { return m_bytes.data(); }
    static constexpr size_t kReserved = 1 << 16;
    // Room reserved up front keeps the bytes in place while the test looks.
    Block() {
        // Reserving first means appends up to 64 KB do not move the bytes, so entry pointers and
        // the registered range stay valid. The 8 zero bytes after it keep offset 0 free for "none"
        // and put the first item at offset 8.
        m_bytes.reserve(kReserved);
        m_bytes.resize(8);
    }

private:
    void Align() {
        while (m_bytes.size() % 4 != 0)
            m_bytes.push_back(0);
    }
    std::vector<uint8_t> m_bytes;
};

// One texture page: a RAW blob, or none (the image lives in an external file).
struct Page {
    int32_t width;
    int32_t height;
    bool external;
    // How many mip levels the entry states. With 0 the resulting device texture must not carry the
    // mipmapped flag.
    uint32_t mips = 0;
    uint32_t groupPage = 0;
};

// Writes a page's blob before its entry, since the entry stores the blob's offset. An entry is
// seven words: 0, mips, blob length, width, height, group page and blob offset. A 4 x 4 page has a
// length of 16 + 64 = 80. An external page has 0 for both length and offset but still states its
// size, which is all the slot knows until the page is loaded.
uint32_t TxtrBody(Block& b, const std::vector<Page>& pages) {
    std::vector<uint32_t> entries;
    for (const Page& page : pages) {
        const uint32_t data = page.external ? 0 : b.Bytes(RawBlob(page.width, page.height));
        const uint32_t length =
            page.external ? 0 : static_cast<uint32_t>(RawBlob(page.width, page.height).size());
        entries.push_back(b.U32(0));
        for (const uint32_t word : {page.mips, length, static_cast<uint32_t>(page.width),
                                    static_cast<uint32_t>(page.height), page.groupPage, data})
            b.U32(word);
    }
    return b.Table(entries);
}

// The textures are page numbers as the file stores them; they become texture ids once the pages
// are read as well. A null name is written as offset 0.
struct Group {
    const char* name;
    int32_t loadType;
    std::vector<int32_t> textures;
};

// Writes the strings and lists of a group first and then its entry of eight words: name,
// directory, 0, load type, texture list, sprite list, 0, 0. The third word is the extension, which
// reads back as null. Each group gets the same two sprites, 7 and 8. The body starts at the
// version word, with the table of entries right behind it.
uint32_t TginBody(Block& b, uint32_t version, const std::vector<Group>& groups) {
    std::vector<uint32_t> entries;
    for (const Group& group : groups) {
        const uint32_t name = group.name != nullptr ? b.Text(group.name) : 0;
        const uint32_t directory = b.Text("tex");
        // A list is its count followed directly by its ids, so nothing else may be appended
        // between this word and the loop.
        const uint32_t textures = b.U32(static_cast<uint32_t>(group.textures.size()));
        for (const int32_t id : group.textures)
            b.U32(static_cast<uint32_t>(id));
        const uint32_t sprites = b.U32(2);
        b.U32(7);
        b.U32(8);
        entries.push_back(b.U32(name));
        for (const uint32_t word :
             {directory, 0u, static_cast<uint32_t>(group.loadType), textures, sprites, 0u, 0u})
            b.U32(word);
    }
    const uint32_t body = b.U32(version);
    b.Table(entries);
    return body;
}

// Unlike the tables of the other chunks, the images follow the count directly as pairs of name
// offset and page entry offset. The names are therefore written before the version word, where the
// body starts.
uint32_t EmbiBody(Block& b, uint32_t version, const std::vector<std::pair<const char*, uint32_t>>& images) {
    std::vector<uint32_t> names;
    for (const auto& image : images)
        names.push_back(b.Text(image.first));
    const uint32_t body = b.U32(version);
    b.U32(static_cast<uint32_t>(images.size()));
    for (size_t i = 0; i < images.size(); ++i) {
        b.U32(names[i]);
        b.U32(images[i].second);
    }
    return body;
}

// Counts what the slots ask of the loader.
class RecordingLoader final : public ITextureLoader {
public:
    // Read from a field so that one test can switch between implicit and explicit loading while
    // the loader stays installed.
    bool ImplicitLoading() override { return implicit; }
    bool Asynchronous() override { return true; }
    int32_t FallbackSpriteTexture() override { return -1; }
    // Notes the request and loads nothing, so the texture is still missing afterwards and the next
    // call has to ask again. The text holds the kind, the id and the mode, for example "texture 0
    // async".
    void LoadTexture(int32_t texture, bool asynchronous) override {
        loads.push_back("texture " + std::to_string(texture) + (asynchronous ? " async" : " sync"));
    }
    void LoadGroup(int32_t group, bool asynchronous) override {
        loads.push_back("group " + std::to_string(group) + (asynchronous ? " async" : " sync"));
    }
    void Update() override {}
    bool implicit = true;
    std::vector<std::string> loads;
};

class TextureSlotsTest : public ::testing::Test {
protected:
    // The slot and group tables are global, so they are emptied before a test as well as after it;
    // the expected ids count on starting from 0.
    void SetUp() override {
        MarkMainThread();
        Reset();
    }
    // The loader is a local of the test body and is gone by now, so it is unhooked before anything
    // could call it. The tables are emptied while the block is still registered, so images lying
    // in it are still known as game data; only then is the registration dropped.
    void TearDown() override {
        SetTextureLoader(nullptr);
        Reset();
        GameData_SetBlock(nullptr, 0);
    }
    static void Reset() {
        TextureSlots_ResetState();
        TextureGroups_ResetState();
    }
    // Runs one reader with two cursors: the chunk at its body and the block from offset 0, which
    // the offsets inside the chunk count from. The printed text is added to m_out, so a test that
    // reads several chunks sees all their messages and clears m_out itself between cases.
    bool Read(bool (*reader)(GameDataCursor&, GameDataCursor&), uint32_t body) {
        // Registered on each read because replacing m_block brings a new buffer. The whole
        // reserved room is given, not just the bytes written, so later appends are covered too.
        GameData_SetBlock(m_block.Reserved(), Block::kReserved);
        GameDataCursor chunk = m_block.From(body);
        GameDataCursor block = m_block.Whole();
        testing::internal::CaptureStdout();
        const bool ok = reader(chunk, block);
        m_out += testing::internal::GetCapturedStdout();
        return ok;
    }
    int32_t RuntimeTexture(int32_t width = 2, int32_t height = 2) {
        // The local blob is only the source and the size. The slot gets a copy of its own, because
        // the image is freed with the texture.
        const std::vector<uint8_t> blob = RawBlob(width, height);
        return CreateTextureFromImage(OwnedBlob(blob), static_cast<uint32_t>(blob.size()));
    }

    Block m_block;
    std::string m_out;
};

size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    // The search resumes one character after each hit, so overlapping hits would count separately.
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

TEST_F(TextureSlotsTest, PagesRewriteEntriesAndGroupsInAnyChunkOrder) {
    enum Chunk { kTGIN, kTPAG, kTXTR };
    // Four of the six possible orders, chosen so that each chunk comes first at least once and
    // last at least once. The rewriting has to happen whichever chunk completes the picture.
    const std::vector<std::vector<Chunk>> orders = {
        {kTGIN, kTPAG, kTXTR}, {kTXTR, kTPAG, kTGIN}, {kTPAG, kTXTR, kTGIN}, {kTGIN, kTXTR, kTPAG}};
    for (const std::vector<Chunk>& order : orders) {
        SCOPED_TRACE(::testing::PrintToString(order));
        // The slots are emptied before the block is replaced, while the old block is still the
        // registered game data and its images can be told from owned ones.
        Reset();
        m_block = Block();
        m_out.clear();
        // A run-time texture takes id 0, so page n gets texture id n + 1.
        ASSERT_EQ(RuntimeTexture(), 0);
        // The entries name pages 0, 2, -1, 3 and 1. There are three pages, so 3 is the first
        // number past the end and -1 is below the start; neither can be turned into an id.
        const uint32_t entries[] = {m_block.PageEntry(16, 16, 0), m_block.PageEntry(8, 8, 2),
                                    m_block.PageEntry(4, 4, -1), m_block.PageEntry(4, 4, 3),
                                    m_block.PageEntry(2, 2, 1)};
        const uint32_t tpag = m_block.Table({entries[0], entries[1], entries[2], entries[3], entries[4]});
        const uint32_t txtr = TxtrBody(m_block, {{4, 4, false, 3, 0}, {8, 8, false}, {64, 32, true, 0, 5}});
        // Page 1 is listed by both groups: the later one keeps it.
        const uint32_t tgin = TginBody(
            m_block, 1,
            {{"Level1", kTextureGroupDynamic, {0, 1, 2, 9}}, {"__VV__system", kTextureGroupDefault, {1}}});
        for (const Chunk chunk : order) {
            const bool read = chunk == kTGIN   ? Read(&ReadTGINChunk, tgin)
                              : chunk == kTPAG ? Read(&ReadTPAGChunk, tpag)
                                               : Read(&ReadTXTRChunk, txtr);
            ASSERT_TRUE(read) << chunk;
        }
        // Page numbers became texture ids; -1 and the count stay and are
        // reported once each.
        const int16_t textures[] = {1, 3, -1, 3, 2};
        for (size_t i = 0; i < std::size(entries); ++i)
            EXPECT_EQ(m_block.EntryAt(entries[i])->texture, textures[i]) << "entry " << i;
        EXPECT_EQ(Count(m_out, "what!!!!\n"), 2u) << m_out;
        EXPECT_EQ(GetTextureIdOfPage(2), 3);
        // Page entries are used in place, so the lookup must return the address inside the block
        // and not a copy.
        EXPECT_EQ(GetPageEntry(1), m_block.EntryAt(entries[1]));

        // The group lists hold texture ids (9 is no page: it stays).
        EXPECT_EQ(GetTextureGroup(0)->textures, (std::vector<int32_t>{1, 2, 3, 9}));
        EXPECT_EQ(GetTextureGroup(1)->textures, (std::vector<int32_t>{2}));
        struct Slot {
            int32_t id, group, txtr;
            uint8_t internal;
        };
        // The middle row is page 1: although Level1 lists it too, its slot says group 1. It is
        // also the one texture marked internal, being in the group __VV__system. The txtr column
        // is the page number, one below the id.
        for (const Slot& s : {Slot{1, 0, 0, 0}, Slot{2, 1, 1, 1}, Slot{3, 0, 2, 0}}) {
            const TextureRecord* record = GetTextureRecord(s.id);
            ASSERT_NE(record, nullptr) << s.id;
            EXPECT_EQ(record->group, s.group) << s.id;
            EXPECT_EQ(record->internal, s.internal) << s.id;
            EXPECT_EQ(record->txtrIndex, s.txtr) << s.id;
        }
        // The run-time texture is in no group, even though the first group lists a 0: that 0 is a
        // page number, not texture id 0.
        EXPECT_EQ(GetTextureRecord(0)->group, -1);

        // A page in the file keeps its blob's size and its mips; one without
        // data has no device texture and the entry's size.
        const TextureRecord* stored = GetTextureRecord(1);
        ASSERT_NE(stored->deviceTexture, nullptr);
        // The device texture carries its slot's id, which is the way back from a device object to
        // its record.
        EXPECT_EQ(stored->deviceTexture->textureId, 1);
        EXPECT_EQ(stored->deviceTexture->mipCount, 3);
        EXPECT_NE(stored->deviceTexture->flags & kDeviceTextureMipmapped, 0u);
        EXPECT_EQ(GetTextureRecord(2)->deviceTexture->flags & kDeviceTextureMipmapped, 0u);
        const TextureRecord* external = GetTextureRecord(3);
        EXPECT_EQ(external->deviceTexture, nullptr);
        EXPECT_EQ(external->imageWidth, 64);
        EXPECT_EQ(external->allocatedHeight, 32);
        EXPECT_FLOAT_EQ(external->reciprocalWidth, 1.0f / 64);
        EXPECT_FLOAT_EQ(external->reciprocalHeight, 1.0f / 32);
        EXPECT_EQ(external->groupPageIndex, 5);
    }
}

TEST_F(TextureSlotsTest, MalformedChunksAreRefused) {
    struct Case {
        const char* what;
        bool (*reader)(GameDataCursor&, GameDataCursor&);
        uint32_t (*body)(Block&);
        const char* message;
    };
    // Each body is sound apart from one defect, so the message shows which check refused it. The
    // body is built by a function because it has to be written into the fresh block of its own
    // round.
    const Case cases[] = {
        {"TGIN version 2", &ReadTGINChunk,
         [](Block& b) {
             return TginBody(b, 2, {{"a", 0, {}}});
         },
         "chunk TGIN is malformed (version above 1)"},
        {"TGIN list past the file", &ReadTGINChunk,
         [](Block& b) {
             // The list claims 1000 ids, which would take 4000 bytes, while the finished block is
             // only 56 bytes long. The other offsets of the entry are 0, meaning none, so the list
             // is what fails.
             const uint32_t list = b.U32(1000);
             const uint32_t entry = b.U32(0);
             for (const uint32_t word : {0u, 0u, 0u, list, 0u, 0u, 0u})
                 b.U32(word);
             const uint32_t body = b.U32(0);
             b.Table({entry});
             return body;
         },
         "chunk TGIN is malformed (group list outside the file)"},
        {"EMBI version 2", &ReadEMBIChunk, [](Block& b) { return EmbiBody(b, 2, {}); },
         "chunk EMBI is malformed (version is not 1)"},
        {"TXTR blob past the file", &ReadTXTRChunk,
         [](Block& b) {
             // The blob is said to start at offset 8 and to be 100 bytes long, ending at 108, but
             // the whole block has 44 bytes.
             const uint32_t entry = b.U32(0);
             for (const uint32_t word : {0u, 100u, 4u, 4u, 0u, 8u})
                 b.U32(word);
             return b.Table({entry});
         },
         "chunk TXTR is malformed (texture data outside the file)"},
        {"TPAG entry past the file", &ReadTPAGChunk, [](Block& b) { return b.Table({0xFFFF0u}); },
         "chunk TPAG is malformed (page entry outside the file)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Reset();
        m_block = Block();
        m_out.clear();
        EXPECT_FALSE(Read(c.reader, c.body(m_block)));
        EXPECT_NE(m_out.find(c.message), std::string::npos) << m_out;
        // A refused chunk must leave nothing half registered: no group and no slot may remain,
        // whichever reader failed.
        EXPECT_EQ(GetTextureGroupCount(), 0);
        EXPECT_EQ(GetTextureSlotCount(), 0);
    }
}

TEST_F(TextureSlotsTest, GroupVersionsReadAlikeAndNamesIgnoreCase) {
    for (const uint32_t version : {0u, 1u}) {
        SCOPED_TRACE(version);
        Reset();
        m_block = Block();
        ASSERT_TRUE(
            Read(&ReadTGINChunk, TginBody(m_block, version, {{"Level1", 1, {4, 5}}, {nullptr, 0, {}}})));
        // Two groups, the second without a name. The lookups by name below therefore also have to
        // get past a null name without matching it.
        ASSERT_EQ(GetTextureGroupCount(), 2);
        const TextureGroupInfo* level = GetTextureGroup(0);
        EXPECT_STREQ(level->directory, "tex");
        EXPECT_EQ(level->extension, nullptr);
        EXPECT_EQ(level->loaded, 0) << "a dynamic group starts unloaded";
        EXPECT_EQ(GetTextureGroup(1)->loaded, 1) << "a default group starts loaded";
        EXPECT_EQ(GetTextureGroup(1)->name, nullptr);
        EXPECT_EQ(level->textures, (std::vector<int32_t>{4, 5}));
        ASSERT_EQ(level->sprites.count, 2);
        EXPECT_EQ(level->sprites.At(1), 8);
        EXPECT_EQ(level->fonts.count, 0);

        for (const char* name : {"level1", "LEVEL1", "Level1"}) {
            int32_t index = -1;
            EXPECT_EQ(FindTextureGroupByName(name, &index), level) << name;
            EXPECT_EQ(index, 0);
        }
        // Only the full name matches, so a leading part of "Level1" finds nothing. The index is
        // optional and may be null.
        EXPECT_EQ(FindTextureGroupByName("level", nullptr), nullptr);
        // No pages have been read here, so the list still holds the file's numbers 4 and 5, and
        // the lookup goes by those.
        EXPECT_EQ(FindTextureGroupOfTexture(5), level);
        EXPECT_EQ(FindTextureGroupOfTexture(6), nullptr);
    }
}

TEST_F(TextureSlotsTest, RuntimeIdsAreReusedAndPageSlotsKept) {
    ASSERT_TRUE(Read(&ReadTXTRChunk, TxtrBody(m_block, {{4, 4, false}})));
    // The page read above holds id 0, so the run-time textures start at 1.
    const int32_t a = RuntimeTexture();
    const int32_t b = RuntimeTexture();
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, 2);
    ReleaseTextureHandle(a);
    EXPECT_EQ(GetTextureRecord(a), nullptr);
    EXPECT_EQ(RuntimeTexture(), a) << "the lowest free id is taken again";

    // A page's slot loses its device texture but keeps its id.
    ReleaseTextureHandle(0);
    // The record has to survive because page entries and group lists refer to the page by this id;
    // a new texture in the slot would be drawn in its place.
    ASSERT_NE(GetTextureRecord(0), nullptr);
    EXPECT_EQ(GetTextureRecord(0)->deviceTexture, nullptr);
    // Ids 1 and 2 are in use and 0 is kept for the page although it has no device texture, so the
    // table grows to a new id.
    EXPECT_EQ(RuntimeTexture(), 3);
    ReleaseTextureHandle(99); // ignored
    ReleaseTextureHandle(-1);
    // Slots 0 to 3. The two invalid releases neither add nor remove one.
    EXPECT_EQ(GetTextureSlotCount(), 4);
}

TEST_F(TextureSlotsTest, GroupStatusWalksTexturesInOrder) {
    struct Case {
        const char* what;
        int released;   // page whose device texture is released, -1 none
        int failed;     // page marked as failed to load, -1 none
        int notFetched; // page without its GPU copy, -1 none
        uint8_t loaded, fetched, failedByte;
    };
    // The expected bytes follow a walk from the first texture to the first one without a device
    // texture. With page 0 released, the failure of page 2 is not reached and failed stays 0. With
    // page 2 released, page 1 is passed first and its failure is recorded. A missing GPU copy
    // clears only fetched and does not end the walk as unloaded.
    const Case cases[] = {
        {"all loaded and fetched", -1, -1, -1, 1, 1, 0},
        {"one without its GPU copy", -1, -1, 2, 1, 0, 0},
        {"first released", 0, -1, -1, 0, 0, 0},
        {"failed after the first unloaded", 0, 2, -1, 0, 0, 0},
        {"failed before an unloaded", 2, 1, -1, 0, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Reset();
        m_block = Block();
        // No run-time texture is made in this test, so page numbers and texture ids are the same
        // and the case columns can be used as ids.
        const uint32_t tgin = TginBody(m_block, 1, {{"level", kTextureGroupDynamic, {0, 1, 2}}});
        ASSERT_TRUE(Read(&ReadTGINChunk, tgin));
        ASSERT_TRUE(Read(&ReadTXTRChunk, TxtrBody(m_block, {{1, 1, false}, {1, 1, false}, {1, 1, false}})));
        // The counted flag stands in for a GPU copy, so the status can be tested without the
        // device making one.
        for (int32_t id = 0; id < 3; ++id)
            if (id != c.notFetched) GetTextureRecord(id)->deviceTexture->flags |= kDeviceTextureCounted;
        // The failure is marked before the release, and the refresh comes last, so the walk sees
        // the final state of all three slots.
        if (c.failed >= 0) GetTextureRecord(c.failed)->loadFailed = -1;
        if (c.released >= 0) ReleaseTextureHandle(c.released);
        // Any texture of the group will do: the refresh finds the group through it and walks the
        // whole list, not just this texture.
        RefreshGroupStatusOfTexture(1);
        const TextureGroupInfo* group = GetTextureGroup(0);
        EXPECT_EQ(group->loaded, c.loaded);
        EXPECT_EQ(group->fetched, c.fetched);
        EXPECT_EQ(group->failed, c.failedByte);
    }
}

TEST_F(TextureSlotsTest, MakingAndFlushingDeviceObjectsRefreshTheGroup) {
    // The device reports through these links when it makes or drops a GPU copy, and the slots then
    // refresh the group. The test never calls the refresh itself, so without the links fetched
    // would not change.
    SetDeviceTextureLinks(TextureSlotDeviceLinks());
    const uint32_t tgin = TginBody(m_block, 1, {{"level", kTextureGroupDynamic, {0, 1}}});
    ASSERT_TRUE(Read(&ReadTGINChunk, tgin));
    ASSERT_TRUE(Read(&ReadTXTRChunk, TxtrBody(m_block, {{1, 1, false}, {1, 1, false}})));
    const TextureGroupInfo* group = GetTextureGroup(0);
    // Reading the pages makes device textures from their blobs but no GPU copies yet, so the group
    // is not fetched.
    EXPECT_EQ(group->fetched, 0);
    PrefetchDeviceTexture(GetTextureRecord(0)->deviceTexture);
    EXPECT_EQ(group->fetched, 0) << "the second page has no GPU copy yet";
    PrefetchDeviceTexture(GetTextureRecord(1)->deviceTexture);
    EXPECT_EQ(group->loaded, 1);
    EXPECT_EQ(group->fetched, 1);
    // Flushing drops the GPU copy and keeps the device texture, so the group stays loaded and only
    // fetched falls back to 0.
    FlushDeviceTexture(GetTextureRecord(1)->deviceTexture);
    EXPECT_EQ(group->loaded, 1);
    EXPECT_EQ(group->fetched, 0);
    SetDeviceTextureLinks({});
}

TEST_F(TextureSlotsTest, LoadingPagesBorrowTheEmbeddedFallback) {
    // Page 0 is a stored 1 x 1 image that can be lent; page 1 is external and has no device
    // texture of its own. With no run-time texture made, their ids are 0 and 1.
    const uint32_t fallbackEntry = m_block.PageEntry(1, 1, 0);
    const uint32_t waitingEntry = m_block.PageEntry(8, 8, 1);
    const uint32_t tpag = m_block.Table({fallbackEntry, waitingEntry});
    const uint32_t txtr = TxtrBody(m_block, {{1, 1, false}, {8, 8, true}});
    ASSERT_TRUE(Read(&ReadTPAGChunk, tpag));
    ASSERT_TRUE(Read(&ReadTXTRChunk, txtr));

    // Without a fallback nothing is drawn while the page loads.
    EXPECT_EQ(GetTextureForDraw(1, false, false, false, true), nullptr);
    // The entry says 8 x 8 for both the image and the allocated size, so the used fraction is 8 /
    // 8 = 1 even without a device texture.
    EXPECT_EQ(GetTextureUVWidth(1), 1.0f) << "the size is known while loading";

    ASSERT_TRUE(Read(&ReadEMBIChunk,
                     EmbiBody(m_block, 1, {{"pt_shape_disk", 0}, {"the fallbacktexture", fallbackEntry}})));
    // Reading the chunk only registers the images; the fallback is picked by this separate step,
    // and by name, since it is the second image here.
    FindFallbackTexture();
    ASSERT_NE(GetFallbackTexture(), nullptr);
    EXPECT_STREQ(GetFallbackTexture()->name, "the fallbacktexture");
    // The second argument allows a part of the name to match: "shape_d" lies inside
    // "pt_shape_disk". Without it the whole name is needed, as the next check shows.
    EXPECT_EQ(FindEmbeddedImage("pt_shape_disk", false), FindEmbeddedImage("shape_d", true));
    EXPECT_EQ(FindEmbeddedImage("shape_d", false), nullptr);
    EXPECT_EQ(FindEmbeddedImage(nullptr, true), nullptr);

    // The same call as before now succeeds. It returns the page's own record, with its own size,
    // but with the device texture of slot 0 in it.
    TextureRecord* waiting = GetTextureForDraw(1, false, false, false, true);
    ASSERT_EQ(waiting, GetTextureRecord(1));
    EXPECT_EQ(waiting->borrowed, 1);
    EXPECT_EQ(waiting->deviceTexture, GetTextureRecord(0)->deviceTexture);
    EXPECT_EQ(GetTextureSlotHandle(1), nullptr) << "a borrowed texture is not the slot's own";
    EXPECT_NE(GetTextureSlotHandle(0), nullptr);

    // Releasing a borrower leaves the lender's device texture alone; freeing
    // the lender's takes it from every borrower.
    ReleaseTextureHandle(1);
    // The order matters: the borrower is released first, to show that the loan survives it, and
    // then the lender, whose release must clear the pointer here too, or it would be left pointing
    // at a freed texture.
    EXPECT_EQ(waiting->deviceTexture, GetTextureRecord(0)->deviceTexture);
    ReleaseTextureHandle(0);
    EXPECT_EQ(waiting->deviceTexture, nullptr);
    EXPECT_EQ(waiting->borrowed, 0);
}

TEST_F(TextureSlotsTest, DrawsAskTheLoaderAsTheirFlagsSay) {
    // Page 0 in no group, page 1 in a dynamic group, page 2 internal; all
    // external.
    const uint32_t tgin = TginBody(m_block, 1, {{"level", kTextureGroupDynamic, {1}}, {"__VV__x", 0, {2}}});
    ASSERT_TRUE(Read(&ReadTGINChunk, tgin));
    ASSERT_TRUE(Read(&ReadTXTRChunk, TxtrBody(m_block, {{4, 4, true}, {4, 4, true}, {4, 4, true}})));
    RecordingLoader loader;
    SetTextureLoader(&loader);
    struct Case {
        const char* what;
        bool implicit;
        int32_t texture;
        bool force, synchronous, useGroup;
        std::vector<std::string> loads;
    };
    // In explicit mode a draw asks for nothing unless it is forced or the texture is internal. In
    // implicit mode a texture of a dynamic group asks for its whole group, unless useGroup is
    // false; then just the texture is requested.
    const Case cases[] = {
        {"draw", true, 0, false, false, true, {"texture 0 async"}},
        {"explicit mode", false, 0, false, false, true, {}},
        {"explicit mode, forced", false, 0, true, true, false, {"texture 0 sync"}},
        {"explicit mode, internal", false, 2, false, false, true, {"texture 2 async"}},
        {"dynamic group", true, 1, false, false, true, {"group 0 async"}},
        {"dynamic group, no group", true, 1, false, false, false, {"texture 1 async"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        loader.implicit = c.implicit;
        loader.loads.clear();
        // The two calls differ in the second argument alone. It decides what is returned for a
        // texture that is still missing, false or true, and has no effect on the request, which is
        // made both times.
        EXPECT_FALSE(EnsureTextureLoaded(c.texture, false, c.force, c.synchronous, c.useGroup));
        EXPECT_TRUE(EnsureTextureLoaded(c.texture, true, c.force, c.synchronous, c.useGroup));
        std::vector<std::string> expected = c.loads;
        if (!expected.empty()) expected.push_back(expected[0]); // once per call
        EXPECT_EQ(loader.loads, expected);
    }
    // A loaded dynamic group answers for its textures.
    GetTextureGroup(0)->loaded = 1;
    loader.loads.clear();
    EXPECT_TRUE(EnsureTextureLoaded(1, false, false, false, true));
    EXPECT_TRUE(loader.loads.empty());
    EXPECT_FALSE(EnsureTextureLoaded(7, true, false, false, true)) << "an invalid id";
}

TEST_F(TextureSlotsTest, UsedFractionOfIdsAndPageEntryHandles) {
    const uint32_t entry = m_block.PageEntry(4, 4, 0);
    ASSERT_TRUE(Read(&ReadTPAGChunk, m_block.Table({entry})));
    ASSERT_TRUE(Read(&ReadTXTRChunk, TxtrBody(m_block, {{64, 32, true}})));
    TextureRecord* record = GetTextureRecord(0);
    // Only the image size is changed; the allocated size stays 64 x 32. The used fractions become
    // 48 / 64 = 0.75 and 8 / 32 = 0.25.
    record->imageWidth = 48;
    record->imageHeight = 8;
    // Handles start at a base far from the texture ids, so one number can stand for either. This
    // one leads through the page entry to texture 0 and must give the same fractions.
    const int64_t handle = GetPageEntryHandle(m_block.EntryAt(entry));
    ASSERT_GE(handle, kPageEntryHandleBase);
    struct Case {
        int64_t value;
        float width, height;
    };
    // Values that name nothing give 1.0, the whole texture: negative numbers, id 1 with only one
    // slot in use, and the handle after the last page entry.
    for (const Case& c : {Case{0, 0.75f, 0.25f}, Case{handle, 0.75f, 0.25f}, Case{-1, 1.0f, 1.0f},
                          Case{1, 1.0f, 1.0f}, Case{-5, 1.0f, 1.0f}, Case{handle + 1, 1.0f, 1.0f}}) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(GetTextureUVWidth(c.value), c.width);
        EXPECT_EQ(GetTextureUVHeight(c.value), c.height);
    }
}

TEST_F(TextureSlotsTest, CreationTakesRawPixelsOrBlobs) {
    struct Bpp {
        int32_t format, bytes;
    };
    for (const Bpp& b : {Bpp{6, 4}, Bpp{8, 4}, Bpp{9, 2}, Bpp{10, 4}, Bpp{11, 2}, Bpp{13, 2}, Bpp{14, 8},
                         Bpp{15, 16}, Bpp{7, 1}, Bpp{12, 1}, Bpp{0, 1}})
        EXPECT_EQ(TextureBytesPerPixel(b.format), b.bytes) << b.format;

    const std::vector<uint32_t> pixels(6, 0xFF00FF00);
    // Raw pixels: 3 x 2 at 4 bytes each are the 24 bytes passed. They come from a local vector,
    // while the image blob further down is an owned copy because the texture takes it.
    const int32_t raw = CreateTexture(3, 2, pixels.data(), 24, kTextureFormatRGBA8, false);
    ASSERT_GE(raw, 0);
    EXPECT_EQ(GetTextureRecord(raw)->deviceTexture->pixels[5], 0xFF00FF00);
    EXPECT_EQ(GetTextureRecord(raw)->txtrIndex, -1);
    const std::vector<uint8_t> blob = RawBlob(5, 1);
    // The same function also accepts a whole image blob, here 16 bytes of header and 5 pixels, 36
    // bytes in all.
    const int32_t image = CreateTexture(5, 1, OwnedBlob(blob), static_cast<uint32_t>(blob.size()), 6, false);
    ASSERT_GE(image, 0);
    EXPECT_EQ(GetTextureRecord(image)->allocatedWidth, 5);
    const uint8_t junk[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // The bytes carry no known image tag, so no device texture can be made from them.
    EXPECT_EQ(CreateTextureFromImage(junk, sizeof junk), -1) << "no device texture, no slot";
    EXPECT_EQ(CreateTextureFromBitmap(nullptr), -1);
    EXPECT_EQ(CreateTexture(-1, 2, pixels.data(), 24, 6, false), -1);
    // The raw texture and the image. The three refused creations must not leave an empty slot
    // behind.
    EXPECT_EQ(GetTextureSlotCount(), 2);
}

TEST_F(TextureSlotsTest, QuadsAreFourCornersOfAQuadListAtTheDrawDepth) {
    Batch_ResetState();
    SetCurrentDrawDepth(7.0f);
    // An empty device texture is enough, because only its address is compared and nothing is
    // drawn.
    DeviceTexture texture{};
    const float x[4] = {0, 10, 10, 0};
    const float y[4] = {0, 0, 20, 20};
    const uint32_t colours[4] = {1, 2, 3, 4};
    ASSERT_TRUE(AddTexturedQuad(&texture, x, y, 0.25f, 0.5f, 0.75f, 1.0f, colours));
    ASSERT_EQ(g_Batch.count, 4u);
    EXPECT_EQ(g_Batch.type, kPrimQuadList);
    EXPECT_EQ(g_Batch.format, kVertexFormatTextured);
    EXPECT_EQ(g_Batch.texture, &texture);
    // Vertex i must be corner i. A quad list takes the corners as given, four vertices rather than
    // the six that two triangles would need.
    const int corners[4] = {0, 1, 2, 3};
    const float u[4] = {0.25f, 0.75f, 0.75f, 0.25f};
    const float v[4] = {0.5f, 0.5f, 1.0f, 1.0f};
    for (int i = 0; i < 4; ++i) {
        float floats[6];
        // A vertex is 24 bytes: u, v, colour, x, y, depth. The colour is an integer in the place
        // of floats[2], so it is copied on its own from offset 8. Vertex 2 starts at byte 48 and
        // must hold u 0.75, v 1, colour 3 and position 10, 20.
        std::memcpy(floats, g_Batch.block + i * 24, sizeof floats);
        uint32_t colour;
        std::memcpy(&colour, g_Batch.block + i * 24 + 8, 4);
        const int c = corners[i];
        EXPECT_EQ(floats[0], u[c]) << i;
        EXPECT_EQ(floats[1], v[c]) << i;
        EXPECT_EQ(colour, colours[c]) << i;
        EXPECT_EQ(floats[3], x[c]) << i;
        EXPECT_EQ(floats[4], y[c]) << i;
        EXPECT_EQ(floats[5], 7.0f) << i;
    }
    // Depth and batch are global and the fixture does not reset them. Clearing the batch also
    // drops its pointer to the local texture before that goes out of scope.
    SetCurrentDrawDepth(0.0f);
    Batch_ResetState();
}

} // namespace
