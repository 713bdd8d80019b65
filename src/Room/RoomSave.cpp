// The room's part of a saved game: its settings, views, layers and
// instances written to a value stream, and read back into a new room.
//
// Format (typed stream values, little-endian, no padding or tags; booleans
// are s32 0 or 1, strings zero-terminated, a missing string is the stream's
// one-character marker "\x04"):
//   string caption; s32 width, height, speed, persistent; u32 colour;
//   s32 show colour; string creation code name; s32 views enabled;
//   8 views: s32 visible; s32 view x, y, width, height (truncated toward
//     zero); s32 port x, y, width, height; f32 angle; s32 border h, border v,
//     speed h, speed v, follow object, surface id, camera id;
//   s32 layer count, then each layer in list order:
//     s32 id; string name; s32 depth; f32 x offset, y offset, h speed,
//     v speed; s32 visible, auto-created; s32 begin script, end script
//     (-1 for a struct or method), effect (-1 for undefined, a struct or a
//     method); s32 shader;
//     s32 n, n background elements: s32 visible, foreground, sprite,
//       h tiled, v tiled; f32 x scale, y scale; s32 stretch, blend;
//       f32 alpha, image index, image speed; s32 speed type;
//     s32 n, n tilemaps: s32 tile set; string name; f32 x, y; s32 width,
//       height; f32 frame; width x height u32 cells; u32 mask;
//     s32 n, n sprites: s32 sprite; f32 image speed; s32 speed type;
//       f32 x scale, y scale, angle; u32 blend; f32 alpha, x, y;
//     s32 n, n tiles: s32 visible, sprite; f32 x, y; s32 width, height;
//       f32 x scale, y scale, angle; u32 blend; f32 alpha; s32 region left,
//       region top;
//   s32 n, n active instances; s32 n, n deactivated instances (the
//   instance's own save record).
// Within a kind, elements follow their layer's list order. A read layer
// links each element at the front of its list, so each kind is linked from
// its last saved element to its first: the order within a kind comes back
// as saved, and writing what was read gives the same bytes. Elements get
// fresh ids.
//
// The reader is given outside bytes. It reads the whole state into staging
// records and instances that belong to no room, checking every count and
// size against the bytes the stream still holds before it makes anything of
// that size; only a state read to its end is moved into the room. A state
// that does not fit is refused with a console line and the room is left as
// it was.
#include "Core/Conversion.h"
#include "Core/Error.h"
#include "Core/Instance.h"
#include "Core/Main.h"
#include "Core/VVObjectKinds.h"
#include "Core/ValueStream.h"
#include "Objects/Instance.h"
#include "Objects/ObjectClass.h"
#include "Objects/ObjectMain.h"
#include "Platform/Console.h"
#include "Room/LayerGCProxy.h"
#include "Room/LayerLoad.h"
#include "Room/LayerMain.h"
#include "Room/RoomMain.h"

#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

namespace {

// The stream's marker for a missing string.
constexpr char kNoString[] = "\x04";

// The least bytes of each record (a string takes at least its terminator).
constexpr int64_t kViewBytes = 17 * 4;
// A layer's 12 words and name, then its four element counts.
constexpr int64_t kLeastLayerBytes = 12 * 4 + 1 + 4 * 4;
constexpr int64_t kBackgroundBytes = 13 * 4;
// A tilemap's 7 words (the mask included) and name, without cells.
constexpr int64_t kLeastTilemapBytes = 7 * 4 + 1;
constexpr int64_t kSpriteBytes = 10 * 4;
constexpr int64_t kTileBytes = 13 * 4;
// An instance record's fixed part and its two closing words.
constexpr int64_t kLeastInstanceBytes = 47 * 4;

// A begin script, end script or effect as saved: -1 for a struct or a
// method (and for the effect also undefined), else its integer; a value
// that has no integer (a string effect, say) is saved as -1 too.
int32_t SavedLayerValue(const RValue& value) {
    switch (value.kind & KIND_MASK) {
    case VALUE_REAL:
    case VALUE_BOOL:
    case VALUE_INT32:
    case VALUE_INT64:
    case VALUE_REF:
        return RValueToInt32(&value);
    default:
        return -1;
    }
}

// Element names read from saves; elements do not own their names, so each
// distinct name is kept here for the whole run.
const char* KeptElementName(const std::string& name) {
    static std::unordered_set<std::string> names;
    return names.insert(name).first->c_str();
}

int32_t CountElements(const CLayer* layer, int32_t kind) {
    int32_t count = 0;
    for (const CLayerElement* element = layer->firstElement; element != nullptr; element = element->next)
        if (element->kind == kind) ++count;
    return count;
}

// Calls f for every element of the kind in list order.
template <typename T, typename F>
void ForEachElement(const CLayer* layer, int32_t kind, F&& f) {
    for (const CLayerElement* element = layer->firstElement; element != nullptr; element = element->next)
        if (element->kind == kind) f(*static_cast<const T*>(element));
}

void WriteView(ValueStreamWriter& out, const CRoomView& view) {
    out.S32(view.visible ? 1 : 0);
    for (float value : {view.viewX, view.viewY, view.viewWidth, view.viewHeight})
        out.S32(value);
    for (int32_t value : {view.portX, view.portY, view.portWidth, view.portHeight})
        out.S32(value);
    out.F32(view.angle);
    for (int32_t value : {view.borderH, view.borderV, view.speedH, view.speedV, view.followObject,
                          view.surfaceId, view.cameraId})
        out.S32(value);
}

void WriteLayer(ValueStreamWriter& out, const CLayer* layer) {
    out.S32(layer->id);
    out.String(layer->name);
    out.S32(layer->depth);
    for (float value : {layer->xOffset, layer->yOffset, layer->hSpeed, layer->vSpeed})
        out.F32(value);
    out.S32(layer->visible ? 1 : 0);
    out.S32(layer->autoCreated ? 1 : 0);
    out.S32(SavedLayerValue(layer->beginScript));
    out.S32(SavedLayerValue(layer->endScript));
    out.S32(SavedLayerValue(layer->effect));
    out.S32(layer->shader);

    // Background elements without their settings record save the defaults.
    out.S32(CountElements(layer, kLayerElementBackground));
    ForEachElement<CLayerBackgroundElement>(layer, kLayerElementBackground, [&](const auto& element) {
        const CLayerBackgroundData data = element.data != nullptr ? *element.data : CLayerBackgroundData{};
        for (bool flag : {data.visible, data.foreground})
            out.S32(flag ? 1 : 0);
        out.S32(data.spriteIndex);
        out.S32(data.htiled ? 1 : 0);
        out.S32(data.vtiled ? 1 : 0);
        out.F32(data.xscale);
        out.F32(data.yscale);
        out.S32(data.stretch ? 1 : 0);
        out.S32(static_cast<int32_t>(data.blend));
        out.F32(data.alpha);
        out.F32(data.imageIndex);
        out.F32(data.imageSpeed);
        out.S32(data.speedType);
    });

    out.S32(CountElements(layer, kLayerElementTilemap));
    ForEachElement<CLayerTilemapElement>(layer, kLayerElementTilemap, [&](const auto& element) {
        auto& tilemap = const_cast<CLayerTilemapElement&>(element);
        // Packed cells are written as the cells they stand for.
        UnpackTilemapCells(&tilemap);
        out.S32(tilemap.tileSet);
        out.String(tilemap.name);
        out.F32(tilemap.x);
        out.F32(tilemap.y);
        const int32_t width = tilemap.cells != nullptr ? tilemap.width : 0;
        const int32_t height = tilemap.cells != nullptr ? tilemap.height : 0;
        out.S32(width);
        out.S32(height);
        out.F32(tilemap.frame);
        const int64_t count = static_cast<int64_t>(width) * height;
        for (int64_t i = 0; i < count && out.ok; ++i)
            out.U32(tilemap.cells[i]);
        out.U32(tilemap.mask);
    });

    out.S32(CountElements(layer, kLayerElementSprite));
    ForEachElement<CLayerSpriteElement>(layer, kLayerElementSprite, [&](const auto& sprite) {
        out.S32(sprite.spriteIndex);
        out.F32(sprite.imageSpeed);
        out.S32(sprite.speedType);
        for (float value : {sprite.xscale, sprite.yscale, sprite.angle})
            out.F32(value);
        out.U32(sprite.blend);
        for (float value : {sprite.alpha, sprite.x, sprite.y})
            out.F32(value);
    });

    out.S32(CountElements(layer, kLayerElementTile));
    ForEachElement<CLayerTileElement>(layer, kLayerElementTile, [&](const auto& tile) {
        out.S32(tile.visible ? 1 : 0);
        out.S32(tile.spriteIndex);
        out.F32(tile.x);
        out.F32(tile.y);
        out.S32(tile.width);
        out.S32(tile.height);
        for (float value : {tile.xscale, tile.yscale, tile.angle})
            out.F32(value);
        out.U32(tile.blend);
        out.F32(tile.alpha);
        out.S32(tile.regionLeft);
        out.S32(tile.regionTop);
    });
}

// The instances of one of the room's lists: the count, then each record.
bool WriteInstances(ValueStreamWriter& out, CInstance* first) {
    int32_t count = 0;
    for (CInstance* instance = first; instance != nullptr; instance = AsInstanceCore(instance)->m_pNextActive)
        ++count;
    out.S32(count);
    for (CInstance* instance = first; instance != nullptr && out.ok;
         instance = AsInstanceCore(instance)->m_pNextActive)
        if (!instance->Serialise(out.stream)) out.ok = false;
    return out.ok;
}

// --- Reading

struct SavedTilemap {
    int32_t tileSet = -1;
    std::string name;
    bool hasName = false;
    float x = 0.0f, y = 0.0f;
    int32_t width = 0, height = 0;
    float frame = 0.0f;
    std::vector<TileCell> cells;
    uint32_t mask = kDefaultTileMask;
};

struct SavedLayer {
    int32_t id = -1;
    std::string name;
    bool hasName = false;
    int32_t depth = 0;
    float xOffset = 0.0f, yOffset = 0.0f, hSpeed = 0.0f, vSpeed = 0.0f;
    bool visible = true;
    bool autoCreated = false;
    int32_t beginScript = -1, endScript = -1, effect = -1;
    int32_t shader = -1;
    std::vector<CLayerBackgroundData> backgrounds;
    std::vector<SavedTilemap> tilemaps;
    std::vector<CLayerSpriteElement> sprites;
    std::vector<CLayerTileElement> tiles;
};

// Everything of a room state but its instances.
struct SavedRoom {
    std::string caption;
    bool hasCaption = false;
    int32_t width = 0, height = 0, speed = 0;
    bool persistent = false;
    uint32_t colour = 0;
    bool showColour = false;
    std::string creationCodeName;
    bool viewsEnabled = false;
    CRoomView views[kRoomViewCount];
    std::vector<SavedLayer> layers;
};

class RoomReader {
public:
    explicit RoomReader(IValueStream* stream) : m_in{stream} {}
    ~RoomReader() {
        // Instances that never entered a room.
        for (CInstance* instance : m_instances)
            delete instance;
    }
    RoomReader(const RoomReader&) = delete;
    RoomReader& operator=(const RoomReader&) = delete;

    bool Read(SavedRoom* room) {
        ReadText(&room->caption, &room->hasCaption);
        room->width = m_in.S32();
        room->height = m_in.S32();
        room->speed = m_in.S32();
        room->persistent = m_in.S32() != 0;
        room->colour = m_in.U32();
        room->showColour = m_in.S32() != 0;
        bool hasName = false;
        ReadText(&room->creationCodeName, &hasName);
        room->viewsEnabled = m_in.S32() != 0;
        if (!Fits(kRoomViewCount, kViewBytes, "short view table")) return false;
        for (CRoomView& view : room->views)
            ReadView(&view);
        const int32_t layerCount = m_in.S32();
        if (!Fits(layerCount, kLeastLayerBytes, "layer count larger than the state")) return false;
        room->layers.resize(static_cast<size_t>(layerCount));
        for (SavedLayer& layer : room->layers)
            if (!ReadLayer(&layer)) return false;
        if (!ReadInstances(false) || !ReadInstances(true)) return false;
        return m_in.ok || Refuse("short state");
    }

    // The instances read, active then deactivated, and how many are active.
    std::vector<CInstance*> TakeInstances() {
        std::vector<CInstance*> taken;
        taken.swap(m_instances);
        return taken;
    }
    size_t ActiveCount() const { return m_activeCount; }

private:
    // The count is not negative and count records of at least `least` bytes
    // fit in what the stream still holds.
    // Refused with the reason otherwise (a read that already failed is a
    // short state).
    bool Fits(int64_t count, int64_t least, const char* reason) {
        if (!m_in.ok) return Refuse("short state");
        return (count >= 0 && count <= m_in.stream->StreamRemaining() / least) || Refuse(reason);
    }

    bool Refuse(const char* reason) {
        ConsolePrintf("Unable to load room from buffer (%s) at offset %d\n", reason,
                      m_in.stream->StreamPosition());
        m_in.ok = false;
        return false;
    }

    // A string; the missing-string marker reads as no string.
    void ReadText(std::string* text, bool* present) {
        RValue value = MakeRealValue(0.0);
        if (m_in.ok && m_in.stream->Read(BUFFER_STRING, &value) != 0) m_in.ok = false;
        // A string without its terminator leaves the position past the end.
        if (m_in.ok && m_in.stream->StreamPosition() > m_in.stream->StreamSize()) m_in.ok = false;
        const char* chars = m_in.ok ? RValueGetCString(&value) : nullptr;
        *present = chars != nullptr && std::strcmp(chars, kNoString) != 0;
        text->assign(*present ? chars : "");
        value.ReleaseIfCounted();
    }

    void ReadView(CRoomView* view) {
        view->visible = m_in.S32() != 0;
        for (float* value : {&view->viewX, &view->viewY, &view->viewWidth, &view->viewHeight})
            *value = static_cast<float>(m_in.S32());
        for (int32_t* value : {&view->portX, &view->portY, &view->portWidth, &view->portHeight})
            *value = m_in.S32();
        view->angle = m_in.F32();
        for (int32_t* value : {&view->borderH, &view->borderV, &view->speedH, &view->speedV,
                               &view->followObject, &view->surfaceId, &view->cameraId})
            *value = m_in.S32();
    }

    bool ReadLayer(SavedLayer* layer) {
        layer->id = m_in.S32();
        ReadText(&layer->name, &layer->hasName);
        layer->depth = m_in.S32();
        for (float* value : {&layer->xOffset, &layer->yOffset, &layer->hSpeed, &layer->vSpeed})
            *value = m_in.F32();
        layer->visible = m_in.S32() != 0;
        layer->autoCreated = m_in.S32() != 0;
        layer->beginScript = m_in.S32();
        layer->endScript = m_in.S32();
        layer->effect = m_in.S32();
        layer->shader = m_in.S32();

        const int32_t backgrounds = m_in.S32();
        if (!Fits(backgrounds, kBackgroundBytes, "background count larger than the state")) return false;
        layer->backgrounds.resize(static_cast<size_t>(backgrounds));
        for (CLayerBackgroundData& data : layer->backgrounds) {
            data.visible = m_in.S32() != 0;
            data.foreground = m_in.S32() != 0;
            data.spriteIndex = m_in.S32();
            data.htiled = m_in.S32() != 0;
            data.vtiled = m_in.S32() != 0;
            data.xscale = m_in.F32();
            data.yscale = m_in.F32();
            data.stretch = m_in.S32() != 0;
            data.blend = static_cast<uint32_t>(m_in.S32());
            data.alpha = m_in.F32();
            data.imageIndex = m_in.F32();
            data.imageSpeed = m_in.F32();
            data.speedType = m_in.S32();
        }

        const int32_t tilemaps = m_in.S32();
        if (!Fits(tilemaps, kLeastTilemapBytes, "tilemap count larger than the state")) return false;
        layer->tilemaps.resize(static_cast<size_t>(tilemaps));
        for (SavedTilemap& tilemap : layer->tilemaps) {
            tilemap.tileSet = m_in.S32();
            ReadText(&tilemap.name, &tilemap.hasName);
            tilemap.x = m_in.F32();
            tilemap.y = m_in.F32();
            tilemap.width = m_in.S32();
            tilemap.height = m_in.S32();
            tilemap.frame = m_in.F32();
            if (!m_in.ok) return Refuse("short state");
            if (tilemap.width < 0 || tilemap.height < 0) return Refuse("bad tilemap size");
            const int64_t cells = static_cast<int64_t>(tilemap.width) * tilemap.height;
            // The cells and the mask.
            if (!Fits(cells + 1, 4, "tilemap larger than the state")) return false;
            tilemap.cells.resize(static_cast<size_t>(cells));
            for (TileCell& cell : tilemap.cells)
                cell = m_in.U32();
            tilemap.mask = m_in.U32();
        }

        const int32_t sprites = m_in.S32();
        if (!Fits(sprites, kSpriteBytes, "sprite count larger than the state")) return false;
        layer->sprites.resize(static_cast<size_t>(sprites));
        for (CLayerSpriteElement& sprite : layer->sprites) {
            sprite.spriteIndex = m_in.S32();
            sprite.imageSpeed = m_in.F32();
            sprite.speedType = m_in.S32();
            for (float* value : {&sprite.xscale, &sprite.yscale, &sprite.angle})
                *value = m_in.F32();
            sprite.blend = m_in.U32();
            for (float* value : {&sprite.alpha, &sprite.x, &sprite.y})
                *value = m_in.F32();
        }

        const int32_t tiles = m_in.S32();
        if (!Fits(tiles, kTileBytes, "tile count larger than the state")) return false;
        layer->tiles.resize(static_cast<size_t>(tiles));
        for (CLayerTileElement& tile : layer->tiles) {
            tile.visible = m_in.S32() != 0;
            tile.spriteIndex = m_in.S32();
            tile.x = m_in.F32();
            tile.y = m_in.F32();
            tile.width = m_in.S32();
            tile.height = m_in.S32();
            for (float* value : {&tile.xscale, &tile.yscale, &tile.angle})
                *value = m_in.F32();
            tile.blend = m_in.U32();
            tile.alpha = m_in.F32();
            tile.regionLeft = m_in.S32();
            tile.regionTop = m_in.S32();
        }
        return m_in.ok || Refuse("short layer");
    }

    // One instance list: instances of the internal object filled from their
    // records, in no room yet.
    bool ReadInstances(bool deactivated) {
        const int32_t count = m_in.S32();
        if (!Fits(count, kLeastInstanceBytes, "instance count larger than the state")) return false;
        for (int32_t i = 0; i < count; ++i) {
            auto* instance = new CInstance(0.0f, 0.0f, 0, GetInternalObjectIndex(), false);
            m_instances.push_back(instance);
            if (!CInstance::Deserialise(instance, m_in.stream, false)) return Refuse("bad instance record");
        }
        if (!deactivated) m_activeCount = m_instances.size();
        return true;
    }

    ValueStreamReader m_in;
    std::vector<CInstance*> m_instances;
    size_t m_activeCount = 0;
};

// A staged layer as a layer of the room, with its elements.
void AddSavedLayer(CRoom* room, SavedLayer& saved) {
    CLayer* layer = AllocLayer();
    layer->id = saved.id;
    // Layers made later get ids above the loaded ones.
    NoteDataLayerId(layer->id);
    layer->SetOwnName(saved.hasName ? saved.name.c_str() : nullptr);
    layer->depth = saved.depth;
    layer->xOffset = saved.xOffset;
    layer->yOffset = saved.yOffset;
    layer->hSpeed = saved.hSpeed;
    layer->vSpeed = saved.vSpeed;
    layer->visible = saved.visible;
    layer->autoCreated = saved.autoCreated;
    const RValue beginScript = MakeRealValue(saved.beginScript);
    const RValue endScript = MakeRealValue(saved.endScript);
    RValue effect;
    effect.v64 = 0;
    effect.v32 = saved.effect;
    effect.flags = 0;
    effect.kind = VALUE_INT32;
    Layer_SetBeginScript(layer, &beginScript);
    Layer_SetEndScript(layer, &endScript);
    Layer_SetFx(layer, &effect);
    layer->shader = saved.shader;
    room->InsertLayerByDepth(layer);
    room->layerMap.Insert(layer->id, layer);

    const auto link = [&](CLayerElement* element) {
        element->id = NextLayerElementId();
        room->LinkElementToLayer(layer, element, false);
    };
    // Each kind is linked last saved first (see the opening comment).
    for (auto it = saved.backgrounds.rbegin(); it != saved.backgrounds.rend(); ++it) {
        const CLayerBackgroundData& data = *it;
        auto* element = AllocElement<CLayerBackgroundElement>();
        element->data = new CLayerBackgroundData(data);
        link(element);
    }
    for (auto it = saved.tilemaps.rbegin(); it != saved.tilemaps.rend(); ++it) {
        SavedTilemap& tilemap = *it;
        auto* element = AllocElement<CLayerTilemapElement>();
        element->tileSet = tilemap.tileSet;
        element->name = tilemap.hasName ? KeptElementName(tilemap.name) : nullptr;
        element->x = tilemap.x;
        element->y = tilemap.y;
        element->width = tilemap.width;
        element->height = tilemap.height;
        element->frame = tilemap.frame;
        element->cells = AllocateTileCells(tilemap.cells.size());
        if (!tilemap.cells.empty())
            std::memcpy(element->cells, tilemap.cells.data(), tilemap.cells.size() * sizeof(TileCell));
        element->mask = tilemap.mask;
        link(element);
    }
    // Sprite and tile records were staged whole; the head is the pool's.
    for (auto it = saved.sprites.rbegin(); it != saved.sprites.rend(); ++it) {
        const CLayerSpriteElement& sprite = *it;
        auto* element = AllocElement<CLayerSpriteElement>();
        *element = sprite;
        link(element);
    }
    for (auto it = saved.tiles.rbegin(); it != saved.tiles.rend(); ++it) {
        const CLayerTileElement& tile = *it;
        auto* element = AllocElement<CLayerTileElement>();
        *element = tile;
        link(element);
    }
}

} // namespace

bool CRoom::Serialise(IValueStream* stream) {
    if (physicsWorldEnabled) RaiseRuntimeError("ERROR: game_save unavailable for rooms using physics");
    ValueStreamWriter out{stream};
    out.String(hasCaption ? caption.c_str() : nullptr);
    out.S32(width);
    out.S32(height);
    out.S32(speed);
    out.S32(persistent ? 1 : 0);
    out.U32(colour);
    out.S32(showColour ? 1 : 0);
    out.String(creationCodeName.c_str());
    out.S32(viewsEnabled ? 1 : 0);
    for (const CRoomView& view : views)
        WriteView(out, view);
    out.S32(layerCount);
    for (const CLayer* layer = firstLayer; layer != nullptr && out.ok; layer = layer->next)
        WriteLayer(out, layer);
    return WriteInstances(out, firstActive) && WriteInstances(out, firstDeactivated);
}

bool CRoom::Deserialise(IValueStream* stream, bool isRunningRoom) {
    InitLayerElementPools();
    SavedRoom saved;
    RoomReader reader(stream);
    if (!reader.Read(&saved)) return false;

    hasCaption = saved.hasCaption;
    caption = saved.caption;
    width = saved.width;
    height = saved.height;
    speed = saved.speed;
    persistent = saved.persistent;
    colour = saved.colour;
    showColour = saved.showColour;
    creationCodeName = saved.creationCodeName;
    viewsEnabled = saved.viewsEnabled;
    for (int i = 0; i < kRoomViewCount; ++i)
        views[i] = saved.views[i];
    for (SavedLayer& layer : saved.layers)
        AddSavedLayer(this, layer);

    const std::vector<CInstance*> instances = reader.TakeInstances();
    for (size_t i = 0; i < instances.size(); ++i) {
        CInstance* instance = instances[i];
        AddToRootContainer(instance);
        if (i < reader.ActiveCount()) {
            AppendActive(instance);
        } else {
            instance->m_flags |= INSTANCE_FLAG_IN_DEACTIVATED_LIST;
            AppendDeactivated(instance);
        }
    }
    if (isRunningRoom) EnterLoadedContents();
    return true;
}

void CRoom::EnterLoadedContents() {
    // Background, tilemap and sprite elements get their runtime parts; tiles
    // have none.
    for (CLayer* layer = firstLayer; layer != nullptr; layer = layer->next)
        for (CLayerElement* element = layer->firstElement; element != nullptr; element = element->next)
            if (element->kind != kLayerElementTile) CreateLayerElementInstances(layer, element);
    const auto enter = [this](CInstance* instance) {
        instance->RegisterId();
        if ((instance->m_flags & INSTANCE_FLAG_DEACTIVATED) == 0 && instance->m_pObject != nullptr)
            instance->m_pObject->AddInstance(instance);
        PlaceInstanceOnLayer(instance);
    };
    for (CInstance* instance = firstActive; instance != nullptr; instance = instance->m_pNextActive)
        enter(instance);
    for (CInstance* instance = firstDeactivated; instance != nullptr; instance = instance->m_pNextActive)
        enter(instance);
}
