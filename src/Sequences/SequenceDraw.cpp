// Sequence element drawing: a sequence element's instance drawn at its
// play head. The track lists are walked together with the instance's
// evaluation nodes (the n-th track that is no parameter track and is not
// disabled has the n-th node, as the evaluation made them); each drawn
// track applies its node's matrix to the world matrix and draws by its
// type: graphic tracks their sprite frame, sequence tracks their nested
// sequence on its own timeline, clip masks their subject through the
// stencil, instance tracks the instances the sequence owns, particle tracks
// their system (made here, per track, for the key's asset) and text tracks
// their text.
//
// What always holds: the world matrix is set back to its value before each
// track (and the element) that changed it; the clip-mask level is 0 outside
// clip masks and back to 0 at the end of every outermost one, with the
// render states pushed there popped; the evaluation stack is as it was
// before the element, also when a draw raises.
//
// Main thread only, inside the room draw.
#include "Sequences/SequenceDraw.h"
#include "Core/Instance.h"
#include "Core/RunState.h"
#include "Graphics/GraphicsBatch.h"
#include "Graphics/GraphicsMatrix.h"
#include "Graphics/GraphicsRenderState.h"
#include "Objects/Instance.h"
#include "Particles/ParticleAssets.h"
#include "Particles/ParticleEngine.h"
#include "Room/LayerMain.h"
#include "Room/RoomDraw.h"
#include "Sequences/SequenceEval.h"
#include "Sequences/SequencePlayback.h"
#include "Sprites/NineSlice.h"
#include "Sprites/SpriteClass.h"
#include "Sprites/SpriteMain.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <initializer_list>
#include <utility>

int32_t ClipMaskLevel = 0;

namespace {

// The D3D9 codes the render states take.
constexpr uint32_t kCompareEqual = 3;
constexpr uint32_t kCompareGreater = 5;
constexpr uint32_t kStencilKeep = 1;
constexpr uint32_t kStencilIncrement = 7;
constexpr uint32_t kStencilDecrement = 8;

// Instance flags of an instance a sequence draws, and the flags that must
// then read exactly "visible" (not destroyed, not deactivated, no pending
// destruction).
constexpr uint32_t kDrawnBySequenceFlag = INSTANCE_FLAG_DRAWN_BY_SEQUENCE;
constexpr uint32_t kDrawableMask = INSTANCE_FLAG_DESTROYED | INSTANCE_FLAG_DEACTIVATED |
                                   INSTANCE_FLAG_VISIBLE | INSTANCE_FLAG_DESTROY_PENDING;

struct DrawContext {
    CLayer* layer;
    CLayerSequenceElement* element;
    CSequenceInstanceObject* instance;
};

Matrix WorldMatrix() {
    Matrix world;
    GetMatrix(kMatrixWorld, world);
    return world;
}

// Sets the world matrix to local x world for its scope, and back after.
class WorldScope {
public:
    WorldScope(const float* local, const Matrix& world) : m_kept(world) {
        Matrix product;
        Matrix localMatrix;
        std::copy(local, local + 16, localMatrix.m);
        MatrixMultiply(product, localMatrix, world);
        SetMatrix(kMatrixWorld, product);
        MarkViewChanged();
    }
    ~WorldScope() { SetMatrix(kMatrixWorld, m_kept); }
    WorldScope(const WorldScope&) = delete;
    WorldScope& operator=(const WorldScope&) = delete;

private:
    Matrix m_kept;
};

void DrawTrackList(const DrawContext& context, TrackEvalNode* nodes, float head, float lastHead,
                   float direction, CSequenceBaseTrack* first, CSequenceObject* sequence);

void DrawSequenceTracks(const DrawContext& context, TrackEvalNode* nodes, float head, float lastHead,
                        float direction, CSequenceObject* sequence, bool nested) {
    if (!nested && (sequence->xorigin != 0.0f || sequence->yorigin != 0.0f)) {
        float translate[16];
        SetIdentityMatrix(translate);
        translate[12] = -sequence->xorigin;
        translate[13] = -sequence->yorigin;
        const WorldScope origin(translate, WorldMatrix());
        DrawTrackList(context, nodes, head, lastHead, direction, sequence->tracks, sequence);
        return;
    }
    DrawTrackList(context, nodes, head, lastHead, direction, sequence->tracks, sequence);
}

// The element's blend colour and alpha through the node's colour multiply
// and add; the alpha clamped to 0..1, or with `alphaFloor` off only to at
// most 1.
void NodeColour(const DrawContext& context, const TrackEvalValues& values, bool alphaFloor, uint32_t* colour,
                float* alpha) {
    const uint32_t blend = context.element->blend;
    uint32_t out = 0;
    for (int channel = 0; channel < 3; ++channel) {
        const float base = static_cast<float>((blend >> (8 * channel)) & 0xFFu);
        float c = base * (values.colourMultiply[channel] + values.colourAdd[channel]);
        c = std::min(std::max(c, 0.0f), 255.0f);
        out |= static_cast<uint32_t>(c) << (8 * channel);
    }
    *colour = out;
    float a = context.element->alpha * (values.colourMultiply[3] + values.colourAdd[3]);
    a = std::min(a, 1.0f);
    if (alphaFloor) a = std::max(a, 0.0f);
    *alpha = a;
}

} // namespace

int32_t WrapSequenceFrame(float position, int32_t count) {
    const float truncated = std::trunc(position);
    if (!(truncated >= -2147483648.0f && truncated < 2147483648.0f)) return 0;
    const auto p = static_cast<int64_t>(truncated);
    if (p >= count) return static_cast<int32_t>(p % count);
    if (p < 0) {
        const int64_t back = -p % count;
        return back == 0 ? 0 : static_cast<int32_t>(count - back);
    }
    return static_cast<int32_t>(p);
}

namespace {

// The frame of the sprite a graphic track shows for the key at the head.
float GraphicTrackFrame(const CSequenceObject& sequence, const TrackEvalValues& values, const CSprite& sprite,
                        const CKeyFrameStore<CGraphicTrackKey*>& store, int32_t index, float head,
                        float lastHead) {
    const int32_t count = sprite.num_subimages;
    if (count < 2) return 0.0f;
    const auto* keyframe = store.keys[index];
    const float keyLength = GetKeyLength(store, index, sequence.length);
    float t = std::min(std::max(head, keyframe->frame), keyframe->frame + keyLength) - keyframe->frame;
    if ((values.overrideBits & kOverrideImageSpeed) != 0 && !(values.speedImageOffset < 0.0f))
        t = values.speedImageOffset;
    if ((values.overrideBits & kOverrideImageIndex) != 0)
        return std::min(std::max(std::trunc(values.imageIndex), 0.0f), static_cast<float>(count - 1));
    const CSequenceObject* own = SequenceObjectOf(sprite.sequence);
    double k;
    if (own != nullptr) {
        k = static_cast<double>(own->playbackSpeed) / sequence.playbackSpeed;
        if (own->playbackSpeedType == kSpeedPerGameFrame) k *= g_GameClock.GetFPS();
        float direction = lastHead > head ? -1.0f : 1.0f;
        const float position = FoldByLoopMode(*own, static_cast<float>(t * k), &direction);
        const CSequenceBaseTrack* frames = own->tracks;
        if (frames == nullptr || frames->type != kTrackSpriteFrames) return 0.0f;
        const auto* framesStore = static_cast<const CSequenceSpriteFramesTrack*>(frames)->OwnStore();
        if (framesStore == nullptr) return -1.0f;
        const int32_t at = framesStore->FindKeyAt(position, own->length);
        const CSpriteFramesTrackKey* key = at >= 0 ? framesStore->keys[at]->FirstKey() : nullptr;
        return key != nullptr ? static_cast<float>(key->imageIndex) : -1.0f;
    }
    k = sprite.frame_speed != 0.0f ? sprite.frame_speed : 1.0f;
    if (sprite.frame_type == kSpeedPerSecond) k /= sequence.playbackSpeed;
    return static_cast<float>(WrapSequenceFrame(static_cast<float>(t * k), count));
}

void DrawGraphicTrack(const DrawContext& context, const TrackEvalValues& values, CSequenceBaseTrack* track,
                      CSequenceObject* sequence, float head, float lastHead) {
    int32_t index;
    auto* store = StoreOf<CSequenceGraphicTrack>(track);
    const CGraphicTrackKey* key = CoveringKey(store, head, sequence->length, &index);
    if (key == nullptr) return;
    CSprite* sprite = LookupSprite(key->spriteIndex);
    if (sprite == nullptr) return;
    const float frame = GraphicTrackFrame(*sequence, values, *sprite, *store, index, head, lastHead);
    uint32_t colour;
    float alpha;
    NodeColour(context, values, true, &colour, &alpha);
    float sx = 1.0f;
    float sy = 1.0f;
    const bool nineSlice = sprite->nine_slice != nullptr && sprite->nine_slice->enabled;
    Matrix kept = WorldMatrix();
    bool unscaled = false;
    if (nineSlice) {
        // A nine-slice sprite keeps its native size: the node's scale goes
        // out of the world matrix and into the draw's scales.
        const float* m = values.matrix;
        const float nx = std::sqrt(m[0] * m[0] + m[1] * m[1]);
        const float ny = std::sqrt(m[4] * m[4] + m[5] * m[5]);
        if (nx < 0.999f || nx > 1.001f || ny < 0.999f || ny > 1.001f) {
            Matrix world = kept;
            world.m[0] /= nx;
            world.m[1] /= nx;
            world.m[4] /= ny;
            world.m[5] /= ny;
            SetMatrix(kMatrixWorld, world);
            unscaled = true;
            sx = nx;
            sy = ny;
        }
    }
    sprite->Draw(frame, static_cast<float>(sprite->xoffset) * sx + context.layer->xOffset,
                 static_cast<float>(sprite->yoffset) * sy + context.layer->yOffset, sx, sy, 0.0f, colour,
                 alpha);
    if (unscaled) SetMatrix(kMatrixWorld, kept);
}

CSequenceBaseTrack* PartOfType(CSequenceBaseTrack* track, TrackEvalNode* nodes, int32_t type,
                               TrackEvalNode** node) {
    *node = nullptr;
    TrackEvalNode* at = nodes;
    for (CSequenceBaseTrack* sub = track->subTracks; sub != nullptr; sub = sub->next) {
        if (IsParameterType(sub->type) || sub->IsDisabled()) continue;
        if (sub->type == type) {
            *node = at;
            return sub;
        }
        if (at != nullptr) at = at->nextSibling;
    }
    return nullptr;
}

void SetStates(std::initializer_list<std::pair<int32_t, uint32_t>> states) {
    for (const auto& [index, value] : states)
        g_RenderStateManager.SetRenderState(index, value);
}

// The part's own sub-tracks with the part's node's children, under the
// part's matrix.
void DrawClipPart(const DrawContext& context, CSequenceBaseTrack* part, TrackEvalNode* node, float head,
                  float lastHead, float direction, CSequenceObject* sequence) {
    const SequenceEvalScope scope(part);
    const WorldScope world(node->values.matrix, WorldMatrix());
    DrawTrackList(context, node->firstChild, head, lastHead, direction, part->subTracks, sequence);
}

// A clip mask without its mask or its subject part (or a part without a
// node) draws nothing and leaves the states and the level untouched.
void DrawClipMaskTrack(const DrawContext& context, CSequenceBaseTrack* track, TrackEvalNode* node, float head,
                       float lastHead, float direction, CSequenceObject* sequence) {
    TrackEvalNode* maskNode;
    TrackEvalNode* subjectNode;
    CSequenceBaseTrack* mask = PartOfType(track, node->firstChild, kTrackClipMaskMask, &maskNode);
    CSequenceBaseTrack* subject = PartOfType(track, node->firstChild, kTrackClipMaskSubject, &subjectNode);
    if (mask == nullptr || subject == nullptr || maskNode == nullptr || subjectNode == nullptr) return;
    const bool outermost = ClipMaskLevel == 0;
    if (outermost) g_RenderStateManager.PushState();
    // Whatever a part's drawing raises, the level and the states come back.
    struct LevelGuard {
        int32_t level;
        bool outermost;
        bool popped = false;
        ~LevelGuard() {
            ClipMaskLevel = level;
            if (outermost && !popped) g_RenderStateManager.PopState(false);
        }
    } guard{ClipMaskLevel, outermost};
    const RenderStateManager& rs = g_RenderStateManager;
    const uint32_t colourWrite = rs.GetRenderState(RS_COLORWRITEENABLE);
    const uint32_t zWrite = rs.GetRenderState(RS_ZWRITEENABLE);
    const uint32_t alphaTest = rs.GetRenderState(RS_ALPHATESTENABLE);
    const uint32_t alphaRef = rs.GetRenderState(RS_ALPHATESTREF);
    const uint32_t alphaFunc = rs.GetRenderState(RS_ALPHATESTFUNC);
    const uint32_t stencilEnable = rs.GetRenderState(RS_STENCILENABLE);
    const uint32_t stencilFunc = rs.GetRenderState(RS_STENCILFUNC);
    const uint32_t stencilRef = rs.GetRenderState(RS_STENCILREF);
    const uint32_t stencilPass = rs.GetRenderState(RS_STENCILPASS);
    // Mask in: where the mask draws, the stencil goes up by one.
    SetStates({{RS_ALPHATESTENABLE, 1},
               {RS_ALPHATESTREF, 0},
               {RS_ALPHATESTFUNC, kCompareGreater},
               {RS_STENCILENABLE, 1},
               {RS_STENCILFUNC, kCompareEqual},
               {RS_COLORWRITEENABLE, 0},
               {RS_ZWRITEENABLE, 0},
               {RS_STENCILREF, static_cast<uint32_t>(ClipMaskLevel)},
               {RS_STENCILPASS, kStencilIncrement}});
    ++ClipMaskLevel;
    DrawClipPart(context, mask, maskNode, head, lastHead, direction, sequence);
    --ClipMaskLevel;
    // The colour, depth and alpha-test states of the enclosing drawing come
    // back after the mask pass at every level, so that the subject of a
    // nested clip mask draws visibly too.
    SetStates({{RS_COLORWRITEENABLE, colourWrite},
               {RS_ZWRITEENABLE, zWrite},
               {RS_ALPHATESTENABLE, alphaTest},
               {RS_ALPHATESTREF, alphaRef},
               {RS_ALPHATESTFUNC, alphaFunc}});
    // Subject: drawn only where the stencil holds this level + 1. A clip
    // mask inside the subject works one level up, inside this mask.
    SetStates({{RS_STENCILREF, static_cast<uint32_t>(ClipMaskLevel + 1)}, {RS_STENCILPASS, kStencilKeep}});
    ++ClipMaskLevel;
    DrawClipPart(context, subject, subjectNode, head, lastHead, direction, sequence);
    --ClipMaskLevel;
    // Mask out: the stencil goes back down where the mask draws.
    SetStates({{RS_STENCILPASS, kStencilDecrement},
               {RS_COLORWRITEENABLE, 0},
               {RS_ZWRITEENABLE, 0},
               {RS_ALPHATESTENABLE, 1},
               {RS_ALPHATESTREF, 0},
               {RS_ALPHATESTFUNC, kCompareGreater},
               {RS_STENCILREF, static_cast<uint32_t>(ClipMaskLevel + 1)}});
    ++ClipMaskLevel;
    DrawClipPart(context, mask, maskNode, head, lastHead, direction, sequence);
    --ClipMaskLevel;
    if (outermost) {
        g_RenderStateManager.PopState(false);
        guard.popped = true;
    } else {
        SetStates({{RS_COLORWRITEENABLE, colourWrite},
                   {RS_ZWRITEENABLE, zWrite},
                   {RS_ALPHATESTENABLE, alphaTest},
                   {RS_ALPHATESTREF, alphaRef},
                   {RS_ALPHATESTFUNC, alphaFunc},
                   {RS_STENCILENABLE, stencilEnable},
                   {RS_STENCILFUNC, stencilFunc},
                   {RS_STENCILREF, stencilRef},
                   {RS_STENCILPASS, stencilPass}});
    }
}

// The instances the sequence made for the key's channels, drawn at their
// own places (the sequence set them) under an identity world matrix.
void DrawInstanceTrack(const DrawContext& context, CSequenceBaseTrack* track, CSequenceObject* sequence,
                       float head) {
    int32_t index;
    auto* store = StoreOf<CSequenceInstanceTrack>(track);
    if (CoveringKey(store, head, sequence->length, &index) == nullptr) return;
    auto* keyframe = store->keys[index];
    const SequenceEvalScope keyframeScope(keyframe);
    const Matrix kept = WorldMatrix();
    Matrix identity;
    MatrixIdentity(identity);
    SetMatrix(kMatrixWorld, identity);
    struct Restore {
        const Matrix& world;
        ~Restore() { SetMatrix(kMatrixWorld, world); }
    } restore{kept};
    for (auto& channel : keyframe->channels) {
        if (channel.value == nullptr) continue;
        const SequenceEvalScope keyScope(channel.value);
        const TrackInstanceEntry* entry = context.instance->trackInstances.FindCurrent();
        if (entry == nullptr || entry->instanceId < 0) continue;
        CInstance* shown = FindInstanceById(entry->instanceId);
        if (shown == nullptr) continue;
        const uint32_t flags = shown->m_flags;
        if ((flags & kDrawnBySequenceFlag) == 0 || (flags & kDrawableMask) != INSTANCE_FLAG_VISIBLE) continue;
        DrawInstanceAsElement(shown);
    }
}

// The system made for the track is re-made when the key shows another
// asset; it is stepped by the evaluation, drawn here.
void DrawParticleTrack(const DrawContext& context, const TrackEvalValues& values, CSequenceBaseTrack* track,
                       CSequenceObject* sequence, float head) {
    int32_t index;
    const CParticleTrackKey* key =
        CoveringKey(StoreOf<CSequenceParticleTrack>(track), head, sequence->length, &index);
    if (key == nullptr) return;
    CSequenceInstanceObject* instance = context.instance;
    const int32_t asset = key->particleSystemIndex;
    auto* shown = instance->particleAssets.Find(track->id);
    auto* made = instance->particleSystems.Find(track->id);
    if (made != nullptr && made->value != -1 && (shown == nullptr || shown->value != asset)) {
        ParticleSystem_Destroy(made->value);
        instance->particleSystems.Delete(track->id);
        made = nullptr;
    }
    if ((made == nullptr || made->value == -1) && ParticleSystemAsset_Exists(asset)) {
        const int32_t system = ParticleSystem_CreateFromAsset(asset, context.layer->id, false, -1);
        if (system >= 0) {
            ParticleSystem_SetAutomaticDraw(system, false);
            ParticleSystem_SetAutomaticUpdate(system, false);
            instance->particleSystems.Insert(track->id, system);
            made = instance->particleSystems.Find(track->id);
        }
    }
    if (shown != nullptr)
        shown->value = asset;
    else
        instance->particleAssets.Insert(track->id, asset);
    if (made == nullptr || made->value == -1) return;
    uint32_t colour;
    float alpha;
    NodeColour(context, values, false, &colour, &alpha);
    ParticleSystem_Draw(made->value, colour, alpha);
}

void DrawNestedSequenceTrack(const DrawContext& context, TrackEvalNode* node, CSequenceBaseTrack* track,
                             CSequenceObject* sequence, float head, float lastHead) {
    int32_t index;
    auto* store = StoreOf<CSequenceSequenceTrack>(track);
    const CSequenceTrackKey* key = CoveringKey(store, head, sequence->length, &index);
    if (key == nullptr) return;
    CSequenceObject* nested = SequenceManager::GetSequence(key->sequence);
    if (nested == nullptr || SequenceEvalStack().size() >= kMaxSequenceEvalDepth) return;
    auto* keyframe = store->keys[index];
    const SequenceEvalScope keyframeScope(keyframe);
    const SequenceEvalScope keyScope(const_cast<CSequenceTrackKey*>(key));
    const SequenceEvalScope nestedScope(nested);
    const float span = SequenceKeySpan(*store, index, sequence->length);
    const float truncHead = std::trunc(head);
    if (!(keyframe->frame <= truncHead && truncHead < keyframe->frame + span)) return;
    const float lastFrame = keyframe->frame + span - 1.0f;
    float local = std::min(std::max(head, keyframe->frame), lastFrame) - keyframe->frame;
    float localLast = std::min(std::max(lastHead, keyframe->frame), lastFrame) - keyframe->frame;
    float rate = 1.0f;
    if (sequence->playbackSpeed != 0.0f)
        rate = sequence->playbackSpeedType == kSpeedPerSecond
                   ? nested->playbackSpeed / sequence->playbackSpeed
                   : nested->playbackSpeed;
    if ((node->values.overrideBits & kOverrideImageSpeed) != 0) rate *= node->values.imageSpeed;
    local *= rate;
    localLast *= rate;
    float direction = lastHead > head ? -1.0f : 1.0f;
    local = FoldByLoopMode(*nested, local, &direction);
    DrawSequenceTracks(context, node->firstChild, local, localLast, direction, nested, true);
}

void DrawTextTrack(const DrawContext& context, const TrackEvalValues& values, CSequenceBaseTrack* track,
                   CSequenceObject* sequence, float head) {
    int32_t index;
    const CTextTrackKey* key =
        CoveringKey(StoreOf<CSequenceTextTrack>(track), head, sequence->length, &index);
    if (key == nullptr || key->text == nullptr) return;
    uint32_t colour;
    float alpha;
    NodeColour(context, values, true, &colour, &alpha);
    const bool framed = (values.setFlags & kParamFrameSize) != 0;
    const float width = framed ? values.frameSizeX : -1.0f;
    const float height = framed ? values.frameSizeY : -1.0f;
    const float characters = (values.setFlags & kParamCharacterSpacing) != 0 ? values.characterSpacing : 0.0f;
    const float lines = (values.setFlags & kParamLineSpacing) != 0 ? values.lineSpacing : 0.0f;
    const float paragraphs = (values.setFlags & kParamParagraphSpacing) != 0 ? values.paragraphSpacing : 0.0f;
    DrawTextBlock(key->text, key->fontIndex, colour, alpha, static_cast<int32_t>(width), height,
                  static_cast<uint32_t>(key->alignment), key->wrap, characters, lines, paragraphs);
}

void DrawTrackList(const DrawContext& context, TrackEvalNode* nodes, float head, float lastHead,
                   float direction, CSequenceBaseTrack* first, CSequenceObject* sequence) {
    TrackEvalNode* node = nodes;
    for (CSequenceBaseTrack* track = first; track != nullptr; track = track->next) {
        if (IsParameterType(track->type) || track->IsDisabled()) continue;
        TrackEvalNode* current = node;
        if (node != nullptr) node = node->nextSibling;
        if (!track->IsVisible() || current == nullptr) continue;
        const int32_t type = track->type;
        if (type == kTrackClipMaskMask || type == kTrackClipMaskSubject) continue;
        const SequenceEvalScope scope(track);
        const WorldScope world(current->values.matrix, WorldMatrix());
        const TrackEvalValues& values = current->values;
        switch (type) {
        case kTrackGraphic:
            DrawGraphicTrack(context, values, track, sequence, head, lastHead);
            break;
        case kTrackSequence:
            DrawNestedSequenceTrack(context, current, track, sequence, head, lastHead);
            break;
        case kTrackClipMask:
            DrawClipMaskTrack(context, track, current, head, lastHead, direction, sequence);
            break;
        case kTrackInstance:
            DrawInstanceTrack(context, track, sequence, head);
            break;
        case kTrackText:
            DrawTextTrack(context, values, track, sequence, head);
            break;
        case kTrackParticle:
            DrawParticleTrack(context, values, track, sequence, head);
            break;
        default:
            break;
        }
        // A clip mask's parts were drawn through the stencil; a nested
        // sequence's children are its own tracks.
        if (type != kTrackClipMask && type != kTrackSequence && track->subTracks != nullptr)
            DrawTrackList(context, current->firstChild, head, lastHead, direction, track->subTracks,
                          sequence);
    }
}

} // namespace

void DrawSequenceElement(CLayer* layer, CLayerSequenceElement* element) {
    SequenceManager::UpdateInstance(element, true);
    CSequenceInstanceObject* instance = SequenceManager::GetInstance(element->sequenceInstance);
    if (instance == nullptr) return;
    CSequenceObject* sequence = SequenceManager::GetSequence(instance->m_sequenceIndex);
    if (sequence == nullptr || instance->activeTracks == nullptr) return;
    const DrawContext context{layer, element, instance};
    const SequenceEvalScope scope(sequence);
    const bool placed = element->x != 0.0f || element->y != 0.0f || element->angle != 0.0f ||
                        element->xscale != 1.0f || element->yscale != 1.0f;
    if (!placed) {
        DrawSequenceTracks(context, instance->activeTracks, instance->m_headPosition,
                           instance->m_lastHeadPosition, instance->m_headDirection, sequence, false);
        return;
    }
    float local[16];
    SetIdentityMatrix(local);
    BuildNodeMatrix(local, element->x, element->y, element->xscale, element->yscale, element->angle, 0.0f,
                    0.0f);
    const WorldScope world(local, WorldMatrix());
    DrawSequenceTracks(context, instance->activeTracks, instance->m_headPosition,
                       instance->m_lastHeadPosition, instance->m_headDirection, sequence, false);
}
