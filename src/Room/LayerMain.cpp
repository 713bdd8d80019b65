/*
 * Supplies the records, ids and list links that layers and their elements are built from. Each
 * element kind has a typed pool, and a switch on the kind finds it both when a record is taken and
 * when it is given back, so the kind must not change in between. Element ids and run-time layer
 * ids come from separate counters. Linking and unlinking keep a layer's element counts in step
 * with its list.
 */
#include "Room/LayerMain.h"

#include "Objects/Instance.h"
#include "Platform/MemoryManager.h"
#include "Room/LayerGCProxy.h"
#include "Sprites/SpriteClass.h"
#include "Sprites/SpriteMain.h"

#include <algorithm>
#include <cstring>

uint32_t g_GlobalTileMask = kDefaultTileMask;

TileCell* AllocateTileCells(size_t count) {
    // A count of 0 still allocates one cell, so an empty tilemap gets a real array and null keeps
    // meaning that there is none.
    const uint64_t bytes = static_cast<uint64_t>(std::max<size_t>(count, 1)) * sizeof(TileCell);
    return static_cast<TileCell*>(MemoryManager::Allocate(bytes, __FILE__, __LINE__, true));
}

void FreeTileCells(TileCell* cells) {
    if (cells != nullptr) MemoryManager::Free(cells);
}

namespace {

// The pools, made once by InitLayerElementPools and never destroyed.
struct LayerPools {
    LayerRecordPool<CLayer> layers{32};
    LayerRecordPool<CLayerBackgroundElement> backgrounds{32};
    LayerRecordPool<CLayerInstanceElement> instances{256};
    LayerRecordPool<CLayerLegacyTilesElement> legacyTiles{32};
    LayerRecordPool<CLayerSpriteElement> sprites{64};
    LayerRecordPool<CLayerTilemapElement> tilemaps{32};
    LayerRecordPool<CLayerParticleSystemElement> particleSystems{32};
    LayerRecordPool<CLayerTileElement> tiles{1024};
    LayerRecordPool<CLayerSequenceElement> sequences{32};
    LayerRecordPool<CLayerTextElement> texts{32};
    LayerRecordPool<CLegacyTileBlock> tileBlocks{32};
};
LayerPools* g_pools = nullptr;

LayerPools& Pools() {
    // Makes the pools on first use, so records can be taken before any room data is loaded.
    InitLayerElementPools();
    return *g_pools;
}

int32_t g_nextElementId = 0;
int32_t g_lastRuntimeLayerId = 0;
int32_t g_largestDataLayerId = 0;
// The run-time layer ids went past the largest int32 and started again
// from 0: the largest data layer id no longer bounds them from below.
bool g_layerIdsWrapped = false;

// Calls f with the pool of the element's kind; false for another kind.
template <typename F>
bool WithElementPool(int32_t kind, F&& f) {
    LayerPools& pools = Pools();
    switch (kind) {
    case kLayerElementBackground:
        f(pools.backgrounds);
        return true;
    case kLayerElementInstance:
        f(pools.instances);
        return true;
    case kLayerElementLegacyTiles:
        f(pools.legacyTiles);
        return true;
    case kLayerElementSprite:
        f(pools.sprites);
        return true;
    case kLayerElementTilemap:
        f(pools.tilemaps);
        return true;
    case kLayerElementParticleSystem:
        f(pools.particleSystems);
        return true;
    case kLayerElementTile:
        f(pools.tiles);
        return true;
    case kLayerElementSequence:
        f(pools.sequences);
        return true;
    case kLayerElementText:
        f(pools.texts);
        return true;
    default:
        return false;
    }
}

} // namespace

void InitLayerElementPools() {
    // Later calls change nothing, so a tile mask set since the first call survives loading another
    // room.
    if (g_pools != nullptr) return;
    g_pools = new LayerPools();
    g_GlobalTileMask = kDefaultTileMask;
}

CLayer* AllocLayer() {
    return Pools().layers.Take();
}

void FreeLayerRecord(CLayer* layer) {
    Pools().layers.Give(layer);
}

CLayerElement* AllocLayerElement(int32_t kind) {
    CLayerElement* element = nullptr;
    // For an unknown kind the function is not called and the result stays null.
    WithElementPool(kind, [&](auto& pool) { element = pool.Take(); });
    return element;
}

bool FreeLayerElementRecord(CLayerElement* element) {
    // The cast relies on the kind matching the pool the record came from. False means that no pool
    // took the record back.
    return WithElementPool(element->kind, [&](auto& pool) {
        using Record = std::remove_pointer_t<decltype(pool.Take())>;
        pool.Give(static_cast<Record*>(element));
    });
}

CLegacyTileBlock* AllocLegacyTileBlock() {
    return Pools().tileBlocks.Take();
}

void FreeLegacyTileBlock(CLegacyTileBlock* block) {
    Pools().tileBlocks.Give(block);
}

int32_t NextLayerElementId() {
    const int32_t id = g_nextElementId;
    // Starts again at 0 after the largest int32 instead of overflowing.
    g_nextElementId = id == INT32_MAX ? 0 : id + 1;
    return id;
}

int32_t NextRuntimeLayerId() {
    int64_t next = int64_t{g_lastRuntimeLayerId} + 1;
    // With a last id of 3 and a largest data id of 10 the next id is 11, then 12. The sums are
    // 64-bit, so adding 1 to the largest int32 is detected below rather than overflowing.
    if (!g_layerIdsWrapped) next = std::max(next, int64_t{g_largestDataLayerId} + 1);
    if (next > INT32_MAX) {
        next = 0;
        g_layerIdsWrapped = true;
    }
    g_lastRuntimeLayerId = static_cast<int32_t>(next);
    return g_lastRuntimeLayerId;
}

void SetLastLayerId(int32_t id) {
    // Until the ids have wrapped, the next one still lies above the largest data layer id, even
    // when a smaller value is set here.
    g_lastRuntimeLayerId = id;
}

void NoteDataLayerId(int32_t id) {
    g_largestDataLayerId = std::max(g_largestDataLayerId, id);
}

CLayer::CLayer() {
    // -1.0 stands for no script; Layer_HasScript takes only numbers of 0 or more.
    beginScript = MakeRealValue(-1.0);
    endScript = MakeRealValue(-1.0);
    effect.kind = VALUE_UNDEFINED;
}

void CLayer::SetOwnName(const char* text) {
    // The old name is freed first, so the text must not be the layer's own name. Names that are
    // not owned belong to others and are just dropped.
    if (ownsName) delete[] name;
    name = nullptr;
    ownsName = false;
    if (text == nullptr) return;
    const size_t length = std::strlen(text);
    char* copy = new char[length + 1];
    std::memcpy(copy, text, length + 1);
    name = copy;
    ownsName = true;
}

void CLayer::FreeResources(bool deleteSelf) {
    SetOwnName(nullptr);
    delete effectInfo;
    effectInfo = nullptr;
    if (proxy != nullptr) {
        // Detached before the values are released, so that a mark can no longer reach them through
        // the proxy.
        ReleaseLayerProxy(proxy);
        proxy = nullptr;
    }
    beginScript.ReleaseIfCounted();
    endScript.ReleaseIfCounted();
    effect.ReleaseIfCounted();
    // The lists are normally empty by now; what is left is returned as
    // records.
    while (firstElement != nullptr) {
        CLayerElement* element = firstElement;
        UnlinkElement(element);
        // An element of a kind without a pool is not freed; it only forgets the layer that is
        // going away.
        if (!FreeLayerElementRecord(element)) element->layer = nullptr;
    }
    if (deleteSelf) delete this;
}

// The element must be in this layer's list, since the ends and counts are changed without a check.
// Its layer pointer and record are left to the caller.
void CLayer::UnlinkElement(CLayerElement* element) {
    if (element->prev != nullptr)
        element->prev->next = element->next;
    else
        firstElement = element->next;
    if (element->next != nullptr)
        element->next->prev = element->prev;
    else
        lastElement = element->prev;
    element->next = nullptr;
    element->prev = nullptr;
    --elementCount;
    if (IsAnimatedElementKind(element->kind)) --animatedElementCount;
}

void CLayer::LinkElementBefore(CLayerElement* element, CLayerElement* before) {
    element->next = before;
    // A null neighbour means appending at the end. The old predecessor is read here, before the
    // neighbour's prev is overwritten below.
    element->prev = before != nullptr ? before->prev : lastElement;
    if (element->prev != nullptr)
        element->prev->next = element;
    else
        firstElement = element;
    if (before != nullptr)
        before->prev = element;
    else
        lastElement = element;
    ++elementCount;
    if (IsAnimatedElementKind(element->kind)) ++animatedElementCount;
}

int32_t GetSpriteFrameCount(int32_t spriteIndex) {
    const CSprite* sprite = LookupSprite(spriteIndex);
    if (sprite == nullptr) return 0;
    // A skeleton sprite counts as a single frame whatever its number of subimages says.
    if (sprite->type == kSpriteKindSkeleton) return 1;
    return sprite->num_subimages;
}
