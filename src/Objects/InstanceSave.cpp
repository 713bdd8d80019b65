// The instance's record in a saved game.
//
// Format (little-endian; s32, u32 and f32 are 4 bytes each), 49 items:
//   1 s32 id; 2 u32 flags; 3 s32 object_index; 4 s32 sprite_index;
//   5-10 f32 image_index, image_speed, image_xscale, image_yscale,
//        image_angle, image_alpha; 11 u32 image_blend; 12 s32 mask_index;
//   13 f32 depth; 14-26 f32 x, y, xstart, ystart, xprevious, yprevious,
//        direction, speed, friction, gravity_direction, gravity, hspeed,
//        vspeed; 27-30 f32 the box as left, right, top, bottom;
//   31 s32 persistent (0 or 1); 32 s32 visible (0 or 1); 33-44 s32 the
//   alarms; 45 s32 1 when a path state follows, else 0; 46 the path state
//   (only when item 45 is 1): s32 path_index, f32 path_position,
//   f32 path_positionprevious, f32 path_speed, f32 path_scale,
//   f32 path_orientation, s32 path_endaction, f32 origin x, f32 origin y,
//   s32 timeline_index, f32 previous timeline position,
//   f32 timeline_position, f32 timeline_speed; 47 s32 layer id;
//   48 s32 N, the number of variables; 49 N x (s32 variable slot id, the
//   value's record in the script-value format of Core/ValueStream.h), in
//   increasing slot id order.
//
// The reader is given bytes from outside: it checks every count and size
// against the bytes the stream still holds before it reads them, reads the
// whole record into locals, and only then changes the instance, so a short
// or malformed record is refused with a message and leaves the instance as
// it was.
#include "Core/GC.h"
#include "Core/ValueStream.h"
#include "Objects/Instance.h"
#include "Objects/InstanceBBox.h"
#include "Platform/Console.h"
#include "Platform/MemoryManager.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <iterator>
#include <vector>

namespace {

// Items 1 to 45: 45 four-byte values.
constexpr int32_t kFixedPartBytes = 45 * 4;
// The path state: 13 four-byte values.
constexpr int32_t kPathStateBytes = 13 * 4;
// Items 47 and 48.
constexpr int32_t kTailBytes = 2 * 4;
// The least a variable takes: its slot id and its value's kind word.
constexpr int32_t kLeastVariableBytes = 2 * 4;

using Writer = ValueStreamWriter;
using Reader = ValueStreamReader;

// Everything a record holds except the variables, in the record's order.
struct SavedInstance {
    int32_t id;
    uint32_t flags;
    int32_t objectIndex;
    int32_t spriteIndex;
    float image[6];
    uint32_t imageBlend;
    int32_t maskIndex;
    float depth;
    float motion[13];
    float box[4]; // left, right, top, bottom
    int32_t persistent;
    int32_t visible;
    int32_t alarms[kInstanceAlarmCount];
    int32_t hasPath;
    CInstancePathState path;
    int32_t layerId;
    int32_t variableCount;
};

struct SavedVariable {
    int32_t slotId;
    RValue value;
};

bool Refuse(const char* reason, const IValueStream* stream) {
    DebugConsole->Output("Unable to load instance from buffer (%s) at offset %d\n", reason,
                         stream->StreamPosition());
    return false;
}

} // namespace

bool CInstance::Serialise(IValueStream* stream) {
    if (IsBBoxDirty()) Compute_BoundingBox(this, true);
    Writer out{stream};
    out.S32(m_id);
    out.U32(m_flags);
    out.S32(object_index);
    out.S32(sprite_index);
    for (float value : {image_index, image_speed, image_xscale, image_yscale, image_angle, image_alpha})
        out.F32(value);
    out.U32(image_blend);
    out.S32(mask_index);
    out.F32(depth);
    for (float value : {x, y, xstart, ystart, xprevious, yprevious, direction, speed, friction,
                        gravity_direction, gravity, hspeed, vspeed})
        out.F32(value);
    for (float value : {bbox_left, bbox_right, bbox_top, bbox_bottom})
        out.F32(value);
    out.S32((m_flags & INSTANCE_FLAG_PERSISTENT) != 0 ? 1 : 0);
    out.S32((m_flags & INSTANCE_FLAG_VISIBLE) != 0 ? 1 : 0);
    for (int32_t alarm : m_alarms)
        out.S32(alarm);
    out.S32(m_pPathState != nullptr ? 1 : 0);
    if (const CInstancePathState* path = m_pPathState) {
        out.S32(path->m_pathIndex);
        for (float value :
             {path->m_position, path->m_previousPosition, path->m_speed, path->m_scale, path->m_orientation})
            out.F32(value);
        out.S32(path->m_endAction);
        out.F32(path->m_originX);
        out.F32(path->m_originY);
        out.S32(path->m_timelineIndex);
        for (float value :
             {path->m_timelinePreviousPosition, path->m_timelinePosition, path->m_timelineSpeed})
            out.F32(value);
    }
    out.S32(m_layerId);
    // The variables go out by slot id: the map's own order depends on the
    // order they were made in, so a record read back and saved again would
    // list them differently.
    std::vector<const PropertyMap::Entry*> variables;
    if (m_propertyMap != nullptr)
        for (const PropertyMap::Entry& entry : *m_propertyMap)
            if (entry.value != nullptr) variables.push_back(&entry);
    std::sort(variables.begin(), variables.end(),
              [](const PropertyMap::Entry* a, const PropertyMap::Entry* b) { return a->key < b->key; });
    out.S32(static_cast<int32_t>(variables.size()));
    for (const PropertyMap::Entry* entry : variables) {
        out.S32(entry->key);
        if (out.ok && !WriteRValueToBuffer(entry->value, stream)) out.ok = false;
    }
    return out.ok;
}

namespace {

// Reads the record's fixed items, checked against the bytes there are.
bool ReadFixedPart(IValueStream* stream, SavedInstance* saved) {
    if (stream->StreamRemaining() < kFixedPartBytes)
        return Refuse("record shorter than its fixed part", stream);
    Reader in{stream};
    saved->id = in.S32();
    saved->flags = in.U32();
    saved->objectIndex = in.S32();
    saved->spriteIndex = in.S32();
    for (float& value : saved->image)
        value = in.F32();
    saved->imageBlend = in.U32();
    saved->maskIndex = in.S32();
    saved->depth = in.F32();
    for (float& value : saved->motion)
        value = in.F32();
    for (float& value : saved->box)
        value = in.F32();
    saved->persistent = in.S32();
    saved->visible = in.S32();
    for (int32_t& alarm : saved->alarms)
        alarm = in.S32();
    saved->hasPath = in.S32();
    if (!in.ok) return Refuse("short record", stream);
    if (saved->hasPath != 0 && saved->hasPath != 1) return Refuse("bad path state flag", stream);
    if (saved->hasPath == 1) {
        if (stream->StreamRemaining() < kPathStateBytes) return Refuse("short path state", stream);
        CInstancePathState& path = saved->path;
        path.m_pathIndex = in.S32();
        path.m_position = in.F32();
        path.m_previousPosition = in.F32();
        path.m_speed = in.F32();
        path.m_scale = in.F32();
        path.m_orientation = in.F32();
        path.m_endAction = in.S32();
        path.m_originX = in.F32();
        path.m_originY = in.F32();
        path.m_timelineIndex = in.S32();
        path.m_timelinePreviousPosition = in.F32();
        path.m_timelinePosition = in.F32();
        path.m_timelineSpeed = in.F32();
    }
    if (stream->StreamRemaining() < kTailBytes) return Refuse("short record", stream);
    saved->layerId = in.S32();
    saved->variableCount = in.S32();
    if (!in.ok) return Refuse("short record", stream);
    if (saved->variableCount < 0) return Refuse("negative variable count", stream);
    if (saved->variableCount > stream->StreamRemaining() / kLeastVariableBytes)
        return Refuse("variable count larger than the record", stream);
    return true;
}

void ReleaseVariables(SavedVariable* variables, int32_t count) {
    for (int32_t i = 0; i < count; ++i)
        variables[i].value.ReleaseIfCounted();
    MEMORY_FREE(variables);
}

} // namespace

bool CInstance::Deserialise(CInstance* instance, IValueStream* stream, bool linkToObjectLists) {
    SavedInstance saved = {};
    if (!ReadFixedPart(stream, &saved)) return false;
    SavedVariable* variables = nullptr;
    int32_t read = 0;
    if (saved.variableCount > 0) {
        variables = static_cast<SavedVariable*>(
            MEMORY_ALLOC_ZERO(static_cast<uint64_t>(saved.variableCount) * sizeof(SavedVariable)));
        Reader in{stream};
        for (; read < saved.variableCount; ++read) {
            if (stream->StreamRemaining() < kLeastVariableBytes) break;
            const int32_t slotId = in.S32();
            if (!in.ok || slotId < 0) break;
            variables[read].slotId = slotId;
            if (!ReadRValueFromBuffer(&variables[read].value, stream)) break;
        }
        if (read < saved.variableCount) {
            ReleaseVariables(variables, read);
            return Refuse("bad variable record", stream);
        }
    }

    constexpr uint32_t kKeptFlags = INSTANCE_FLAG_ON_LAYER;
    instance->m_flags = (saved.flags & ~kKeptFlags) | (instance->m_flags & kKeptFlags);
    instance->m_id = saved.id;
    instance->SetObjectIndex(saved.objectIndex,
                             linkToObjectLists && (saved.flags & INSTANCE_FLAG_DEACTIVATED) == 0);
    instance->m_lastFrameCount = -1.0f;
    instance->sprite_index = saved.spriteIndex;
    instance->image_index = saved.image[0];
    instance->image_speed = saved.image[1];
    instance->image_xscale = saved.image[2];
    instance->image_yscale = saved.image[3];
    instance->image_angle = saved.image[4];
    instance->image_alpha = saved.image[5];
    instance->image_blend = saved.imageBlend;
    instance->mask_index = saved.maskIndex;
    instance->depth = saved.depth;
    float* const motion[] = {&instance->x,         &instance->y,
                             &instance->xstart,    &instance->ystart,
                             &instance->xprevious, &instance->yprevious,
                             &instance->direction, &instance->speed,
                             &instance->friction,  &instance->gravity_direction,
                             &instance->gravity,   &instance->hspeed,
                             &instance->vspeed};
    for (size_t i = 0; i < std::size(motion); ++i)
        *motion[i] = saved.motion[i];
    instance->bbox_left = saved.box[0];
    instance->bbox_right = saved.box[1];
    instance->bbox_top = saved.box[2];
    instance->bbox_bottom = saved.box[3];
    const auto setFlag = [instance](uint32_t flag, bool on) {
        if (on)
            instance->m_flags |= flag;
        else
            instance->m_flags &= ~flag;
    };
    setFlag(INSTANCE_FLAG_PERSISTENT, saved.persistent != 0);
    setFlag(INSTANCE_FLAG_VISIBLE, saved.visible != 0);
    for (int32_t i = 0; i < kInstanceAlarmCount; ++i)
        instance->m_alarms[i] = saved.alarms[i];
    if (saved.hasPath == 1) {
        const CInstancePathState& path = saved.path;
        instance->SetPathIndex(path.m_pathIndex);
        instance->SetPathPosition(path.m_position);
        instance->SetPathPositionPrevious(path.m_previousPosition);
        instance->SetPathSpeed(path.m_speed);
        instance->SetPathScale(path.m_scale);
        instance->SetPathOrientation(path.m_orientation);
        instance->SetPathEndAction(path.m_endAction);
        instance->SetPathOriginX(path.m_originX);
        instance->SetPathOriginY(path.m_originY);
        instance->SetTimelineIndex(path.m_timelineIndex);
        instance->SetTimelinePreviousPosition(path.m_timelinePreviousPosition);
        instance->SetTimelinePosition(path.m_timelinePosition);
        instance->SetTimelineSpeed(path.m_timelineSpeed);
    }
    instance->m_layerId = saved.layerId;
    for (int32_t i = 0; i < read; ++i) {
        RValue* cell = instance->GetOrCreateSlot(variables[i].slotId);
        cell->ReleaseIfCounted();
        // The record's reference moves into the cell (no count added).
        std::memcpy(static_cast<void*>(cell), &variables[i].value, sizeof(RValue));
        if ((cell->kind & KIND_MASK) == VALUE_OBJECT && cell->pObject != nullptr)
            GCWriteBarrier(instance, cell->pObject);
    }
    if (variables != nullptr) MEMORY_FREE(variables);
    return true;
}
