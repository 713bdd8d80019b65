// Layers and layer elements: the records a room draws and places things on,
// their free pools and their ids.
//
// A layer (CLayer) has an id, a depth, an offset and a scroll speed, a
// drawing pass, begin and end scripts, an effect and an ordered list of
// elements. An element is one of nine kinds; every kind starts with the
// common head CLayerElement. Layers and elements come from free pools that
// are made once and never shrink; a record in a pool is always in its
// kind's default state. The room keeps its layers (RoomMain.h); the
// operations on a room's layers are in LayerRoom.cpp. Main thread only.
#pragma once

#include "Core/RValue.h"
#include "Graphics/GraphicsMatrix.h"

#include <cstddef>
#include <cstdint>
#include <new>
#include <string>
#include <vector>

class CInstance;
class CLayer;
class Layer_GCProxy;
struct CRoom;

// Element kinds.
enum LayerElementKind : int32_t {
    kLayerElementBackground = 1,
    kLayerElementInstance = 2,
    kLayerElementLegacyTiles = 3,
    kLayerElementSprite = 4,
    kLayerElementTilemap = 5,
    kLayerElementParticleSystem = 6,
    kLayerElementTile = 7,
    kLayerElementSequence = 8,
    kLayerElementText = 9,
};
inline constexpr int32_t kLayerElementKindCount = 9;
// The kinds the step's layer scrolling animates.
inline bool IsAnimatedElementKind(int32_t kind) {
    return kind == kLayerElementBackground || kind == kLayerElementTilemap || kind == kLayerElementSprite;
}

// Drawing passes of a layer.
inline constexpr int32_t kLayerPassRoom = 1;
inline constexpr int32_t kLayerPassPort = 2;
inline constexpr int32_t kLayerPassGui = 4;

// A tilemap cell: bits 0-18 the tile index within the tile set (0 empty),
// bit 28 mirror, bit 29 flip, bit 30 rotate; other bits are kept as stored.
using TileCell = uint32_t;
inline constexpr uint32_t kTileIndexMask = 0x7FFFFu;
inline constexpr uint32_t kTileMirrorBit = 1u << 28;
inline constexpr uint32_t kTileFlipBit = 1u << 29;
inline constexpr uint32_t kTileRotateBit = 1u << 30;
inline constexpr uint32_t kDefaultTileMask = 0x7FFFFFFFu;
inline uint32_t TileCellIndex(TileCell cell) {
    return cell & kTileIndexMask;
}
inline bool TileCellMirrored(TileCell cell) {
    return (cell & kTileMirrorBit) != 0;
}
inline bool TileCellFlipped(TileCell cell) {
    return (cell & kTileFlipBit) != 0;
}
inline bool TileCellRotated(TileCell cell) {
    return (cell & kTileRotateBit) != 0;
}

// The global tile mask applied with each tilemap's own mask.
extern uint32_t g_GlobalTileMask;

// The most cells a script may give a tilemap (layer_tilemap_create and the
// resizes): 2^26 cells of 4 bytes, 256 MiB, e.g. 8192 x 8192.
inline constexpr int64_t kMaxTilemapCells = int64_t{1} << 26;

// count zero-filled cells (at least one) from the memory manager. When they
// cannot be had the out-of-memory error is raised (on the main thread; it
// only reports elsewhere) and the result is null. Freed with FreeTileCells.
TileCell* AllocateTileCells(size_t count);
void FreeTileCells(TileCell* cells);

// One parameter of a layer effect. Types 1 and 2 have 4-byte elements, 3
// 1-byte elements (all in `bytes`), 4 text elements (in `texts`).
struct LayerEffectParam {
    std::string name;
    int32_t type = 1;
    int32_t count = 0;
    std::vector<uint8_t> bytes;
    std::vector<std::string> texts;
};

// The effect a layer's room data describes.
struct LayerEffectInfo {
    std::string typeName;
    std::vector<LayerEffectParam> params;
    // The effect applies to its own layer (false for effect layers).
    bool appliesToOwnLayer = false;

    int32_t ParamCount() const { return static_cast<int32_t>(params.size()); }
};

// The settings of a background element.
struct CLayerBackgroundData {
    bool visible = true;
    bool foreground = false;
    int32_t spriteIndex = -1;
    bool htiled = false;
    bool vtiled = false;
    float xscale = 1.0f;
    float yscale = 1.0f;
    bool stretch = false;
    uint32_t blend = 0xFFFFFF;
    float alpha = 1.0f;
    float imageIndex = 0.0f;
    float imageSpeed = 1.0f;
    int32_t speedType = 0;
};

// The common head of every element kind.
struct CLayerElement {
    explicit CLayerElement(int32_t elementKind) : kind(elementKind) {}

    int32_t kind;
    int32_t id = -1;
    // CRoom::CreateLayerElementInstances has run for it.
    bool runtimeCreated = false;
    // Not owned: the layer's name or an item name in the game data.
    const char* name = nullptr;
    CLayer* layer = nullptr;
    CLayerElement* next = nullptr;
    CLayerElement* prev = nullptr;
};

struct CLayerBackgroundElement : CLayerElement {
    CLayerBackgroundElement() : CLayerElement(kLayerElementBackground) {}
    CLayerBackgroundData* data = nullptr; // owned
};

struct CLayerInstanceElement : CLayerElement {
    CLayerInstanceElement() : CLayerElement(kLayerElementInstance) {}
    int32_t instanceId = -1;
    CInstance* instance = nullptr; // null until bound
};

// One tile of a legacy tile list, as stored (48 bytes) and as run.
struct LegacyTileRecord {
    int32_t x, y, background, sourceX, sourceY, width, height, depth, id;
    float xscale, yscale;
    uint32_t colour; // alpha in the top byte
};
struct CLegacyTile {
    float x = 0.0f, y = 0.0f;
    int32_t background = -1, sourceX = 0, sourceY = 0, width = 0, height = 0;
    float depth = 0.0f;
    int32_t id = -1;
    float xscale = 1.0f, yscale = 1.0f;
    uint32_t blend = 0xFFFFFF;
    float alpha = 1.0f;
    bool visible = false;
};
inline constexpr int32_t kLegacyTileBlockSize = 32;
struct CLegacyTileBlock {
    CLegacyTile tiles[kLegacyTileBlockSize];
    int32_t used = 0;
    CLegacyTileBlock* next = nullptr;
    CLegacyTileBlock* prev = nullptr;
};

struct CLayerLegacyTilesElement : CLayerElement {
    CLayerLegacyTilesElement() : CLayerElement(kLayerElementLegacyTiles) {}
    std::vector<LegacyTileRecord>* source = nullptr; // owned
    int32_t tileCount = 0;
    CLegacyTileBlock* firstBlock = nullptr;
    CLegacyTileBlock* lastBlock = nullptr;
    int32_t blockCount = 0;
};

struct CLayerSpriteElement : CLayerElement {
    CLayerSpriteElement() : CLayerElement(kLayerElementSprite) {}
    int32_t spriteIndex = -1;
    float sequencePosition = 0.0f;
    float sequenceDirection = 1.0f;
    float imageIndex = 0.0f;
    float imageSpeed = 1.0f;
    int32_t speedType = 0;
    float xscale = 1.0f, yscale = 1.0f;
    float angle = 0.0f;
    uint32_t blend = 0xFFFFFFFF;
    float alpha = 1.0f;
    float x = 0.0f, y = 0.0f;
};

struct CLayerTilemapElement : CLayerElement {
    CLayerTilemapElement() : CLayerElement(kLayerElementTilemap) {}
    int32_t tileSet = -1;
    float x = 0.0f, y = 0.0f;
    int32_t width = 0, height = 0;
    float frame = 0.0f;
    // The cells, width x height, row after row; owned. Null while the cells
    // are still only in their packed form.
    TileCell* cells = nullptr;
    // The packed cells in the game data (not owned), checked when read.
    const uint8_t* packedCells = nullptr;
    size_t packedSize = 0;
    uint32_t mask = kDefaultTileMask;
};

struct CLayerParticleSystemElement : CLayerElement {
    CLayerParticleSystemElement() : CLayerElement(kLayerElementParticleSystem) {}
    int32_t systemInstance = -1;
    int32_t systemAsset = -1;
    float xscale = 1.0f, yscale = 1.0f;
    float angle = 0.0f;
    uint32_t blend = 0xFFFFFF;
    float alpha = 1.0f;
    float x = 0.0f, y = 0.0f;
};

struct CLayerTileElement : CLayerElement {
    CLayerTileElement() : CLayerElement(kLayerElementTile) {}
    bool visible = false;
    int32_t spriteIndex = -1;
    float x = 0.0f, y = 0.0f;
    int32_t width = 0, height = 0;
    float xscale = 1.0f, yscale = 1.0f;
    float angle = 0.0f;
    uint32_t blend = 0xFFFFFFFF;
    float alpha = 1.0f;
    int32_t regionLeft = 0, regionTop = 0;
};

struct CLayerSequenceElement : CLayerElement {
    CLayerSequenceElement() : CLayerElement(kLayerElementSequence) {}
    int32_t sequenceIndex = -1;
    int32_t sequenceInstance = -1;
    float playbackSpeed = 1.0f;
    int32_t speedType = 0;
    float xscale = 1.0f, yscale = 1.0f;
    float angle = 0.0f;
    uint32_t blend = 0xFFFFFFFF;
    float alpha = 1.0f;
    float x = 0.0f, y = 0.0f;
    float startPosition = 0.0f;
    uint64_t changeMarks = 0;
};

struct CLayerTextElement : CLayerElement {
    CLayerTextElement() : CLayerElement(kLayerElementText) {}
    float x = 0.0f, y = 0.0f;
    int32_t font = -1;
    float xscale = 1.0f, yscale = 1.0f;
    float angle = 0.0f;
    uint32_t blend = 0xFFFFFF;
    float alpha = 1.0f;
    float xorigin = 0.0f, yorigin = 0.0f;
    const char* text = nullptr;
    bool ownsText = false;
    uint32_t alignment = 0; // low byte horizontal, next byte vertical
    float charSpacing = 0.0f, lineSpacing = 0.0f;
    float frameWidth = -1.0f, frameHeight = -1.0f;
    bool wrap = false;
};

class CLayer {
public:
    CLayer();
    CLayer(const CLayer&) = delete;
    CLayer& operator=(const CLayer&) = delete;

    // Frees the name (when owned), the effect info and the collector proxy,
    // and deletes any element still in the list; deletes the layer when
    // asked.
    void FreeResources(bool deleteSelf);
    // Takes the element out of the list (the count drops by one).
    void UnlinkElement(CLayerElement* element);
    // Links the element in front of `before` (at the tail when null).
    void LinkElementBefore(CLayerElement* element, CLayerElement* before);
    // Gives the layer its own copy of the name (null allowed).
    void SetOwnName(const char* text);
    // Around the drawing of a port-space layer (kLayerPassPort; other layers,
    // and every layer outside the drawing of a view, are left alone): Begin
    // saves the viewport and the active camera, then draws in the pixels of
    // the current view's port (scaled into the application surface); End
    // puts both back (LayerPortSpace.cpp).
    void BeginPortSpace();
    void EndPortSpace();

    int32_t id = -1;
    int32_t depth = 0;
    float xOffset = 0.0f, yOffset = 0.0f;
    float hSpeed = 0.0f, vSpeed = 0.0f;
    bool visible = true;
    // Made by the runner to hold instances at a depth.
    bool autoCreated = false;
    int32_t pass = kLayerPassRoom;
    const char* name = nullptr;
    bool ownsName = false;
    RValue beginScript;
    RValue endScript;
    bool effectEnabled = true;
    bool effectEnabledPending = true;
    RValue effect;
    LayerEffectInfo* effectInfo = nullptr; // owned
    int32_t shader = -1;
    int32_t shaderSecond = -1;
    // The layer's own particle system of the ready-made effects (-1 until
    // an effect is made on the layer).
    int32_t effectSystem = -1;
    CLayerElement* firstElement = nullptr;
    CLayerElement* lastElement = nullptr;
    int32_t elementCount = 0;
    // The background and tilemap elements among them: the ones the step's
    // scrolling animates (a layer without any is passed over).
    int32_t animatedElementCount = 0;
    CLayer* next = nullptr;
    CLayer* prev = nullptr;
    Layer_GCProxy* proxy = nullptr;
    // Set only while CRoom::DestroyLayer runs for the layer.
    bool beingDestroyed = false;
    // What BeginPortSpace saved: the viewport (x, y, w, h), the active camera
    // (-1 for none), the rectangle and angle it drew with (the camera's, or
    // the view area's without one) and the camera's view and projection.
    int32_t savedViewport[4] = {0, 0, 0, 0};
    int32_t savedCameraId = -1;
    float savedView[5] = {0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
    Matrix savedCameraView{};
    Matrix savedCameraProjection{};
    // Between a BeginPortSpace that entered port space and its EndPortSpace.
    bool inPortSpace = false;
};

// --- Pools

// A free pool of records of one type: a doubly linked free list (through
// the records' next and prev) and a growth count. An empty pool allocates
// growth-count default records and then doubles the growth count (a pool of
// 32 refills with 32, then 64, ...). Records
// are taken and returned at the head; they are never freed.
template <typename T>
class LayerRecordPool {
public:
    // Filled with `initial` records; the growth count starts at the same.
    explicit LayerRecordPool(int32_t initial) : m_growth(initial) { Allocate(initial); }
    // Only a pool that lives shorter than the process frees its blocks.
    ~LayerRecordPool() {
        for (T* block : m_blocks)
            delete[] block;
    }
    LayerRecordPool(const LayerRecordPool&) = delete;
    LayerRecordPool& operator=(const LayerRecordPool&) = delete;

    T* Take() {
        if (m_head == nullptr) Refill();
        T* record = m_head;
        m_head = static_cast<T*>(record->next);
        if (m_head != nullptr) m_head->prev = nullptr;
        record->next = nullptr;
        --m_free;
        return record;
    }
    // The record is put back into its default state first.
    void Give(T* record) {
        record->~T();
        new (record) T();
        record->next = m_head;
        if (m_head != nullptr) m_head->prev = record;
        m_head = record;
        ++m_free;
    }
    int32_t FreeCount() const { return m_free; }
    int32_t GrowthCount() const { return m_growth; }

private:
    void Refill() {
        Allocate(m_growth);
        m_growth *= 2;
    }
    void Allocate(int32_t count) {
        // The blocks stay reachable through the free list and the rooms;
        // they are released only when the process ends.
        T* block = new T[static_cast<size_t>(count)];
        m_blocks.push_back(block);
        for (int32_t i = count - 1; i >= 0; --i) {
            block[i].next = m_head;
            if (m_head != nullptr) m_head->prev = &block[i];
            m_head = &block[i];
        }
        m_free += count;
    }

    std::vector<T*> m_blocks;
    T* m_head = nullptr;
    int32_t m_free = 0;
    int32_t m_growth;
};

// Makes the pools (once; later calls do nothing) and sets the global tile
// mask to its default.
void InitLayerElementPools();
CLayer* AllocLayer();
void FreeLayerRecord(CLayer* layer);
// A record of the kind in its default state; null for a kind outside 1-9.
CLayerElement* AllocLayerElement(int32_t kind);
// Back to its kind's pool (reset); false (nothing done) for a kind outside
// 1-9.
bool FreeLayerElementRecord(CLayerElement* element);
CLegacyTileBlock* AllocLegacyTileBlock();
void FreeLegacyTileBlock(CLegacyTileBlock* block);
template <typename T>
T* AllocElement() {
    return static_cast<T*>(AllocLayerElement(T().kind));
}

// --- Ids

// The next element id (a counter shared by every room and kind).
int32_t NextLayerElementId();
// The id of a layer made at run time: one above both the last run-time
// layer id and the largest layer id read from room data. Past the largest
// int32 the ids start again from 0 (a room skips the ones it still uses).
int32_t NextRuntimeLayerId();
// Stores the highest layer id in use (sequences call it after making their
// layer).
void SetLastLayerId(int32_t id);
// Room data read a layer with this id.
void NoteDataLayerId(int32_t id);

// --- Small routines

// The number of frames of the sprite; 0 when the index names none, 1 for a
// skeleton sprite (its animation length comes from its skeleton data, which
// the sprite module owns).
int32_t GetSpriteFrameCount(int32_t spriteIndex);
