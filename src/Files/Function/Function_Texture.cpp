#include "Files/Function/Function_Texture.h"

#include "Files/Code/Code_Conversion.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/RValue.h"
#include "Files/Function/Function_Array.h"
#include "Files/Graphics_API/ImageDecoders.h"

namespace {

// texture_global_scale(n): n becomes the factor by which PNG textures that
// allow scaling are halved when next decoded; anything but a positive power
// of two is an error and changes nothing.
void F_TextureGlobalScale(RValue& result, CInstance*, CInstance*, int argc, RValue* rawArgs) {
    ArgsAtLeast<1> padded(argc, rawArgs);
    const int32_t scale = GetArgInt32(padded.Get(), 0);
    if (scale <= 0 || (scale & (scale - 1)) != 0) {
        RaiseRuntimeError(
            "texture global scale needs to be a positive power of 2 integer (i.e. 1, 2, 4, 8....)");
        return;
    }
    SetTextureGlobalScale(scale);
    (void)result;
}

constexpr BuiltinRow kTextureRows[] = {
    {"texture_global_scale", F_TextureGlobalScale, 1},
};

} // namespace

constexpr BuiltinRows kTextureBuiltins{kTextureRows};
