// The surface built-ins: thin routines over the surface table and target
// stack of Graphics/Surfaces.h, each checking its arguments and
// converting the result, in their registration order.
#include "Run/SurfaceBuiltins.h"

#include "Base/DebugServices.h"
#include "Core/Conversion.h"
#include "Core/Error.h"
#include "Core/Instance.h"
#include "Core/ValueArray.h"
#include "Data/DSHandles.h"
#include "Graphics/GraphicsBatch.h"
#include "Graphics/GraphicsPixelTransfer.h"
#include "Graphics/GraphicsPixelValue.h"
#include "Graphics/GraphicsPrimitives.h"
#include "Graphics/GraphicsRenderState.h"
#include "Graphics/GraphicsTexture.h"
#include "Graphics/GraphicsTextureSlots.h"
#include "Graphics/GraphicsWindow.h"
#include "Graphics/ImageDecoders.h"
#include "Graphics/Surfaces.h"
#include "Objects/RoomServices.h"
#include "Platform/MemoryManager.h"

#include <algorithm>
#include <cstring>

namespace {

// Gives scripts their routines for drawing, creating, querying, copying and saving surfaces and
// for saving the screen, paired with script names and argument counts in three tables at the end.
// A typical routine writes a default result, resolves a surface reference to an id, stops with an
// error if the surface is missing, and then passes converted arguments to the graphics layer. No
// state is kept here: the surfaces, the target stack and the application surface's record are
// shared with the rest of the program, so a change made by one call shows in the next. Pixel
// buffers returned by the read functions are released here with MEMORY_FREE.
constexpr uint32_t kWhite = 0xFFFFFF;
// The largest side surface_resize takes.
constexpr int32_t kMaxResizeSide = 8192;

// The id is the low 32 bits of the checked reference; the high half carries the reference type.
// Existence is not tested, so a routine that needs a live surface goes through ExistingSurfaceArg
// or tests the id itself.
int32_t SurfaceArg(const RValue* args, int n) {
    return LowWord(GetArgRefChecked(args, n, kRefTypeSurface, nullptr, false, false));
}

// The surface argument, raising "Trying to use non-existing surface." for a
// surface that does not exist (false then).
bool ExistingSurfaceArg(const RValue* args, int n, int32_t* id) {
    *id = SurfaceArg(args, n);
    // The id is stored before this test, so it is set even when the function returns false.
    if (SurfaceExists(*id)) return true;
    RaiseRuntimeError("Trying to use non-existing surface.");
    return false;
}

// The surface's colour device texture, or null.
DeviceTexture* ColourTexture(int32_t id) {
    // Two lookups: the surface id gives a texture handle, and the handle gives the device texture.
    // Callers that can meet a null result must test for it, as ReadSurfacePixel does.
    return GetTextureHandle(GetSurfaceTexture(id));
}

// Writes the region of the surface as a PNG of the region's size; nothing
// when the region lies wholly outside the surface.
void SaveSurfaceRegion(int32_t id, const char* name, int32_t x, int32_t y, int32_t w, int32_t h) {
    // The buffer is read as 32-bit pixels, which is why the save routines run SaveFormatOk before
    // coming here.
    uint32_t* pixels = ReadSurfaceRegion(ColourTexture(id), x, y, w, h);
    if (pixels == nullptr) return;
    write_png_file(name, reinterpret_cast<const uint8_t*>(pixels), w, h);
    MEMORY_FREE(pixels);
}

// Checks the surface of a save is rgba8unorm; otherwise raises the routine's
// message and gives false.
bool SaveFormatOk(int32_t id, const char* routine) {
    // Callers check that the surface exists first, so the format asked for here belongs to a live
    // surface.
    const int32_t format = GetSurfaceFormat(id);
    if (format == kSurfaceFormatRGBA8Unorm) return true;
    RaiseRuntimeError("%s: surface format is %s but must be %s", routine, SurfaceFormatName(format),
                      "surface_rgba8unorm");
    return false;
}

// Copies the source region into the destination at (x, y) with blending and
// the depth test off.
void CopySurfaceRegion(int32_t destination, int32_t x, int32_t y, int32_t source, int32_t left, int32_t top,
                       int32_t width, int32_t height) {
    // The destination becomes the target in slot 0, with -1 in place of a depth surface. Leaving
    // before anything is pushed keeps the state push and pop, and the target set and reset, in
    // matching pairs.
    if (!SurfaceSetTarget(0, destination, -1)) return;
    // The pushed state brings back the script's own blend and depth settings after the copy.
    g_RenderStateManager.PushState();
    g_RenderStateManager.SetRenderState(RS_BLENDENABLE, 0);
    g_RenderStateManager.SetRenderState(RS_ZTESTENABLE, 0);
    // With blending off, the source pixels replace those of the destination instead of mixing with
    // them.
    CopyTextureByQuad(ColourTexture(destination), x, y, ColourTexture(source), left, top, width, height);
    // Undone in reverse order: the render states first, then the target that was set before them.
    g_RenderStateManager.PopState(false);
    SurfaceResetTarget();
}

// ---------------------------------------------------------------------------
// draw_surface ..

bool DrawSurfaceArg(const RValue* args, int32_t* id) {
    // The draw routines share this check because their surface is always argument 0; position,
    // size, colour and alpha follow from argument 1.
    return ExistingSurfaceArg(args, 0, id);
}

void F_DrawSurface(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    // The result is set before the surface check, so a draw that stops early still returns 0.
    result.AssignInt(0);
    int32_t id;
    if (!DrawSurfaceArg(args, &id)) return;
    DrawSurface(id, GetArgFloat(args, 1), GetArgFloat(args, 2));
}

void F_DrawSurfaceExt(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    result.AssignInt(0);
    int32_t id;
    if (!DrawSurfaceArg(args, &id)) return;
    // Argument 6 is a colour and so is read as an unsigned integer; the others from 1 to 7 are
    // read as floats.
    DrawSurfaceExt(id, GetArgFloat(args, 1), GetArgFloat(args, 2), GetArgFloat(args, 3), GetArgFloat(args, 4),
                   GetArgFloat(args, 5), GetArgUInt32(args, 6), GetArgFloat(args, 7));
}

void F_DrawSurfaceStretched(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    result.AssignInt(0);
    int32_t id;
    if (!DrawSurfaceArg(args, &id)) return;
    // White and the current draw alpha fill the places that the _ext form takes from arguments 5
    // and 6, so both forms share one drawing function.
    DrawSurfaceStretchedExt(id, GetArgFloat(args, 1), GetArgFloat(args, 2), GetArgFloat(args, 3),
                            GetArgFloat(args, 4), kWhite, GetDrawAlpha());
}

void F_DrawSurfaceStretchedExt(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    result.AssignInt(0);
    int32_t id;
    if (!DrawSurfaceArg(args, &id)) return;
    DrawSurfaceStretchedExt(id, GetArgFloat(args, 1), GetArgFloat(args, 2), GetArgFloat(args, 3),
                            GetArgFloat(args, 4), GetArgUInt32(args, 5), GetArgFloat(args, 6));
}

void F_DrawSurfacePart(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    result.AssignInt(0);
    int32_t id;
    if (!DrawSurfaceArg(args, &id)) return;
    // Both scales are 1, so the part is drawn at its own size; the _ext form takes them from
    // arguments 7 and 8.
    DrawSurfacePart(id, GetArgFloat(args, 1), GetArgFloat(args, 2), GetArgFloat(args, 3),
                    GetArgFloat(args, 4), GetArgFloat(args, 5), GetArgFloat(args, 6), 1.0f, 1.0f, kWhite,
                    GetDrawAlpha());
}

void F_DrawSurfacePartExt(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    result.AssignInt(0);
    int32_t id;
    if (!DrawSurfaceArg(args, &id)) return;
    DrawSurfacePart(id, GetArgFloat(args, 1), GetArgFloat(args, 2), GetArgFloat(args, 3),
                    GetArgFloat(args, 4), GetArgFloat(args, 5), GetArgFloat(args, 6), GetArgFloat(args, 7),
                    GetArgFloat(args, 8), GetArgUInt32(args, 9), GetArgFloat(args, 10));
}

void F_DrawSurfaceGeneral(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    result.AssignInt(0);
    int32_t id;
    if (!DrawSurfaceArg(args, &id)) return;
    // Four separate colours come from arguments 10 to 13, with one alpha for the whole draw in
    // argument 14.
    DrawSurfaceGeneral(id, GetArgFloat(args, 1), GetArgFloat(args, 2), GetArgFloat(args, 3),
                       GetArgFloat(args, 4), GetArgFloat(args, 5), GetArgFloat(args, 6), GetArgFloat(args, 7),
                       GetArgFloat(args, 8), GetArgFloat(args, 9), GetArgUInt32(args, 10),
                       GetArgUInt32(args, 11), GetArgUInt32(args, 12), GetArgUInt32(args, 13),
                       GetArgFloat(args, 14));
}

// Tiled over the running room; nothing without one.
void DrawSurfaceTiledOverRoom(int32_t id, float x, float y, float xscale, float yscale, uint32_t colour,
                              float alpha) {
    if (!Room_IsCurrent()) return;
    int32_t width = 0;
    int32_t height = 0;
    GetRoomServices().GetSize(width, height);
    // The tiled area starts at 0, 0 and spans the room's size, whatever position x and y give.
    DrawSurfaceTiled(id, x, y, xscale, yscale, true, true, 0.0f, 0.0f, static_cast<float>(width),
                     static_cast<float>(height), colour, alpha);
}

void F_DrawSurfaceTiled(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    result.AssignInt(0);
    int32_t id;
    if (!DrawSurfaceArg(args, &id)) return;
    // Scale 1, white and the current draw alpha are the defaults for what surface_tiled's _ext
    // form reads from arguments 3 to 6.
    DrawSurfaceTiledOverRoom(id, GetArgFloat(args, 1), GetArgFloat(args, 2), 1.0f, 1.0f, kWhite,
                             GetDrawAlpha());
}

void F_DrawSurfaceTiledExt(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    result.AssignInt(0);
    int32_t id;
    if (!DrawSurfaceArg(args, &id)) return;
    DrawSurfaceTiledOverRoom(id, GetArgFloat(args, 1), GetArgFloat(args, 2), GetArgFloat(args, 3),
                             GetArgFloat(args, 4), GetArgUInt32(args, 5), GetArgFloat(args, 6));
}

// ---------------------------------------------------------------------------
// surface_* ..

void F_SurfaceCreate(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    // The result stays -1 on each early return below, so a failed creation never looks like a
    // surface reference.
    result.AssignInt(-1);
    const int32_t width = GetArgInt32(args, 0);
    const int32_t height = GetArgInt32(args, 1);
    if (width <= 0 || height <= 0) {
        RaiseRuntimeError(
            "Can't create a surface with either a width or height with a value less than or equal to zero");
        return;
    }
    int32_t format = kSurfaceFormatRGBA8Unorm;
    // The format is optional: the routine is registered with a variable argument count, so
    // argument 2 may be read only after this test.
    if (argc > 2) {
        format = GetArgInt32(args, 2);
        // Validity is tested before device support, so the device query sees only known formats
        // and the two failures get different messages.
        if (!IsValidSurfaceFormat(format)) {
            RaiseRuntimeError("Surface can't be created with format %d\n", format);
            return;
        }
        if (!IsDeviceFormatSupported(format)) {
            RaiseRuntimeError("Platform doesn't support surface created with format %d\n", format);
            return;
        }
    }
    const int32_t id = CreateSurface(width, height, -1, format);
    // Replaces the -1 with a reference tagged as a surface, the type SurfaceArg asks for when a
    // script passes it back.
    SetDsHandleValue(&result, kRefTypeSurface, id);
    if (!g_GameQuiet) DebugConsole_Output(4, "Create %ix%i surface (id %i)", width, height, id);
}

void F_SurfaceCreateExt(RValue& result, CInstance*, CInstance*, int, RValue*) {
    result.AssignInt(-1);
    // The name stays registered with three arguments, but a call raises this error and gives -1.
    RaiseRuntimeError("surface_create_ext() not supported");
}

void F_SurfaceFree(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    result.AssignInt(0);
    const int32_t id = SurfaceArg(args, 0);
    // A negative id is ignored without an error.
    if (id < 0) return;
    // A surface on the target stack must stay alive, since the stack still refers to it. The
    // script has to reset the target before freeing it.
    if (IsSurfaceOnTargetStack(id)) {
        RaiseRuntimeError("Surface in use via surface_set_target(). It can not be freed until it has been "
                          "removed from the surface stack.");
        return;
    }
    FreeSurface(id, false);
    if (!g_GameQuiet) DebugConsole_Output(4, "Free surface (id %i)", id);
}

void F_SurfaceExists(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    // Any value: what is no surface reference or number is id -1.
    const RValue& value = args[0];
    int32_t id = -1;
    // The kind sits in the low 24 bits; the bits above are masked off before comparing.
    const uint32_t kind = value.kind & 0xFFFFFF;
    if (kind == VALUE_REF) {
        // The type in the high half must match too: a reference of another type with index 3
        // leaves the id at -1 and does not ask about surface 3.
        if (static_cast<uint32_t>(value.v64 >> 32) == kRefTypeSurface) id = LowWord(value.v64);
    } else if (kind == VALUE_REAL || kind == VALUE_INT32 || kind == VALUE_INT64 || kind == VALUE_BOOL) {
        // Plain numbers are accepted as ids, so 3.0 asks about surface 3. A string or an array
        // reaches neither branch and raises no error, which is why SurfaceArg is not used here.
        id = GetArgInt32(args, 0);
    }
    result.AssignInt(SurfaceExists(id) ? 1 : 0);
}

void F_SurfaceResize(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    const int32_t id = SurfaceArg(args, 0);
    const int32_t width = GetArgInt32(args, 1);
    const int32_t height = GetArgInt32(args, 2);
    // Both sides must lie in 1 to 8192: 8192 passes, while 0 and 8193 raise the error. The test
    // comes before the application surface branch, so a recorded size obeys the same limits.
    if (width < 1 || height < 1 || width > kMaxResizeSide || height > kMaxResizeSide) {
        RaiseRuntimeError("Invalid surface dimensions");
        return;
    }
    ApplicationSurfaceState& application = ApplicationSurface();
    // The application surface is not resized here. The size is only recorded and flagged, so its
    // dimensions do not change during this call, and a second request made while the first is
    // pending overwrites it. The result 1 means the request was taken.
    if (id == application.id) {
        application.pendingWidth = width;
        application.pendingHeight = height;
        application.pendingResize = true;
        result.AssignInt(1);
        return;
    }
    // Ordinary surfaces are resized at once and so must exist; the application surface has already
    // returned above.
    if (!SurfaceExists(id)) {
        RaiseRuntimeError("Surface does not exist");
        return;
    }
    if (ResizeSurface(id, width, height)) {
        result.AssignInt(1);
        if (!g_GameQuiet) DebugConsole_Output(4, "Resize surface to %ix%i (id %i)", width, height, id);
    }
}

void F_SurfaceFormatIsSupported(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    const int32_t format = GetArgInt32(args, 0);
    // The short circuit keeps unknown formats away from the device query. These are the two tests
    // surface_create makes, so a format that gives 1 here is not refused there.
    result.AssignInt(IsValidSurfaceFormat(format) && IsDeviceFormatSupported(format) ? 1 : 0);
}

void F_SurfaceGetFormat(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    // Like the width, height and texture getters below, this does no existence check, so the
    // answer for a missing surface is whatever the surface table returns.
    result.AssignInt(GetSurfaceFormat(SurfaceArg(args, 0)));
}

void F_SurfaceGetWidth(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    result.AssignInt(GetSurfaceWidth(SurfaceArg(args, 0)));
}

void F_SurfaceGetHeight(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    result.AssignInt(GetSurfaceHeight(SurfaceArg(args, 0)));
}

void F_SurfaceGetTexture(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    // The texture handle is returned as a 64-bit integer, unlike the sizes above.
    result.AssignInt64(GetSurfaceTexture(SurfaceArg(args, 0)));
}

void F_SurfaceGetTextureDepth(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    result.AssignInt64(GetSurfaceDepthTexture(SurfaceArg(args, 0)));
}

void F_SurfaceHasDepth(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    result.AssignBool(0);
    const int32_t id = SurfaceArg(args, 0);
    // Unlike the plain getters, this one raises an error for a missing surface, so false without
    // an error means a live surface that has no depth buffer.
    if (!SurfaceExists(id)) {
        RaiseRuntimeError("surface_has_depth() - surface does not exist!");
        return;
    }
    result.AssignBool(SurfaceHasDepth(id) ? 1 : 0);
}

void F_SurfaceDepthDisable(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    result.AssignInt(0);
    // The script's flag is the reverse of the stored one: passing true turns depth buffers off.
    SetSurfaceDepthBuffers(!GetArgBool(args, 0));
}

void F_SurfaceGetDepthDisable(RValue& result, CInstance*, CInstance*, int, RValue*) {
    // Inverted again, so after surface_depth_disable(true) this gives 1.
    result.AssignInt(SurfaceDepthBuffers() ? 0 : 1);
}

void F_SurfaceSetTarget(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    const int32_t id = SurfaceArg(args, 0);
    // Without a second argument the surface supplies its own depth; with one, the colour and depth
    // can come from different surfaces.
    const int32_t depth = argc > 1 ? SurfaceArg(args, 1) : id;
    result.AssignInt(SurfaceSetTarget(0, id, depth) ? 1 : 0);
}

void F_SurfaceSetTargetExt(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    const int32_t slot = GetArgInt32(args, 0);
    // The script chooses the slot, and -1 is passed as the depth surface, where surface_set_target
    // passes a surface id.
    result.AssignInt(SurfaceSetTarget(slot, SurfaceArg(args, 1), -1) ? 1 : 0);
}

void F_SurfaceResetTarget(RValue& result, CInstance*, CInstance*, int, RValue*) {
    result.AssignInt(SurfaceResetTarget() ? 1 : 0);
}

void F_SurfaceGetTarget(RValue& result, CInstance*, CInstance*, int, RValue*) {
    result.AssignInt(GetSurfaceTarget());
}

void F_SurfaceGetTargetExt(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    result.AssignInt(GetSurfaceTargetSlot(GetArgInt32(args, 0)));
}

void F_SurfaceGetTargetDepth(RValue& result, CInstance*, CInstance*, int, RValue*) {
    result.AssignInt(GetSurfaceTargetDepth());
}

// The pixel at (x, y) converted by the surface's format; false after the
// error was raised.
bool ReadSurfacePixel(RValue& result, const RValue* args, const char* routine) {
    result.AssignInt(0);
    int32_t id;
    if (!ExistingSurfaceArg(args, 0, &id)) return false;
    const int32_t x = GetArgInt32(args, 1);
    const int32_t y = GetArgInt32(args, 2);
    DeviceTexture* texture = ColourTexture(id);
    const int32_t format = GetSurfaceFormat(id);
    // Coordinates are not checked here; a null pixel covers both a missing texture and a failed
    // read.
    void* pixel = texture != nullptr ? ReadTextureRegion(texture, x, y, 1, 1) : nullptr;
    // A pixel outside the texture reads as 0.
    uint8_t zero[16] = {};
    // The zero pixel goes through the same conversion, so a position outside the surface gives a
    // result of the same shape as one inside, and an unsupported format is reported there too.
    const int32_t converted = PixelToValue(result, pixel != nullptr ? pixel : zero, format);
    // Released before the error test so both exits free it. Only the buffer that was read is
    // freed; the zero pixel is on the stack.
    if (pixel != nullptr) MEMORY_FREE(pixel);
    if (converted < 0) {
        RaiseRuntimeError("%s trying to get pixel from surface with unsupported format %s", routine,
                          SurfaceFormatName(format));
        return false;
    }
    return true;
}

void F_SurfaceGetPixel(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    if (!ReadSurfacePixel(result, args, "F_SurfaceGetPixel")) return;
    // Some formats convert to an array of channels. Cutting it to three entries drops the fourth,
    // as the mask below does for packed values.
    if ((result.kind & 0xFFFFFF) == VALUE_ARRAY) {
        if (result.pArray != nullptr && result.pArray->length > 3) ResizeArray(result.pArray, 3);
    } else {
        // Keeps the low 24 bits, so a packed pixel of 0xFF336699 is returned as 0x336699.
        result.AssignInt(static_cast<int64_t>(static_cast<uint32_t>(GetArgInt64(&result, 0)) & 0xFFFFFFu));
    }
}

void F_SurfaceGetPixelExt(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    // Keeps the whole converted value, including what surface_getpixel strips. The returned flag
    // needs no test because nothing is done to the result afterwards.
    ReadSurfacePixel(result, args, "F_SurfaceGetPixelExt");
}

void F_SurfaceCopy(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    result.AssignInt(0);
    int32_t destination;
    int32_t source;
    // The destination is checked first and the short circuit skips the source if that fails, so
    // one call raises at most one of these errors. Both ids are set once this line is passed.
    if (!ExistingSurfaceArg(args, 0, &destination) || !ExistingSurfaceArg(args, 3, &source)) return;
    // The whole source is copied at its own size: a 64 by 32 source placed at 10, 20 covers x from
    // 10 to 73 and y from 20 to 51.
    CopySurfaceRegion(destination, GetArgInt32(args, 1), GetArgInt32(args, 2), source, 0, 0,
                      GetSurfaceWidth(source), GetSurfaceHeight(source));
}

void F_SurfaceCopyPart(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    result.AssignInt(0);
    int32_t destination;
    int32_t source;
    if (!ExistingSurfaceArg(args, 0, &destination) || !ExistingSurfaceArg(args, 3, &source)) return;
    // The region is passed on as the script gave it, without clipping to the source here.
    CopySurfaceRegion(destination, GetArgInt32(args, 1), GetArgInt32(args, 2), source, GetArgInt32(args, 4),
                      GetArgInt32(args, 5), GetArgInt32(args, 6), GetArgInt32(args, 7));
}

void F_SurfaceSave(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    result.AssignInt(0);
    int32_t id;
    // Existence is tested before the format, so the format message is raised only for a live
    // surface.
    if (!ExistingSurfaceArg(args, 0, &id) || !SaveFormatOk(id, "F_SurfaceSave")) return;
    SaveSurfaceRegion(id, GetArgString(args, 1), 0, 0, GetSurfaceWidth(id), GetSurfaceHeight(id));
}

void F_SurfaceSavePart(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    result.AssignInt(0);
    int32_t id;
    if (!ExistingSurfaceArg(args, 0, &id) || !SaveFormatOk(id, "F_SurfaceSavePart")) return;
    SaveSurfaceRegion(id, GetArgString(args, 1), GetArgInt32(args, 2), GetArgInt32(args, 3),
                      GetArgInt32(args, 4), GetArgInt32(args, 5));
}

// ---------------------------------------------------------------------------
// screen_save ..

// Saves the block (x, y, w, h) of the window picture as an opaque PNG.
void SaveScreenRegion(const char* name, int32_t x, int32_t y, int32_t w, int32_t h, const char* routine) {
    int32_t format = 0;
    // The read also reports the pixel format, which decides below whether the data can be written.
    // A null buffer ends the save with no file and no error from here.
    auto* pixels = static_cast<uint32_t*>(ReadScreenRegion(x, y, w, h, &format));
    if (pixels == nullptr) return;
    if (format == kSurfaceFormatRGBA8Unorm) {
        // Each side is widened before multiplying, so the pixel count is not computed in 32-bit
        // signed arithmetic.
        const size_t count = static_cast<size_t>(w) * static_cast<size_t>(h);
        // Alpha is the top byte of each pixel. Setting it to 255 turns 0x00336699 into 0xFF336699,
        // so alpha left behind by drawing does not make the picture see-through.
        for (size_t i = 0; i < count; ++i)
            pixels[i] |= 0xFF000000u;
        write_png_file(name, reinterpret_cast<const uint8_t*>(pixels), w, h);
        MEMORY_FREE(pixels);
        return;
    }
    // Released before the error is raised, so the buffer is not lost even if that call does not
    // return.
    MEMORY_FREE(pixels);
    RaiseRuntimeError("%s trying to save screen from surface with unsupported format %s", routine,
                      SurfaceFormatName(format));
}

void F_ScreenSave(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    result.AssignInt(0);
    const char* name = GetArgString(args, 0);
    int32_t left = 0, top = 0, right = 0, bottom = 0;
    GetDisplayRect(&left, &top, &right, &bottom);
    // Right and bottom are edges just past the area, so a rectangle from 160 to 1120 is 960 pixels
    // wide.
    SaveScreenRegion(name, left, top, right - left, bottom - top, "screen_save()");
}

void F_ScreenSavePart(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    result.AssignInt(0);
    const char* name = GetArgString(args, 0);
    // The region is clipped to the window in 64 bits: any 32-bit corner and
    // size can be given.
    int64_t x = GetArgInt32(args, 1);
    int64_t y = GetArgInt32(args, 2);
    int64_t w = GetArgInt32(args, 3);
    int64_t h = GetArgInt32(args, 4);
    // The size must shrink by the part left of the window before x is reset: x -10 with width 100
    // becomes x 0 with width 90.
    if (x < 0) {
        w += x;
        x = 0;
    }
    if (y < 0) {
        h += y;
        y = 0;
    }
    // Limits the width to what remains right of x. In a 640-pixel window, x 600 with width 100
    // leaves 40, and x 700 gives -60, which the test below rejects.
    w = std::min<int64_t>(w, Window_GetClientWidth() - x);
    h = std::min<int64_t>(h, Window_GetClientHeight() - y);
    // A region with nothing inside the window writes no file and raises no error. Past this point
    // all four values fit 32 bits, since they are bounded by the window size.
    if (w <= 0 || h <= 0) return;
    SaveScreenRegion(name, static_cast<int32_t>(x), static_cast<int32_t>(y), static_cast<int32_t>(w),
                     static_cast<int32_t>(h), "screen_save_part()");
}

// The last column is the argument count and must cover the highest index the routine reads:
// draw_surface_general reads up to argument 14, so it takes 15.
constexpr BuiltinRow kDrawSurfaceRows[] = {
    {"draw_surface", F_DrawSurface, 3},
    {"draw_surface_ext", F_DrawSurfaceExt, 8},
    {"draw_surface_stretched", F_DrawSurfaceStretched, 5},
    {"draw_surface_stretched_ext", F_DrawSurfaceStretchedExt, 7},
    {"draw_surface_part", F_DrawSurfacePart, 7},
    {"draw_surface_part_ext", F_DrawSurfacePartExt, 11},
    {"draw_surface_general", F_DrawSurfaceGeneral, 15},
    {"draw_surface_tiled", F_DrawSurfaceTiled, 3},
    {"draw_surface_tiled_ext", F_DrawSurfaceTiledExt, 7},
};

// A count of -1 marks a variable number of arguments. The two routines registered that way,
// surface_create and surface_set_target, test argc before reading their optional argument.
constexpr BuiltinRow kSurfaceRows[] = {
    {"surface_create", F_SurfaceCreate, -1},
    {"surface_create_ext", F_SurfaceCreateExt, 3},
    {"surface_free", F_SurfaceFree, 1},
    {"surface_exists", F_SurfaceExists, 1},
    {"surface_resize", F_SurfaceResize, 3},
    {"surface_format_is_supported", F_SurfaceFormatIsSupported, 1},
    {"surface_get_format", F_SurfaceGetFormat, 1},
    {"surface_get_width", F_SurfaceGetWidth, 1},
    {"surface_get_height", F_SurfaceGetHeight, 1},
    {"surface_get_texture", F_SurfaceGetTexture, 1},
    {"surface_get_texture_depth", F_SurfaceGetTextureDepth, 1},
    {"surface_has_depth", F_SurfaceHasDepth, 1},
    {"surface_depth_disable", F_SurfaceDepthDisable, 1},
    {"surface_get_depth_disable", F_SurfaceGetDepthDisable, 0},
    {"surface_set_target", F_SurfaceSetTarget, -1},
    {"surface_set_target_ext", F_SurfaceSetTargetExt, 2},
    {"surface_reset_target", F_SurfaceResetTarget, 0},
    {"surface_get_target", F_SurfaceGetTarget, 0},
    {"surface_get_target_ext", F_SurfaceGetTargetExt, 1},
    {"surface_get_target_depth", F_SurfaceGetTargetDepth, 0},
    {"surface_getpixel", F_SurfaceGetPixel, 3},
    {"surface_getpixel_ext", F_SurfaceGetPixelExt, 3},
    {"surface_copy", F_SurfaceCopy, 4},
    {"surface_copy_part", F_SurfaceCopyPart, 8},
    {"surface_save", F_SurfaceSave, 2},
    {"surface_save_part", F_SurfaceSavePart, 6},
};

// Both routines take the file name first; the part form adds x, y, width and height.
constexpr BuiltinRow kScreenSaveRows[] = {
    {"screen_save", F_ScreenSave, 1},
    {"screen_save_part", F_ScreenSavePart, 5},
};

} // namespace

// The three row sets are declared outside the unnamed namespace, while the arrays and routines
// they refer to stay inside it. A new built-in therefore needs only a row in the matching array.
constexpr BuiltinRows kDrawSurfaceBuiltins{kDrawSurfaceRows};
constexpr BuiltinRows kSurfaceBuiltins{kSurfaceRows};
constexpr BuiltinRows kScreenSaveBuiltins{kScreenSaveRows};
