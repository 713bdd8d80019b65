/*
 * Evaluates the tracks of a sequence at a head position into a tree of nodes that follows the
 * track tree, keeping each track's parameters and matrix in its node. EvaluateTracks drives it:
 * for a track it refreshes the parameters, builds the local matrix, merges in the parent node's
 * values, multiplies onto the running matrix, runs the evaluator for the track's type and then
 * descends into the sub-tracks. A nested sequence re-enters EvaluateTracks below its track's node.
 * Parameter work is skipped while the head stands still, but the type evaluators still run. The
 * running matrix is one shared buffer, so whoever changes it must put it back.
 */
#include "Sequences/SequenceEval.h"

#include "Core/GC.h"
#include "Core/Instance.h"
#include "Core/RunState.h"
#include "Objects/Instance.h"
#include "Particles/ParticleEngine.h"
#include "Room/LayerMain.h"
#include "Sequences/ParameterTrack.h"
#include "Sequences/SequencePlayback.h"
#include "Sprites/SpriteClass.h"
#include "Sprites/SpriteMain.h"

#include <cfloat>
#include <cmath>
#include <cstring>

// ---------------------------------------------------------------------------
// Nodes.

TrackEvalNode::TrackEvalNode() : CSequenceBaseClass(kObjectKindEvalNode) {
    // The node owns this block and the destructor frees it. EvaluateTextTrack dereferences it
    // without a check, so it has to exist for the node's whole life.
    values.textEffects = new TextEffectParams();
    BindEvalNodePrototype(this);
}

TrackEvalNode::~TrackEvalNode() {
    delete values.textEffects;
}

bool TrackEvalNode::GCMark(uint32_t* bits, int bitCount) {
    // Parent and child nodes point at each other, so the walk has to end where MarkBase returns
    // false, or it would circle between them.
    if (!MarkBase(bits, bitCount)) return false;
    if (track != nullptr) GCMarkObject(track, false, this);
    // The sequence pointer is followed only while the node stands for a sequence track, the one
    // type whose evaluator fills it.
    if (track != nullptr && track->type == kTrackSequence && values.sequence != nullptr)
        GCMarkObject(values.sequence, false, this);
    if (nextSibling != nullptr) GCMarkObject(nextSibling, false, this);
    if (parentNode != nullptr) GCMarkObject(parentNode, false, this);
    if (firstChild != nullptr) GCMarkObject(firstChild, false, this);
    return true;
}

TrackEvalNode* CreateEvalNode(TrackEvalNode** slot, VVObjectBase* enclosing) {
    auto* node = new TrackEvalNode();
    // Only an eval node becomes the parent. Nodes made directly under another kind of object keep
    // parentNode as it was constructed, and EvaluateTracks takes a null parent to mean there is
    // nothing to inherit.
    if (enclosing != nullptr && enclosing->m_kind == kObjectKindEvalNode)
        node->parentNode = static_cast<TrackEvalNode*>(enclosing);
    if (enclosing != nullptr) GCWriteBarrier(enclosing, node);
    *slot = node;
    return node;
}

// ---------------------------------------------------------------------------
// Matrices.

void SetIdentityMatrix(float* matrix) {
    std::memset(matrix, 0, sizeof(float) * 16);
    matrix[0] = matrix[5] = matrix[10] = matrix[15] = 1.0f;
}

// Vectors are rows here: the translation sits in elements 12 to 14, and in a * b the transform a
// applies first. Each row of a is loaded before that row of out is written, so out may be a, but
// it must not be b, whose rows are all read again for every output row.
void MultiplyMatrix(float* out, const float* a, const float* b) {
    for (int i = 0; i < 4; ++i) {
        const float a0 = a[i * 4], a1 = a[i * 4 + 1], a2 = a[i * 4 + 2], a3 = a[i * 4 + 3];
        for (int j = 0; j < 4; ++j)
            out[i * 4 + j] = a0 * b[j] + a1 * b[4 + j] + a2 * b[8 + j] + a3 * b[12 + j];
    }
}

namespace {

// local = T(-origin) . S . R . T(position) written out: the linear part is
// S . R, the translation (-origin) . S . R + position.
void BuildLocalMatrix(float* local, float posx, float posy, float scalex, float scaley, float rotation,
                      float xorigin, float yorigin) {
    const float r = rotation * 0.017453292f;
    const float c = cosf(r);
    const float s = sinf(r);
    SetIdentityMatrix(local);
    local[0] = scalex * c;
    // The minus makes a positive angle turn towards negative y: at 90 degrees and scale 1 the
    // point (1, 0) goes to (0, -1). EvaluateInstanceTrack negates its atan2f result to undo
    // exactly this.
    local[1] = -scalex * s;
    local[4] = scaley * s;
    local[5] = scaley * c;
    local[12] = posx;
    local[13] = posy;
    // With an origin the translation is chosen so that the origin point lands on the position. For
    // origin x 10, scale 2, no rotation and posx 100 it becomes -20 + 100 = 80, and the point at x
    // 10 maps to 20 + 80 = 100.
    if (xorigin != 0.0f || yorigin != 0.0f) {
        local[12] = -xorigin * local[0] - yorigin * local[4] + posx;
        local[13] = -xorigin * local[1] - yorigin * local[5] + posy;
    }
}

} // namespace

// The new transform is applied after what the matrix already holds. The product goes through a
// temporary because the matrix is both input and output.
void BuildNodeMatrix(float* matrix, float posx, float posy, float scalex, float scaley, float rotation,
                     float xorigin, float yorigin) {
    float local[16];
    BuildLocalMatrix(local, posx, posy, scalex, scaley, rotation, xorigin, yorigin);
    float product[16];
    MultiplyMatrix(product, matrix, local);
    std::memcpy(matrix, product, sizeof product);
}

void RebuildNodeMatrix(TrackEvalValues& values) {
    // The identity times the local transform is the local transform.
    BuildLocalMatrix(values.matrix, values.posx, values.posy, values.scalex, values.scaley, values.rotation,
                     values.xorigin, values.yorigin);
}

float SequenceFramesPerStep(const CSequenceObject& sequence, double fps) {
    // A speed that is not per second is returned unchanged and fps is not consulted. Otherwise 30
    // frames per second at 60 fps gives 0.5 frames per step.
    if (sequence.playbackSpeedType != kSpeedPerSecond) return sequence.playbackSpeed;
    // Before a rate is known the game speed stands in; never a division by 0.
    if (!(fps > 0.0)) fps = g_GameClock.GetSetFPS();
    // Last resort when the game speed is not positive either. The negated comparison also catches
    // a NaN rate.
    if (!(fps > 0.0)) fps = 30.0;
    return static_cast<float>(static_cast<double>(sequence.playbackSpeed) / fps);
}

// A time folded into the sequence by its loop mode, as a nested or sprite
// sequence is sampled: clamped (once), wrapped (loop) or reflected
// (ping-pong, which also gives the direction of travel when asked); a
// sequence without length is not reflected.
float FoldByLoopMode(const CSequenceObject& q, float t, float* direction) {
    const float length = q.length;
    switch (q.loopmode) {
    case kSequencePlayOnce:
        return std::fmin(std::fmax(t, 0.0f), length);
    case kSequenceLoop:
        return t < 0.0f || t >= length ? WrapToRange(t, length) : t;
    case kSequencePingPong: {
        // A time already inside the sequence returns before the direction is written, so the
        // caller has to initialise it with the direction it wants for that case.
        if (!(t < 0.0f || t >= length) || !(length > 0.0f)) return t;
        const float a = std::fabs(t);
        // Odd whole lengths are the way back. With length 10, time 12 is in pass 1, wraps to 2 and
        // comes out as 10 - 2 = 8 with direction -1; time 23 is in pass 2 and comes out as 3 with
        // direction 1.
        const bool odd = std::fmod(std::trunc(a / length), 2.0f) != 0.0f;
        const float r = WrapToRange(a, length);
        if (direction != nullptr) *direction = odd ? -1.0f : 1.0f;
        return odd ? length - r : r;
    }
    default:
        return t;
    }
}

namespace {

// Merges the parent's values in place, so it may run only once after each parameter evaluation; a
// second run would multiply or add the parent again. Position, rotation and scale are absent
// because they reach the child through the matrices.
void InheritFromParent(TrackEvalValues& node, const TrackEvalValues& parent) {
    const uint64_t p = parent.setFlags;
    // The node's own flags are read before the parent's are merged in. They decide between copying
    // and combining, while the merged set lets the node's own children inherit values that came
    // from further up.
    const uint64_t n = node.setFlags;
    node.setFlags = n | p;
    const auto group = [&](uint64_t bit, auto copy, auto combine) {
        if ((p & bit) == 0) return;
        if ((n & bit) == 0)
            copy();
        else
            combine();
    };
    group(
        kParamBlendMultiply,
        [&] { std::memcpy(node.colourMultiply, parent.colourMultiply, sizeof node.colourMultiply); },
        [&] {
            // Multiplicative values scale each other, so 0.5 under a parent of 0.5 gives 0.25. The
            // added colour and the image index are offsets and are summed instead.
            for (int i = 0; i < 4; ++i)
                node.colourMultiply[i] *= parent.colourMultiply[i];
        });
    group(
        kParamBlendAdd, [&] { std::memcpy(node.colourAdd, parent.colourAdd, sizeof node.colourAdd); },
        [&] {
            for (int i = 0; i < 4; ++i)
                node.colourAdd[i] += parent.colourAdd[i];
        });
    group(
        kParamGain, [&] { node.gain = parent.gain; }, [&] { node.gain *= parent.gain; });
    group(
        kParamPitch, [&] { node.pitch = parent.pitch; }, [&] { node.pitch *= parent.pitch; });
    group(
        kParamFalloff,
        [&] {
            node.falloffRef = parent.falloffRef;
            node.falloffMax = parent.falloffMax;
            node.falloffFactor = parent.falloffFactor;
        },
        [&] {
            node.falloffRef *= parent.falloffRef;
            node.falloffMax *= parent.falloffMax;
            node.falloffFactor *= parent.falloffFactor;
        });
    group(
        kParamImageSpeed, [&] { node.imageSpeed = parent.imageSpeed; },
        [&] { node.imageSpeed *= parent.imageSpeed; });
    group(
        kParamImageIndex, [&] { node.imageIndex = parent.imageIndex; },
        [&] { node.imageIndex += parent.imageIndex; });
}

// The time on a sprite's own sequence q for a head of the sequence whose
// track shows the sprite: the time since the covering key k started (held
// within the key, or the image-speed area), scaled to q's speed and folded
// by q's loop mode.
float SpriteSequenceTime(const CSequenceObject& sequence, const CSequenceObject& q,
                         const TrackEvalValues& values, float head, float keyFrame, float keyLength) {
    // For a key at 10 with length 20, head 25 gives 15 frames into the key. If the sprite sequence
    // runs at 30 per second and the outer one at 60, the rate is 0.5 and the result before folding
    // is 7.5.
    float t = std::fmin(std::fmax(head, keyFrame), keyFrame + keyLength) - keyFrame;
    double rate;
    if (q.playbackSpeedType == kSpeedPerSecond)
        rate = static_cast<double>(q.playbackSpeed) / sequence.playbackSpeed;
    else
        rate = static_cast<double>(q.playbackSpeed) * (g_GameClock.GetFPS() / sequence.playbackSpeed);
    t = static_cast<float>(t * rate);
    // An image-speed offset replaces the time since the key altogether, so the head no longer
    // matters. A negative offset is ignored.
    if ((values.overrideBits & kOverrideImageSpeed) != 0 && values.speedImageOffset >= 0.0f)
        t = static_cast<float>(values.speedImageOffset * rate);
    return FoldByLoopMode(q, t, nullptr);
}

// Only the first track is looked at; a sprite sequence that starts with another track type counts
// as having no frames.
const CSequenceSpriteFramesTrack* FramesTrackOf(const CSequenceObject& q) {
    const CSequenceBaseTrack* first = q.tracks;
    return first != nullptr && first->type == kTrackSpriteFrames
               ? static_cast<const CSequenceSpriteFramesTrack*>(first)
               : nullptr;
}

// The sprite's origin is added only in a pass that re-evaluated the node's
// parameters (which set the origin back to 0 first): added in every pass it
// would grow without end while the head stands still.
void EvaluateGraphicTrack(const CSequenceObject& sequence, CSequenceInstanceObject* instance,
                          TrackEvalValues& values, CSequenceBaseTrack* track, float head, float lastHead,
                          float direction, bool addOrigin) {
    // Cleared first so that a head outside every key, or over a key with an invalid sprite, leaves
    // the node showing no sprite.
    values.spriteIndex = -1;
    int32_t index;
    auto* store = StoreOf<CSequenceGraphicTrack>(track);
    const CGraphicTrackKey* key = CoveringKey(store, head, sequence.length, &index);
    if (key == nullptr || !IsSpriteIndexValid(key->spriteIndex)) return;
    values.spriteIndex = key->spriteIndex;
    const CSprite* sprite = LookupSprite(key->spriteIndex);
    if (sprite == nullptr) return;
    if (addOrigin && (values.overrideBits & kOverrideXOrigin) == 0)
        values.xorigin += static_cast<float>(sprite->xoffset);
    if (addOrigin && (values.overrideBits & kOverrideYOrigin) == 0)
        values.yorigin += static_cast<float>(sprite->yoffset);
    // The message keys of the sprite's own sequence crossed as its time
    // moved from the last head's to this head's.
    CSequenceObject* q = SequenceObjectOf(sprite->sequence);
    if (q == nullptr || (values.overrideBits & kOverrideImageIndex) != 0 || sprite->num_subimages <= 1)
        return;
    const int32_t cover = store->FindKeyAt(head, q->length);
    if (cover < 0 || FramesTrackOf(*q) == nullptr) return;
    const float frame = store->keys[cover]->frame;
    const float length = GetKeyLength(*store, cover, q->length);
    // Both heads are held within the key under the current head. At rate 1, with a key at 10, a
    // move from 8 to 12 covers times 0 to 2 and ignores what lay before the key. With an
    // image-speed offset in force both times are equal.
    const float to = SpriteSequenceTime(sequence, *q, values, head, frame, length);
    const float from = SpriteSequenceTime(sequence, *q, values, lastHead, frame, length);
    SequenceManager::GatherSequenceKeyframeEvents(q, instance->index, g_GameClock.GetFPS(), q->playbackSpeed,
                                                  direction, from, to);
}

void EvaluateInstanceTrack(CLayerSequenceElement* element, const CSequenceObject& sequence,
                           CSequenceInstanceObject* instance, TrackEvalValues& values, const float* m,
                           CSequenceBaseTrack* track, float head) {
    // Stays -4 unless an existing instance belonging to the covering key is found below.
    values.instanceID = -4;
    auto* store = StoreOf<CSequenceInstanceTrack>(track);
    if (store == nullptr) return;
    // Takes the accumulated matrix apart again, since an instance stores angle and scales, not a
    // matrix. The scales are row lengths and so never negative; a mirroring shows only in the sign
    // of the determinant.
    float angle = atan2f(m[1], m[0]) * -57.2957763671875f;
    float xscale = sqrtf(m[0] * m[0] + m[1] * m[1]);
    float yscale = sqrtf(m[4] * m[4] + m[5] * m[5]);
    const float x = m[12];
    const float y = m[13];
    if (m[5] * m[0] - m[4] * m[1] < 0.0f) {
        // A negative determinant does not tell which axis is mirrored. If the angle still matches
        // the track's rotation, the flip is in y. Otherwise a negative x scale has turned the
        // first row by half a turn: scale -1 at rotation 0 reads as -180, which becomes -360 with
        // xscale -1, the same pose as angle 0.
        if (std::fabs(angle - values.rotation) > 9.9999997e-05f) {
            angle -= 180.0f;
            xscale = -xscale;
        } else {
            yscale = -yscale;
        }
    }
    const int32_t cover = store->FindKeyAt(head, sequence.length);
    // Marks on the element force a property to be written even when no track sets it. Without an
    // element the defaults are no marks, white and full alpha, which change nothing.
    const uint64_t changes = element != nullptr ? element->changeMarks : 0;
    const CLayer* layer = element != nullptr ? element->layer : nullptr;
    const bool layerOffset = layer != nullptr && (layer->xOffset != 0.0f || layer->yOffset != 0.0f);
    const uint32_t blend = element != nullptr ? element->blend & 0xFFFFFFu : 0xFFFFFFu;
    const float alpha = element != nullptr ? element->alpha : 1.0f;
    // Visits all keys, not just the covering one, because instances of the other keys have to be
    // hidden. With no covering key, cover is negative and every instance found is hidden.
    for (int32_t i = 0; i < store->count; ++i) {
        auto* keyframe = store->keys[i];
        const SequenceEvalScope keyframeScope(keyframe);
        for (auto& channel : keyframe->channels) {
            // FindCurrent is given no key, so the lookup rests on the track, keyframe and key
            // scopes open at this point.
            const SequenceEvalScope keyScope(channel.value);
            const TrackInstanceEntry* entry = instance->trackInstances.FindCurrent();
            if (entry == nullptr || entry->instanceId < 0) continue;
            CInstance* shown = FindInstanceById(entry->instanceId);
            if (shown == nullptr) continue;
            shown->m_flags |= INSTANCE_FLAG_IN_SEQUENCE | INSTANCE_FLAG_SEQUENCE_OWNED;
            shown->m_pSequenceInstance = instance;
            if (i != cover) {
                shown->m_flags &= ~INSTANCE_FLAG_VISIBLE;
                continue;
            }
            values.instanceID = entry->instanceId;
            shown->m_flags |= INSTANCE_FLAG_VISIBLE;
            const uint64_t set = values.setFlags;
            // Properties that neither a track nor the element touches are left alone, so the
            // instance keeps what it set itself. A layer offset alone is enough to require the
            // position.
            if ((set & kParamPosition) != 0 || (changes & kParamPosition) != 0 || layerOffset)
                shown->SetPosition(x, y);
            if ((set & kParamRotation) != 0 || (changes & kParamRotation) != 0) shown->SetImageAngle(angle);
            if ((set & kParamScale) != 0 || (changes & kParamScale) != 0) {
                shown->SetImageXScale(xscale);
                shown->SetImageYScale(yscale);
            }
            if ((set & kParamBlendMultiply) != 0 || blend != 0xFFFFFFu || alpha != 1.0f) {
                float r = values.colourMultiply[0];
                float g = values.colourMultiply[1];
                float b = values.colourMultiply[2];
                if (blend != 0xFFFFFFu) {
                    r = r * static_cast<float>(blend & 0xFF) / 255.0f;
                    g = g * static_cast<float>((blend >> 8) & 0xFF) / 255.0f;
                    b = b * static_cast<float>((blend >> 16) & 0xFF) / 255.0f;
                }
                // Truncates and keeps the low eight bits without clamping: 0.5 gives 127, while
                // 1.5 gives 382 and ends up as 126.
                const auto byte = [](float v) {
                    return static_cast<uint32_t>(static_cast<int64_t>(v * 255.0f)) & 0xFFu;
                };
                shown->image_blend = byte(b) << 16 | byte(g) << 8 | byte(r);
                shown->UpdateDefaultTransformFlag();
                shown->image_alpha = alpha * values.colourMultiply[3];
                shown->UpdateDefaultTransformFlag();
            }
            if ((set & kParamImageSpeed) != 0) shown->image_speed = values.imageSpeed;
            // An image index set by a track takes precedence over image speed, so the frame is
            // worked out from the speed only when that flag is clear.
            if ((set & kParamImageIndex) == 0 && values.speedImageOffset >= 0.0f) {
                // The frame of the instance's sprite's own sequence at the
                // time the image speed gives.
                const CSprite* sprite = LookupSprite(shown->sprite_index);
                const CSequenceObject* q = sprite != nullptr ? SequenceObjectOf(sprite->sequence) : nullptr;
                const CSequenceSpriteFramesTrack* frames = q != nullptr ? FramesTrackOf(*q) : nullptr;
                if (frames != nullptr && frames->OwnStore() != nullptr) {
                    // The offset is passed as the head of a key that starts at 0 and has
                    // practically no end, so it goes through unclamped and is only scaled and
                    // folded.
                    const float p =
                        SpriteSequenceTime(sequence, *q, values, values.speedImageOffset, 0.0f, FLT_MAX);
                    const auto* own = frames->OwnStore();
                    const int32_t at = own->FindKeyAt(p, q->length);
                    const CSpriteFramesTrackKey* frameKey = at >= 0 ? own->keys[at]->FirstKey() : nullptr;
                    shown->image_index =
                        frameKey != nullptr ? static_cast<float>(frameKey->imageIndex) : -1.0f;
                }
            }
            if ((set & kParamImageIndex) != 0) shown->image_index = values.imageIndex;
        }
    }
}

void EvaluateTextTrack(const CSequenceObject& sequence, TrackEvalValues& values, CSequenceBaseTrack* track,
                       float head) {
    auto* store = StoreOf<CSequenceTextTrack>(track);
    if (store == nullptr || store->FindKeyAt(head, sequence.length) < 0) return;
    TextEffectParams& e = *values.textEffects;
    e.effectsEnabled = false;
    const uint64_t set = values.setFlags;
    // With none of bits 24 to 33 set, only effectsEnabled is cleared and the other switches keep
    // their earlier values.
    if ((set & 0x3FF000000ull) == 0) return;
    // An effect counts only if its parameter was set and differs from its neutral value, such as
    // thickness 0 or a white core at alpha 1. This keeps text with neutral settings from switching
    // effects on.
    if ((set & 0x1000000ull) != 0 && e.thickness != 0.0f) e.effectsEnabled = true;
    if ((set & 0x2000000ull) != 0 && ((e.coreColour & 0xFFFFFFu) != 0xFFFFFFu || e.coreAlpha != 1.0f))
        e.effectsEnabled = true;
    e.glowEnabled = ((set & 0x4000000ull) != 0 && e.glowStart != 0.0f) ||
                    ((set & 0x8000000ull) != 0 && e.glowEnd != 0.0f);
    e.outlineEnabled = (set & 0x20000000ull) != 0 && e.outlineDist != 0.0f;
    e.dropShadowEnabled =
        ((set & 0x80000000ull) != 0 && e.shadowSoftness != 0.0f) ||
        ((set & 0x100000000ull) != 0 && (e.shadowOffsetX != 0.0f || e.shadowOffsetY != 0.0f));
    if (e.glowEnabled || e.outlineEnabled || e.dropShadowEnabled) e.effectsEnabled = true;
}

void EvaluateParticleTrack(const CSequenceObject& sequence, CSequenceInstanceObject* instance,
                           const float* matrix, CSequenceBaseTrack* track, float head) {
    int32_t index;
    if (CoveringKey(StoreOf<CSequenceParticleTrack>(track), head, sequence.length, &index) == nullptr) return;
    const auto* entry = instance->particleSystems.Find(track->id);
    if (entry == nullptr || entry->value == -1) return;
    const int32_t system = entry->value;
    ParticleSystem_SetTransform(system, matrix);
    // When playback has wrapped, the emitters are started over. Each is given its own delay range
    // again first, so the burst test below reads the delay that SetDelay left.
    if (instance->wrapped) {
        const CParticleSystem* particles = ParticleSystem_Get(system);
        const int32_t emitters = particles != nullptr ? static_cast<int32_t>(particles->emitters.size()) : 0;
        for (int32_t e = 0; e < emitters; ++e) {
            CParticleEmitter* emitter = ParticleEmitter_Get(system, e);
            if (emitter == nullptr) continue;
            ParticleEmitter_SetDelay(system, e, emitter->delayMin, emitter->delayMax, emitter->delayUnit);
            if (emitter->inUse && emitter->enabled && emitter->mode == 1 && emitter->delay <= 0.0)
                ParticleEmitter_Burst(system, e, emitter->type, emitter->number);
        }
    }
    // Runs on every evaluation with the head over a key, even if the head has not moved, so the
    // particles go on living while the sequence stands still.
    ParticleSystem_Update(system);
}

// Called twice for a track. Pass 0 only adds the nested sequence's origin and must run before the
// node matrix is built from it; pass 1 evaluates the nested tracks and needs the finished matrix.
void EvaluateSequenceTrack(CLayerSequenceElement* element, CSequenceObject* sequence,
                           CSequenceInstanceObject* instance, TrackEvalValues& values, TrackEvalNode* node,
                           float* matrix, CSequenceBaseTrack* track, float head, float lastHead,
                           float direction, int pass, bool force) {
    const CSequenceObject* previous = values.sequence;
    values.sequenceID = -1;
    values.sequence = nullptr;
    auto* store = StoreOf<CSequenceSequenceTrack>(track);
    if (store == nullptr || sequence == nullptr) return;
    float speed = sequence->playbackSpeed;
    float d = direction;
    // The key search gets a non-negative speed with the sign moved into the direction: speed -2
    // going forward becomes speed 2 going backward.
    if (speed < 0.0f) {
        speed = -speed;
        d = -d;
    }
    int32_t firsts[2];
    int32_t lasts[2];
    if (!store->FindKeysInRange(sequence->loopmode, speed, sequence->length, lastHead, head, d, firsts, lasts,
                                false, false))
        return;
    const float truncHead = std::trunc(head);
    for (int range = 0; range < 2; ++range) {
        if (firsts[range] < 0 || lasts[range] < 0) continue;
        // A range may run downwards when playing backwards. Its last index is included, which is
        // why the loop tests for the end after the body.
        const int32_t stride = firsts[range] <= lasts[range] ? 1 : -1;
        for (int32_t i = firsts[range];; i += stride) {
            auto* keyframe = store->keys[i];
            const CSequenceTrackKey* key = keyframe->FirstKey();
            CSequenceObject* nested = key != nullptr ? SequenceManager::GetSequence(key->sequence) : nullptr;
            if (nested != nullptr) {
                const float span = SequenceKeySpan(*store, i, sequence->length);
                // The search returns keys touched between the two heads, but only one under the
                // current whole frame is shown. A key at 10 with span 5 covers heads from 10 up
                // to, but not including, 15.
                if (keyframe->frame <= truncHead && truncHead < keyframe->frame + span) {
                    const SequenceEvalScope keyframeScope(keyframe);
                    const SequenceEvalScope keyScope(const_cast<CSequenceTrackKey*>(key));
                    const SequenceEvalScope nestedScope(nested);
                    if (pass == 0) {
                        // As for a graphic track's sprite: only into origins
                        // the parameter pass set back.
                        if (force && (values.overrideBits & kOverrideXOrigin) == 0)
                            values.xorigin += nested->xorigin;
                        if (force && (values.overrideBits & kOverrideYOrigin) == 0)
                            values.yorigin += nested->yorigin;
                    } else if (SequenceEvalStack().size() < kMaxSequenceEvalDepth) {
                        values.sequenceID = nested->index;
                        values.sequence = nested;
                        if (nested != previous) GCWriteBarrier(node, nested);
                        const float end = keyframe->frame + span;
                        // Both heads become times since the key's start, held within the key. With
                        // a key at 10, span 20 and heads 24 to 25 they are 14 and 15, and a nested
                        // speed of 30 against 60 per second halves them to 7 and 7.5.
                        float m = std::fmin(std::fmax(head, keyframe->frame), end) - keyframe->frame;
                        float n = std::fmin(std::fmax(lastHead, keyframe->frame), end) - keyframe->frame;
                        float rate = 1.0f;
                        if (sequence->playbackSpeed != 0.0f)
                            rate = sequence->playbackSpeedType == kSpeedPerSecond
                                       ? nested->playbackSpeed / sequence->playbackSpeed
                                       : nested->playbackSpeed;
                        m *= rate;
                        n *= rate;
                        // Set from the outer movement first, because FoldByLoopMode overwrites it
                        // only when it reflects the time.
                        float innerDirection = lastHead > head ? -1.0f : 1.0f;
                        m = FoldByLoopMode(*nested, m, &innerDirection);
                        EvaluateTracks(element, nested, instance, &node->firstChild, node, matrix, track,
                                       nested->tracks, m, n, innerDirection, force);
                    }
                }
            }
            if (i == lasts[range]) break;
        }
    }
}

} // namespace

void EvaluateTracks(CLayerSequenceElement* element, CSequenceObject* sequence,
                    CSequenceInstanceObject* instance, TrackEvalNode** slot, VVObjectBase* enclosing,
                    float* matrix, CSequenceBaseTrack* parentTrack, CSequenceBaseTrack* first, float head,
                    float lastHead, float direction, bool force) {
    for (CSequenceBaseTrack* t = first; t != nullptr; t = t->next) {
        // Parameter tracks are read by EvaluateParameterTracks on behalf of their owner. Skipped
        // tracks do not advance the slot, so nodes pair with the remaining tracks by order; if the
        // second of three is disabled, the third takes over its node and the check below repoints
        // it.
        if (IsParameterType(t->type) || t->IsDisabled()) continue;
        const SequenceEvalScope trackScope(t);
        TrackEvalNode* node = *slot != nullptr ? *slot : CreateEvalNode(slot, enclosing);
        if (node->track != t) {
            node->track = t;
            GCWriteBarrier(node, t);
        }
        slot = &node->nextSibling;
        TrackEvalValues& values = node->values;

        // Written as a negated equality so that a NaN on either side also counts as a moved head.
        const bool reEvaluated = force || !(node->values.lastParamHead == head);
        if (reEvaluated) {
            const TrackEvalNode* parent = node->parentNode;
            const uint32_t inherited =
                parent == nullptr
                    ? 0xFFFFFFFFu
                    : static_cast<uint32_t>(~parent->values.setFlags | parent->values.retainedMask);
            EvaluateParameterTracks(t, head, sequence->length, values, inherited);
            values.lastParamHead = head;
        }

        // Has to come before the matrix is rebuilt, as this is where the sprite's or nested
        // sequence's origin is added to the values the matrix uses.
        if (t->type == kTrackGraphic)
            EvaluateGraphicTrack(*sequence, instance, values, t, head, lastHead, direction, reEvaluated);
        else if (t->type == kTrackSequence)
            EvaluateSequenceTrack(element, sequence, instance, values, node, matrix, t, head, lastHead,
                                  direction, 0, reEvaluated);

        if (reEvaluated) {
            RebuildNodeMatrix(values);
            if (const TrackEvalNode* parent = node->parentNode) {
                // Child positions count from the parent's origin point. The parent's matrix
                // subtracts its origin, so adding it here puts a child at 0 exactly on the
                // parent's position: with origin 16 the child moves to 16 and the parent brings it
                // back to 0 before scaling. A parent track with trait bit 0 set opts out.
                if (parentTrack == nullptr || (parentTrack->traits & 1) == 0) {
                    float shifted[16];
                    float translate[16];
                    SetIdentityMatrix(translate);
                    translate[12] = parent->values.xorigin;
                    translate[13] = parent->values.yorigin;
                    MultiplyMatrix(shifted, values.matrix, translate);
                    std::memcpy(values.matrix, shifted, sizeof shifted);
                }
                InheritFromParent(values, parent->values);
            }
        }

        // The copy serves twice: MultiplyMatrix may not write over its second operand, and the
        // next sibling needs the matrix as it was before this track.
        float incoming[16];
        std::memcpy(incoming, matrix, sizeof incoming);
        MultiplyMatrix(matrix, values.matrix, incoming);

        switch (t->type) {
        case kTrackAudio:
            EvaluateAudioTrack(sequence, instance, values, matrix, t, head, lastHead, direction);
            break;
        case kTrackSequence:
            EvaluateSequenceTrack(element, sequence, instance, values, node, matrix, t, head, lastHead,
                                  direction, 1, reEvaluated);
            break;
        case kTrackInstance:
            EvaluateInstanceTrack(element, *sequence, instance, values, matrix, t, head);
            break;
        case kTrackText:
            EvaluateTextTrack(*sequence, values, t, head);
            break;
        case kTrackParticle:
            EvaluateParticleTrack(*sequence, instance, matrix, t, head);
            break;
        default:
            break;
        }

        // Passing reEvaluated as force makes the children refresh whenever this node did, since
        // their values and matrices have this node's values merged in.
        if (t->subTracks != nullptr)
            EvaluateTracks(element, sequence, instance, &node->firstChild, node, matrix, t, t->subTracks,
                           head, lastHead, direction, reEvaluated);
        std::memcpy(matrix, incoming, sizeof incoming);
    }
}
