// The texture-group built-ins of the graphics family: whether textures are
// ready, prefetching and flushing them, the lists of a group's textures,
// sprites, fonts and tile sets, loading, unloading and the status of
// dynamic groups, the loader's mode and its debug messages. A group is
// named by its name (any case); a texture argument that is not a text is a
// texture id. Unknown groups never raise errors.
#include "Run/ResourceBuiltins.h"

#include "Base/ArgsAtLeast.h"
#include "Base/DebugServices.h"
#include "Core/Conversion.h"
#include "Core/Error.h"
#include "Core/Main.h"
#include "Core/ValueArray.h"
#include "Graphics/GraphicsTexture.h"
#include "Graphics/GraphicsTextureSlots.h"
#include "Graphics/TextureGroups.h"
#include "Graphics/TextureLoadManager.h"
#include "Platform/Console.h"
#include "Sprites/SpriteMain.h"

namespace {

// The overlay's texture-group panel bit.
constexpr uint32_t kOverlayTextureGroupBit = 0x80;

// Tells the two argument forms apart: a text names a group, and anything else is read as a texture
// id.
bool IsText(const RValue* args, int n) {
    return (args[n].kind & KIND_MASK) == VALUE_STRING;
}

// The named group's index, or -1 with the message (formatted with the
// name) when there is none.
int32_t NamedGroup(const char* name, const char* missing) {
    // The message is used as a format, so it must contain exactly one %s. A null name is printed
    // as an empty text, since passing null for %s is undefined.
    int32_t index = -1;
    if (FindTextureGroupByName(name, &index) == nullptr) {
        OutputConsole->Output(missing, name != nullptr ? name : "");
        return -1;
    }
    return index;
}

// True only when the slot has a record with a device texture that is not borrowed and carries the
// counted flag. The tests run left to right, so each pointer is checked before it is followed.
bool HasOwnGpuCopy(int32_t texture) {
    const TextureRecord* record = GetTextureRecord(texture);
    return record != nullptr && record->deviceTexture != nullptr && record->borrowed == 0 &&
           (record->deviceTexture->flags & kDeviceTextureCounted) != 0;
}

// Runs `each` over the argument's textures: the named group's or the one id.
// -1 for an unknown group (after its message), else the group (-1 for an
// id whose slot has none).
template <typename Each>
bool ForArgTextures(const RValue* args, const char* missing, int32_t* group, Each each) {
    *group = -1;
    // False is returned only for an unknown group, in which case the callback has not run at all.
    if (IsText(args, 0)) {
        *group = NamedGroup(GetArgString(args, 0), missing);
        if (*group < 0) return false;
        // A copy: a load may refresh the group.
        const std::vector<int32_t> textures = GetTextureGroup(*group)->textures;
        for (const int32_t texture : textures)
            each(texture);
        return true;
    }
    // An id is not checked for existence: the callback runs even when there is no record, so it
    // must cope with a null lookup itself. The group then stays -1 and the answer is still true.
    const int32_t texture = GetArgInt32(args, 0);
    if (const TextureRecord* record = GetTextureRecord(texture)) *group = record->group;
    each(texture);
    return true;
}

void F_TextureIsReady(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    // Starts true and is narrowed by each texture, so a single one without its own GPU copy turns
    // the answer to 0. A known group with no textures answers 1, an unknown group 0, and an id
    // without a record 0.
    bool ready = true;
    int32_t group;
    const bool known = ForArgTextures(args, "texture_is_ready(): Texture group %s not found\n", &group,
                                      [&](int32_t texture) { ready = ready && HasOwnGpuCopy(texture); });
    SetReal(result, known && ready ? 1.0 : 0.0);
}

void F_TexturePrefetch(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    int32_t group;
    // The group's status is updated once, after all its textures have been handled. For a single
    // id the group comes from its record, so it can be -1 here.
    if (ForArgTextures(args, "texture_prefetch(): Texture group %s not found\n", &group, [](int32_t texture) {
            // The record is fetched through the drawing path and not by a plain lookup, as this
            // may load the texture. Borrowed device textures are left out of the prefetch.
            const TextureRecord* record = GetTextureForDraw(texture, true, true, false, false);
            if (record != nullptr && record->deviceTexture != nullptr && record->borrowed == 0)
                PrefetchDeviceTexture(record->deviceTexture);
        }))
        UpdateTextureGroupStatus(group);
    // The same answer is given for success and for an unknown group; only the console message
    // tells them apart.
    SetReal(result, -1.0);
}

// Does not go through ForArgTextures, because the pending load requests are cancelled differently
// for a group and for a single texture.
void F_TextureFlush(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    TextureLoadManager& loader = GetTextureLoadManager();
    const auto flush = [](int32_t texture) {
        const TextureRecord* record = GetTextureRecord(texture);
        // Only a device texture that the record does not borrow is flushed, so one that belongs
        // elsewhere is left alone.
        if (record != nullptr && record->deviceTexture != nullptr && record->borrowed == 0)
            FlushDeviceTexture(record->deviceTexture);
    };
    if (IsText(args, 0)) {
        const int32_t group =
            NamedGroup(GetArgString(args, 0), "texture_flush(): Texture group %s not found\n");
        if (group >= 0) {
            // Requests are cancelled before the flush; in the other order, one still pending could
            // bring a texture back after it was flushed.
            loader.CancelGroupRequestsOfGroup(group, true);
            // The list is copied after the cancelling, so it shows the group as that step left it,
            // and the loop does not depend on the group's own vector staying unchanged.
            const std::vector<int32_t> textures = GetTextureGroup(group)->textures;
            for (const int32_t texture : textures)
                flush(texture);
        }
    } else {
        const int32_t texture = GetArgInt32(args, 0);
        loader.CancelTextureRequestsOfTexture(texture, true);
        flush(texture);
    }
    SetReal(result, -1.0);
}

// The four list getters: the named group's list as an array of numbers.
template <typename List>
void GroupList(RValue& result, int argc, const RValue* args, const char* error, List list) {
    // The error text is passed as an argument to "%s" and not as the format itself, so a percent
    // sign in it would be harmless.
    if (argc != 1) {
        RaiseRuntimeError("%s", error);
        return;
    }
    // The array is made before the lookup, so an unknown group still gives the game an array.
    // Unlike NamedGroup, this path prints no message.
    ValueArray* array = MakeArrayResult(result);
    const TextureGroupInfo* group = FindTextureGroupByName(GetArgString(args, 0), nullptr);
    if (group == nullptr) return;
    list(*group, array);
}

void FillIds(ValueArray* array, const GameDataIdList& ids) {
    // The array is sized first, because the loop writes straight into its items: with a count of
    // 3, items 0 to 2 must already exist.
    ResizeArray(array, ids.count);
    for (int32_t i = 0; i < ids.count; ++i)
        SetReal(array->items[i], ids.At(i));
}

void F_TextureGroupGetTextures(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    GroupList(result, argc, args, "texturegroup_get_textures() - needs the name of the texture group",
              [](const TextureGroupInfo& group, ValueArray* array) {
                  // A group's textures are kept in a vector and not in a GameDataIdList, so
                  // FillIds cannot serve here.
                  ResizeArray(array, static_cast<int32_t>(group.textures.size()));
                  for (size_t i = 0; i < group.textures.size(); ++i)
                      SetReal(array->items[i], group.textures[i]);
              });
}

void F_TextureGroupGetSprites(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    GroupList(result, argc, args, "texturegroup_get_sprites() - needs the name of the texture group",
              [](const TextureGroupInfo& group, ValueArray* array) { FillIds(array, group.sprites); });
}

void F_TextureGroupGetFonts(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    GroupList(result, argc, args, "texturegroup_get_fonts() - needs the name of the texture group",
              [](const TextureGroupInfo& group, ValueArray* array) { FillIds(array, group.fonts); });
}

void F_TextureGroupGetTilesets(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    GroupList(result, argc, args, "texturegroup_get_tilesets() - needs the name of the texture group",
              [](const TextureGroupInfo& group, ValueArray* array) { FillIds(array, group.tilesets); });
}

void F_TextureGroupGetNames(RValue& result, CInstance*, CInstance*, int, RValue*) {
    ValueArray* array = MakeArrayResult(result);
    const int32_t count = GetTextureGroupCount();
    // With no groups, the array is returned just as it was made.
    if (count == 0) return;
    ResizeArray(array, count);
    // The walk runs from the last group to the first, but each name goes to its own index, so the
    // array is still in group order. A group without a name gives an empty text.
    for (int32_t i = count - 1; i >= 0; --i) {
        const char* name = GetTextureGroup(i)->name;
        SetStringValue(&array->items[i], name != nullptr ? name : "");
    }
}

void F_TextureGroupLoad(RValue& result, CInstance*, CInstance*, int argc, RValue* rawArgs) {
    // Padding lets args be read up to index 1 even when the game passed fewer. The real argc is
    // kept, because only it tells an omitted argument from a given one.
    ArgsAtLeast<2> padded(argc, rawArgs);
    const RValue* args = padded.Get();
    const char* name = GetArgString(args, 0);
    // Prefetching is the default: texturegroup_load("a") prefetches, and only an explicit false as
    // second argument turns it off.
    const bool prefetch = argc < 2 || GetArgBool(args, 1);
    int32_t group = -1;
    double answer = -1.0;
    if (FindTextureGroupByName(name, &group) == nullptr) {
        OutputConsole->Output("texturegroup_load(): Texture group \"%s\" not found\n",
                              name != nullptr ? name : "");
    } else {
        TextureLoadManager& loader = GetTextureLoadManager();
        // The loader's own current mode decides whether this load is asynchronous. The answer is 0
        // when LoadGroup succeeds, and -1 when it fails or the group is unknown.
        answer = loader.LoadGroup(group, prefetch, loader.Asynchronous()) ? 0.0 : -1.0;
    }
    SetReal(result, answer);
}

void F_TextureGroupUnload(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    const int32_t group =
        NamedGroup(GetArgString(args, 0), "texturegroup_load(): Texture group %s not found\n");
    // The group test comes first, so UnloadGroup is never called with -1.
    SetReal(result, group >= 0 && GetTextureLoadManager().UnloadGroup(group) ? 0.0 : -1.0);
}

void F_TextureGroupGetStatus(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    // Set first, because both early returns below rely on it: an argument that is not a text
    // leaves silently with -1, an unknown group after its message.
    SetReal(result, -1.0);
    if (!IsText(args, 0)) return;
    const char* name = GetArgString(args, 0);
    const int32_t group = NamedGroup(name, "texturegroup_load(): Texture group %s not found\n");
    if (group < 0) return;
    const int32_t status = GetTextureLoadManager().GetTextureGroupStatus(group);
    // An undetermined status is only reported on the console; its value is still returned to the
    // game.
    if (status == kGroupStatusUnknown)
        OutputConsole->Output("texturegroup_load(): Texture group %s status can't be determined\n", name);
    SetReal(result, status);
}

void F_TextureGroupSetMode(RValue& result, CInstance*, CInstance*, int argc, RValue* rawArgs) {
    ArgsAtLeast<3> padded(argc, rawArgs);
    const RValue* args = padded.Get();
    TextureLoadManager& loader = GetTextureLoadManager();
    // The argument is inverted: true means groups are loaded explicitly, so implicit loading is
    // switched off.
    loader.SetImplicitLoading(!GetArgBool(args, 0));
    // The real count is tested, not the padded values, so that an omitted argument leaves the
    // debug setting and the overlay as they were.
    if (argc >= 2) {
        const bool debug = GetArgBool(args, 1);
        loader.SetDebug(debug);
        // Turning debugging on opens the overlay together with the panel. Turning it off clears
        // only the panel's bit, so the overlay itself stays open for its other panels.
        if (debug)
            g_DebugOverlayState |= kOverlayOpenBit | kOverlayTextureGroupBit;
        else
            g_DebugOverlayState &= ~kOverlayTextureGroupBit;
    }
    if (argc >= 3) {
        const int32_t sprite = GetArgInt32(args, 2);
        // The sprite is looked up before it is stored, so the loader gets either an existing
        // sprite or -1, the default.
        if (LookupSprite(sprite) == nullptr) {
            OutputConsole->Output(
                "texturegroup_mode: Specified sprite %d does not exist, switching back to default\n", sprite);
            loader.SetFallbackSprite(-1);
        } else {
            loader.SetFallbackSprite(sprite);
        }
    }
    SetReal(result, -1.0);
}

void F_TextureDebugMessages(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    GetTextureLoadManager().SetDebugLevel(GetArgInt32(args, 0));
    SetReal(result, -1.0);
}

// A count of -1 marks the two functions with optional arguments, texturegroup_load and
// texturegroup_set_mode; they pad their arguments and look at argc themselves. A new row with
// optional arguments needs the same care.
constexpr BuiltinRow kTextureGroupRows[] = {
    {"texture_is_ready", F_TextureIsReady, 1},
    {"texture_prefetch", F_TexturePrefetch, 1},
    {"texture_flush", F_TextureFlush, 1},
    {"texturegroup_get_textures", F_TextureGroupGetTextures, 1},
    {"texturegroup_get_sprites", F_TextureGroupGetSprites, 1},
    {"texturegroup_get_fonts", F_TextureGroupGetFonts, 1},
    {"texturegroup_get_tilesets", F_TextureGroupGetTilesets, 1},
    {"texturegroup_get_names", F_TextureGroupGetNames, 0},
    {"texturegroup_load", F_TextureGroupLoad, -1},
    {"texturegroup_unload", F_TextureGroupUnload, 1},
    {"texturegroup_get_status", F_TextureGroupGetStatus, 1},
    {"texturegroup_set_mode", F_TextureGroupSetMode, -1},
    {"texture_debug_messages", F_TextureDebugMessages, 1},
};

} // namespace

// A constexpr object is private to its file unless an earlier extern declaration says otherwise,
// so the included header has to declare this name for other files to use it.
constexpr BuiltinRows kTextureGroupBuiltins{kTextureGroupRows};
