/*
 * Turns the layer records of a room into linked layers and elements, and duplicates the layers of
 * one room into another. Loading goes from the layer list to each layer's fixed head, then its
 * effect properties, then the data of its type, with the cursor's Ok tested after a group of reads
 * rather than after each one. Tilemap cells are only checked and measured while loading; copying a
 * room gives the new tilemap a decoded array.
 */
#include "Room/LayerLoad.h"

#include "Core/Main.h"
#include "Platform/GameDataCursor.h"
#include "Room/LayerGCProxy.h"
#include "Room/RoomMain.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Layer record types.
constexpr int32_t kLayerTypeBackground = 1;
constexpr int32_t kLayerTypeInstances = 2;
constexpr int32_t kLayerTypeAssets = 3;
constexpr int32_t kLayerTypeTilemap = 4;
constexpr int32_t kLayerTypeEffect = 6;

// The largest cell count of one tilemap.
constexpr int64_t kMaxTilemapCells = int64_t{1} << 28;

// Effect property kinds.
constexpr int32_t kEffectPropertyFloat = 0;
constexpr int32_t kEffectPropertyColour = 1;

// The count goes up by one for each float, not for each byte: a colour, appended as four floats,
// adds 16 bytes and 4 to the count.
void AppendFloat(LayerEffectParam* param, float value) {
    uint8_t bytes[4];
    std::memcpy(bytes, &value, 4);
    param->bytes.insert(param->bytes.end(), bytes, bytes + 4);
    ++param->count;
}

// The effect of a layer record: properties at `at`, n of them.
LayerEffectInfo* ReadEffect(GameDataCursor& data, const char* typeName, uint64_t at, int32_t n) {
    auto* info = new LayerEffectInfo();
    info->typeName = typeName;
    info->appliesToOwnLayer = true;
    uint32_t lastNameOffset = 0;
    for (int32_t i = 0; i < n; ++i) {
        const uint64_t property = at + 12 * static_cast<uint64_t>(i);
        const int32_t kind = data.S32(property);
        const uint32_t nameOffset = data.U32(property + 4);
        const char* name = data.Text(nameOffset);
        const char* value = data.Text(data.U32(property + 8));
        // The info built so far is still returned after a failed read. ReadLayer stores it on the
        // layer before it tests the cursor, so the layer owns it either way.
        if (!data.Ok()) break;
        if (value == nullptr) value = "";
        // Image file names are passed over before a parameter is made, so such a property leaves
        // neither an empty parameter nor a changed last name offset.
        if (std::strstr(value, ".png") != nullptr || std::strstr(value, ".jpg") != nullptr) continue;
        // Neighbouring properties with the same name offset gather in one parameter: three float
        // records in a row under one name give a single parameter with count 3 and 12 bytes. The
        // offsets are compared, not the texts.
        if (info->params.empty() || nameOffset != lastNameOffset) {
            info->params.emplace_back();
            info->params.back().name = name != nullptr ? name : "";
            // The first property of a group fixes the type: 1 for values kept as floats, 4 for
            // values kept as texts.
            info->params.back().type = kind == kEffectPropertyFloat || kind == kEffectPropertyColour ? 1 : 4;
            lastNameOffset = nameOffset;
        }
        LayerEffectParam* param = &info->params.back();
        if (kind == kEffectPropertyFloat) {
            AppendFloat(param, static_cast<float>(std::strtod(value, nullptr)));
        } else if (kind == kEffectPropertyColour) {
            uint32_t colour = 0;
            // A value without the leading # leaves the colour 0 and so appends four zeros.
            if (value[0] == '#') {
                char hex[64];
                std::snprintf(hex, sizeof hex, "0x%s", value + 1);
                colour = static_cast<uint32_t>(std::strtoul(hex, nullptr, 16));
            }
            // The lowest byte goes first. "#FF804000" becomes 0xFF804000 and is appended as 0,
            // 64/255, 128/255 and 1.
            for (int shift = 0; shift < 32; shift += 8)
                AppendFloat(param, static_cast<float>((colour >> shift) & 0xFFu) / 255.0f);
        } else {
            param->texts.emplace_back(value);
            ++param->count;
        }
    }
    return info;
}

// A list of `count` record offsets at `at`: false when it does not fit.
bool ListFits(GameDataCursor& data, uint64_t at, uint32_t* count) {
    *count = data.U32(at);
    // The product is taken in 64 bits, since a count of 0x40000000 times 4 would wrap to 0 in 32
    // bits and pass the check.
    return data.Ok() && data.Has(at + 4, uint64_t{*count} * 4);
}

// Visits the records of an asset list (offset 0: empty); false when the list
// or a record does not fit.
template <typename Visit>
bool ForEachRecord(GameDataCursor& data, uint32_t listOffset, uint64_t recordSize, Visit&& visit) {
    if (listOffset == 0) return true;
    uint32_t count = 0;
    if (!ListFits(data, listOffset, &count)) return false;
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t record = data.U32(listOffset + 4 + 4 * uint64_t{i});
        // The whole record is checked before the visit, so the visitors read their fields without
        // range checks of their own. Records visited before a bad one keep their elements.
        if (!data.Has(record, recordSize)) return false;
        visit(static_cast<uint64_t>(record));
    }
    // Catches a read that failed inside a visit, such as a text whose offset is bad.
    return data.Ok();
}

// The head that sprite, sequence and particle system records share: name,
// asset index, position, scales and colour.
struct PlacedRecord {
    const char* name;
    int32_t index;
    float x, y, xscale, yscale;
    uint32_t colour;
};

// Takes the first 28 bytes of a record; what belongs to one kind follows from r + 28. Positions
// are stored as whole numbers, scales as floats.
PlacedRecord ReadPlacedRecord(GameDataCursor& data, uint64_t r) {
    return {data.Text(data.U32(r)),
            data.S32(r + 4),
            static_cast<float>(data.S32(r + 8)),
            static_cast<float>(data.S32(r + 12)),
            data.F32(r + 16),
            data.F32(r + 20),
            data.U32(r + 24)};
}

template <typename T>
void ApplyPlaced(T* element, const PlacedRecord& placed) {
    // The name still points into the room data, and the colour goes into blend with all 32 bits,
    // while the tile and background readers split off the top byte as alpha.
    element->name = placed.name;
    element->x = placed.x;
    element->y = placed.y;
    element->xscale = placed.xscale;
    element->yscale = placed.yscale;
    element->blend = placed.colour;
}

void AddRoomDataElement(CRoom* room, CLayer* layer, CLayerElement* element) {
    // The records of elements hold no id of their own, so ids follow the order in which the
    // elements are read.
    element->id = NextLayerElementId();
    room->LinkElementToLayer(layer, element, false);
}

bool ReadAssets(CRoom* room, CLayer* layer, GameDataCursor& data, uint64_t at) {
    const uint32_t tiles = data.U32(at);
    const uint32_t sprites = data.U32(at + 4);
    const uint32_t sequences = data.U32(at + 8);
    const uint32_t particles = data.U32(at + 12);
    const uint32_t texts = data.U32(at + 16);
    if (!data.Ok()) return false;
    // Each of the five lists is walked even when an earlier one failed; the results are joined
    // only in the final return.
    const bool tilesOk = ForEachRecord(data, tiles, 48, [&](uint64_t r) {
        auto* tile = AllocElement<CLayerTileElement>();
        tile->visible = true;
        tile->x = static_cast<float>(data.S32(r));
        tile->y = static_cast<float>(data.S32(r + 4));
        tile->spriteIndex = data.S32(r + 8);
        tile->regionLeft = data.S32(r + 12);
        tile->regionTop = data.S32(r + 16);
        tile->width = data.S32(r + 20);
        tile->height = data.S32(r + 24);
        tile->xscale = data.F32(r + 36);
        tile->yscale = data.F32(r + 40);
        const uint32_t colour = data.U32(r + 44);
        tile->blend = colour & 0xFFFFFFu;
        // The top byte is the alpha: a colour of 0x80FFFFFF gives blend 0xFFFFFF and alpha
        // 128/255, about 0.5.
        tile->alpha = static_cast<float>(colour >> 24) / 255.0f;
        AddRoomDataElement(room, layer, tile);
    });
    const bool spritesOk = ForEachRecord(data, sprites, 44, [&](uint64_t r) {
        const PlacedRecord placed = ReadPlacedRecord(data, r);
        auto* sprite = AllocElement<CLayerSpriteElement>();
        sprite->spriteIndex = placed.index;
        ApplyPlaced(sprite, placed);
        sprite->imageSpeed = data.F32(r + 28);
        sprite->speedType = data.S32(r + 32);
        sprite->imageIndex = data.F32(r + 36);
        // Playback starts from the frame the record names; CopyElement sets the same start again
        // for a copy.
        sprite->sequencePosition = sprite->imageIndex;
        sprite->angle = data.F32(r + 40);
        AddRoomDataElement(room, layer, sprite);
    });
    const bool sequencesOk = ForEachRecord(data, sequences, 44, [&](uint64_t r) {
        const PlacedRecord placed = ReadPlacedRecord(data, r);
        auto* sequence = AllocElement<CLayerSequenceElement>();
        sequence->sequenceIndex = placed.index;
        ApplyPlaced(sequence, placed);
        sequence->playbackSpeed = data.F32(r + 28);
        sequence->speedType = data.S32(r + 32);
        sequence->startPosition = data.F32(r + 36);
        sequence->angle = data.F32(r + 40);
        AddRoomDataElement(room, layer, sequence);
    });
    const bool particlesOk = ForEachRecord(data, particles, 32, [&](uint64_t r) {
        const PlacedRecord placed = ReadPlacedRecord(data, r);
        auto* system = AllocElement<CLayerParticleSystemElement>();
        system->systemAsset = placed.index;
        ApplyPlaced(system, placed);
        system->angle = data.F32(r + 28);
        AddRoomDataElement(room, layer, system);
    });
    const bool textsOk = ForEachRecord(data, texts, 68, [&](uint64_t r) {
        auto* text = AllocElement<CLayerTextElement>();
        text->name = data.Text(data.U32(r));
        text->x = static_cast<float>(data.S32(r + 4));
        text->y = static_cast<float>(data.S32(r + 8));
        text->font = data.S32(r + 12);
        text->xscale = data.F32(r + 16);
        text->yscale = data.F32(r + 20);
        text->angle = data.F32(r + 24);
        text->blend = data.U32(r + 28);
        text->xorigin = data.F32(r + 32);
        text->yorigin = data.F32(r + 36);
        text->text = data.Text(data.U32(r + 40));
        text->alignment = data.U32(r + 44);
        text->charSpacing = data.F32(r + 48);
        text->lineSpacing = data.F32(r + 52);
        text->frameWidth = data.F32(r + 56);
        text->frameHeight = data.F32(r + 60);
        text->wrap = data.S32(r + 64) != 0;
        AddRoomDataElement(room, layer, text);
    });
    return tilesOk && spritesOk && sequencesOk && particlesOk && textsOk && data.Ok();
}

// Reads what follows the effect properties, laid out by layer type. A type without a case here is
// accepted and leaves the layer without elements.
bool ReadTypeData(CRoom* room, CLayer* layer, int32_t type, GameDataCursor& data, uint64_t at) {
    switch (type) {
    case kLayerTypeBackground: {
        auto* background = AllocElement<CLayerBackgroundElement>();
        auto* settings = new CLayerBackgroundData();
        settings->visible = data.S32(at) != 0;
        settings->foreground = data.S32(at + 4) != 0;
        settings->spriteIndex = data.S32(at + 8);
        settings->htiled = data.S32(at + 12) != 0;
        settings->vtiled = data.S32(at + 16) != 0;
        settings->stretch = data.S32(at + 20) != 0;
        const uint32_t colour = data.U32(at + 24);
        settings->blend = colour & 0xFFFFFFu;
        settings->alpha = static_cast<float>(colour >> 24) / 255.0f;
        settings->imageIndex = data.F32(at + 28);
        settings->imageSpeed = data.F32(at + 32);
        settings->speedType = data.S32(at + 36);
        background->data = settings;
        background->name = layer->name;
        // Linked before the cursor is tested, so that after a failed read the element and its
        // settings still belong to the layer.
        AddRoomDataElement(room, layer, background);
        return data.Ok();
    }
    case kLayerTypeInstances: {
        uint32_t count = 0;
        if (!ListFits(data, at, &count)) return false;
        for (uint32_t i = 0; i < count; ++i) {
            auto* element = AllocElement<CLayerInstanceElement>();
            element->instanceId = data.S32(at + 4 + 4 * uint64_t{i});
            AddRoomDataElement(room, layer, element);
        }
        // ListFits has already checked the whole array of ids, so the reads in the loop need no
        // further test.
        return true;
    }
    case kLayerTypeAssets:
        return ReadAssets(room, layer, data, at);
    case kLayerTypeTilemap: {
        const int32_t tileSet = data.S32(at);
        const int32_t width = data.S32(at + 4);
        const int32_t height = data.S32(at + 8);
        if (!data.Ok()) return false;
        // A negative tile set means no tilemap: the layer stays without an element and loading
        // goes on.
        if (tileSet < 0) return true;
        // The 64-bit product is held to 2^28 cells, so the int32 count below cannot overflow.
        // 16384 by 16384 is just allowed; 20000 by 20000, or 400000000 cells, is refused.
        if (width < 0 || height < 0 || int64_t{width} * height > kMaxTilemapCells) return false;
        const uint64_t cellsAt = at + 12;
        // Must come before the subtraction below, which is unsigned and would wrap to a huge size.
        if (cellsAt > data.Size()) return false;
        const int32_t count = width * height;
        size_t consumed = 0;
        // A pass without a destination proves that the stream gives exactly width times height
        // cells and finds its length in bytes. UnpackTilemapCells relies on both later.
        if (DecodeTilemapCells(data.Data() + cellsAt, data.Size() - cellsAt, nullptr, count, &consumed) !=
            count)
            return false;
        auto* tilemap = AllocElement<CLayerTilemapElement>();
        tilemap->name = layer->name;
        tilemap->tileSet = tileSet;
        tilemap->width = width;
        tilemap->height = height;
        tilemap->packedCells = data.Data() + cellsAt;
        tilemap->packedSize = consumed;
        AddRoomDataElement(room, layer, tilemap);
        return true;
    }
    case kLayerTypeEffect:
        // ReadEffect has set this flag to true, so the effect properties must be read before the
        // type data, as ReadLayer does.
        if (layer->effectInfo != nullptr) layer->effectInfo->appliesToOwnLayer = false;
        return true;
    default:
        return true;
    }
}

// A record is a 48-byte head, 12 bytes for each effect property, then the type data. With two
// properties the type data starts 72 bytes after the record.
bool ReadLayer(CRoom* room, GameDataCursor& data, uint64_t at) {
    if (!data.Has(at, 48)) return false;
    const char* name = data.Text(data.U32(at));
    if (!data.Ok()) return false;
    CLayer* layer = AllocLayer();
    layer->name = name;
    if (name != nullptr) {
        // The longer text is tested first because "gui_gui_layer" also contains "gui_layer" and
        // would otherwise take the port pass.
        if (std::strstr(name, "gui_gui_layer") != nullptr)
            layer->pass = kLayerPassGui;
        else if (std::strstr(name, "gui_layer") != nullptr)
            layer->pass = kLayerPassPort;
    }
    layer->id = data.S32(at + 4);
    const int32_t type = data.S32(at + 8);
    layer->depth = data.S32(at + 12);
    layer->xOffset = data.F32(at + 16);
    layer->yOffset = data.F32(at + 20);
    layer->hSpeed = data.F32(at + 24);
    layer->vSpeed = data.F32(at + 28);
    layer->visible = data.S32(at + 32) != 0;
    layer->effectEnabled = data.S32(at + 36) != 0;
    layer->effectEnabledPending = layer->effectEnabled;
    const char* effectType = data.Text(data.U32(at + 40));
    const int32_t propertyCount = data.S32(at + 44);
    // The layer joins the room first, so that a failure leaves nothing
    // outside the room's lists.
    room->InsertLayerByDepth(layer);
    room->layerMap.Insert(layer->id, layer);
    // Raises the bound above which NextRuntimeLayerId hands out its ids, so that layers made later
    // do not collide with those from the data.
    NoteDataLayerId(layer->id);
    // The sign is tested before the cast, which would turn a negative count into a huge unsigned
    // one. The properties are checked even when there is no effect, since the type data lies
    // behind them.
    if (!data.Ok() || propertyCount < 0 || !data.Has(at + 48, 12 * uint64_t(propertyCount))) return false;
    if (effectType != nullptr) {
        layer->effectInfo = ReadEffect(data, effectType, at + 48, propertyCount);
        if (!data.Ok()) return false;
    }
    return ReadTypeData(room, layer, type, data, at + 48 + 12 * uint64_t(propertyCount));
}

} // namespace

// For example the bytes 0x82 and a cell 5, then 0x02 and the cells 7 and 8, give 5, 5, 5, 7, 8 and
// take 14 bytes.
int32_t DecodeTilemapCells(const uint8_t* source, size_t sourceSize, TileCell* destination, int32_t count,
                           size_t* consumed) {
    int64_t produced = 0;
    size_t at = 0;
    auto put = [&](uint32_t cell) {
        // Cells past the end are counted but not stored, so a run that overshoots shows up as a
        // mismatch: with count 4, a header 0x85 stores 4 cells and returns 6.
        if (destination != nullptr && produced < count) destination[produced] = cell;
        ++produced;
    };
    while (produced < count && at < sourceSize) {
        const uint8_t header = source[at++];
        if ((header & 0x80) != 0) {
            if (sourceSize - at < 4) break;
            uint32_t cell;
            std::memcpy(&cell, source + at, 4);
            at += 4;
            for (int32_t i = 0; i <= (header & 0x7F); ++i)
                put(cell);
        } else {
            // Bit 7 is clear here, so the header is the count itself. A header of 0 gives no cells
            // but still moves on by one byte, so the outer loop cannot stall.
            for (int32_t i = 0; i < header; ++i) {
                if (sourceSize - at < 4) break;
                uint32_t cell;
                std::memcpy(&cell, source + at, 4);
                at += 4;
                put(cell);
            }
        }
    }
    // The source may be longer than the stream, as in the loading pass, which hands over the rest
    // of the data block. This is how the caller learns where the cells end.
    if (consumed != nullptr) *consumed = at;
    const auto got = static_cast<int32_t>(produced);
    if (got != count) ConsolePrintf("size mismatch got %d expected %d - sz=%d\n", got, count, count - got);
    return got;
}

// Decoding happens at most once for a tilemap: an existing array is never overwritten, so changes
// made to its cells are kept. False also covers a failed allocation.
bool UnpackTilemapCells(CLayerTilemapElement* tilemap) {
    if (tilemap->cells != nullptr || tilemap->packedCells == nullptr) return false;
    const size_t count = static_cast<size_t>(tilemap->width) * static_cast<size_t>(tilemap->height);
    tilemap->cells = AllocateTileCells(count);
    if (tilemap->cells == nullptr) return false;
    // The result needs no test for tilemaps from room data, since ReadTypeData has run the same
    // stream with the same count.
    DecodeTilemapCells(tilemap->packedCells, tilemap->packedSize, tilemap->cells, static_cast<int32_t>(count),
                       nullptr);
    return true;
}

bool BuildLayersFromChunk(CRoom* room, uint8_t* base, size_t size, uint32_t listOffset) {
    // A missing room or list counts as success, so false is left for malformed data only.
    if (room == nullptr || listOffset == 0) return true;
    InitLayerElementPools();
    GameDataCursor data(base, size);
    uint32_t count = 0;
    if (!ListFits(data, listOffset, &count)) return false;
    // Stops at the first bad record; later layers in the list are not read.
    for (uint32_t i = 0; i < count; ++i)
        if (!ReadLayer(room, data, data.U32(listOffset + 4 + 4 * uint64_t{i}))) return false;
    return true;
}

// ---------------------------------------------------------------------------
// Copies.

char* CopyText(const char* text) {
    // The text must not be null. The extra byte carries the terminator over.
    const size_t length = std::strlen(text);
    char* copy = new char[length + 1];
    std::memcpy(copy, text, length + 1);
    return copy;
}

namespace {

template <typename T>
T* CopyElementHead(const CLayerElement* source) {
    T* copy = AllocElement<T>();
    // A copy keeps the id of its source instead of drawing a new one, so ids from the source room
    // find the matching elements in the destination. The name pointer is shared, not duplicated.
    copy->id = source->id;
    copy->name = source->name;
    return copy;
}

// A new element with every field of the source; not linked, not created.
template <typename T>
T* CopyWhole(const CLayerElement* source) {
    T* copy = AllocElement<T>();
    *copy = *static_cast<const T*>(source);
    // The assignment above also brought over the links of the source, which would lead into the
    // other room's list. They are cleared so that LinkElementToLayer starts from an unlinked
    // element.
    copy->layer = nullptr;
    copy->next = nullptr;
    copy->prev = nullptr;
    copy->runtimeCreated = false;
    return copy;
}

// A new element copying the source, or null when the kind copies nothing.
CLayerElement* CopyElement(const CLayerElement* source) {
    switch (source->kind) {
    case kLayerElementBackground: {
        const auto* from = static_cast<const CLayerBackgroundElement*>(source);
        // A background without settings has nothing to show and is left out of the copied layer.
        // The settings are otherwise duplicated, so changing one room's background leaves the
        // other alone.
        if (from->data == nullptr) return nullptr;
        auto* copy = CopyElementHead<CLayerBackgroundElement>(source);
        copy->data = new CLayerBackgroundData(*from->data);
        return copy;
    }
    case kLayerElementInstance: {
        auto* copy = CopyElementHead<CLayerInstanceElement>(source);
        copy->instanceId = static_cast<const CLayerInstanceElement*>(source)->instanceId;
        return copy;
    }
    case kLayerElementLegacyTiles: {
        const auto* from = static_cast<const CLayerLegacyTilesElement*>(source);
        if (from->source == nullptr && from->firstBlock == nullptr) return nullptr;
        auto* copy = CopyElementHead<CLayerLegacyTilesElement>(source);
        if (from->source != nullptr) copy->source = new std::vector<LegacyTileRecord>(*from->source);
        copy->tileCount = from->tileCount;
        // Each block is appended at the tail, which keeps the tile order, and blockCount is built
        // up again from what was really copied.
        for (const CLegacyTileBlock* block = from->firstBlock; block != nullptr; block = block->next) {
            CLegacyTileBlock* mine = AllocLegacyTileBlock();
            std::copy(block->tiles, block->tiles + kLegacyTileBlockSize, mine->tiles);
            mine->used = block->used;
            mine->prev = copy->lastBlock;
            if (copy->lastBlock != nullptr)
                copy->lastBlock->next = mine;
            else
                copy->firstBlock = mine;
            copy->lastBlock = mine;
            ++copy->blockCount;
        }
        // Overrides the new element's value: with blocks copied, the tiles already exist as
        // run-time tiles and need not be made from the source records.
        copy->runtimeCreated = from->firstBlock != nullptr;
        return copy;
    }
    case kLayerElementSprite: {
        auto* copy = CopyWhole<CLayerSpriteElement>(source);
        // A copied sprite starts afresh at its image index and runs forwards, however far the
        // source's animation had got.
        copy->sequencePosition = copy->imageIndex;
        copy->sequenceDirection = 1.0f;
        return copy;
    }
    case kLayerElementTilemap: {
        // Copied field by field rather than whole, so that the copy never shares the source's cell
        // array.
        auto* copy = CopyElementHead<CLayerTilemapElement>(source);
        const auto* from = static_cast<const CLayerTilemapElement*>(source);
        copy->tileSet = from->tileSet;
        copy->x = from->x;
        copy->y = from->y;
        copy->width = from->width;
        copy->height = from->height;
        copy->frame = from->frame;
        // Both tilemaps point at the same packed bytes in the room data, so that block must
        // outlive them both.
        copy->packedCells = from->packedCells;
        copy->packedSize = from->packedSize;
        // Decoded cells may have been changed since decoding, so they win over the packed form.
        // Otherwise the copy unpacks for itself and the source stays packed.
        if (from->cells != nullptr) {
            const size_t count = static_cast<size_t>(from->width) * static_cast<size_t>(from->height);
            copy->cells = AllocateTileCells(count);
            if (copy->cells != nullptr) std::copy(from->cells, from->cells + count, copy->cells);
        } else {
            UnpackTilemapCells(copy);
        }
        return copy;
    }
    case kLayerElementParticleSystem:
        return CopyWhole<CLayerParticleSystemElement>(source);
    case kLayerElementTile:
        return CopyWhole<CLayerTileElement>(source);
    case kLayerElementSequence: {
        auto* copy = CopyWhole<CLayerSequenceElement>(source);
        copy->changeMarks = 0;
        return copy;
    }
    case kLayerElementText: {
        auto* copy = CopyWhole<CLayerTextElement>(source);
        // An owned text is freed by its element, so sharing the pointer would free it twice. A
        // text that is not owned points into the room data and can be shared.
        if (copy->ownsText && copy->text != nullptr) copy->text = CopyText(copy->text);
        return copy;
    }
    default:
        return nullptr;
    }
}

} // namespace

void CRoom::CopyLayersFrom(const CRoom* source) {
    // The old layers go before anything is read, so the source must be another room. A null source
    // just leaves this room without layers.
    DestroyAllLayers();
    ClearFxLayers();
    if (source == nullptr) return;
    for (const CLayer* from = source->firstLayer; from != nullptr; from = from->next) {
        CLayer* layer = AllocLayer();
        layer->id = from->id;
        layer->depth = from->depth;
        layer->pass = from->pass;
        layer->xOffset = from->xOffset;
        layer->yOffset = from->yOffset;
        layer->hSpeed = from->hSpeed;
        layer->vSpeed = from->vSpeed;
        layer->visible = from->visible;
        // Goes through the setters, so a layer whose values hold objects gets a proxy of its own
        // and does not depend on the source's.
        Layer_CopyValues(layer, from);
        layer->effectEnabled = from->effectEnabled;
        layer->effectEnabledPending = from->effectEnabledPending;
        layer->shader = from->shader;
        layer->shaderSecond = from->shaderSecond;
        // Each layer deletes its own effect info when it is freed, hence a full copy.
        if (from->effectInfo != nullptr) layer->effectInfo = new LayerEffectInfo(*from->effectInfo);
        if (from->ownsName)
            layer->SetOwnName(from->name);
        else
            layer->name = from->name;
        for (const CLayerElement* element = from->firstElement; element != nullptr; element = element->next)
            if (CLayerElement* copy = CopyElement(element)) LinkElementToLayer(layer, copy, false);
        // Appending after the last layer keeps the source's order, including that of layers with
        // equal depth, without sorting by depth again.
        InsertLayerAfter(lastLayer, layer);
        layerMap.Insert(layer->id, layer);
    }
    // The copies hold the same effects, so they step and draw them too.
    fxLayers = source->fxLayers;
}
