// The texture built-ins of the graphics family: the used fraction of a
// texture's width and height, preloading, the (unused) priority and the
// global texture scale. A texture argument is a texture id or a page-entry
// handle; -1 is none.
#include "Files/Function/Function_Resource.h"

#include "Files/Code/Code_Conversion.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Main.h"
#include "Files/Function/Function_Array.h"
#include "Files/Graphics/Graphics_TextureSlots.h"
#include "Files/Graphics_API/ImageDecoders.h"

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

constexpr BuiltinRow kTextureRows[] = {
    {"texture_get_width", F_TextureGetWidth, 1},       {"texture_get_height", F_TextureGetHeight, 1},
    {"texture_preload", F_TexturePreload, 1},          {"texture_set_priority", F_TextureSetPriority, 2},
    {"texture_global_scale", F_TextureGlobalScale, 1},
};

} // namespace

constexpr BuiltinRows kTextureBuiltins{kTextureRows};
