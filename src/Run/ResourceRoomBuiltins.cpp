// The room resource built-ins: they read and edit the room resources of the
// room table (a running room is a copy made when the room starts, so edits
// show the next time the room is entered). room_get_info turns a resource
// into a tree of plain structs: every list member starts as the number 0
// and becomes an array with its first element, so an empty list stays 0.
#include "Run/ResourceBuiltins.h"

#include "Core/Code.h"
#include "Core/Conversion.h"
#include "Core/Entries.h"
#include "Core/Error.h"
#include "Core/Instance.h"
#include "Core/Main.h"
#include "Core/Method.h"
#include "Core/VVObject.h"
#include "Core/ValueArray.h"
#include "Objects/ObjectMain.h"
#include "Objects/TypeBuiltins.h"
#include "Room/LayerLoad.h"
#include "Room/LayerMain.h"
#include "Room/RoomMain.h"
#include "Room/RoomTable.h"
#include "Run/AssetLookup.h"

#include <cstring>
#include <vector>

namespace {

// --- Arguments

CRoom* CheckedRoom(const RValue* args, int n) {
    // The table size together with the two false flags selects the checked read, so a wrong type
    // or an out-of-range index raises an error here. GetRoomByIndex can still give null for an
    // index that passes, which is why the callers test the result before touching the room.
    return GetRoomByIndex(
        GetArgRefIndex(args, n, static_cast<int32_t>(kRefTypeRoom), GetRoomCount(), nullptr, false, false));
}

// The view of the room named by argument n; null when the room is missing
// or the number is outside 0..7.
CRoomView* RoomView(CRoom* room, const RValue* args, int n) {
    // The room is tested before the view argument is read, so a missing room ends here without
    // looking at argument n.
    if (room == nullptr) return nullptr;
    const int32_t view = GetArgInt32(args, n);
    // Both bounds are tested before the address is taken: 7 gives the last view, while 8 and -1
    // give null. The pointer refers into the room's own views array, so a write through it edits
    // the resource itself.
    return view >= 0 && view < kRoomViewCount ? &room->views[view] : nullptr;
}

// --- The struct tree of room_get_info

// A new plain struct held by the value.
VVObjectBase* NewStruct(RValue* value) {
    // The struct is created first because the prototype is set on the object the value then holds.
    // The returned pointer is a plain one: the value passed in holds the struct, so it, or
    // something the value has been stored in, must outlast the use of the pointer.
    CreateStructValue(value);
    SetPlainStructPrototype(value);
    return value->pObject;
}

// A list member of the object: the number 0 until the first Append.
class ListMember {
public:
    // The slot that AddReal returns is kept and written by every Append, so it must stay valid as
    // long as the list is being filled. The callers in this file finish a list before they add
    // another member to the same owner; keep to that order when adding members.
    ListMember(VVObjectBase* owner, const char* name)
        : m_owner(owner), m_cell(owner->AddReal(name, 0.0, 0)) {}
    // A new struct appended to the list.
    VVObjectBase* AppendStruct() {
        // The struct goes into the list while still empty and the caller fills it through the
        // returned pointer afterwards. The local holder is gone by then, so from that point the
        // list is what holds the struct.
        RValueHolder item;
        VVObjectBase* object = NewStruct(&item);
        Append(item);
        return object;
    }
    // m_count is the next free index, so elements land at 0, 1, 2 and so on without gaps. The
    // write at index 0 is the one that replaces the starting number with an array; the owner is
    // passed along as the object that contains it.
    void Append(const RValue& value) { SetValueAtIndex(m_cell, &value, m_owner, m_count++); }

private:
    VVObjectBase* m_owner;
    RValue* m_cell;
    // The count lives in this helper and is not read back from the array. A second ListMember for
    // the same name would start again at 0, so use one helper for the whole list.
    int32_t m_count = 0;
};

// The kind is masked first because the field can carry other bits beside the type. A value that is
// not an object, such as an unset layer script, gives -1.
double FunctionIdOf(const RValue& value) {
    return (value.kind & KIND_MASK) == VALUE_OBJECT ? GetMethodFunctionId(&value) : -1;
}

// Turns a code index into the function id scripts see by adding the script base: index 0 gives the
// base itself and index 5 gives base + 5. A negative index means no code and gives -1.
double CodeId(int32_t codeIndex) {
    return codeIndex >= 0 ? kFunctionIdScriptBase + codeIndex : -1;
}

// A loaded creation entry's code words hold positions in the code list,
// whose entry is null for no code.
double EntryCodeId(int32_t listIndex) {
    const CCode* code = GetCodeEntry(listIndex);
    // There are two steps: the list position finds the CCode, then its own m_index is turned into
    // the id. The room's creationCodeIndex skips the first step and goes straight to CodeId, so
    // the two kinds of number must not be swapped.
    return code != nullptr ? CodeId(code->m_index) : -1;
}

void AddView(VVObjectBase* out, const CRoomView& view) {
    out->AddBool("visible", view.visible, 0);
    out->AddReal("xview", view.viewX, 0);
    out->AddReal("yview", view.viewY, 0);
    out->AddReal("wview", view.viewWidth, 0);
    out->AddReal("hview", view.viewHeight, 0);
    out->AddReal("xport", view.portX, 0);
    out->AddReal("yport", view.portY, 0);
    out->AddReal("wport", view.portWidth, 0);
    out->AddReal("hport", view.portHeight, 0);
    out->AddReal("hborder", view.borderH, 0);
    out->AddReal("vborder", view.borderV, 0);
    out->AddReal("hspeed", view.speedH, 0);
    out->AddReal("vspeed", view.speedV, 0);
    // Below 100000 an object index, else an instance id.
    const uint32_t followType = view.followObject < 100000 ? kRefTypeObject : kRefTypeInstance;
    // The reference carries the kind chosen above, so 99999 is tagged as an object and 100000 as
    // an instance.
    out->AddRef("object", ReferenceBits(followType, view.followObject), 0);
    out->AddReal("cameraID", view.cameraId, 0);
}

void AddInstance(VVObjectBase* out, const RoomInstanceEntry& entry) {
    out->AddReal("x", entry.x, 0);
    out->AddReal("y", entry.y, 0);
    // An object the table does not hold has no name to give.
    const char* object = ObjectIndexExists(entry.objectIndex) ? GetObjectName(entry.objectIndex) : nullptr;
    // Despite its key, this member holds the object's name as a string, not its number. The
    // placeholder text keeps the member present and a string when there is no name.
    out->AddString("object_index", object != nullptr ? object : "<undefined>", 0);
    out->AddReal("creation_code", EntryCodeId(entry.creationCode), 0);
    out->AddReal("pre_creation_code", EntryCodeId(entry.preCreateCode), 0);
    out->AddReal("xscale", entry.scaleX, 0);
    out->AddReal("yscale", entry.scaleY, 0);
    out->AddReal("image_speed", entry.imageSpeed, 0);
    out->AddReal("image_index", entry.imageIndex, 0);
    out->AddReal("colour", entry.colour, 0);
    out->AddReal("angle", entry.angle, 0);
    out->AddRef("id", ReferenceBits(kRefTypeInstance, entry.id), 0);
}

// Describes a layer effect as a struct whose effectParams list has one struct per parameter, each
// with a name and a values list. The parameter's type decides whether the values are taken from
// its raw bytes or from its texts.
void AddEffectInfo(VVObjectBase* out, const LayerEffectInfo& info) {
    out->AddString("name", info.typeName.c_str(), 0);
    out->AddBool("singleLayerOnly", info.appliesToOwnLayer, 0);
    ListMember params(out, "effectParams");
    for (const LayerEffectParam& param : info.params) {
        VVObjectBase* item = params.AppendStruct();
        item->AddString("name", param.name.c_str(), 0);
        ListMember values(item, "values");
        for (int32_t i = 0; i < param.count; ++i) {
            RValueHolder value;
            switch (param.type) {
            case 1:
            case 2: {
                // The bits start at zero so that a parameter with too few bytes yields 0 instead
                // of reading past the end. Value i needs (i + 1) * 4 bytes: for i = 1 the buffer
                // must hold 8, and bytes 4 to 7 are copied.
                uint32_t bits = 0;
                if (param.bytes.size() >= static_cast<size_t>(i + 1) * 4)
                    std::memcpy(&bits, param.bytes.data() + static_cast<size_t>(i) * 4, 4);
                if (param.type == 1) {
                    float number;
                    // The same four bytes are reinterpreted as a float by copying, which avoids
                    // reading an integer through a float pointer. The result is then widened to
                    // the double that a real value stores.
                    std::memcpy(&number, &bits, 4);
                    value.kind = VALUE_REAL;
                    value.val = number;
                } else {
                    value.kind = VALUE_INT32;
                    // The whole 64-bit payload is cleared before the lower half is set, so no
                    // leftover bits remain beside the 32-bit number.
                    value.v64 = 0;
                    value.v32 = static_cast<int32_t>(bits);
                }
                break;
            }
            case 3:
                // Booleans take one byte per value, not four, so i is the byte offset itself. A
                // value beyond the end of the bytes reads as false.
                value.InitBool(static_cast<size_t>(i) < param.bytes.size() &&
                               param.bytes[static_cast<size_t>(i)] != 0);
                break;
            case 4:
                CreateStringValue(&value, static_cast<size_t>(i) < param.texts.size()
                                              ? param.texts[static_cast<size_t>(i)].c_str()
                                              : "");
                break;
            default:
                // An unknown parameter type still produces a value, so the values list keeps
                // param.count elements and its indices stay in step with the parameter.
                value.kind = VALUE_UNDEFINED;
                break;
            }
            values.Append(value);
        }
    }
}

// Adds the cells of a tilemap as one flat array of width * height 64-bit integers, in the order
// the cells are stored. A map 40 wide and 30 high gives 1200 elements.
void AddTiles(VVObjectBase* out, CLayerTilemapElement* tilemap) {
    const int64_t count = static_cast<int64_t>(tilemap->width) * tilemap->height;
    // Declared outside the block below because cells may point into it until the copy loop has
    // finished.
    std::vector<TileCell> decoded;
    const TileCell* cells = tilemap->cells;
    // Cells that are already unpacked take precedence. The packed form is decoded into the local
    // buffer, which leaves the tilemap itself unchanged.
    if (cells == nullptr && count > 0 && tilemap->packedCells != nullptr) {
        decoded.assign(static_cast<size_t>(count), 0);
        DecodeTilemapCells(tilemap->packedCells, tilemap->packedSize, decoded.data(),
                           static_cast<int32_t>(count), nullptr);
        cells = decoded.data();
    }
    // A map of no cells gives an empty array.
    RValueHolder array;
    ValueArray* tiles = MakeArrayResult(array);
    ResizeArray(tiles, static_cast<int>(count));
    for (int64_t i = 0; i < count; ++i) {
        RValue& cell = tiles->items[i];
        cell.kind = VALUE_INT64;
        cell.flags = 0;
        // With neither unpacked nor packed cells the array keeps its full size and is filled with
        // zeros.
        cell.v64 = cells != nullptr ? static_cast<int64_t>(cells[i]) : 0;
    }
    out->AddValue("tiles", &array, 0);
}

// Writes the members common to all elements, then those of the concrete type. The kind field alone
// decides the static_cast, which checks nothing at run time, so a case must cast to the type that
// its kind stands for.
void AddElement(VVObjectBase* out, CLayerElement* element, bool tiles) {
    // An element without a name gets no "name" member, whereas AddLayer gives a nameless layer an
    // empty string.
    if (element->name != nullptr) out->AddString("name", element->name, 0);
    out->AddReal("id", element->id, 0);
    out->AddReal("type", element->kind, 0);
    switch (element->kind) {
    case kLayerElementBackground: {
        const CLayerBackgroundData* data = static_cast<CLayerBackgroundElement*>(element)->data;
        const CLayerBackgroundData defaults;
        // A background element may have no data block. A default-constructed one then stands in,
        // so the struct has the same members either way; it is a local and lives until the end of
        // this case.
        const CLayerBackgroundData& b = data != nullptr ? *data : defaults;
        out->AddBool("visible", b.visible, 0);
        out->AddRef("sprite_index", ReferenceBits(kRefTypeSprite, b.spriteIndex), 0);
        out->AddBool("htiled", b.htiled, 0);
        out->AddBool("vtiled", b.vtiled, 0);
        out->AddReal("xscale", b.xscale, 0);
        out->AddReal("yscale", b.yscale, 0);
        out->AddBool("stretch", b.stretch, 0);
        out->AddReal("blendColour", b.blend, 0);
        out->AddReal("blendAlpha", b.alpha, 0);
        out->AddReal("image_index", b.imageIndex, 0);
        out->AddReal("image_speed", b.imageSpeed, 0);
        out->AddReal("speed_type", b.speedType, 0);
        break;
    }
    case kLayerElementInstance:
        out->AddRef("inst_id",
                    ReferenceBits(kRefTypeInstance, static_cast<CLayerInstanceElement*>(element)->instanceId),
                    0);
        break;
    case kLayerElementSprite: {
        const auto* s = static_cast<CLayerSpriteElement*>(element);
        out->AddRef("sprite_index", ReferenceBits(kRefTypeSprite, s->spriteIndex), 0);
        out->AddReal("image_index", s->imageIndex, 0);
        out->AddReal("image_speed", s->imageSpeed, 0);
        out->AddReal("speed_type", s->speedType, 0);
        out->AddReal("image_xscale", s->xscale, 0);
        out->AddReal("image_yscale", s->yscale, 0);
        out->AddReal("image_angle", s->angle, 0);
        out->AddReal("image_blend", s->blend, 0);
        out->AddReal("image_alpha", s->alpha, 0);
        out->AddReal("x", s->x, 0);
        out->AddReal("y", s->y, 0);
        break;
    }
    case kLayerElementTilemap: {
        auto* t = static_cast<CLayerTilemapElement*>(element);
        out->AddReal("x", t->x, 0);
        out->AddReal("y", t->y, 0);
        out->AddReal("width", t->width, 0);
        out->AddReal("height", t->height, 0);
        out->AddReal("data_mask", t->mask, 0);
        out->AddRef("tileset_index", ReferenceBits(AssetRefType(kAssetTileset), t->tileSet), 0);
        // With tiles switched off the "tiles" member is left out, while the position, size, mask
        // and tileset are still reported.
        if (tiles) AddTiles(out, t);
        break;
    }
    case kLayerElementParticleSystem: {
        const auto* p = static_cast<CLayerParticleSystemElement*>(element);
        out->AddReal("x", p->x, 0);
        out->AddReal("y", p->y, 0);
        out->AddRef("ps", ReferenceBits(0x4000004u, p->systemInstance), 0);
        out->AddReal("xscale", p->xscale, 0);
        out->AddReal("yscale", p->yscale, 0);
        out->AddReal("angle", p->angle, 0);
        out->AddReal("blend", p->blend, 0);
        out->AddReal("alpha", p->alpha, 0);
        break;
    }
    case kLayerElementTile: {
        const auto* t = static_cast<CLayerTileElement*>(element);
        out->AddBool("visible", t->visible, 0);
        out->AddRef("sprite_index", ReferenceBits(kRefTypeSprite, t->spriteIndex), 0);
        out->AddReal("x", t->x, 0);
        out->AddReal("y", t->y, 0);
        out->AddReal("width", t->width, 0);
        out->AddReal("height", t->height, 0);
        out->AddReal("image_xscale", t->xscale, 0);
        out->AddReal("image_yscale", t->yscale, 0);
        out->AddReal("image_angle", t->angle, 0);
        out->AddReal("image_blend", t->blend, 0);
        out->AddReal("image_alpha", static_cast<int32_t>(t->alpha), 0);
        out->AddReal("xo", t->regionLeft, 0);
        out->AddReal("yo", t->regionTop, 0);
        break;
    }
    case kLayerElementSequence: {
        const auto* s = static_cast<CLayerSequenceElement*>(element);
        out->AddRef("seq_id", ReferenceBits(AssetRefType(kAssetSequence), s->sequenceIndex), 0);
        out->AddReal("image_speed", s->playbackSpeed, 0);
        out->AddReal("speedType", s->speedType, 0);
        out->AddReal("image_xscale", s->xscale, 0);
        out->AddReal("image_yscale", s->yscale, 0);
        out->AddReal("image_angle", s->angle, 0);
        out->AddReal("image_blend", s->blend, 0);
        out->AddReal("image_alpha", static_cast<int32_t>(s->alpha), 0);
        out->AddReal("x", static_cast<int32_t>(s->x), 0);
        out->AddReal("y", static_cast<int32_t>(s->y), 0);
        out->AddReal("head_position", static_cast<int32_t>(s->startPosition), 0);
        break;
    }
    case kLayerElementText: {
        const auto* t = static_cast<CLayerTextElement*>(element);
        out->AddReal("x", t->x, 0);
        out->AddReal("y", t->y, 0);
        out->AddRef("font_index", ReferenceBits(AssetRefType(kAssetFont), t->font), 0);
        out->AddReal("xscale", t->xscale, 0);
        out->AddReal("yscale", t->yscale, 0);
        out->AddReal("angle", t->angle, 0);
        out->AddReal("blend", t->blend, 0);
        out->AddReal("alpha", t->alpha, 0);
        out->AddReal("xorigin", t->xorigin, 0);
        out->AddReal("yorigin", t->yorigin, 0);
        out->AddString("text", t->text != nullptr ? t->text : "", 0);
        // Both alignments are packed into one number: the low byte is horizontal and the next byte
        // vertical. For 0x0201 h_align is 1 and v_align is 2.
        out->AddReal("h_align", t->alignment & 0xFF, 0);
        out->AddReal("v_align", (t->alignment >> 8) & 0xFF, 0);
        out->AddReal("char_spacing", t->charSpacing, 0);
        out->AddReal("line_spacing", t->lineSpacing, 0);
        out->AddReal("frame_width", t->frameWidth, 0);
        out->AddReal("frame_height", t->frameHeight, 0);
        out->AddBool("wrap", t->wrap, 0);
        break;
    }
    // A kind without a case above keeps just the common members: the name if it has one, the id
    // and the type.
    default:
        break;
    }
}

// The tiles flag is merely passed on to the elements, so it has no effect when elements is false.
void AddLayer(VVObjectBase* out, CLayer* layer, bool elements, bool tiles) {
    out->AddReal("id", layer->id, 0);
    out->AddString("name", layer->name != nullptr ? layer->name : "", 0);
    out->AddReal("depth", layer->depth, 0);
    out->AddReal("xoffset", layer->xOffset, 0);
    out->AddReal("yoffset", layer->yOffset, 0);
    out->AddReal("hspeed", layer->hSpeed, 0);
    out->AddReal("vspeed", layer->vSpeed, 0);
    out->AddBool("visible", layer->visible, 0);
    out->AddReal("beginScript", FunctionIdOf(layer->beginScript), 0);
    out->AddReal("endScript", FunctionIdOf(layer->endScript), 0);
    out->AddReal("effect", FunctionIdOf(layer->effect), 0);
    out->AddBool("effectEnabled", layer->effectEnabled, 0);
    out->AddBool("effectToBeEnabled", layer->effectEnabledPending, 0);
    out->AddRef("shaderID", ReferenceBits(AssetRefType(kAssetShader), layer->shader), 0);
    // A layer without effect information has no "effectInfo" member at all. Otherwise the struct
    // is filled completely before it is attached to the layer.
    if (layer->effectInfo != nullptr) {
        RValueHolder info;
        AddEffectInfo(NewStruct(&info), *layer->effectInfo);
        out->AddValue("effectInfo", &info, 0);
    }
    // Leaving before the list is made means that the "elements" member is missing when elements
    // were not asked for, while a layer that has none shows the number 0.
    if (!elements) return;
    ListMember list(out, "elements");
    for (CLayerElement* element = layer->firstElement; element != nullptr; element = element->next)
        AddElement(list.AppendStruct(), element, tiles);
}

// --- Built-ins

void F_RoomExists(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    // This is the lenient read: a value that is no room reference raises nothing and simply ends
    // in the answer 0, as suits a question about existence.
    const int32_t index = GetArgRefIndex(args, 0, static_cast<int32_t>(kRefTypeRoom), 0, nullptr, true, true);
    SetReal(result, RoomIndexExists(index) ? 1.0 : 0.0);
}

void F_RoomGetName(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    // The unranged read: a wrong type raises an error, but the index is not compared with the
    // table size, so GetRoomName receives it as given.
    const int32_t index =
        GetArgRefIndex(args, 0, static_cast<int32_t>(kRefTypeRoom), 0, nullptr, true, false);
    SetStringValue(&result, GetRoomName(index));
}

void F_RoomGetInfo(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    // Set first so that a missing room, which returns early below, leaves undefined as the result.
    SetUndefined(result);
    CRoom* room = CheckedRoom(args, 0);
    bool wanted[5] = {true, true, true, true, true}; // views, instances, layers, elements, tiles
    // Option i is argument i + 1, and options not passed stay true. With argc 3, arguments 1 and 2
    // set views and instances, while layers, elements and tiles keep their default.
    for (int i = 0; i < 5 && i + 1 < argc; ++i)
        wanted[i] = GetArgBool(args, i + 1);
    if (room == nullptr) return;
    // The tree is built directly inside the result, so everything added through this pointer
    // already belongs to the value handed back to the script.
    VVObjectBase* out = NewStruct(&result);
    out->AddReal("width", room->width, 0);
    out->AddReal("height", room->height, 0);
    out->AddBool("persistent", room->persistent, 0);
    out->AddReal("colour", room->colour, 0);
    out->AddReal("creationCode", CodeId(room->creationCodeIndex), 0);
    out->AddBool("physicsWorld", room->physicsWorldEnabled, 0);
    out->AddReal("physicsGravityX", room->gravityX, 0);
    out->AddReal("physicsGravityY", room->gravityY, 0);
    out->AddReal("physicsPixToMeters", room->pixelsToMetres, 0);
    out->AddBool("enableViews", room->viewsEnabled, 0);
    out->AddBool("clearDisplayBuffer", room->clearDisplayBuffer, 0);
    out->AddBool("clearViewportBackground", room->clearViewBackground, 0);
    // A group that is switched off leaves its member out, which differs from the number 0 that an
    // empty list shows.
    if (wanted[0]) {
        ListMember views(out, "views");
        // All view slots are listed, invisible ones too, so an index in this list is the view
        // number the other room built-ins take.
        for (const CRoomView& view : room->views)
            AddView(views.AppendStruct(), view);
    }
    // The layers are added before the instances although their option comes after, so the test
    // uses wanted[2] ahead of wanted[1].
    if (wanted[2]) {
        ListMember layers(out, "layers");
        for (CLayer* layer = room->firstLayer; layer != nullptr; layer = layer->next)
            AddLayer(layers.AppendStruct(), layer, wanted[3], wanted[4]);
    }
    if (wanted[1]) {
        ListMember instances(out, "instances");
        // The list member already exists at this point, so a room without a creation list reports
        // 0 instances. Null entries are skipped without leaving a gap, so a position in the result
        // can be lower than the position in the creation list.
        if (room->creationList != nullptr)
            for (const RoomInstanceEntry* entry : room->creationList->entries)
                if (entry != nullptr) AddInstance(instances.AppendStruct(), *entry);
    }
}

void F_RoomSetWidth(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    SetUndefined(result);
    // As in the other setters of this kind, a missing room makes the call do nothing, and the new
    // value is not even read.
    if (CRoom* room = CheckedRoom(args, 0)) room->width = GetArgInt32(args, 1);
}

void F_RoomSetHeight(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    SetUndefined(result);
    if (CRoom* room = CheckedRoom(args, 0)) room->height = GetArgInt32(args, 1);
}

void F_RoomSetPersistent(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    SetUndefined(result);
    if (CRoom* room = CheckedRoom(args, 0)) room->persistent = GetArgBool(args, 1);
}

void F_RoomSetBackgroundColour(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    SetUndefined(result);
    if (CRoom* room = CheckedRoom(args, 0)) {
        // The argument is read as a signed number and stored unsigned with the same bits, so 255
        // stays 255 and -1 becomes 0xFFFFFFFF.
        room->colour = static_cast<uint32_t>(GetArgInt32(args, 1));
        room->showColour = GetArgBool(args, 2);
    }
}

void F_RoomSetViewport(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    SetUndefined(result);
    // A missing room or a view number outside 0..7 skips the whole block, so the port is changed
    // either with all five values or not at all.
    if (CRoomView* view = RoomView(CheckedRoom(args, 0), args, 1)) {
        view->visible = GetArgBool(args, 2);
        view->portX = GetArgInt32(args, 3);
        view->portY = GetArgInt32(args, 4);
        view->portWidth = GetArgInt32(args, 5);
        view->portHeight = GetArgInt32(args, 6);
    }
}

void F_RoomGetViewport(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    const CRoomView* view = RoomView(CheckedRoom(args, 0), args, 1);
    ValueArray* array = MakeArrayResult(result);
    // The array has five elements even without a view; they then stay as ResizeArray left them,
    // and the script can still index the result.
    ResizeArray(array, 5);
    if (view == nullptr) return;
    // Just the number is written here, so each item keeps the kind that ResizeArray gave it. The
    // order matches the arguments of room_set_viewport from the third on.
    array->items[0].val = view->visible ? 1.0 : 0.0;
    array->items[1].val = view->portX;
    array->items[2].val = view->portY;
    array->items[3].val = view->portWidth;
    array->items[4].val = view->portHeight;
}

void F_RoomSetViewEnabled(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    SetUndefined(result);
    if (CRoom* room = CheckedRoom(args, 0)) room->viewsEnabled = GetArgBool(args, 1);
}

void F_RoomAdd(RValue& result, CInstance*, CInstance*, int, RValue*) {
    SetReal(result, RoomAdd());
}

void F_RoomDuplicate(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    // The checked index is passed on as a number, without fetching the room first, because
    // RoomDuplicate works on table indices.
    const int32_t source =
        GetArgRefIndex(args, 0, static_cast<int32_t>(kRefTypeRoom), GetRoomCount(), nullptr, false, false);
    // The copy's cameras belong to it, not to the running room.
    SetReal(result, RoomDuplicate(source));
}

void F_RoomAssign(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    SetUndefined(result);
    // The room to be overwritten comes first and the one copied from second. Both are checked
    // before RoomAssign runs, so a bad source is reported before the target is touched.
    const int32_t target =
        GetArgRefIndex(args, 0, static_cast<int32_t>(kRefTypeRoom), GetRoomCount(), nullptr, false, false);
    const int32_t source =
        GetArgRefIndex(args, 1, static_cast<int32_t>(kRefTypeRoom), GetRoomCount(), nullptr, false, false);
    if (!RoomAssign(target, source)) RaiseRuntimeError("Error assigning a room.");
}

void F_RoomInstanceAdd(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    CRoom* room = CheckedRoom(args, 0);
    const double x = GetArgFloat(args, 1);
    const double y = GetArgFloat(args, 2);
    const int32_t object = GetArgInt32(args, 3);
    // The result is an instance reference in both cases: the id of the new entry, or -1 for a
    // missing room. The position and object are read beforehand, whether or not there is a room.
    SetReference(result, kRefTypeInstance, room != nullptr ? room->AddInstanceEntry(x, y, object) : -1);
}

void F_RoomInstanceClear(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    SetUndefined(result);
    // This drops the placed instances of the resource; its layers are not touched by this call.
    if (CRoom* room = CheckedRoom(args, 0)) room->FreeCreationList();
}

void F_RoomGetCamera(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    const CRoomView* view = RoomView(CheckedRoom(args, 0), args, 1);
    // Here -1 stands for a missing room or a view number outside 0..7. The value is a plain
    // number, like cameraID in the struct of room_get_info.
    SetReal(result, view != nullptr ? view->cameraId : -1);
}

void F_RoomSetCamera(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    SetUndefined(result);
    if (CRoomView* view = RoomView(CheckedRoom(args, 0), args, 1)) view->cameraId = GetArgInt32(args, 2);
}

// The number ending a row is its argument count, and it has to cover the highest index the handler
// reads unguarded: room_set_viewport reads arguments 0 to 6, hence 7. room_get_info is listed with
// 1 because it looks for its five options through argc. Both spellings of colour share one
// handler.
constexpr BuiltinRow kRoomRows[] = {
    {"room_exists", F_RoomExists, 1},
    {"room_get_name", F_RoomGetName, 1},
    {"room_get_info", F_RoomGetInfo, 1},
    {"room_set_width", F_RoomSetWidth, 2},
    {"room_set_height", F_RoomSetHeight, 2},
    {"room_set_persistent", F_RoomSetPersistent, 2},
    {"room_set_background_color", F_RoomSetBackgroundColour, 3},
    {"room_set_background_colour", F_RoomSetBackgroundColour, 3},
    {"room_set_viewport", F_RoomSetViewport, 7},
    {"room_get_viewport", F_RoomGetViewport, 2},
    {"room_set_view_enabled", F_RoomSetViewEnabled, 2},
    {"room_add", F_RoomAdd, 0},
    {"room_duplicate", F_RoomDuplicate, 1},
    {"room_assign", F_RoomAssign, 2},
    {"room_instance_add", F_RoomInstanceAdd, 4},
    {"room_instance_clear", F_RoomInstanceClear, 1},
    {"room_get_camera", F_RoomGetCamera, 2},
    {"room_set_camera", F_RoomSetCamera, 3},
};

} // namespace

// A constexpr variable at namespace scope has internal linkage by default. The extern declaration
// in the included header is what makes this one visible to the code that registers the rows, so
// the include must stay.
constexpr BuiltinRows kRoomResourceBuiltins{kRoomRows};
