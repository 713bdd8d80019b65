/*
 * Connects script calls such as draw_line to the engine's drawing functions. kDrawRows pairs a
 * script name with a handler and an argument count; the handler converts its RValue arguments with
 * the small readers below and passes them on to the graphics, text, path or sprite code. Getters
 * answer through result, while the shape handlers leave it untouched. The draw-event flag is the
 * only setting held here; colour, alpha, font, alignment and anti-aliasing live in other modules
 * and last between calls, so a shape without colour arguments depends on the setters run before
 * it. Primitives are spread over several calls: begin, then vertices, then end.
 */
#include "Run/DrawBuiltins.h"

#include <algorithm>

#include "Base/ArgsAtLeast.h"
#include "Core/Conversion.h"
#include "Core/Error.h"
#include "Core/Main.h"
#include "Graphics/GraphicsColour.h"
#include "Graphics/GraphicsPrimitives.h"
#include "Graphics/TextDrawing.h"
#include "Objects/Path.h"
#include "Sprites/Skeleton/SkeletonDraw.h"
#include "Sprites/SpriteVector.h"

// Starts with draw events on, so the room is drawn before any script has touched the flag. Keep
// this initialiser equal to the one in DrawingFlags_ResetState, or a first run and a reset run
// would begin differently.
DrawingFlags g_DrawingFlags = {true};

void DrawingFlags_ResetState() {
    // Assigns the whole struct, so no flag can keep its value from the previous run. A member
    // added to DrawingFlags but not listed in the braces becomes zero or false here, so one that
    // should start on has to be written out.
    g_DrawingFlags = {true};
}

// Hooks the reset into the run-state handling; the middle entry is null because the flags supply
// nothing for it. The extern declaration in the header gives this const object external linkage,
// without which other source files could not refer to it.
const RunStateRow kDrawingFlagsRunState{"drawing flags", nullptr, &DrawingFlags_ResetState};

namespace {

// Argument readers over a padded argument array: colours are int words,
// flags follow the boolean rule, "number" outlines count when above 0.
inline float Num(const RValue* args, int n) {
    return GetArgFloat(args, n);
}
// The cast keeps the bit pattern, so a negative number becomes a large word: -1 reads as
// 0xFFFFFFFF. Nothing is masked here; a caller that cares about the top byte has to deal with it
// itself.
inline uint32_t Colour(const RValue* args, int n) {
    return static_cast<uint32_t>(GetArgInt32(args, n));
}
inline bool Flag(const RValue* args, int n) {
    return GetArgBool(args, n);
}
// Tests the real value against zero instead of using the boolean rule: 0.25 counts as set, while 0
// and -1 do not.
inline bool Positive(const RValue* args, int n) {
    return GetArgReal(args, n) > 0.0;
}

// --- State and flags ---------------------------------------------------------

void F_DrawSetColour(RValue&, CInstance*, CInstance*, int argc, RValue* rawArgs) {
    // The readers index the array without looking at argc, so the number in the angle brackets has
    // to be at least one more than the highest index read. With it, a call that passes too few
    // arguments is read from the padded array and not past the end of rawArgs.
    ArgsAtLeast<1> a(argc, rawArgs);
    SetDrawColour(Colour(a.Get(), 0));
}

void F_DrawGetColour(RValue& result, CInstance*, CInstance*, int, RValue*) {
    // Drops the top byte so that scripts see only the 24 colour bits: a stored 0xFF0000FF comes
    // back as 255. The masked value is unsigned, so the real number is never negative.
    SetReal(result, GetDrawColour() & 0xFFFFFFu);
}

void F_DrawSetAlpha(RValue&, CInstance*, CInstance*, int argc, RValue* rawArgs) {
    ArgsAtLeast<1> a(argc, rawArgs);
    SetDrawAlpha(Num(a.Get(), 0));
}

void F_DrawGetAlpha(RValue& result, CInstance*, CInstance*, int, RValue*) {
    SetReal(result, GetDrawAlpha());
}

void F_DrawSetCirclePrecision(RValue&, CInstance*, CInstance*, int argc, RValue* rawArgs) {
    ArgsAtLeast<1> a(argc, rawArgs);
    SetCirclePrecision(GetArgInt32(a.Get(), 0));
}

void F_DrawGetCirclePrecision(RValue& result, CInstance*, CInstance*, int, RValue*) {
    SetReal(result, GetCirclePrecision());
}

void F_DrawSetFont(RValue&, CInstance*, CInstance*, int argc, RValue* rawArgs) {
    ArgsAtLeast<1> a(argc, rawArgs);
    // Accepts a font reference and hands only the low word of its value to the text drawing. The
    // reference type passed here must match the one F_DrawGetFont puts on its answer, so that a
    // script can save the current font and set it again later.
    SetDrawFont(LowWord(GetArgRefValue(a.Get(), 0, static_cast<int32_t>(kRefTypeFont), false)));
}

void F_DrawGetFont(RValue& result, CInstance*, CInstance*, int, RValue*) {
    // Answers with a typed font reference, not a plain number, unlike the alignment getters below.
    SetReference(result, kRefTypeFont, GetDrawFont());
}

void F_DrawSetHAlign(RValue&, CInstance*, CInstance*, int argc, RValue* rawArgs) {
    ArgsAtLeast<1> a(argc, rawArgs);
    SetTextHAlign(GetArgInt32(a.Get(), 0));
}

void F_DrawGetHAlign(RValue& result, CInstance*, CInstance*, int, RValue*) {
    SetReal(result, GetTextHAlign());
}

void F_DrawSetVAlign(RValue&, CInstance*, CInstance*, int argc, RValue* rawArgs) {
    ArgsAtLeast<1> a(argc, rawArgs);
    SetTextVAlign(GetArgInt32(a.Get(), 0));
}

void F_DrawGetVAlign(RValue& result, CInstance*, CInstance*, int, RValue*) {
    SetReal(result, GetTextVAlign());
}

void F_DrawEnableDrawEvent(RValue&, CInstance*, CInstance*, int argc, RValue* rawArgs) {
    ArgsAtLeast<1> a(argc, rawArgs);
    // Takes effect outside this code: the frame reads the flag when it decides whether to draw the
    // room. It stays as set until another call or the run-state reset changes it.
    g_DrawingFlags.drawEvent = Flag(a.Get(), 0);
}

void F_ShaderEnableCornerId(RValue&, CInstance*, CInstance*, int argc, RValue* rawArgs) {
    ArgsAtLeast<1> a(argc, rawArgs);
    SetShaderCornerIds(Flag(a.Get(), 0));
}

void F_DrawEnableSvgAA(RValue&, CInstance*, CInstance*, int argc, RValue* rawArgs) {
    ArgsAtLeast<1> a(argc, rawArgs);
    // Switches anti-aliasing on or off without touching the level, so a level set earlier is still
    // there when it is switched on again.
    g_VectorDrawSettings.svgAntiAlias = Flag(a.Get(), 0);
}

void F_DrawSetSvgAALevel(RValue&, CInstance*, CInstance*, int argc, RValue* rawArgs) {
    ArgsAtLeast<1> a(argc, rawArgs);
    // Clamped before it is stored, so the getter reports the value in use and not the one passed:
    // 1.7 is stored as 1 and -0.2 as 0.
    g_VectorDrawSettings.svgAntiAliasLevel = std::clamp(Num(a.Get(), 0), 0.0f, 1.0f);
}

void F_DrawGetSvgAALevel(RValue& result, CInstance*, CInstance*, int, RValue*) {
    SetReal(result, g_VectorDrawSettings.svgAntiAliasLevel);
}

void F_DrawEnableSwfAA(RValue&, CInstance*, CInstance*, int argc, RValue* rawArgs) {
    ArgsAtLeast<1> a(argc, rawArgs);
    g_VectorDrawSettings.swfAntiAlias = Flag(a.Get(), 0);
}

void F_DrawSetSwfAALevel(RValue&, CInstance*, CInstance*, int argc, RValue* rawArgs) {
    ArgsAtLeast<1> a(argc, rawArgs);
    // Same 0 to 1 range as the SVG level, but a separate setting; changing one leaves the other
    // alone.
    g_VectorDrawSettings.swfAntiAliasLevel = std::clamp(Num(a.Get(), 0), 0.0f, 1.0f);
}

void F_DrawGetSwfAALevel(RValue& result, CInstance*, CInstance*, int, RValue*) {
    SetReal(result, g_VectorDrawSettings.swfAntiAliasLevel);
}

void F_DrawEnableSkeletonBlendmodes(RValue& result, CInstance*, CInstance*, int argc, RValue* rawArgs) {
    ArgsAtLeast<1> a(argc, rawArgs);
    g_SkeletonDrawState.blendModes = Flag(a.Get(), 0);
    // The answer is -1 whether the flag was switched on or off, so it says nothing about the new
    // state. Scripts read that with draw_get_enable_skeleton_blendmodes, which gives 1 or 0.
    SetReal(result, -1.0);
}

void F_DrawGetEnableSkeletonBlendmodes(RValue& result, CInstance*, CInstance*, int, RValue*) {
    SetReal(result, g_SkeletonDrawState.blendModes ? 1.0 : 0.0);
}

// Accepts the call and answers 0 without reading the argument or changing any setting, so scripts
// that use the name still run.
void F_DisplaySetWindowsAlternateSync(RValue& result, CInstance*, CInstance*, int, RValue*) {
    SetReal(result, 0.0);
}

// --- Clears ------------------------------------------------------------------

void F_DrawClear(RValue&, CInstance*, CInstance*, int argc, RValue* rawArgs) {
    ArgsAtLeast<1> a(argc, rawArgs);
    // Forces the alpha byte to full, whatever the script put in the top byte: 0x0000FF is cleared
    // as 0xFF0000FF. draw_clear_alpha is the form that lets the script choose the alpha.
    DrawClear(Colour(a.Get(), 0) | 0xFF000000u);
}

void F_DrawClearAlpha(RValue&, CInstance*, CInstance*, int argc, RValue* rawArgs) {
    ArgsAtLeast<2> a(argc, rawArgs);
    DrawClearAlpha(Colour(a.Get(), 0), Num(a.Get(), 1));
}

void F_DrawClearDepth(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    // Reads the raw array, not a padded one, so the exact count has to be checked before argument
    // 0 is touched.
    if (argc != 1) {
        RaiseRuntimeError("draw_clear_depth() - should be passed a single parameter");
        // RaiseRuntimeError can come back, for instance inside an unhandled-error handler, so the
        // return is needed to keep the clear from going ahead with a wrong argument list.
        return;
    }
    DrawClearDepth(Num(args, 0));
}

void F_DrawClearStencil(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    // Guards the raw array just as draw_clear_depth does, since zero arguments would leave nothing
    // to read.
    if (argc != 1) {
        RaiseRuntimeError("draw_clear_stencil() - should be passed a single parameter");
        return;
    }
    DrawClearStencil(GetArgInt32(args, 0));
}

// Each of colour, alpha, depth and stencil is given when passed and not
// undefined; colour and alpha come as a pair.
void F_DrawClearExt(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    // The argc test comes first and short-circuits, so args[n] is never read beyond what was
    // passed. The mask strips the extra bits of kind before the comparison. For example,
    // (undefined, undefined, 1) gives only a depth: the first two are present but undefined, and
    // the fourth is absent.
    const auto given = [&](int n) { return argc > n && (args[n].kind & KIND_MASK) != VALUE_UNDEFINED; };
    const bool hasColour = given(0);
    const bool hasAlpha = given(1);
    const bool hasDepth = given(2);
    const bool hasStencil = given(3);
    // Past this check and the next, hasColour and hasAlpha are equal. That is why the final call
    // can pass hasColour alone to stand for both.
    if (hasColour && !hasAlpha) {
        RaiseRuntimeError(
            "draw_clear_ext() - argument alpha must be specified if argument col is not undefined");
        return;
    }
    if (hasAlpha && !hasColour) {
        RaiseRuntimeError(
            "draw_clear_ext() - argument col must be specified if argument alpha is not undefined");
        return;
    }
    // Parts that were not given get a zero placeholder and are never read from args. The matching
    // has... flag travels with the value, so DrawClearExt can tell a missing depth from a depth of
    // 0.
    const uint32_t colour = hasColour ? Colour(args, 0) : 0u;
    const float alpha = hasAlpha ? Num(args, 1) : 0.0f;
    const float depth = hasDepth ? Num(args, 2) : 0.0f;
    const int32_t stencil = hasStencil ? GetArgInt32(args, 3) : 0;
    // The shift binds tighter than the OR, so the alpha byte is moved to the top eight bits before
    // it joins the colour: colour 0x0000FF with alpha byte 0x80 makes 0x800000FF.
    DrawClearExt(hasColour, colour | AlphaByteTruncated(alpha) << 24, hasDepth, depth, hasStencil, stencil);
}

// --- Shapes --------------------------------------------------------------------

void F_DrawPoint(RValue&, CInstance*, CInstance*, int argc, RValue* rawArgs) {
    ArgsAtLeast<2> p(argc, rawArgs);
    // The pointer comes from p, so p has to stay in scope until the last argument has been read.
    // The shape handlers below follow the same pattern.
    const RValue* a = p.Get();
    DrawPoint(Num(a, 0), Num(a, 1));
}

void F_DrawPointColour(RValue&, CInstance*, CInstance*, int argc, RValue* rawArgs) {
    ArgsAtLeast<3> p(argc, rawArgs);
    const RValue* a = p.Get();
    DrawPointColour(Num(a, 0), Num(a, 1), Colour(a, 2));
}

void F_DrawLine(RValue&, CInstance*, CInstance*, int argc, RValue* rawArgs) {
    ArgsAtLeast<4> p(argc, rawArgs);
    const RValue* a = p.Get();
    // Takes its colour from the drawing state left by draw_set_colour; the coloured variant below
    // reads one colour for each end from arguments 4 and 5 instead.
    DrawLineCurrentColour(Num(a, 0), Num(a, 1), Num(a, 2), Num(a, 3));
}

void F_DrawLineColour(RValue&, CInstance*, CInstance*, int argc, RValue* rawArgs) {
    ArgsAtLeast<6> p(argc, rawArgs);
    const RValue* a = p.Get();
    DrawLineColour(Num(a, 0), Num(a, 1), Num(a, 2), Num(a, 3), Colour(a, 4), Colour(a, 5));
}

void F_DrawLineWidth(RValue&, CInstance*, CInstance*, int argc, RValue* rawArgs) {
    ArgsAtLeast<5> p(argc, rawArgs);
    const RValue* a = p.Get();
    DrawLineWidth(Num(a, 0), Num(a, 1), Num(a, 2), Num(a, 3), Num(a, 4));
}

void F_DrawLineWidthColour(RValue&, CInstance*, CInstance*, int argc, RValue* rawArgs) {
    ArgsAtLeast<7> p(argc, rawArgs);
    const RValue* a = p.Get();
    DrawLineWidthColour(Num(a, 0), Num(a, 1), Num(a, 2), Num(a, 3), Num(a, 4), Colour(a, 5), Colour(a, 6));
}

void F_DrawRectangle(RValue&, CInstance*, CInstance*, int argc, RValue* rawArgs) {
    ArgsAtLeast<5> p(argc, rawArgs);
    const RValue* a = p.Get();
    DrawRectangle(Num(a, 0), Num(a, 1), Num(a, 2), Num(a, 3), Flag(a, 4));
}

void F_DrawRectangleColour(RValue&, CInstance*, CInstance*, int argc, RValue* rawArgs) {
    ArgsAtLeast<9> p(argc, rawArgs);
    const RValue* a = p.Get();
    // Arguments 4 to 7 are passed on in the order given, one colour per corner, and the outline
    // flag moves from index 4 in the plain form to index 8 here.
    DrawRectangleColours(Num(a, 0), Num(a, 1), Num(a, 2), Num(a, 3), Colour(a, 4), Colour(a, 5), Colour(a, 6),
                         Colour(a, 7), Flag(a, 8));
}

// Used for both the x and y radius by the two round-rectangle forms that take no radii. Changing
// it alters the look of draw_roundrect and draw_roundrect_colour, but not of their _ext forms.
constexpr float kRoundRectRadius = 10.0f;

void F_DrawRoundrect(RValue&, CInstance*, CInstance*, int argc, RValue* rawArgs) {
    ArgsAtLeast<5> p(argc, rawArgs);
    const RValue* a = p.Get();
    DrawRoundRect(Num(a, 0), Num(a, 1), Num(a, 2), Num(a, 3), kRoundRectRadius, kRoundRectRadius, Flag(a, 4));
}

void F_DrawRoundrectExt(RValue&, CInstance*, CInstance*, int argc, RValue* rawArgs) {
    ArgsAtLeast<7> p(argc, rawArgs);
    const RValue* a = p.Get();
    // The radii are arguments 4 and 5, which pushes the outline to index 6. It is read with
    // Positive here but with Flag in the other round-rectangle forms, so swapping the reader could
    // change how fractional or negative values are taken.
    DrawRoundRect(Num(a, 0), Num(a, 1), Num(a, 2), Num(a, 3), Num(a, 4), Num(a, 5), Positive(a, 6));
}

void F_DrawRoundrectColour(RValue&, CInstance*, CInstance*, int argc, RValue* rawArgs) {
    ArgsAtLeast<7> p(argc, rawArgs);
    const RValue* a = p.Get();
    DrawRoundRectColour(Num(a, 0), Num(a, 1), Num(a, 2), Num(a, 3), kRoundRectRadius, kRoundRectRadius,
                        Colour(a, 4), Colour(a, 5), Flag(a, 6));
}

void F_DrawRoundrectColourExt(RValue&, CInstance*, CInstance*, int argc, RValue* rawArgs) {
    ArgsAtLeast<9> p(argc, rawArgs);
    const RValue* a = p.Get();
    DrawRoundRectColour(Num(a, 0), Num(a, 1), Num(a, 2), Num(a, 3), Num(a, 4), Num(a, 5), Colour(a, 6),
                        Colour(a, 7), Flag(a, 8));
}

void F_DrawTriangle(RValue&, CInstance*, CInstance*, int argc, RValue* rawArgs) {
    ArgsAtLeast<7> p(argc, rawArgs);
    const RValue* a = p.Get();
    // Follows the above-zero rule for the outline, whereas draw_triangle_colour uses the boolean
    // rule on its argument 9.
    DrawTriangle(Num(a, 0), Num(a, 1), Num(a, 2), Num(a, 3), Num(a, 4), Num(a, 5), Positive(a, 6));
}

void F_DrawTriangleColour(RValue&, CInstance*, CInstance*, int argc, RValue* rawArgs) {
    ArgsAtLeast<10> p(argc, rawArgs);
    const RValue* a = p.Get();
    DrawTriangleColour(Num(a, 0), Num(a, 1), Num(a, 2), Num(a, 3), Num(a, 4), Num(a, 5), Colour(a, 6),
                       Colour(a, 7), Colour(a, 8), Flag(a, 9));
}

void F_DrawCircle(RValue&, CInstance*, CInstance*, int argc, RValue* rawArgs) {
    ArgsAtLeast<4> p(argc, rawArgs);
    const RValue* a = p.Get();
    DrawCircleCurrentColour(Num(a, 0), Num(a, 1), Num(a, 2), Flag(a, 3));
}

void F_DrawCircleColour(RValue&, CInstance*, CInstance*, int argc, RValue* rawArgs) {
    ArgsAtLeast<6> p(argc, rawArgs);
    const RValue* a = p.Get();
    // The two colours sit between the radius and the outline flag, so the flag is at index 5 here
    // and at index 3 in draw_circle.
    DrawCircleColour(Num(a, 0), Num(a, 1), Num(a, 2), Colour(a, 3), Colour(a, 4), Flag(a, 5));
}

void F_DrawEllipse(RValue&, CInstance*, CInstance*, int argc, RValue* rawArgs) {
    ArgsAtLeast<5> p(argc, rawArgs);
    const RValue* a = p.Get();
    DrawEllipseCurrentColour(Num(a, 0), Num(a, 1), Num(a, 2), Num(a, 3), Flag(a, 4));
}

void F_DrawEllipseColour(RValue&, CInstance*, CInstance*, int argc, RValue* rawArgs) {
    ArgsAtLeast<7> p(argc, rawArgs);
    const RValue* a = p.Get();
    DrawEllipseColour(Num(a, 0), Num(a, 1), Num(a, 2), Num(a, 3), Colour(a, 4), Colour(a, 5), Flag(a, 6));
}

void F_DrawArrow(RValue&, CInstance*, CInstance*, int argc, RValue* rawArgs) {
    ArgsAtLeast<5> p(argc, rawArgs);
    const RValue* a = p.Get();
    DrawArrow(Num(a, 0), Num(a, 1), Num(a, 2), Num(a, 3), Num(a, 4));
}

void F_DrawButton(RValue&, CInstance*, CInstance*, int argc, RValue* rawArgs) {
    ArgsAtLeast<5> p(argc, rawArgs);
    const RValue* a = p.Get();
    DrawButton(Num(a, 0), Num(a, 1), Num(a, 2), Num(a, 3), Flag(a, 4));
}

// The middle colour is the even mix of the minimum and maximum colours.
void F_DrawHealthbar(RValue&, CInstance*, CInstance*, int argc, RValue* rawArgs) {
    ArgsAtLeast<11> p(argc, rawArgs);
    const RValue* a = p.Get();
    const uint32_t low = Colour(a, 6);
    const uint32_t high = Colour(a, 7);
    // The script supplies only the two end colours, while DrawHealthbar wants three. A low of
    // 0x000000 and a high of 0x0000FE give a middle of 0x00007F. The casts are there only because
    // MergeColour takes signed words; the bits do not change.
    const uint32_t middle = MergeColour(static_cast<int32_t>(low), static_cast<int32_t>(high), 0.5f);
    DrawHealthbar(Num(a, 0), Num(a, 1), Num(a, 2), Num(a, 3), Num(a, 4), Colour(a, 5), low, middle, high,
                  GetArgInt32(a, 8), Flag(a, 9), Flag(a, 10));
}

void F_DrawPath(RValue&, CInstance*, CInstance*, int argc, RValue* rawArgs) {
    ArgsAtLeast<4> p(argc, rawArgs);
    const RValue* a = p.Get();
    const CPath* path = Path_Get(GetArgInt32(a, 0));
    // The index comes straight from the script and may name no path. Both the check and the return
    // must stay ahead of the Draw calls, which go through this pointer.
    if (path == nullptr) {
        RaiseRuntimeError("Trying to drawn non-existing path.");
        return;
    }
    // When argument 3 is set, the x and y arguments are ignored and zeros are passed with the
    // flag; otherwise the path is drawn with the given position. So (path, 50, 20, true) draws the
    // same as (path, 0, 0, true).
    if (Flag(a, 3))
        path->Draw(0.0f, 0.0f, true);
    else
        path->Draw(Num(a, 1), Num(a, 2), false);
}

// --- Primitives ------------------------------------------------------------------

void F_DrawPrimitiveBegin(RValue&, CInstance*, CInstance*, int argc, RValue* rawArgs) {
    ArgsAtLeast<1> p(argc, rawArgs);
    // The -1 stands in the texture place for an untextured primitive. The kind of primitive is
    // passed on as the script gave it, with no range check here.
    PrimitiveBegin(GetArgInt32(p.Get(), 0), -1);
}

void F_DrawPrimitiveBeginTexture(RValue&, CInstance*, CInstance*, int argc, RValue* rawArgs) {
    ArgsAtLeast<2> p(argc, rawArgs);
    const RValue* a = p.Get();
    // The texture may arrive as a pointer value or as a number, so it needs its own reader;
    // GetArgInt32 would not do for the pointer form.
    PrimitiveBegin(GetArgInt32(a, 0), GetArgPointerOrNumber(a, 1));
}

void F_DrawPrimitiveEnd(RValue&, CInstance*, CInstance*, int, RValue*) {
    // Needs no arguments because it works on the primitive that PrimitiveBegin started and the
    // vertex calls filled in between.
    PrimitiveEnd();
}

void F_DrawVertex(RValue&, CInstance*, CInstance*, int argc, RValue* rawArgs) {
    ArgsAtLeast<2> p(argc, rawArgs);
    const RValue* a = p.Get();
    PrimitiveVertex(Num(a, 0), Num(a, 1));
}

void F_DrawVertexColour(RValue&, CInstance*, CInstance*, int argc, RValue* rawArgs) {
    ArgsAtLeast<4> p(argc, rawArgs);
    const RValue* a = p.Get();
    // The alpha is passed as a separate float and not packed into the colour word, so the two can
    // be changed independently for each vertex.
    PrimitiveVertexColour(Num(a, 0), Num(a, 1), Colour(a, 2), Num(a, 3));
}

void F_DrawVertexTexture(RValue&, CInstance*, CInstance*, int argc, RValue* rawArgs) {
    ArgsAtLeast<4> p(argc, rawArgs);
    const RValue* a = p.Get();
    PrimitiveVertexTexture(Num(a, 0), Num(a, 1), Num(a, 2), Num(a, 3));
}

void F_DrawVertexTextureColour(RValue&, CInstance*, CInstance*, int argc, RValue* rawArgs) {
    ArgsAtLeast<6> p(argc, rawArgs);
    const RValue* a = p.Get();
    // Position comes first, then the texture coordinates in arguments 2 and 3, which moves colour
    // and alpha to 4 and 5; in draw_vertex_colour they are at 2 and 3.
    PrimitiveVertexTextureColour(Num(a, 0), Num(a, 1), Num(a, 2), Num(a, 3), Colour(a, 4), Num(a, 5));
}

// Both spellings of colour point to the same handler, so a change to one reaches the other. The
// last field is the argument count and should stay in step with the ArgsAtLeast size in the
// handler: draw_healthbar has 11 in both places. draw_clear_ext has -1 because its arguments are
// optional and it examines argc itself.
constexpr BuiltinRow kDrawRows[] = {
    // State and flags.
    {"draw_set_color", F_DrawSetColour, 1},
    {"draw_set_colour", F_DrawSetColour, 1},
    {"draw_get_color", F_DrawGetColour, 0},
    {"draw_get_colour", F_DrawGetColour, 0},
    {"draw_set_alpha", F_DrawSetAlpha, 1},
    {"draw_get_alpha", F_DrawGetAlpha, 0},
    {"draw_set_circle_precision", F_DrawSetCirclePrecision, 1},
    {"draw_get_circle_precision", F_DrawGetCirclePrecision, 0},
    {"draw_set_font", F_DrawSetFont, 1},
    {"draw_get_font", F_DrawGetFont, 0},
    {"draw_set_halign", F_DrawSetHAlign, 1},
    {"draw_get_halign", F_DrawGetHAlign, 0},
    {"draw_set_valign", F_DrawSetVAlign, 1},
    {"draw_get_valign", F_DrawGetVAlign, 0},
    {"draw_enable_drawevent", F_DrawEnableDrawEvent, 1},
    {"shader_enable_corner_id", F_ShaderEnableCornerId, 1},
    {"draw_enable_svg_aa", F_DrawEnableSvgAA, 1},
    {"draw_set_svg_aa_level", F_DrawSetSvgAALevel, 1},
    {"draw_get_svg_aa_level", F_DrawGetSvgAALevel, 0},
    {"draw_enable_swf_aa", F_DrawEnableSwfAA, 1},
    {"draw_set_swf_aa_level", F_DrawSetSwfAALevel, 1},
    {"draw_get_swf_aa_level", F_DrawGetSwfAALevel, 0},
    {"draw_enable_skeleton_blendmodes", F_DrawEnableSkeletonBlendmodes, 1},
    {"draw_get_enable_skeleton_blendmodes", F_DrawGetEnableSkeletonBlendmodes, 0},
    {"display_set_windows_alternate_sync", F_DisplaySetWindowsAlternateSync, 1},
    // Clears.
    {"draw_clear", F_DrawClear, 1},
    {"draw_clear_alpha", F_DrawClearAlpha, 2},
    {"draw_clear_depth", F_DrawClearDepth, 1},
    {"draw_clear_stencil", F_DrawClearStencil, 1},
    {"draw_clear_ext", F_DrawClearExt, -1},
    // Shapes.
    {"draw_point", F_DrawPoint, 2},
    {"draw_point_color", F_DrawPointColour, 3},
    {"draw_point_colour", F_DrawPointColour, 3},
    {"draw_line", F_DrawLine, 4},
    {"draw_line_color", F_DrawLineColour, 6},
    {"draw_line_colour", F_DrawLineColour, 6},
    {"draw_line_width", F_DrawLineWidth, 5},
    {"draw_line_width_color", F_DrawLineWidthColour, 7},
    {"draw_line_width_colour", F_DrawLineWidthColour, 7},
    {"draw_rectangle", F_DrawRectangle, 5},
    {"draw_rectangle_color", F_DrawRectangleColour, 9},
    {"draw_rectangle_colour", F_DrawRectangleColour, 9},
    {"draw_roundrect", F_DrawRoundrect, 5},
    {"draw_roundrect_ext", F_DrawRoundrectExt, 7},
    {"draw_roundrect_color", F_DrawRoundrectColour, 7},
    {"draw_roundrect_colour", F_DrawRoundrectColour, 7},
    {"draw_roundrect_color_ext", F_DrawRoundrectColourExt, 9},
    {"draw_roundrect_colour_ext", F_DrawRoundrectColourExt, 9},
    {"draw_triangle", F_DrawTriangle, 7},
    {"draw_triangle_color", F_DrawTriangleColour, 10},
    {"draw_triangle_colour", F_DrawTriangleColour, 10},
    {"draw_circle", F_DrawCircle, 4},
    {"draw_circle_color", F_DrawCircleColour, 6},
    {"draw_circle_colour", F_DrawCircleColour, 6},
    {"draw_ellipse", F_DrawEllipse, 5},
    {"draw_ellipse_color", F_DrawEllipseColour, 7},
    {"draw_ellipse_colour", F_DrawEllipseColour, 7},
    {"draw_arrow", F_DrawArrow, 5},
    {"draw_button", F_DrawButton, 5},
    {"draw_healthbar", F_DrawHealthbar, 11},
    {"draw_path", F_DrawPath, 4},
    // Primitives.
    {"draw_primitive_begin", F_DrawPrimitiveBegin, 1},
    {"draw_primitive_begin_texture", F_DrawPrimitiveBeginTexture, 2},
    {"draw_primitive_end", F_DrawPrimitiveEnd, 0},
    {"draw_vertex", F_DrawVertex, 2},
    {"draw_vertex_color", F_DrawVertexColour, 4},
    {"draw_vertex_colour", F_DrawVertexColour, 4},
    {"draw_vertex_texture", F_DrawVertexTexture, 4},
    {"draw_vertex_texture_color", F_DrawVertexTextureColour, 6},
    {"draw_vertex_texture_colour", F_DrawVertexTextureColour, 6},
};

} // namespace

// Exposes the table, which is otherwise private to this source file. The rows have static storage,
// so they stay valid for the whole run. A constexpr object would normally have internal linkage;
// the extern declaration in the included header is what lets other files link to it.
constexpr BuiltinRows kDrawBuiltins{kDrawRows};
