// The draw-text family and the glyph runs: split lines placed by the
// alignments and drawn glyph by glyph.
//
// A glyph run resolves its texture once per line, then writes one quad per
// visible glyph straight into the vertex batcher (no allocation per glyph).
// Every quad covers the glyph's image with a one-pixel border of texels on
// each side so that filtered edges are not cut. The pen moves by the
// glyph's shift times the run's x scale, plus the kerning pair for the
// preceding character; a character the font has no glyph for (not even the
// fallback) is skipped and breaks kerning. Rotated runs place everything
// along the text's own axes: a vector (u, v) of text space becomes
// (u cos t + v sin t, -u sin t + v cos t) on screen.
#include <cmath>

#include "Graphics/GraphicsBatch.h"
#include "Graphics/GraphicsColour.h"
#include "Graphics/GraphicsDrawDepth.h"
#include "Graphics/GraphicsPrimitives.h"
#include "Graphics/GraphicsTexturePrimitives.h"
#include "Graphics/GraphicsTextureSlots.h"
#include "Sprites/SpriteClass.h"
#include "Sprites/SpriteMain.h"
#include "Text/FontClass.h"
#include "Text/FontMain.h"
#include "Text/FontSdf.h"
#include "Text/FontText.h"

namespace {

constexpr float kPi = 3.1415927f;

// How a run is placed and coloured.
struct RunPlacement {
    float sx = 1.0f, sy = 1.0f; // scales of the glyph images and advances
    // The pen and the line steps use cs and sn even when rotated is false, so an unrotated run
    // must keep them at 1 and 0.
    float cs = 1.0f, sn = 0.0f; // cosine and sine of the angle (1, 0 unrotated)
    // Handed to the sprite draw calls, while glyph quads are placed by cs and sn alone; all three
    // must describe the same angle.
    float angle = 0.0f;         // degrees (sprite fonts)
    bool rotated = false;       // place along the rotated axes
    bool borderScaled = false;  // the one-pixel border is scaled with the glyph
    // Room text elements: pen not raised by the ascender offset, y offsets
    // unscaled, letter spacing after every character and the word spacing
    // after every space.
    bool spaced = false;
    bool baseline = false; // spaced runs: the pen moves down to the baseline
    // Added to the pen as it is, not multiplied by sx.
    float letterSpacing = 0.0f;
    float wordSpacing = 0.0f;
};

// The corner colours of a glyph: one colour, or the line's gradient.
struct RunColours {
    // Also the fallback for a gradient line whose measured width is 0, so it is filled for
    // coloured text too.
    uint32_t packed[4];  // one colour (alpha byte included, corner bits set)
    uint32_t corners[4]; // gradient: top-left, top-right, bottom-right, bottom-left
    uint32_t alphaByte;  // gradient: the alpha byte
    // Set again for each line by DrawTextLines, since every line spans the whole gradient.
    float lineWidth;     // gradient: the line's width (0: no gradient)
};

// The texture a font draws from and where its glyphs' page lies on it.
struct GlyphTexture {
    DeviceTexture* device;
    float tu, tv; // 1 / texture size
    // Glyph coordinates are relative to the page, so this origin is added before scaling to
    // texture coordinates.
    float pageX, pageY;
};

// Finds the texture through the page entry when the font has one, else through the font's own
// texture id. On false the output is only partly written and must not be used; the caller then
// draws nothing for the line.
bool ResolveGlyphTexture(const CFontQX& font, GlyphTexture* out) {
    int32_t texture = font.textureId;
    out->pageX = 0.0f;
    out->pageY = 0.0f;
    if (font.pageEntry != nullptr) {
        texture = font.pageEntry->texture;
        out->pageX = static_cast<float>(font.pageEntry->x);
        out->pageY = static_cast<float>(font.pageEntry->y);
    }
    if (texture < 0) return false;
    const TextureRecord* record = GetTextureForDraw(texture, false, false, false, true);
    if (record == nullptr || record->deviceTexture == nullptr) return false;
    out->device = record->deviceTexture;
    out->tu = record->reciprocalWidth;
    out->tv = record->reciprocalHeight;
    return true;
}

void GlyphColours(const RunColours& c, float left, float right, uint32_t out[4]) {
    if (c.lineWidth <= 0.0f) {
        for (int i = 0; i < 4; ++i)
            out[i] = c.packed[i];
        return;
    }
    const float a = left / c.lineWidth;
    const float b = right / c.lineWidth;
    // The corners were masked to 24 bits in DrawTextLines, so the conversion to signed never
    // changes a value.
    const auto s = [](uint32_t v) { return static_cast<int32_t>(v); };
    // The order is top-left, top-right, bottom-right, bottom-left, the same as the quad's
    // vertices. That is why the lower pair takes b before a.
    const uint32_t merged[4] = {
        MergeColour(s(c.corners[0]), s(c.corners[1]), a), MergeColour(s(c.corners[0]), s(c.corners[1]), b),
        MergeColour(s(c.corners[3]), s(c.corners[2]), b), MergeColour(s(c.corners[3]), s(c.corners[2]), a)};
    PackCornerColours(merged, c.alphaByte, out);
}

// Sprite fonts: frame w of the font's sprite per glyph; spaces only advance.
void DrawSpriteGlyphRun(CFontQX& font, const uint32_t* text, float px, float py, const RunPlacement& p,
                        const RunColours& colours, float alpha) {
    CSprite* sprite = LookupSprite(font.spriteIndex);
    if (sprite == nullptr) return;
    // The sprite calls take alpha as a separate argument, so the alpha byte is stripped here.
    const uint32_t colour = colours.packed[0] & 0xFFFFFFu;
    float advanced = 0.0f;
    for (const uint32_t* at = text; *at != 0; ++at) {
        const FontGlyph* glyph = font.FindGlyph(*at, true);
        // A character without a glyph neither draws nor advances. Kerning, letter spacing and word
        // spacing play no part in sprite runs.
        if (glyph == nullptr) continue;
        const float step = static_cast<float>(glyph->shift) * p.sx;
        if (*at != 32) {
            const float u = static_cast<float>(glyph->offset) * p.sx;
            const float v = static_cast<float>(glyph->yOffset) * p.sy;
            // Turns the glyph's scaled offset from text space to the screen. At 90 degrees (cs 0,
            // sn 1) an offset of u = 10 moves the glyph 10 up, because screen y grows downwards.
            const float gx = px + u * p.cs + v * p.sn;
            const float gy = py - u * p.sn + v * p.cs;
            const float frame = static_cast<float>(glyph->w);
            if (colours.lineWidth > 0.0f) {
                uint32_t c[4];
                GlyphColours(colours, advanced, advanced + step, c);
                const float ox = static_cast<float>(sprite->xoffset) * p.sx;
                const float oy = static_cast<float>(sprite->yoffset) * p.sy;
                sprite->DrawGeneral(frame, 0.0f, 0.0f, static_cast<float>(sprite->width),
                                    static_cast<float>(sprite->height), gx - ox, gy - oy, p.sx, p.sy, p.angle,
                                    c[0] & 0xFFFFFFu, c[1] & 0xFFFFFFu, c[2] & 0xFFFFFFu, c[3] & 0xFFFFFFu,
                                    alpha);
            } else {
                sprite->Draw(frame, gx, gy, p.sx, p.sy, p.angle, colour, alpha);
            }
        }
        // The pen follows the text's direction on screen, while advanced keeps the plain distance
        // along the line that the gradient needs.
        px += step * p.cs;
        py -= step * p.sn;
        advanced += step;
    }
}

// One line of glyphs with its pen at (px, py), the line's top.
void DrawGlyphRunWith(CFontQX& font, const uint32_t* text, float px, float py, const RunPlacement& p,
                      const RunColours& colours, float alpha) {
    // The pen moves up to the line's ascender offset.
    if (!p.spaced) {
        // Upwards in text space is (0, -rise), which the rotation turns into (-rise sin t, -rise
        // cos t), so both coordinates change and the line rises along its own axis.
        const float rise = static_cast<float>(font.ascenderOffset) * p.sy;
        px -= p.sn * rise;
        py -= p.cs * rise;
    } else if (p.baseline) {
        // With line height 20, ascender 14, ascender offset 2 and scale 1 the pen moves down 4.
        // Changing only y is enough because DrawTextElement, which sets up the spaced runs, never
        // rotates them.
        py += static_cast<float>(font.lineHeight - font.ascender - font.ascenderOffset) * p.sy;
    }
    // Checked after the pen has been adjusted, so sprite and texture fonts start from the same
    // point, and before the texture lookup, which sprite fonts don't use.
    if (font.spriteIndex >= 0) {
        DrawSpriteGlyphRun(font, text, px, py, p, colours, alpha);
        return;
    }
    GlyphTexture tex;
    if (!ResolveGlyphTexture(font, &tex)) return;
    // An SDF font's quads start this much further left and up, before scaling; the pen and the
    // advances are not affected. Other fonts use 0.
    const float t = font.IsSdfEnabled() ? static_cast<float>(font.sdfSpread) : 0.0f;
    const float z = GetCurrentDrawDepth();
    // Distance covered along the line, whatever the rotation; GlyphColours reads it.
    float advanced = 0.0f;
    // Only meaningful while previousFound is true.
    uint32_t previous = 0;
    bool previousFound = false;
    for (const uint32_t* at = text; *at != 0; ++at) {
        const FontGlyph* glyph = font.FindGlyph(*at, true);
        // With letter spacing 2 and word spacing 3, a space adds 5 to its shift and any other
        // character adds 2.
        const float extra = p.spaced ? p.letterSpacing + (*at == 32 ? p.wordSpacing : 0.0f) : 0.0f;
        if (glyph == nullptr) {
            // In a spaced run a missing glyph still takes up the letter spacing. Only x moves, as
            // spaced runs are unrotated.
            px += p.spaced ? p.letterSpacing : 0.0f;
            advanced += p.spaced ? p.letterSpacing : 0.0f;
            // Without this the next glyph would be kerned against a character that is not its
            // visible neighbour.
            previousFound = false;
            continue;
        }
        // The pairs belong to the second glyph and are searched by the preceding character. The
        // pen moves before the quad is placed, so the amount shifts this glyph and everything
        // after it.
        if (previousFound && glyph->kerningCount > 0) {
            if (const KerningPair* pair = FindKerningAmount(&font, previous, glyph)) {
                const float k = static_cast<float>(pair->amount) * p.sx;
                px += k * p.cs;
                py -= k * p.sn;
                advanced += k;
            }
        }
        const float step = static_cast<float>(glyph->shift) * p.sx;
        // An image with no area, as a space may have, takes no vertices, but the pen still
        // advances and the character still counts for kerning.
        if (glyph->w * glyph->h > 0) {
            // Text-space top-left and size of the image with its border.
            const float gw = static_cast<float>(glyph->w + 2);
            const float gh = static_cast<float>(glyph->h + 2);
            // Decides whether the border pixel is taken off before or after scaling. With offset
            // 3, t 0 and sx 2 the left edge is (3 - 1) * 2 = 4 with a scaled border and 3 * 2 - 1
            // = 5 without.
            const float left = p.borderScaled ? (static_cast<float>(glyph->offset) - t - 1.0f) * p.sx
                                              : (static_cast<float>(glyph->offset) - t) * p.sx - 1.0f;
            const float top = p.borderScaled ? (static_cast<float>(glyph->yOffset) - t - 1.0f) * p.sy
                              : p.spaced     ? static_cast<float>(glyph->yOffset) - t - 1.0f
                                             : (static_cast<float>(glyph->yOffset) - t) * p.sy - 1.0f;
            const float w = gw * p.sx;
            const float h = gh * p.sy;
            float x[4], y[4];
            // Corners go top-left, top-right, bottom-right, bottom-left in both branches; the
            // colours from GlyphColours rely on this order.
            if (!p.rotated) {
                x[0] = x[3] = px + left;
                x[1] = x[2] = px + left + w;
                y[0] = y[1] = py + top;
                y[2] = y[3] = py + top + h;
            } else {
                const float us[4] = {left, left + w, left + w, left};
                const float vs[4] = {top, top, top + h, top + h};
                // Each corner is turned about the pen, so the quad stays aligned with the line's
                // direction.
                for (int i = 0; i < 4; ++i) {
                    x[i] = px + us[i] * p.cs + vs[i] * p.sn;
                    y[i] = py - us[i] * p.sn + vs[i] * p.cs;
                }
            }
            // The texel rectangle starts one texel before the glyph and spans its size plus 2,
            // unscaled, to match the bordered quad. With page x 100, glyph x 10 and width 8 it
            // runs from texel 109 to 119.
            const float u0 = (tex.pageX + static_cast<float>(glyph->x) - 1.0f) * tex.tu;
            const float v0 = (tex.pageY + static_cast<float>(glyph->y) - 1.0f) * tex.tv;
            const float u1 = (tex.pageX + static_cast<float>(glyph->x) - 1.0f + gw) * tex.tu;
            const float v1 = (tex.pageY + static_cast<float>(glyph->y) - 1.0f + gh) * tex.tv;
            uint32_t c[4];
            // The colour span is the glyph's advance rather than its image width, so neighbouring
            // glyphs meet at the same gradient fraction when no kerning or extra spacing lies
            // between them.
            GlyphColours(colours, advanced, advanced + step, c);
            // The quad is written directly into the batch's memory, so the allocation waits until
            // a visible glyph is certain.
            auto* out = static_cast<TexturedVertex*>(
                AllocBatchVertices(kPrimQuadList, tex.device, kVertexFormatTextured, 4));
            WriteQuadVertices(out, x, y, u0, v0, u1, v1, c, z);
        }
        px += (step + extra) * p.cs;
        py -= (step + extra) * p.sn;
        advanced += step + extra;
        previous = *at;
        previousFound = true;
    }
}

// What the four draw-text forms share once their arguments are read.
struct TextDraw {
    float x, y;
    int32_t separation, maxWidth;
    // Read only when transformed is set.
    float xscale, yscale, angle; // degrees
    bool transformed;
    bool coloured;
    // Four corners, read only when coloured is set; the other forms pass null.
    const uint32_t* colours;
    float alpha;
};

// Splits the text, moves the whole block up for the vertical alignment, then for each pass places
// every line by the horizontal alignment and hands it to DrawGlyphRunWith. The three vertical
// alignment branches round and count differently, so they can't be merged without moving text.
void DrawTextLines(CFontQX* font, const char* text, const TextDraw& d) {
    if (font == nullptr) return;
    TStringList list;
    // Wrapping happens before scaling: with font scale 1, a maximum width of 100 and an xscale of
    // 2 give lines up to 200 pixels wide on screen.
    SplitTextIntoLines(font, text, d.maxWidth, list);
    const int32_t k = list.Count();
    if (k == 0) return;
    const int32_t lineHeight = font->GetLineHeight();
    // Only a negative separation means the line height; 0 is kept and draws all lines on top of
    // each other.
    const int32_t sep = d.separation < 0 ? lineHeight : d.separation;

    RunPlacement p{.sx = font->scaleX, .sy = font->scaleY, .cs = 1.0f, .sn = 0.0f};
    float stepX = 0.0f;
    float stepY = static_cast<float>(sep);
    float x = d.x;
    float y = d.y;
    const int32_t valign = GetTextVAlign();
    if (d.transformed) {
        const float theta = d.angle * kPi / 180.0f;
        p.cs = std::cos(theta);
        p.sn = std::sin(theta);
        p.sx = d.xscale * font->scaleX;
        p.sy = d.yscale * font->scaleY;
        p.angle = d.angle;
        p.rotated = std::fabs(d.angle) >= 0.001f;
        p.borderScaled = true;
        // Angles under 0.001 degrees count as none. The exact 1 and 0 are needed because the
        // unrotated quads ignore cs and sn while the pen still uses them.
        if (!p.rotated) {
            p.cs = 1.0f;
            p.sn = 0.0f;
        }
        // Lines follow one another along the text's own downward axis. At 90 degrees with
        // separation 20 and yscale 1, each line starts 20 pixels further right and none further
        // down.
        stepX = p.sn * d.yscale * static_cast<float>(sep);
        stepY = p.cs * d.yscale * static_cast<float>(sep);
        // Counts in line steps: three lines move back 1.5 steps for the middle and 3 for the
        // bottom.
        const float back = valign == 1   ? 0.5f * static_cast<float>(k)
                           : valign == 2 ? static_cast<float>(k)
                                         : 0.0f;
        x -= back * stepX;
        y -= back * stepY;
    } else if (d.coloured) {
        // Every line counts as one separation, and the middle is an integer division: three lines
        // at separation 15 move up 45 / 2 = 22.
        if (valign == 1) y -= static_cast<float>((k * sep) / 2);
        if (valign == 2) y -= static_cast<float>(k * sep);
    } else {
        // Here the last line counts with its line height. With line height 20, separation 30 and
        // three lines, the middle moves up 10 + 30 = 40 and the bottom 20 + 60 = 80, where the
        // coloured form would move 90.
        if (valign == 1) y -= static_cast<float>(lineHeight / 2 + ((k - 1) * sep) / 2);
        if (valign == 2) y -= static_cast<float>(lineHeight + (k - 1) * sep);
    }

    // Zeroed so that lineWidth stays 0 for text without corner colours, which makes GlyphColours
    // use the packed ones.
    RunColours colours{};
    if (d.coloured) {
        for (int i = 0; i < 4; ++i)
            colours.corners[i] = d.colours[i] & 0xFFFFFFu;
        colours.alphaByte = AlphaByteTruncated(d.alpha);
        PackCornerColours(colours.corners, colours.alphaByte, colours.packed);
    } else {
        GetQuadColours(GetDrawColour() & 0xFFFFFFu, GetDrawAlpha(), colours.packed);
    }
    // Used by sprite fonts only; glyph quads carry their alpha in the packed colours.
    const float alpha = d.coloured ? d.alpha : GetDrawAlpha();
    const int32_t halign = GetTextHAlign();
    const bool sdf = font->IsSdfEnabled();
    const bool shadow = FontNeedsShadowPass(font, nullptr);
    // Pass 0 draws the shadow and pass 1 the text, so the text lands on top. Without a shadow the
    // loop starts at 1.
    for (int pass = shadow ? 0 : 1; pass < 2; ++pass) {
        float ox = x;
        float oy = y;
        if (pass == 0) {
            float sx = font->effects.dropShadowOffsetX;
            float sy = font->effects.dropShadowOffsetY;
            // The shadow offset grows with the scales only in the transformed forms, and is then
            // turned with the text by the same rotation as the glyphs.
            if (d.transformed) {
                sx *= p.sx;
                sy *= p.sy;
            }
            ox += sx * p.cs + sy * p.sn;
            oy += -sx * p.sn + sy * p.cs;
        }
        // Begin and end must stay paired around all the lines of a pass, so nothing in the line
        // loop may return early.
        if (sdf) BeginSDFTextPass(font, pass == 0, nullptr);
        for (int32_t j = 0; j < k; ++j) {
            const uint32_t* line = list.Line(j).text;
            // A blank line draws nothing but keeps its place, because positions come from the
            // index j.
            if (line[0] == 0) continue;
            float lx = ox + static_cast<float>(j) * stepX;
            float ly = oy + static_cast<float>(j) * stepY;
            const int32_t w = font->GetStringWidth(line, 0.0f);
            if (d.coloured) colours.lineWidth = static_cast<float>(w);
            if (halign != 0) {
                float shift;
                if (d.transformed)
                    shift = halign == 1 ? -0.5f * static_cast<float>(w) * d.xscale
                                        : -static_cast<float>(w) * d.xscale;
                else
                    shift = halign == 1 ? static_cast<float>(-(w / 2)) : static_cast<float>(-w);
                // The shift runs along the text's direction, so rotated lines stay aligned with
                // each other.
                lx += shift * p.cs;
                ly -= shift * p.sn;
            }
            DrawGlyphRunWith(*font, line, lx, ly, p, colours, alpha);
        }
        if (sdf) EndSDFTextPass();
    }
}

} // namespace

// With both flags false, DrawTextLines never reads the scales, angle, corner colours or alpha
// passed here; colour and alpha come from the draw state.
void DrawTextPlainWith(CFontQX* font, float x, float y, const char* text, int32_t separation,
                       int32_t maxWidth) {
    DrawTextLines(font, text,
                  TextDraw{x, y, separation, maxWidth, 1.0f, 1.0f, 0.0f, false, false, nullptr, 1.0f});
}

// The given alpha replaces the current draw alpha, and colours must point to four values.
void DrawTextColouredWith(CFontQX* font, float x, float y, const char* text, int32_t separation,
                          int32_t maxWidth, const uint32_t colours[4], float alpha) {
    DrawTextLines(font, text,
                  TextDraw{x, y, separation, maxWidth, 1.0f, 1.0f, 0.0f, false, true, colours, alpha});
}

// Goes through the transformed branch even at scale 1 and angle 0, so its alignment rounding
// differs from the plain form.
void DrawTextTransformedWith(CFontQX* font, float x, float y, const char* text, int32_t separation,
                             int32_t maxWidth, float xscale, float yscale, float angle) {
    DrawTextLines(font, text,
                  TextDraw{x, y, separation, maxWidth, xscale, yscale, angle, true, false, nullptr, 1.0f});
}

void DrawTextTransformedColouredWith(CFontQX* font, float x, float y, const char* text, int32_t separation,
                                     int32_t maxWidth, float xscale, float yscale, float angle,
                                     const uint32_t colours[4], float alpha) {
    DrawTextLines(font, text,
                  TextDraw{x, y, separation, maxWidth, xscale, yscale, angle, true, true, colours, alpha});
}

// The lines already carry their positions from LayoutTextElement, so the current alignments are
// not consulted. The letter spacing should be the one used for the layout, or the drawn widths no
// longer match it.
void DrawTextElement(CFontQX* font, float x, float y, const TStringList& list, float letterSpacing,
                     const FontEffects* effects, bool baseline) {
    if (font == nullptr || list.Count() == 0) return;
    // Resolved here for the shadow offset only; the calls below get the original pointer, where
    // null stands for the font's own effects.
    const FontEffects& fx = effects != nullptr ? *effects : font->effects;
    RunColours colours{};
    GetQuadColours(GetDrawColour() & 0xFFFFFFu, GetDrawAlpha(), colours.packed);
    const bool sdf = font->IsSdfEnabled();
    const bool shadow = FontNeedsShadowPass(font, effects);
    for (int pass = shadow ? 0 : 1; pass < 2; ++pass) {
        const float ox = x + (pass == 0 ? fx.dropShadowOffsetX : 0.0f);
        const float oy = y + (pass == 0 ? fx.dropShadowOffsetY : 0.0f);
        if (sdf) BeginSDFTextPass(font, pass == 0, effects);
        for (int32_t j = 0; j < list.Count(); ++j) {
            const TextLine& line = list.Line(j);
            if (line.text[0] == 0) continue;
            // Built for each line because the word spacing is that line's own justify gap.
            const RunPlacement p{.sx = font->scaleX,
                                 .sy = font->scaleY,
                                 .cs = 1.0f,
                                 .sn = 0.0f,
                                 .spaced = true,
                                 .baseline = baseline,
                                 .letterSpacing = letterSpacing,
                                 .wordSpacing = line.justifyGap};
            DrawGlyphRunWith(*font, line.text, ox + line.xOffset, oy + line.y, p, colours, GetDrawAlpha());
        }
        if (sdf) EndSDFTextPass();
    }
}

namespace {

// The back end ITextDrawing callers reach: every form with the current font.
class FontTextDrawing : public ITextDrawing {
public:
    void DrawText(float x, float y, const char* text, int32_t separation, int32_t width) override {
        DrawTextPlainWith(SelectCurrentFont(), x, y, text, separation, width);
    }
    float MeasureTextWidth(const char* text) override {
        // A maximum width of -1 turns wrapping off, so only line breaks in the text split it. The
        // leading :: is needed because this method hides the free function of the same name.
        return static_cast<float>(::MeasureTextWidth(SelectCurrentFont(), text, -1));
    }
    void DrawTextColoured(float x, float y, const char* text, int32_t separation, int32_t width,
                          const uint32_t colours[4], float alpha) override {
        DrawTextColouredWith(SelectCurrentFont(), x, y, text, separation, width, colours, alpha);
    }
    void DrawTextTransformed(float x, float y, const char* text, int32_t separation, int32_t width,
                             float xscale, float yscale, float angle) override {
        DrawTextTransformedWith(SelectCurrentFont(), x, y, text, separation, width, xscale, yscale, angle);
    }
    void DrawTextTransformedColoured(float x, float y, const char* text, int32_t separation, int32_t width,
                                     float xscale, float yscale, float angle, const uint32_t colours[4],
                                     float alpha) override {
        DrawTextTransformedColouredWith(SelectCurrentFont(), x, y, text, separation, width, xscale, yscale,
                                        angle, colours, alpha);
    }
    // Lays the text out first so that the frame learns the final size before anything is drawn,
    // then draws at the origin between the two frame calls. AfterDraw follows BeforeDraw even when
    // there are no lines to draw.
    void DrawTextElement(const char* text, int32_t frameWidth, int32_t frameHeight, uint32_t alignment,
                         bool wrap, float charSpacing, float lineSpacing, float paragraphSpacing,
                         TextElementFrame* frame) override {
        CFontQX* font = SelectCurrentFont();
        // Must outlive the drawing, since each line's text points into this list's buffer.
        TStringList lines;
        float width = 0.0f;
        float height = 0.0f;
        LayoutTextElement(font, text, lines, frameWidth, frameHeight, static_cast<int32_t>(alignment), wrap,
                          charSpacing, lineSpacing, paragraphSpacing, &width, &height);
        if (frame != nullptr) frame->BeforeDraw(width, height);
        ::DrawTextElement(font, 0.0f, 0.0f, lines, charSpacing, nullptr, false);
        if (frame != nullptr) frame->AfterDraw();
    }
};

} // namespace

// Created on the first call and never deleted, so the reference stays valid for the rest of the
// program, including while other static objects are destroyed.
ITextDrawing& GetFontTextDrawing() {
    static FontTextDrawing* const backend = new FontTextDrawing();
    return *backend;
}
