// The texture built-ins of the graphics family: the used fraction of a
// texture's width and height, preloading, the (unused) priority, the global
// texture scale and the texture coordinates of a page entry; and the texture
// values and coordinates that the sprite and tile-set built-ins hand out. A
// texture argument is a texture id or a page-entry handle; -1 is none.
#include "Run/ResourceBuiltins.h"

#include "Base/ArgsAtLeast.h"
#include "Core/Conversion.h"
#include "Core/Error.h"
#include "Core/Main.h"
#include "Core/ValueArray.h"
#include "Graphics/GraphicsTextureSlots.h"
#include "Graphics/ImageDecoders.h"

void SetPageEntryUVs(RValue& result, const TexturePageEntry* entry, const TextureRecord* record) {
    double uvs[8] = {0.0, 0.0, 1.0, 1.0, 0.0, 0.0, 1.0, 1.0};
    if (entry != nullptr && record != nullptr) {
        const float rw = record->reciprocalWidth, rh = record->reciprocalHeight;
        uvs[0] = static_cast<float>(entry->x) * rw;
        uvs[1] = static_cast<float>(entry->y) * rh;
        uvs[2] = static_cast<float>(entry->x + entry->width) * rw;
        uvs[3] = static_cast<float>(entry->y + entry->height) * rh;
        uvs[4] = entry->xOffset;
        uvs[5] = entry->yOffset;
        uvs[6] =
            entry->originalWidth != 0 ? static_cast<double>(entry->cropWidth) / entry->originalWidth : 0.0;
        uvs[7] =
            entry->originalHeight != 0 ? static_cast<double>(entry->cropHeight) / entry->originalHeight : 0.0;
    }
    ValueArray* array = MakeArrayResult(result);
    ResizeArray(array, 8);
    for (int32_t i = 0; i < 8; ++i)
        SetReal(array->items[i], uvs[i]);
}

void SetTextureValue(RValue& result, const TexturePageEntry* entry, int32_t texture) {
    int64_t value = texture;
    if (entry != nullptr) {
        value = GetPageEntryHandle(entry);
        if (value < 0) value = entry->texture;
    }
    result.ReleaseIfCounted();
    result.flags = 0;
    result.kind = VALUE_PTR;
    result.v64 = value;
}

namespace {

void F_TextureGetWidth(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    SetReal(result, static_cast<double>(GetTextureUVWidth(GetArgPointerOrNumber(args, 0))));
}

void F_TextureGetHeight(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    SetReal(result, static_cast<double>(GetTextureUVHeight(GetArgPointerOrNumber(args, 0))));
}

void F_TexturePreload(RValue&, CInstance*, CInstance*, int, RValue* args) {
    PreloadTexture(GetArgInt32(args, 0));
}

void F_TextureSetPriority(RValue&, CInstance*, CInstance*, int, RValue* args) {
    SetTexturePriority(GetArgInt32(args, 0), GetArgInt32(args, 1));
}

// texture_global_scale(n): n becomes the factor by which PNG textures that
// allow scaling are halved when next decoded; anything but a positive power
// of two is an error and changes nothing.
void F_TextureGlobalScale(RValue&, CInstance*, CInstance*, int argc, RValue* rawArgs) {
    ArgsAtLeast<1> padded(argc, rawArgs);
    const int32_t scale = GetArgInt32(padded.Get(), 0);
    if (scale <= 0 || (scale & (scale - 1)) != 0) {
        RaiseRuntimeError(
            "texture global scale needs to be a positive power of 2 integer (i.e. 1, 2, 4, 8....)");
        return;
    }
    SetTextureGlobalScale(scale);
}

// texture_get_uvs(entry): the coordinates of a page-entry handle whose
// texture can be fetched for drawing; the whole texture for anything else
// (a texture id, -1, an unknown handle).
void F_TextureGetUVs(RValue& result, CInstance*, CInstance*, int argc, RValue* rawArgs) {
    ArgsAtLeast<1> padded(argc, rawArgs);
    const int64_t value = GetArgPointerOrNumber(padded.Get(), 0);
    const TexturePageEntry* entry =
        value >= GetTextureSlotCount() && value != -1 && value != 0 ? FindPageEntryByHandle(value) : nullptr;
    const TextureRecord* record =
        entry != nullptr ? GetTextureForDraw(entry->texture, true, false, false, true) : nullptr;
    SetPageEntryUVs(result, entry, record);
}

constexpr BuiltinRow kTextureRows[] = {
    {"texture_get_width", F_TextureGetWidth, 1},       {"texture_get_height", F_TextureGetHeight, 1},
    {"texture_preload", F_TexturePreload, 1},          {"texture_set_priority", F_TextureSetPriority, 2},
    {"texture_global_scale", F_TextureGlobalScale, 1}, {"texture_get_uvs", F_TextureGetUVs, 1},
};

} // namespace

constexpr BuiltinRows kTextureBuiltins{kTextureRows};
