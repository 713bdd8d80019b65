// The asset, script and object resource built-ins. Script targets are
// function ids: 100000 + a script slot, or below 100000 a built-in's
// registry index; a method value gives the id of what it calls.
#include "Run/ResourceBuiltins.h"

#include "Base/ArgsAtLeast.h"
#include "Core/Conversion.h"
#include "Core/Error.h"
#include "Core/Instance.h"
#include "Core/Main.h"
#include "Core/Method.h"
#include "Core/ScriptMain.h"
#include "Core/VVObject.h"
#include "Core/ValueArray.h"
#include "Graphics/GraphicsTextureSlots.h"
#include "Graphics/TextureServices.h"
#include "Objects/ObjectMain.h"
#include "Objects/TypeBuiltins.h"
#include "Room/Background.h"
#include "Run/AssetLookup.h"

#include <string>
#include <vector>

namespace {

void SetNumberResult(RValue& result, double value) {
    SetReal(result, value);
}

// The old content is released first because the value is then overwritten in place; a counted
// string or array left in result would otherwise never drop its reference.
void SetBoolResult(RValue& result, bool value) {
    result.ReleaseIfCounted();
    result.flags = 0;
    result.InitBool(value ? 1 : 0);
}

// A null name gives the text "<undefined>", which is a string and not the undefined value.
void SetNameResult(RValue& result, const char* name) {
    SetStringValue(&result, name != nullptr ? name : "<undefined>");
}

// The null test has to precede the look at m_kind. Plain structs are objects too and give false
// here.
bool IsMethod(const RValue& value) {
    return (value.kind & KIND_MASK) == VALUE_OBJECT && value.pObject != nullptr &&
           value.pObject->m_kind == OBJECT_KIND_SCRIPTREF;
}

// The reference modes of asset arguments.
int32_t CheckedIndex(const RValue* args, int n, uint32_t typeId, int32_t count) {
    // Passes the size of the asset's table along, for built-ins that go straight on to the record.
    return GetArgRefIndex(args, n, static_cast<int32_t>(typeId), count, nullptr, false, false);
}
// No table size is passed, so the caller must test the index before using it, as ExecuteTarget and
// F_ObjectGetName do.
int32_t UnrangedIndex(const RValue* args, int n, uint32_t typeId) {
    return GetArgRefIndex(args, n, static_cast<int32_t>(typeId), 0, nullptr, true, false);
}
// The mode of script_exists and object_exists, which answer the question of existence themselves
// from the index they get.
int32_t LenientIndex(const RValue* args, int n, uint32_t typeId) {
    return GetArgRefIndex(args, n, static_cast<int32_t>(typeId), 0, nullptr, true, true);
}

// The function id a script argument names.
int32_t ScriptTarget(const RValue* args, int n) {
    // Methods are sorted out first, so that a method value can stand wherever a script id is
    // accepted.
    if (IsMethod(args[n])) return GetMethodFunctionId(&args[n]);
    return UnrangedIndex(args, n, kRefTypeScript);
}

// Runs the target with the arguments: a built-in id below 100000 calls the
// built-in, anything else must name an existing script, whose result
// replaces the built-in's.
void ExecuteTarget(RValue& result, CInstance* self, CInstance* other, int32_t target, int argc,
                   RValue* args) {
    NewCallScope constructors;
    // With 3000 built-ins, 2999 runs a built-in, 3000 to 99999 and negative ids raise the error
    // below, and 100005 is script slot 5.
    if (target >= 0 && target < kFunctionIdScriptBase && target < GetBuiltinFunctionCount()) {
        Script_Perform(target, self, other, argc, &result, args);
        return;
    }
    if (target < kFunctionIdScriptBase || !Script_Exists(target)) {
        RaiseRuntimeError("Trying to execute non-existing script.");
        return;
    }
    // Cleared for scripts only, so that a script which writes no result gives undefined. A
    // built-in receives result as it was handed in.
    SetUndefined(result);
    Script_Perform(target, self, other, argc, &result, args);
}

// ---------------------------------------------------------------------------
// Assets.

void F_AssetGetIndex(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    // An unknown name leaves this plain number -1. A found asset gives a reference instead, whose
    // type follows from the kind the lookup reports.
    SetNumberResult(result, -1.0);
    int32_t kind = -1;
    const int32_t index = AssetLookup_Find(GetArgString(args, 0), &kind);
    if (index >= 0) SetReference(result, AssetRefType(kind), index);
}

void F_AssetGetType(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    double type = -1.0;
    // A reference is answered from its own type id, without a name lookup. Ids with the 0x1000000
    // bit carry the asset kind in the low byte, so 0x1000003 gives 3; references without that bit
    // give -1.
    if ((args[0].kind & KIND_MASK) == VALUE_REF) {
        const uint32_t typeId = ReferenceTypeOf(args[0]);
        if ((typeId & 0x1000000u) != 0) type = static_cast<double>(typeId & 0xFFu);
    } else {
        int32_t kind = -1;
        if (AssetLookup_Find(GetArgString(args, 0), &kind) >= 0) type = kind;
    }
    SetNumberResult(result, type);
}

void F_AssetGetIds(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    const int32_t kind = GetArgInt32(args, 0);
    std::vector<int32_t> ids;
    AssetLookup_ListIds(kind, &ids);
    ValueArray* array = MakeArrayResult(result);
    // Sized before the loop, so that items[i] exists for every id. No ids give an empty array.
    ResizeArray(array, static_cast<int>(ids.size()));
    for (size_t i = 0; i < ids.size(); ++i)
        SetReference(array->items[i], AssetRefType(kind), ids[i]);
}

// ---------------------------------------------------------------------------
// Scripts.

void F_ScriptExists(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    const int32_t id = LenientIndex(args, 0, kRefTypeScript);
    // Gives the number 1 or 0, whereas object_exists gives a bool value.
    SetNumberResult(result, id >= 0 && Script_Exists(id) ? 1.0 : 0.0);
}

// The id decides where the name comes from: from 100000 on the script table, below the built-in
// count the registry, and in the gap between them "<unknown>". A method without a function id
// gives the undefined value, but a negative id given directly gives the text "<undefined>".
void F_ScriptGetName(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    int32_t id;
    if (IsMethod(args[0])) {
        id = GetMethodFunctionId(&args[0]);
        if (id < 0) {
            SetUndefined(result);
            return;
        }
    } else {
        id = UnrangedIndex(args, 0, kRefTypeScript);
    }
    if (id < 0) {
        SetNameResult(result, nullptr);
    } else if (id >= kFunctionIdScriptBase) {
        SetNameResult(result, Script_GetName(id));
    } else if (id < GetBuiltinFunctionCount()) {
        SetNameResult(result, GetFunctionEntryName(GetBuiltinEntryById(id)));
    } else {
        SetStringValue(&result, "<unknown>");
    }
}

void F_ScriptExecute(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args) {
    // With no arguments the target is the missing first one: undefined.
    RValue none;
    SetUndefined(none);
    const int32_t target = ScriptTarget(argc > 0 ? args : &none, 0);
    // argc counts the target too. For script_execute(f, 1, 2) it is 3, and f receives the 2
    // arguments that start at args + 1.
    ExecuteTarget(result, self, other, target, argc > 0 ? argc - 1 : 0, argc > 1 ? args + 1 : nullptr);
}

// Narrows the array to a window by offset and then by limit. With 5 items, offset 1 and limit 2,
// count goes from 5 to 4 to 2, and the target receives items 1 and 2.
void F_ScriptExecuteExt(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args) {
    const RValue* items = nullptr;
    int32_t count = 0;
    const bool isArray = argc >= 2 && (args[1].kind & KIND_MASK) == VALUE_ARRAY && args[1].pArray != nullptr;
    if (isArray) {
        items = args[1].pArray->items;
        count = args[1].pArray->length;
    }
    if (argc >= 3) {
        const int32_t offset = GetArgInt32(args, 2);
        // An offset equal to the length is allowed and selects nothing: with 5 items, offset 5
        // leaves a count of 0.
        if (offset < 0 || offset > count) {
            RaiseRuntimeError("array base offset %d is out of range 0..%d", offset, count);
            return;
        }
        count -= offset;
        if (items != nullptr) items += offset;
    }
    if (argc >= 4) {
        const int32_t limit = GetArgInt32(args, 3);
        // The limit can only shorten the window. One beyond the remaining items is ignored, and a
        // negative one passes no arguments.
        if (limit < count) count = limit < 0 ? 0 : limit;
    }
    // An array value with a null pointer is let through here and counts as empty. With only the
    // target given, the call goes ahead without arguments.
    if (argc >= 2 && !isArray && (args[1].kind & KIND_MASK) != VALUE_ARRAY) {
        RaiseRuntimeError("script_execute_ext : argument 2 is not an array");
        return;
    }
    const int32_t target = ScriptTarget(args, 0);
    // Copies of the selected items, released after the call.
    ArgumentValueCopies copies(count, items);
    // The target works on the copies, so a script that changes or resizes the source array while
    // it runs does not disturb its own arguments.
    ExecuteTarget(result, self, other, target, copies.Count(), copies.Values());
}

// ---------------------------------------------------------------------------
// Objects.

// The checked object argument's record; null when the table has none.
CObjectResource* CheckedObject(const RValue* args, int n) {
    // Callers have to handle null: the getters here then answer -1 or 0, and the setters do
    // nothing.
    return FindObjectByIndex(CheckedIndex(args, n, kRefTypeObject, GetObjectCount()));
}

void ObjectFlag(RValue& result, const RValue* args, uint32_t flag) {
    const CObjectResource* object = CheckedObject(args, 0);
    SetNumberResult(result, object != nullptr && (object->m_flags & flag) != 0 ? 1.0 : 0.0);
}

// Changes the flag in the object's shared record; no instance is touched here. The second argument
// is read only once the object is found.
void SetObjectFlag(const RValue* args, uint32_t flag) {
    CObjectResource* object = CheckedObject(args, 0);
    if (object == nullptr) return;
    if (GetArgBool(args, 1))
        object->m_flags |= flag;
    else
        object->m_flags &= ~flag;
}

void F_ObjectExists(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    SetBoolResult(result, ObjectIndexExists(LenientIndex(args, 0, kRefTypeObject)));
}

void F_ObjectGetName(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    const int32_t index = UnrangedIndex(args, 0, kRefTypeObject);
    // The existence test guards the name lookup, as the index comes unchecked; an index without an
    // object gives "<undefined>".
    SetNameResult(result, ObjectIndexExists(index) ? GetObjectName(index) : nullptr);
}

void F_ObjectGetSprite(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    const CObjectResource* object = CheckedObject(args, 0);
    SetNumberResult(result, object != nullptr ? object->m_spriteIndex : -1);
}

void F_ObjectGetMask(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    const CObjectResource* object = CheckedObject(args, 0);
    SetNumberResult(result, object != nullptr ? object->m_maskIndex : -1);
}

void F_ObjectGetParent(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    const CObjectResource* object = CheckedObject(args, 0);
    const int32_t parent =
        object != nullptr && object->m_pParent != nullptr ? object->m_pParent->m_index : -1;
    // The result is an object reference in every case, even when it holds -1 for no parent or no
    // object.
    SetReference(result, kRefTypeObject, parent);
}

void F_ObjectGetSolid(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    ObjectFlag(result, args, OBJECT_RESOURCE_FLAG_SOLID);
}

void F_ObjectGetVisible(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    ObjectFlag(result, args, OBJECT_RESOURCE_FLAG_VISIBLE);
}

void F_ObjectGetPersistent(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    ObjectFlag(result, args, OBJECT_RESOURCE_FLAG_PERSISTENT);
}

void F_ObjectGetPhysics(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    const CObjectResource* object = CheckedObject(args, 0);
    SetNumberResult(result, object != nullptr && object->m_physicsUse ? 1.0 : 0.0);
}

void F_ObjectIsAncestor(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    const CObjectResource* object = CheckedObject(args, 0);
    const int32_t ancestor = CheckedIndex(args, 1, kRefTypeObject, GetObjectCount());
    bool found = false;
    // The walk starts at the parent, so an object is not its own ancestor. If C has parent B and B
    // has parent A, then (C, A) gives 1 and (C, C) gives 0. It ends at the first match or at the
    // root, which relies on parent links never forming a loop.
    for (const CObjectResource* up = object != nullptr ? object->m_pParent : nullptr; up != nullptr && !found;
         up = up->m_pParent)
        found = up->m_index == ancestor;
    SetNumberResult(result, found ? 1.0 : 0.0);
}

void F_ObjectSetSprite(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    SetUndefined(result);
    CObjectResource* object = CheckedObject(args, 0);
    // The number is stored as given, without a sprite lookup, and object_get_sprite returns it
    // from the same field. object_set_mask treats the mask index likewise.
    if (object != nullptr) object->m_spriteIndex = GetArgInt32(args, 1);
}

void F_ObjectSetSolid(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    SetUndefined(result);
    SetObjectFlag(args, OBJECT_RESOURCE_FLAG_SOLID);
}

void F_ObjectSetVisible(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    SetUndefined(result);
    SetObjectFlag(args, OBJECT_RESOURCE_FLAG_VISIBLE);
}

void F_ObjectSetPersistent(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    SetUndefined(result);
    SetObjectFlag(args, OBJECT_RESOURCE_FLAG_PERSISTENT);
}

void F_ObjectSetMask(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    SetUndefined(result);
    CObjectResource* object = CheckedObject(args, 0);
    if (object != nullptr) object->m_maskIndex = GetArgInt32(args, 1);
}

// --- Tile sets

// The tile set of the tileset_get_texture and tileset_get_uvs built-ins,
// null after raising the message for an index with no tile set.
const CBackground* TextureTileset(const RValue* args) {
    // Existence is tested before the record is fetched. Callers return at once on null, as the
    // error has already been raised.
    const int32_t index = GetArgInt32(args, 0);
    const CBackground* tiles = BackgroundIndexExists(index) ? GetBackgroundByIndex(index) : nullptr;
    if (tiles == nullptr) RaiseRuntimeError("Trying to get texture from non-existing tileset.");
    return tiles;
}

void F_TilesetGetTexture(RValue& result, CInstance*, CInstance*, int argc, RValue* rawArgs) {
    // Makes args[0] readable even when the call came with no arguments; everything after this must
    // use padded and not rawArgs.
    ArgsAtLeast<1> padded(argc, rawArgs);
    const CBackground* tiles = TextureTileset(padded.Get());
    if (tiles != nullptr) SetTextureValue(result, tiles->GetPageEntry(), tiles->GetTextureId());
}

void F_TilesetGetUVs(RValue& result, CInstance*, CInstance*, int argc, RValue* rawArgs) {
    ArgsAtLeast<1> padded(argc, rawArgs);
    const CBackground* tiles = TextureTileset(padded.Get());
    if (tiles == nullptr) return;
    // May be null. There is then no texture to fetch, and null is passed on for both the entry and
    // the texture.
    const TexturePageEntry* entry = tiles->GetPageEntry();
    SetPageEntryUVs(result, entry,
                    entry != nullptr ? GetTextureForDraw(entry->texture, true, false, false, true) : nullptr);
}

void F_TilesetGetName(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    SetStringValue(&result, GetBackgroundName(GetArgInt32(args, 0)));
}

// The tile's animation frames: the entries of its row of the frame table
// up to the first 0. Listed only when there is at least one and they are not
// all the tile's own index.
bool AnimatedTileFrames(const CBackground& tiles, int32_t tile, std::vector<uint32_t>* frames) {
    // Emptied first because the caller reuses one vector for all tiles. Tile 5 with the row 5, 6,
    // 7, 0 gives 5, 6, 7 and true; the row 5, 5, 5 gives false, as does a row that begins with 0.
    // The vector may hold entries even when the answer is false.
    frames->clear();
    bool onlyItself = true;
    for (int32_t frame = 0; frame < tiles.m_frameCount; ++frame) {
        const uint32_t shown = tiles.GetFrameTile(tile, frame);
        if (shown == 0) break;
        frames->push_back(shown);
        onlyItself = onlyItself && shown == static_cast<uint32_t>(tile);
    }
    return !frames->empty() && !onlyItself;
}

void F_TilesetGetInfo(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    const CBackground* tiles = GetBackgroundByIndex(GetArgInt32(args, 0));
    // An index without a tile set leaves result as it was and raises no message, unlike the
    // texture and UV queries.
    if (tiles == nullptr) return;
    CreateStructValue(&result);
    SetPlainStructPrototype(&result);
    // Borrowed: the struct belongs to result, which must not be overwritten while members are
    // still being added.
    VVObjectBase* info = result.pObject;
    // Without a page entry, "texture" falls back to the tile set's own texture id.
    const TexturePageEntry* entry = tiles->GetPageEntry();
    // Every member goes into the struct as a real, so integer fields are cast here. The frame
    // length is divided by 1000 to give milliseconds: 100000 becomes 100.0.
    const struct {
        const char* name;
        double value;
    } numbers[] = {
        {"width", static_cast<double>(tiles->m_width)},
        {"height", static_cast<double>(tiles->m_height)},
        {"texture", static_cast<double>(entry != nullptr ? entry->texture : tiles->GetTextureId())},
        {"tile_width", static_cast<double>(tiles->m_tileWidth)},
        {"tile_height", static_cast<double>(tiles->m_tileHeight)},
        {"tile_horizontal_separator", static_cast<double>(tiles->m_horizontalSeparator)},
        {"tile_vertical_separator", static_cast<double>(tiles->m_verticalSeparator)},
        {"tile_columns", static_cast<double>(tiles->m_tileColumns)},
        {"tile_count", static_cast<double>(tiles->m_tileCount)},
        {"frame_count", static_cast<double>(tiles->m_frameCount)},
        {"frame_length_ms", static_cast<double>(tiles->m_frameLength) / 1000.0},
    };
    for (const auto& number : numbers)
        info->AddReal(number.name, number.value, 0);
    // Keeps the inner struct alive while the loop fills it through the borrowed pointer frames.
    RValueHolder framesValue;
    CreateStructValue(&framesValue);
    SetPlainStructPrototype(&framesValue);
    VVObjectBase* frames = framesValue.pObject;
    std::vector<uint32_t> row;
    // Only animated tiles get a member, named by the tile index as text: tile 5 with frames 5, 6,
    // 7 becomes "5" holding those three numbers. Other tiles are simply absent.
    for (int32_t tile = 0; tile < tiles->m_tileCount; ++tile) {
        if (!AnimatedTileFrames(*tiles, tile, &row)) continue;
        const std::string name = std::to_string(tile);
        // The 0.0 is a placeholder that creates the member; the writes by index below turn it into
        // an array. The pointer is used only until the next member is added to frames.
        RValue* cell = frames->AddReal(name.c_str(), 0.0, 0);
        for (size_t i = 0; i < row.size(); ++i) {
            const RValue shown = MakeRealValue(static_cast<double>(row[i]));
            SetValueAtIndex(cell, &shown, frames, static_cast<int>(i));
        }
    }
    info->AddValue("frames", &framesValue, 0);
}

// The last column is the argument count. With -1 any number is accepted, and the function has to
// go by argc itself.
constexpr BuiltinRow kScriptRows[] = {
    {"script_exists", F_ScriptExists, 1},
    {"script_get_name", F_ScriptGetName, 1},
    {"script_execute", F_ScriptExecute, -1},
    {"script_execute_ext", F_ScriptExecuteExt, -1},
};

// The fixed counts are what lets these functions read args[0] and args[1] without looking at argc,
// so a count must change together with its function.
constexpr BuiltinRow kObjectRows[] = {
    {"object_exists", F_ObjectExists, 1},          {"object_get_name", F_ObjectGetName, 1},
    {"object_get_sprite", F_ObjectGetSprite, 1},   {"object_get_solid", F_ObjectGetSolid, 1},
    {"object_get_visible", F_ObjectGetVisible, 1}, {"object_get_persistent", F_ObjectGetPersistent, 1},
    {"object_get_mask", F_ObjectGetMask, 1},       {"object_get_parent", F_ObjectGetParent, 1},
    {"object_get_physics", F_ObjectGetPhysics, 1}, {"object_is_ancestor", F_ObjectIsAncestor, 2},
    {"object_set_sprite", F_ObjectSetSprite, 2},   {"object_set_solid", F_ObjectSetSolid, 2},
    {"object_set_visible", F_ObjectSetVisible, 2}, {"object_set_persistent", F_ObjectSetPersistent, 2},
    {"object_set_mask", F_ObjectSetMask, 2},
};

constexpr BuiltinRow kAssetRows[] = {
    {"asset_get_index", F_AssetGetIndex, 1},
    {"asset_get_type", F_AssetGetType, 1},
    {"asset_get_ids", F_AssetGetIds, 1},
};

constexpr BuiltinRow kTilesetRows[] = {
    {"tileset_get_texture", F_TilesetGetTexture, 1},
    {"tileset_get_uvs", F_TilesetGetUVs, 1},
    {"tileset_get_name", F_TilesetGetName, 1},
    {"tileset_get_info", F_TilesetGetInfo, 1},
};

} // namespace

// A constexpr object at namespace scope is private to its source file unless an extern declaration
// came before it, so the header has to stay included above for other files to link to these spans.
constexpr BuiltinRows kScriptResourceBuiltins{kScriptRows};
constexpr BuiltinRows kTilesetBuiltins{kTilesetRows};
constexpr BuiltinRows kObjectResourceBuiltins{kObjectRows};
constexpr BuiltinRows kAssetBuiltins{kAssetRows};
