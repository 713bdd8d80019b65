// Skeleton rigs: bone values read and written through ds_maps, slot colours
// and the list of what the slots show. Main thread only; the bone
// operations hold "DsMutex" while they read or fill the map.
#include "Core/Conversion.h"
#include "Core/RValue.h"
#include "Data/DSContainers.h"
#include "Data/DSHandles.h"
#include "Data/DSMap.h"
#include "Objects/Instance.h"
#include "Sprites/Skeleton/SkeletonRigState.h"

#include <cmath>
#include <cstdlib>

namespace {

// Stores the number under the key in *out when the map has the key.
void ReadMapFloat(const CDS_Map* map, const char* key, float* out) {
    RValueHolder k;
    SetStringValue(&k, key);
    const DsMapEntry* entry = map->FindEntry(&k);
    if (entry != nullptr) *out = static_cast<float>(RValueToReal(&entry->value));
}

// (px, py) turned by `angle` degrees about (cx, cy): a positive angle turns
// anticlockwise on the y-down screen, as instances rotate.
void Rotate(float angle, float cx, float cy, float px, float py, float* ox, float* oy) {
    // The negated angle gives the y-down turn: at 90 degrees, a point 10 to the right of the
    // centre ends up 10 above it, at cy - 10.
    const double t = -static_cast<double>(angle) * static_cast<double>(3.1415927f) / 180.0;
    const float c = static_cast<float>(std::cos(t)), s = static_cast<float>(std::sin(t));
    const float dx = px - cx, dy = py - cy;
    *ox = cx + c * dx - s * dy;
    *oy = cy + s * dx + c * dy;
}

float Clamp01(float v) {
    return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v);
}

// Cuts off rather than rounds: 0.5 gives 127, and 1 or more gives 255.
uint32_t Byte(float v) {
    return static_cast<uint32_t>(std::trunc(Clamp01(v) * 255.0f));
}

} // namespace

// ---------------------------------------------------------------- bones

bool CSkeletonRig::GetBoneData(const char* bone, int32_t map) {
    if (m_state == nullptr || bone == nullptr) return false;
    const skel::Bone* b = m_state->skeleton->FindBone(bone);
    if (b == nullptr) return false;
    DsMutexScope lock;
    CDS_Map* m = GetDsMapByIndex(map);
    if (m == nullptr) return false;
    // Cleared only after the bone and the map are found, so a failed call leaves the script's map
    // untouched.
    m->Clear();
    const skel::BoneData& d = *b->data;
    m->AddNamedValue("length", d.length);
    m->AddNamedValue("x", d.x);
    m->AddNamedValue("y", d.y);
    m->AddNamedValue("angle", d.rotation);
    m->AddNamedValue("xscale", d.scaleX);
    m->AddNamedValue("yscale", d.scaleY);
    // The parent is an index into the data's bones, negative for a root, which is reported as an
    // empty name.
    m->AddNamedValue("parent", 0, d.parent >= 0 ? m_state->data->bones[d.parent].name.c_str() : "");
    return true;
}

bool CSkeletonRig::SetBoneData(const char* bone, int32_t map) {
    if (m_state == nullptr || bone == nullptr) return false;
    const skel::Bone* b = m_state->skeleton->FindBone(bone);
    if (b == nullptr) return false;
    DsMutexScope lock;
    const CDS_Map* m = GetDsMapByIndex(map);
    if (m == nullptr) return false;
    // The data is the sprite's, shared by every rig of it.
    auto& d = const_cast<skel::BoneData&>(*b->data);
    // Keys that are absent keep their values. The parent that GetBoneData reports is not read
    // back, and the bone's current pose values are not touched here.
    ReadMapFloat(m, "length", &d.length);
    ReadMapFloat(m, "x", &d.x);
    ReadMapFloat(m, "y", &d.y);
    ReadMapFloat(m, "angle", &d.rotation);
    ReadMapFloat(m, "xscale", &d.scaleX);
    ReadMapFloat(m, "yscale", &d.scaleY);
    return true;
}

bool CSkeletonRig::GetBoneState(const CInstance* instance, const char* bone, int32_t map) {
    if (m_state == nullptr || bone == nullptr) return false;
    const skel::Skeleton& sk = *m_state->skeleton;
    const skel::Bone* b = m_state->skeleton->FindBone(bone);
    if (b == nullptr) return false;
    DsMutexScope lock;
    CDS_Map* m = GetDsMapByIndex(map);
    if (m == nullptr) return false;
    m->Clear();
    const float a = instance != nullptr ? instance->image_angle : 0.0f;
    float wx = 0, wy = 0;
    // The skeleton's world transforms leave out the instance's angle, so it is applied here, about
    // the skeleton's position. With the skeleton at x 100, a bone at 110 on the same height and an
    // angle of 90, the map gets x 100 and a y 10 higher on the screen.
    Rotate(a, sk.x, sk.y, b->worldX, b->worldY, &wx, &wy);
    m->AddNamedValue("x", b->x);
    m->AddNamedValue("y", b->y);
    m->AddNamedValue("angle", b->rotation);
    m->AddNamedValue("xscale", b->scaleX);
    m->AddNamedValue("yscale", b->scaleY);
    m->AddNamedValue("worldX", wx);
    m->AddNamedValue("worldY", wy);
    m->AddNamedValue("worldAngleX", b->WorldRotationX() - a);
    m->AddNamedValue("worldAngleY", b->WorldRotationY() - a);
    m->AddNamedValue("worldScaleX", b->WorldScaleX());
    m->AddNamedValue("worldScaleY", b->WorldScaleY());
    // Nothing but the pose changes a bone's rotation here (there are no
    // constraints), so the applied rotation is the local one.
    m->AddNamedValue("appliedAngle", b->rotation);
    // A root bone gets no parent key at all, whereas GetBoneData stores an empty name.
    if (b->parent >= 0) m->AddNamedValue("parent", 0, sk.bones[b->parent].data->name.c_str());
    return true;
}

// Takes a map as GetBoneState fills it, possibly edited. Angle and scales are read as local
// values; the position comes from either the world or the local keys, depending on which was
// changed. The worldAngle and worldScale keys are not read.
bool CSkeletonRig::SetBoneState(const CInstance* instance, const char* bone, int32_t map) {
    if (m_state == nullptr || bone == nullptr) return false;
    skel::Skeleton& sk = *m_state->skeleton;
    skel::Bone* b = sk.FindBone(bone);
    if (b == nullptr) return false;
    DsMutexScope lock;
    const CDS_Map* m = GetDsMapByIndex(map);
    if (m == nullptr) return false;
    ReadMapFloat(m, "angle", &b->rotation);
    ReadMapFloat(m, "xscale", &b->scaleX);
    ReadMapFloat(m, "yscale", &b->scaleY);
    const float a = instance != nullptr ? instance->image_angle : 0.0f;
    float wx = 0, wy = 0;
    // The current world position, turned as GetBoneState reports it, is the default, so a map
    // without worldX or worldY counts as not moved.
    Rotate(a, sk.x, sk.y, b->worldX, b->worldY, &wx, &wy);
    ReadMapFloat(m, "worldX", &wx);
    ReadMapFloat(m, "worldY", &wy);
    float ux = 0, uy = 0;
    // Takes the instance's angle out again, to compare with the bone's stored world position in
    // the same space.
    Rotate(-a, sk.x, sk.y, wx, wy, &ux, &uy);
    // The tolerance absorbs the rounding of turning there and back. Within it the world position
    // counts as unchanged and the local x and y are used. If worldX was moved from 50 to 60, the
    // world position wins and any x and y in the map are ignored.
    if (std::fabs(ux - b->worldX) < 0.01f && std::fabs(uy - b->worldY) < 0.01f) {
        ReadMapFloat(m, "x", &b->x);
        ReadMapFloat(m, "y", &b->y);
    } else {
        const skel::Bone& space = b->parent >= 0 ? sk.bones[b->parent] : *b;
        // Turns the wanted world position into the local offset that the pose stores; worldX and
        // worldY themselves are not written here.
        space.WorldToLocal(ux, uy, b->x, b->y);
    }
    return true;
}

// ---------------------------------------------------------------- slots

uint32_t CSkeletonRig::GetSlotColour(const char* slot) const {
    const skel::Slot* s = m_state != nullptr && slot != nullptr ? m_state->skeleton->FindSlot(slot) : nullptr;
    if (s == nullptr) return 0xFFFFFFFFu;
    // Red is the lowest byte and blue the third, with the top byte always 255, as the slot's alpha
    // is read through GetSlotAlpha. Red 1, green 0.5 and blue 0 give 0xFF007FFF. An unknown slot
    // reads as opaque white.
    return 0xFF000000u + Byte(s->color.b) * 65536u + Byte(s->color.g) * 256u + Byte(s->color.r);
}

void CSkeletonRig::SetSlotColour(const char* slot, uint32_t colour) {
    skel::Slot* s = m_state != nullptr && slot != nullptr ? m_state->skeleton->FindSlot(slot) : nullptr;
    if (s == nullptr) return;
    // Only the low three bytes are used; the slot keeps its own alpha, whatever the top byte of
    // the colour holds.
    s->color.Set(Clamp01(static_cast<float>(colour & 0xFF) / 255.0f),
                 Clamp01(static_cast<float>((colour >> 8) & 0xFF) / 255.0f),
                 Clamp01(static_cast<float>((colour >> 16) & 0xFF) / 255.0f), Clamp01(s->color.a));
}

float CSkeletonRig::GetSlotAlpha(const char* slot) const {
    const skel::Slot* s = m_state != nullptr && slot != nullptr ? m_state->skeleton->FindSlot(slot) : nullptr;
    // An unknown slot reads as fully opaque, in line with the white that GetSlotColour gives.
    return s != nullptr ? s->color.a : 1.0f;
}

void CSkeletonRig::SetSlotAlpha(const char* slot, float alpha) {
    skel::Slot* s = m_state != nullptr && slot != nullptr ? m_state->skeleton->FindSlot(slot) : nullptr;
    if (s != nullptr) s->color.a = Clamp01(alpha);
}

// Appends one new ds_map per slot in the skeleton's slot order, without clearing the list first. A
// slot that shows nothing is still listed, with "(none)" as its attachment.
void CSkeletonRig::ListSlotStates(CDS_List* list) const {
    if (m_state == nullptr || list == nullptr) return;
    const skel::Skeleton& sk = *m_state->skeleton;
    for (const skel::Slot& slot : sk.slots) {
        if (slot.data == nullptr) continue;
        const skel::Attachment* a = slot.GetAttachment();
        const DsMapPair pairs[] = {
            {"name", 0, slot.data->name.c_str()},
            {"bone", 0, m_state->data->bones[slot.data->bone].name.c_str()},
            {"attachment", 0, a != nullptr ? a->name.c_str() : "(none)"},
        };
        // The list holds the map's index as a plain real number. Nothing here destroys the maps,
        // so whoever uses the list has to.
        RValue handle;
        handle.val = CreateDsMapFromPairs(3, pairs);
        handle.flags = 0;
        handle.kind = VALUE_REAL;
        list->Add(&handle);
    }
}
