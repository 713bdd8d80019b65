// The layer walk of the room drawing and the element routines it draws
// inline, the layer routines the draw passes share, and the room drawing's
// back end.
//
// Per layer, from the last layer of the room's list (greatest depth) to the
// first, skipping invisible layers and layers of another pass: draw depth,
// port space, "layer_begin", shader, begin script; the elements in list
// order; then end script, shader reset, "layer_end", port space, in the
// reverse order. Instance elements stand at the head of a layer's list with
// the deactivated ones behind the active ones, so the first deactivated
// instance ends the layer's element walk. Draw events may change instances;
// those changes are deferred by the instance lists, so each layer's list
// stays as it is while it is walked. A runtime error raised outside an
// event (an element that cannot be drawn, a layer script, effect call or
// shader) leaves the room draw; the frame reports it.
#include "Core/Conversion.h"
#include "Core/Error.h"
#include "Core/Instance.h"
#include "Core/Prototype.h"
#include "Core/RunState.h"
#include "Core/ScriptMain.h"
#include "Graphics/GraphicsBatch.h"
#include "Graphics/GraphicsDrawDepth.h"
#include "Graphics/GraphicsMatrix.h"
#include "Graphics/GraphicsPrimitives.h"
#include "Graphics/GraphicsRenderState.h"
#include "Graphics/GraphicsShader.h"
#include "Graphics/GraphicsTargetClear.h"
#include "Graphics/GraphicsTexture.h"
#include "Graphics/LayerEffects.h"
#include "Graphics/TextDrawing.h"
#include "Objects/Events.h"
#include "Objects/Instance.h"
#include "Objects/ObjectClass.h"
#include "Room/Background.h"
#include "Room/LayerBuiltins.h"
#include "Room/LayerGCProxy.h"
#include "Room/LayerLoad.h"
#include "Room/LayerMain.h"
#include "Room/Particles.h"
#include "Room/RoomDraw.h"
#include "Room/RoomDrawing.h"
#include "Room/RoomMain.h"
#include "Sprites/Sequences.h"
#include "Sprites/SpriteClass.h"
#include "Sprites/SpriteData.h"
#include "Sprites/SpriteMain.h"

#include <algorithm>
#include <cmath>

namespace {

// Script indices below this are offsets into the script ids.
constexpr int32_t kScriptIdBase = 100000;
// Visible, not destroyed, not deactivated, no destruction pending.
constexpr uint32_t kDrawableMask = INSTANCE_FLAG_DESTROYED | INSTANCE_FLAG_DEACTIVATED |
                                   INSTANCE_FLAG_VISIBLE | INSTANCE_FLAG_DESTROY_PENDING;
constexpr uint32_t kDrawnBySequence = INSTANCE_FLAG_SEQUENCE_OWNED | INSTANCE_FLAG_DRAWN_BY_SEQUENCE;
constexpr const char* kNineSliceBackground =
    "Background can't draw sprites that have nine-slice drawing enabled\n";

// The instance whose Draw event runs is the current drawing instance for
// the event.
class DrawingInstanceScope {
public:
    explicit DrawingInstanceScope(CInstance* instance) { CurrentSkeletonInstance = instance; }
    ~DrawingInstanceScope() { CurrentSkeletonInstance = nullptr; }
    DrawingInstanceScope(const DrawingInstanceScope&) = delete;
    DrawingInstanceScope& operator=(const DrawingInstanceScope&) = delete;
};

// A sprite's origin at 0 for a background draw, put back whatever happens.
class OriginScope {
public:
    explicit OriginScope(CSprite& sprite) : m_sprite(sprite), m_x(sprite.xoffset), m_y(sprite.yoffset) {
        sprite.xoffset = 0;
        sprite.yoffset = 0;
    }
    ~OriginScope() {
        m_sprite.xoffset = m_x;
        m_sprite.yoffset = m_y;
    }
    OriginScope(const OriginScope&) = delete;
    OriginScope& operator=(const OriginScope&) = delete;

private:
    CSprite& m_sprite;
    int32_t m_x, m_y;
};

// An instance that a sequence owns and draws is drawn by its sequence's
// instance track instead.
void DrawInstance(CInstance* instance) {
    const uint32_t flags = instance->m_flags;
    if ((flags & kDrawableMask) != INSTANCE_FLAG_VISIBLE || (flags & kDrawnBySequence) == kDrawnBySequence)
        return;
    DrawInstanceAsElement(instance);
}

} // namespace

void DrawInstanceAsElement(CInstance* instance) {
    if (instance->m_pObject == nullptr) return;
    const uint32_t flags = instance->m_flags;
    if (instance->m_pObject->HasEvent(kEventTypeDraw, kEventSubtypeDraw)) {
        const DrawingInstanceScope drawing(instance);
        PerformEventOn(instance, instance, kEventTypeDraw, kEventSubtypeDraw);
        return;
    }
    CSprite* sprite = LookupSprite(instance->sprite_index);
    if (sprite == nullptr) return;
    if ((flags & INSTANCE_FLAG_PLAIN_TRANSFORM) != 0)
        sprite->DrawForInstanceSimple(instance);
    else
        sprite->DrawForInstance(instance);
}

namespace {

// A tile (legacy or element) in the room: drawn when its sprite exists and
// its rectangle, at its own position without the layer offset, meets the
// cull rectangle.
void DrawTileRect(const CullRectangle& cull, const CLayer& layer, int32_t spriteIndex, float x, float y,
                  int32_t left, int32_t top, int32_t width, int32_t height, float xscale, float yscale,
                  uint32_t colour, float alpha) {
    const float x2 = x + static_cast<float>(width) * xscale;
    const float y2 = y + static_cast<float>(height) * yscale;
    if (!(cull.right >= std::min(x, x2) && cull.bottom >= std::min(y, y2) && std::max(x, x2) >= cull.left &&
          std::max(y, y2) >= cull.top))
        return;
    CSprite* sprite = LookupSprite(spriteIndex);
    if (sprite == nullptr) return;
    sprite->DrawPart(0.0f, static_cast<float>(left), static_cast<float>(top), static_cast<float>(width),
                     static_cast<float>(height), x + layer.xOffset, y + layer.yOffset, xscale, yscale, colour,
                     alpha);
}

void DrawLegacyTiles(const CullRectangle& cull, const CLayer& layer,
                     const CLayerLegacyTilesElement& element) {
    for (const CLegacyTileBlock* block = element.firstBlock; block != nullptr; block = block->next) {
        for (int32_t i = 0; i < block->used && i < kLegacyTileBlockSize; ++i) {
            const CLegacyTile& tile = block->tiles[i];
            if (!tile.visible) continue;
            DrawTileRect(cull, layer, tile.background, tile.x, tile.y, tile.sourceX, tile.sourceY, tile.width,
                         tile.height, tile.xscale, tile.yscale, tile.blend, tile.alpha);
        }
    }
}

// Scale (sx, sy), then translation (tx, ty).
Matrix ScaleTranslate(float sx, float sy, float tx, float ty) {
    Matrix m;
    MatrixIdentity(m);
    m.m[0] = sx;
    m.m[5] = sy;
    m.m[12] = tx;
    m.m[13] = ty;
    return m;
}

void DrawParticleSystem(const CLayerParticleSystemElement& element) {
    IParticleServices& particles = GetParticleServices();
    float sx = 0.0f;
    float sy = 0.0f;
    float angle = 0.0f;
    bool automatic = false;
    if (!particles.GetSystemPlacement(element.systemInstance, &sx, &sy, &angle, &automatic) || !automatic)
        return;
    Matrix kept;
    GetMatrix(kMatrixWorld, kept);
    Matrix rotation;
    MatrixBuildRotationZ(rotation, angle + element.angle);
    Matrix w;
    MatrixProduct(w, ScaleTranslate(1.0f, 1.0f, -sx, -sy),
                  ScaleTranslate(element.xscale, element.yscale, 0.0f, 0.0f));
    MatrixProduct(w, w, rotation);
    w.m[12] += element.x + sx;
    w.m[13] += element.y + sy;
    SetMatrix(kMatrixWorld, w);
    MarkViewChanged();
    particles.SetSystemTransform(element.systemInstance, w.m);
    particles.DrawSystem(element.systemInstance, element.blend, element.alpha);
    SetMatrix(kMatrixWorld, kept);
    MarkViewChanged();
}

// The text clip stack. Wrapped text more than 2 pixels wider or taller than
// its frame is drawn through the stencil: the frame quad first writes the
// clip's reference (the stack depth) where the frame is, the text is drawn
// only there, and the frame quad then clears its mark. The nine states the
// clips change are saved when the stack first grows and restored when it is
// empty again.
constexpr int32_t kClipSavedStates[9] = {RS_STENCILREF,      RS_STENCILENABLE,    RS_STENCILFUNC,
                                         RS_STENCILPASS,     RS_COLORWRITEENABLE, RS_ZWRITEENABLE,
                                         RS_ALPHATESTENABLE, RS_ALPHATESTREF,     RS_ALPHATESTFUNC};
// Stencil functions and operations by their render-state numbers.
constexpr uint32_t kCmpEqual = 3, kCmpLessEqual = 4, kCmpGreater = 5;
constexpr uint32_t kOpZero = 2, kOpReplace = 3, kOpIncrement = 7;

struct TextClipStack {
    int32_t depth = 0;
    uint32_t saved[9] = {};
};
TextClipStack g_textClips;

void SetState(int32_t index, uint32_t value) {
    g_RenderStateManager.SetRenderState(index, value);
}
uint32_t Saved(int32_t index) {
    for (int i = 0; i < 9; ++i)
        if (kClipSavedStates[i] == index) return g_textClips.saved[i];
    return 0;
}

// One entry of the stack: the states it sets while its frame is marked.
struct TextClipNode {
    uint32_t stencilRef;
    void Apply() const {
        SetState(RS_STENCILREF, stencilRef);
        SetState(RS_STENCILFUNC, kCmpGreater);
        SetState(RS_STENCILPASS, kOpReplace);
        SetState(RS_COLORWRITEENABLE, 0);
        SetState(RS_ZWRITEENABLE, 0);
    }
};

// The frame's own pixels take part in the stencil even where the text's
// alpha test would have dropped them.
void FrameAlphaTest() {
    if (Saved(RS_ALPHATESTENABLE) != 0) return;
    SetState(RS_ALPHATESTENABLE, 1);
    SetState(RS_ALPHATESTREF, 0);
    SetState(RS_ALPHATESTFUNC, kCmpGreater);
}

void DrawClipFrame(int32_t frameWidth, float frameHeight) {
    const float w = static_cast<float>(frameWidth) + 1.0f;
    const float h = frameHeight + 1.0f;
    const float corners[4][2] = {{0.0f, 0.0f}, {0.0f, h}, {w, 0.0f}, {w, h}};
    const float z = GetCurrentDrawDepth();
    auto* out =
        static_cast<ColourVertex*>(AllocBatchVertices(kPrimTriangleStrip, nullptr, kVertexFormatColour, 4));
    for (int i = 0; i < 4; ++i)
        out[i] = ColourVertex{corners[i][0], corners[i][1], z, 0xFFFFFFFFu};
    FlushBatch();
}

// Clips a wrapped text element to its frame when its lines overflow it.
class TextClip final : public TextElementFrame {
public:
    TextClip(bool wrap, int32_t frameWidth, float frameHeight)
        : m_wrap(wrap), m_frameWidth(frameWidth), m_frameHeight(frameHeight) {}

    void BeforeDraw(float width, float height) override {
        m_clipped =
            m_wrap && (width > static_cast<float>(m_frameWidth) + 2.0f || height > m_frameHeight + 2.0f);
        if (!m_clipped) return;
        TextClipStack& stack = g_textClips;
        if (stack.depth == 0) {
            for (int i = 0; i < 9; ++i)
                stack.saved[i] = g_RenderStateManager.GetRenderState(kClipSavedStates[i]);
            SetState(RS_STENCILENABLE, 1);
        }
        m_node = TextClipNode{static_cast<uint32_t>(++stack.depth)};
        m_node.Apply();
        FrameAlphaTest();
        DrawClipFrame(m_frameWidth, m_frameHeight);
        const bool outermost = stack.depth == 1;
        SetState(RS_STENCILPASS, kOpIncrement);
        SetState(RS_STENCILFUNC, outermost ? kCmpLessEqual : kCmpEqual);
        SetState(RS_COLORWRITEENABLE, outermost ? Saved(RS_COLORWRITEENABLE) : 0);
        SetState(RS_ZWRITEENABLE, outermost ? Saved(RS_ZWRITEENABLE) : 0);
        if (Saved(RS_ALPHATESTENABLE) == 0) {
            SetState(RS_ALPHATESTENABLE, 0);
            SetState(RS_ALPHATESTREF, Saved(RS_ALPHATESTREF));
            SetState(RS_ALPHATESTFUNC, Saved(RS_ALPHATESTFUNC));
        }
    }
    void AfterDraw() override {
        if (!m_clipped) return;
        FrameAlphaTest();
        SetState(RS_STENCILPASS, kOpZero);
        SetState(RS_STENCILFUNC, kCmpEqual);
        SetState(RS_COLORWRITEENABLE, 0);
        SetState(RS_ZWRITEENABLE, 0);
        DrawClipFrame(m_frameWidth, m_frameHeight);
        TextClipStack& stack = g_textClips;
        --stack.depth;
        m_node.Apply();
        if (stack.depth == 0)
            for (int i = 0; i < 9; ++i)
                SetState(kClipSavedStates[i], stack.saved[i]);
    }

private:
    bool m_wrap;
    int32_t m_frameWidth;
    float m_frameHeight;
    bool m_clipped = false;
    TextClipNode m_node{0};
};

} // namespace

void DrawTextBlock(const char* text, int32_t font, uint32_t colour, float alpha, int32_t frameWidth,
                   float frameHeight, uint32_t alignment, bool wrap, float charSpacing, float lineSpacing,
                   float paragraphSpacing) {
    const int32_t keptFont = GetDrawFont();
    const uint32_t keptColour = GetDrawColour();
    const float keptAlpha = GetDrawAlpha();
    SetDrawFont(font);
    SetDrawColour(colour);
    SetDrawAlpha(alpha);
    TextClip clip(wrap, frameWidth, frameHeight);
    GetTextDrawing().DrawTextElement(text, frameWidth, static_cast<int32_t>(frameHeight), alignment, wrap,
                                     charSpacing, lineSpacing, paragraphSpacing, &clip);
    SetDrawFont(keptFont);
    SetDrawColour(keptColour);
    SetDrawAlpha(keptAlpha);
}

namespace {

void DrawLayerElements(const CullRectangle& cull, CLayer& layer) {
    for (CLayerElement* element = layer.firstElement; element != nullptr; element = element->next) {
        switch (element->kind) {
        case kLayerElementBackground:
            DrawBackgroundElement(cull, layer, *static_cast<CLayerBackgroundElement*>(element));
            break;
        case kLayerElementInstance: {
            CInstance* instance = static_cast<CLayerInstanceElement*>(element)->instance;
            if (instance == nullptr) break;
            if ((instance->m_flags & INSTANCE_FLAG_DEACTIVATED) != 0) return;
            DrawInstance(instance);
            break;
        }
        case kLayerElementLegacyTiles:
            DrawLegacyTiles(cull, layer, *static_cast<CLayerLegacyTilesElement*>(element));
            break;
        case kLayerElementSprite: {
            const auto& sprite = *static_cast<CLayerSpriteElement*>(element);
            if (CSprite* record = LookupSprite(sprite.spriteIndex))
                record->Draw(sprite.imageIndex, sprite.x + layer.xOffset, sprite.y + layer.yOffset,
                             sprite.xscale, sprite.yscale, sprite.angle, sprite.blend, sprite.alpha);
            break;
        }
        case kLayerElementTilemap: {
            auto* tilemap = static_cast<CLayerTilemapElement*>(element);
            UnpackTilemapCells(tilemap);
            DrawTilemapElement(cull, &layer, *tilemap, 0.0f, 0.0f, 0.0f);
            break;
        }
        case kLayerElementParticleSystem:
            DrawParticleSystem(*static_cast<CLayerParticleSystemElement*>(element));
            break;
        case kLayerElementTile: {
            const auto& tile = *static_cast<CLayerTileElement*>(element);
            if (tile.visible)
                DrawTileRect(cull, layer, tile.spriteIndex, tile.x, tile.y, tile.regionLeft, tile.regionTop,
                             tile.width, tile.height, tile.xscale, tile.yscale, tile.blend, tile.alpha);
            break;
        }
        case kLayerElementSequence: {
            const float rect[4] = {cull.left, cull.top, cull.right, cull.bottom};
            GetSequenceServices().DrawSequenceElement(rect, &layer,
                                                      static_cast<CLayerSequenceElement*>(element));
            break;
        }
        case kLayerElementText:
            DrawLayerTextElement(cull, layer, *static_cast<CLayerTextElement*>(element));
            break;
        default:
            break;
        }
    }
}

// The plain-colour background: one strip over the whole target under
// identity matrices, at z = 1.
void FillTarget(uint32_t colour) {
    Matrix world;
    Matrix view;
    Matrix projection;
    GetMatrix(kMatrixWorld, world);
    GetMatrix(kMatrixView, view);
    GetMatrix(kMatrixProjection, projection);
    Matrix identity;
    MatrixIdentity(identity);
    SetTransformMatrices(&identity, &identity, &identity);
    g_RenderStateManager.PushState();
    g_RenderStateManager.SetRenderState(RS_CULLMODE, 0);
    g_RenderStateManager.SetRenderState(RS_FOGENABLE, 0);
    const float corners[4][2] = {{-1.0f, -1.0f}, {-1.0f, 1.0f}, {1.0f, -1.0f}, {1.0f, 1.0f}};
    DeviceTexture* white = GetWhiteTexture();
    if (GetCurrentShader() != nullptr && white != nullptr) {
        auto* out = static_cast<TexturedVertex*>(
            AllocBatchVertices(kPrimTriangleStrip, white, kVertexFormatTextured, 4));
        for (int i = 0; i < 4; ++i)
            out[i] = TexturedVertex{(corners[i][0] + 1.0f) * 0.5f,
                                    (corners[i][1] + 1.0f) * 0.5f,
                                    colour,
                                    corners[i][0],
                                    corners[i][1],
                                    1.0f};
    } else {
        struct ColourVertex {
            float x, y, z;
            uint32_t colour;
        };
        static_assert(sizeof(ColourVertex) == kVertexFormatColour);
        auto* out = static_cast<ColourVertex*>(
            AllocBatchVertices(kPrimTriangleStrip, nullptr, kVertexFormatColour, 4));
        for (int i = 0; i < 4; ++i)
            out[i] = ColourVertex{corners[i][0], corners[i][1], 1.0f, colour};
    }
    FlushBatch();
    SetTransformMatrices(&world, &view, &projection);
    g_RenderStateManager.PopState(false);
}

// The room drawing's back end.
class RoomDrawModule final : public IRoomDrawing {
public:
    void DrawRoom() override { ::DrawRoom(); }
    int32_t CurrentView() override { return GetRoomDrawState().currentView; }
    void DrawSingleTile(const CBackground& set, uint32_t tileData, int32_t frame, float x, float y,
                        float depth) override {
        DrawTile(set, tileData, frame, x, y, depth);
    }
    void DrawTilemap(const CLayer* layer, const CLayerTilemapElement& tilemap, float x, float y,
                     float depth) override {
        DrawTilemapElement(GetRoomDrawState().cullRect, layer, tilemap, x, y, depth);
    }
};

} // namespace

void DrawLayers(const CullRectangle& cull, int32_t passMask) {
    CRoom* room = Run_Room;
    if (room == nullptr) return;
    for (CLayer* layer = room->lastLayer; layer != nullptr; layer = layer->prev) {
        if (!layer->visible || (layer->pass & passMask) == 0) continue;
        SetCurrentDrawDepth(LayerDrawDepth(layer->depth));
        layer->BeginPortSpace();
        CallLayerEffect(*layer, "layer_begin", kEventTypeDraw, kEventSubtypeDraw);
        SetLayerShader(layer->shader);
        RunLayerScript(layer->id, layer->beginScript, kEventTypeDraw, kEventSubtypeDraw);
        DrawLayerElements(cull, *layer);
        RunLayerScript(layer->id, layer->endScript, kEventTypeDraw, kEventSubtypeDraw);
        if (layer->shader != -1) ResetLayerShader();
        CallLayerEffect(*layer, "layer_end", kEventTypeDraw, kEventSubtypeDraw);
        layer->EndPortSpace();
    }
    FlushBatch();
}

void DrawBackgroundElement(const CullRectangle& cull, const CLayer& layer,
                           const CLayerBackgroundElement& element) {
    const CLayerBackgroundData* data = element.data;
    if (data == nullptr || !data->visible) return;
    CSprite* sprite = LookupSprite(data->spriteIndex);
    if (sprite == nullptr) {
        FillTarget(AlphaByteTruncated(data->alpha) << 24 | (data->blend & 0xFFFFFFu));
        return;
    }
    float xscale = data->xscale;
    float yscale = data->yscale;
    if (data->stretch && Run_Room != nullptr) {
        xscale = static_cast<float>(Run_Room->width) / static_cast<float>(sprite->width);
        yscale = static_cast<float>(Run_Room->height) / static_cast<float>(sprite->height);
    }
    if (sprite->HasEnabledNineSlice()) {
        RaiseRuntimeErrorText(kNineSliceBackground);
        return;
    }
    const OriginScope origin(*sprite);
    sprite->DrawTiled(std::trunc(data->imageIndex), layer.xOffset, layer.yOffset, xscale, yscale,
                      data->htiled, data->vtiled, cull.left, cull.top, cull.right - cull.left,
                      cull.bottom - cull.top, data->blend, data->alpha);
}

void DrawLayerTextElement(const CullRectangle&, const CLayer&, const CLayerTextElement& element) {
    if (element.text == nullptr) return;
    Matrix kept;
    GetMatrix(kMatrixWorld, kept);
    Matrix w;
    MatrixIdentity(w);
    bool changed = false;
    const auto apply = [&](const Matrix& factor) {
        MatrixProduct(w, w, factor);
        changed = true;
    };
    if (element.xorigin != 0.0f || element.yorigin != 0.0f)
        apply(ScaleTranslate(1.0f, 1.0f, -element.xorigin, -element.yorigin));
    if (element.xscale != 1.0f || element.yscale != 1.0f)
        apply(ScaleTranslate(element.xscale, element.yscale, 0.0f, 0.0f));
    if (element.angle != 0.0f) {
        Matrix rotation;
        MatrixBuildRotationZ(rotation, element.angle);
        apply(rotation);
    }
    if (element.x != 0.0f || element.y != 0.0f) apply(ScaleTranslate(1.0f, 1.0f, element.x, element.y));
    if (changed) {
        MatrixProduct(w, w, kept);
        SetMatrix(kMatrixWorld, w);
    }
    DrawTextBlock(element.text, element.font, element.blend, element.alpha,
                  static_cast<int32_t>(element.frameWidth), element.frameHeight, element.alignment,
                  element.wrap, element.charSpacing, element.lineSpacing, 0.0f);
    if (changed) SetMatrix(kMatrixWorld, kept);
}

void RunLayerScript(int32_t layerId, const RValue& script, int32_t type, int32_t subtype) {
    if (!Layer_HasScript(&script)) return;
    const CurrentEventScope events(type, subtype, layerId);
    if ((script.kind & KIND_MASK) == VALUE_OBJECT) {
        // Methods run with the camera script instance as self (the layer
        // script instance while no camera manager made one).
        EnsureLayerScriptInstance();
        VVObjectBase* self =
            g_pCameraScriptInstance != nullptr ? g_pCameraScriptInstance : g_pLayerScriptInstance;
        InvokeMethod(self, self, &script, 0, nullptr);
        return;
    }
    RValue result;
    {
        int32_t id = GetArgInt32(&script, 0);
        if (id < kScriptIdBase) id += kScriptIdBase;
        EnsureLayerScriptInstance();
        auto* self = static_cast<CInstance*>(g_pLayerScriptInstance);
        self->m_flags |= INSTANCE_FLAG_ON_LAYER;
        self->m_layerId = layerId;
        Script_Perform(id, self, self, 0, &result, nullptr);
        self->m_flags &= ~INSTANCE_FLAG_ON_LAYER;
        self->m_layerId = -1;
    }
    result.Release();
}

void CallLayerEffect(const CLayer& layer, const char* name, int32_t type, int32_t subtype) {
    if ((layer.effect.kind & KIND_MASK) == VALUE_UNDEFINED || !layer.effectEnabled) return;
    ILayerEffects& effects = GetLayerEffects();
    VVObjectBase* host = effects.GetEffectFilterHost(layer.effect);
    if (host == nullptr) return;
    const CurrentEventScope events(type, subtype, layer.id);
    effects.InvokeFilterEvent(host, name, layer.id);
}

void SetLayerShader(int32_t shader) {
    // A shader index that names no shader raises "Illegal shader handle".
    if (shader != -1) CallShaderSet(shader);
}

void ResetLayerShader() {
    CallShaderReset();
}

IRoomDrawing& GetRoomDrawModule() {
    static RoomDrawModule module;
    return module;
}
