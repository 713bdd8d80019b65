// Posed skeletons: bones and their world transforms, slots, attachment
// geometry, skins and bounds.
#include "Libraries/Skeleton/Skeleton.h"

#include <algorithm>
#include <cmath>

namespace skel {

namespace {

// Rotations and shears are held in degrees, so they are converted right at the trigonometry calls.
constexpr float kDegRad = 3.14159265358979323846f / 180.0f;
constexpr float kRadDeg = 180.0f / 3.14159265358979323846f;
// Shared by the whole program: UpdateWorldTransform reads it on each run, so a change reaches a
// skeleton at its next update and leaves world transforms already computed as they were.
bool g_yDown = false;

inline float CosDeg(float d) {
    return std::cos(d * kDegRad);
}
inline float SinDeg(float d) {
    return std::sin(d * kDegRad);
}

} // namespace

void SetYDown(bool yDown) {
    g_yDown = yDown;
}

// ---------------------------------------------------------------- data lookups

const BoneData* SkeletonData::FindBone(const std::string& n) const {
    // The stored index is used directly as a position in the array, so a bone's index must match
    // its place in bones.
    int i = FindBoneIndex(n);
    return i < 0 ? nullptr : &bones[i];
}
// A linear search by name: with duplicate names the first one wins, and -1 means not found.
int SkeletonData::FindBoneIndex(const std::string& n) const {
    for (const BoneData& b : bones)
        if (b.name == n) return b.index;
    return -1;
}
int SkeletonData::FindSlotIndex(const std::string& n) const {
    for (const SlotData& s : slots)
        if (s.name == n) return s.index;
    return -1;
}
// The returned pointer is still owned by the data, so it must not be freed or kept beyond it.
Skin* SkeletonData::FindSkin(const std::string& n) const {
    for (const auto& s : skins)
        if (s->name == n) return s.get();
    return nullptr;
}
const EventData* SkeletonData::FindEvent(const std::string& n) const {
    for (const auto& e : events)
        if (e->name == n) return e.get();
    return nullptr;
}
Animation* SkeletonData::FindAnimation(const std::string& n) const {
    for (const auto& a : animations)
        if (a->name == n) return a.get();
    return nullptr;
}

// ---------------------------------------------------------------- skins

void Skin::SetAttachment(int slotIndex, const std::string& n, std::shared_ptr<Attachment> attachment) {
    // An entry already stored for the same slot and name is replaced.
    entries[{slotIndex, n}] = std::move(attachment);
}

Attachment* Skin::GetAttachment(int slotIndex, const std::string& n) const {
    auto it = entries.find({slotIndex, n});
    return it == entries.end() ? nullptr : it->second.get();
}

// Merges by sharing the attachment objects, not cloning them. Where both skins have the same slot
// and name, the other skin's attachment wins; bone indices already present are not added twice.
void Skin::AddSkin(const Skin& other) {
    for (const auto& [key, attachment] : other.entries)
        entries[key] = attachment;
    for (int b : other.bones)
        if (std::find(bones.begin(), bones.end(), b) == bones.end()) bones.push_back(b);
}

// Swaps skins without disturbing slots that were changed by hand: a slot is touched only while it
// still shows the old skin's attachment. If this skin has nothing under the same slot and name,
// the old attachment stays.
void Skin::AttachAll(Skeleton& skeleton, const Skin& old) const {
    for (const auto& [key, attachment] : old.entries) {
        Slot& slot = skeleton.slots[key.first];
        if (slot.GetAttachment() != attachment.get()) continue;
        if (Attachment* a = GetAttachment(key.first, key.second)) slot.SetAttachment(a);
    }
}

// ---------------------------------------------------------------- bones and slots

void Bone::SetToSetupPose() {
    // Resets the local values alone; the world matrix stays stale until UpdateWorldTransform runs.
    x = data->x, y = data->y, rotation = data->rotation;
    scaleX = data->scaleX, scaleY = data->scaleY, shearX = data->shearX, shearY = data->shearY;
}

// The bone's local x axis lands on (a, c) in the world, so its angle is the rotation: a = 0, c = 1
// gives 90 degrees. The y axis is (b, d) and can have a different angle under shear.
float Bone::WorldRotationX() const {
    return std::atan2(c, a) * kRadDeg;
}
float Bone::WorldRotationY() const {
    return std::atan2(d, b) * kRadDeg;
}
// Measures the length of the transformed axis, so the result is never negative and a mirrored bone
// can't be told from it. With a = 3 and c = 4 it is 5.
float Bone::WorldScaleX() const {
    return std::sqrt(a * a + c * c);
}
float Bone::WorldScaleY() const {
    return std::sqrt(b * b + d * d);
}

// Applies the inverse of the bone's 2x2 matrix after removing its position. With a = d = 2, b = c
// = 0 and worldX = 10, a world x of 14 becomes (4 * 2) / 4 = 2.
void Bone::WorldToLocal(float wx, float wy, float& lx, float& ly) const {
    float det = a * d - b * c;
    // A bone squashed to a line or point has no inverse; a zero factor then yields (0, 0) instead
    // of a division by zero.
    float inv = det == 0 ? 0 : 1 / det;
    float px = wx - worldX, py = wy - worldY;
    lx = (px * d * inv - py * b * inv);
    ly = (py * a * inv - px * c * inv);
}

// The deform array holds vertices that fit one particular geometry, so it is dropped on a change
// unless both attachments name the same timelineAttachment. Setting the current attachment again
// leaves it alone.
void Slot::SetAttachment(Attachment* a) {
    if (a == attachment_) return;
    bool shared = false;
    // The casts below need vertex attachments, so region and point types must be ruled out first.
    if (a && attachment_ && a->type != AttachmentType::Region && a->type != AttachmentType::Point &&
        attachment_->type != AttachmentType::Region && attachment_->type != AttachmentType::Point)
        shared = static_cast<VertexAttachment*>(a)->timelineAttachment ==
                 static_cast<VertexAttachment*>(attachment_)->timelineAttachment;
    if (!shared) deform.clear();
    attachment_ = a;
}

void Slot::SetToSetupPose(const Skeleton& skeleton) {
    color = data->color;
    hasDark = data->hasDark;
    dark = data->dark;
    if (data->attachmentName.empty())
        SetAttachment(nullptr);
    else {
        // Clearing the pointer first makes the next call see a change even when the same
        // attachment comes back, so an attachment that is found starts without an old deform.
        attachment_ = nullptr;
        SetAttachment(skeleton.GetAttachment(data->index, data->attachmentName));
    }
}

// ---------------------------------------------------------------- skeleton

Skeleton::Skeleton(const SkeletonData* d) : data(d) {
    // Bones and slots keep pointers into the data's arrays, so the data must outlive the skeleton
    // and those arrays must not be reallocated meanwhile.
    bones.resize(d->bones.size());
    for (size_t i = 0; i < bones.size(); ++i) {
        bones[i].data = &d->bones[i];
        bones[i].parent = d->bones[i].parent;
        bones[i].SetToSetupPose();
    }
    slots.resize(d->slots.size());
    drawOrder.resize(slots.size());
    for (size_t i = 0; i < slots.size(); ++i) {
        slots[i].data = &d->slots[i];
        slots[i].bone = d->slots[i].bone;
        drawOrder[i] = static_cast<int>(i);
    }
    // Must follow the loop above, because resolving attachments reads each slot's data pointer.
    // World transforms are still not computed at this point.
    SetSlotsToSetupPose();
}

// Works in a single pass over bones, so a parent must come before its children in the array: a
// child reads the parent's finished matrix. Call it after changing local values and before asking
// for world vertices or bounds.
void Skeleton::UpdateWorldTransform() {
    const float sx = scaleX, sy = scaleY * (g_yDown ? -1.0f : 1.0f);
    for (Bone& bone : bones) {
        // The y axis sits 90 degrees ahead of the x axis unless sheared. With no rotation or shear
        // the local matrix is simply scaleX and scaleY on its diagonal.
        const float rx = bone.rotation + bone.shearX, ry = bone.rotation + 90 + bone.shearY;
        float la = CosDeg(rx) * bone.scaleX, lb = CosDeg(ry) * bone.scaleY;
        float lc = SinDeg(rx) * bone.scaleX, ld = SinDeg(ry) * bone.scaleY;
        // The skeleton's own position and scale enter at the root bones and reach their
        // descendants through the parent matrices.
        if (bone.parent < 0) {
            bone.a = la * sx, bone.b = lb * sx, bone.c = lc * sy, bone.d = ld * sy;
            bone.worldX = bone.x * sx + x;
            bone.worldY = bone.y * sy + y;
            continue;
        }
        const Bone& p = bones[bone.parent];
        // Copies, because one of the modes below rewrites these values and the parent itself must
        // stay untouched.
        float pa = p.a, pb = p.b, pc = p.c, pd = p.d;
        // The position goes through the full parent matrix in each inherit mode; the modes differ
        // only in the axes.
        bone.worldX = pa * bone.x + pb * bone.y + p.worldX;
        bone.worldY = pc * bone.x + pd * bone.y + p.worldY;
        switch (bone.data->inherit) {
        case Inherit::Normal:
            bone.a = pa * la + pb * lc, bone.b = pa * lb + pb * ld;
            bone.c = pc * la + pd * lc, bone.d = pc * lb + pd * ld;
            break;
        case Inherit::OnlyTranslation:
            bone.a = la, bone.b = lb, bone.c = lc, bone.d = ld;
            break;
        // Keeps the parent's scale but cancels its rotation and mirroring. The parent's y axis is
        // rebuilt at a right angle to its x axis with the same area. A parent turned 90 degrees
        // with scales 2 and 3 gives an unrotated child at skeleton scale 1 a = 3 and d = 2: the
        // stretch stays along the parent's world directions.
        case Inherit::NoRotationOrReflection: {
            float s = pa * pa + pc * pc, prx;
            if (s > 0.0001f) {
                s = std::fabs(pa * pd - pb * pc) / s;
                pa /= sx, pc /= sy;
                pb = pc * s, pd = pa * s;
                prx = std::atan2(pc, pa) * kRadDeg;
            } else {
                // The parent's x axis is too short to have a usable angle, so the angle comes from
                // its y axis.
                pa = 0, pc = 0;
                prx = 90 - std::atan2(pd, pb) * kRadDeg;
            }
            float r1 = bone.rotation + bone.shearX - prx, r2 = bone.rotation + bone.shearY - prx + 90;
            la = CosDeg(r1) * bone.scaleX, lb = CosDeg(r2) * bone.scaleY;
            lc = SinDeg(r1) * bone.scaleX, ld = SinDeg(r2) * bone.scaleY;
            bone.a = pa * la - pb * lc, bone.b = pa * lb - pb * ld;
            bone.c = pc * la + pd * lc, bone.d = pc * lb + pd * ld;
            break;
        }
        case Inherit::NoScale:
        case Inherit::NoScaleOrReflection: {
            // The bone's rotation is carried through the parent to get a direction, which is then
            // brought to unit length so that the parent's scale drops out. The y axis is built
            // afresh at 90 degrees to it.
            float cs = CosDeg(bone.rotation), sn = SinDeg(bone.rotation);
            float za = (pa * cs + pb * sn) / sx, zc = (pc * cs + pd * sn) / sy;
            float s = std::sqrt(za * za + zc * zc);
            // A near-zero length is not inverted. The axis then stays near zero, and the length
            // taken again below shrinks the y axis with it.
            if (s > 0.00001f) s = 1 / s;
            za *= s, zc *= s;
            s = std::sqrt(za * za + zc * zc);
            // Flips the new y axis when the parent is mirrored beyond what the skeleton's own
            // scale signs explain. For a parent with pa = -1, pd = 1 and scale 1, an unrotated
            // bone keeps the mirror with zd = 1; without the flip zd would be -1, a plain half
            // turn.
            if (bone.data->inherit == Inherit::NoScale && (pa * pd - pb * pc < 0) != ((sx < 0) != (sy < 0)))
                s = -s;
            float r = 3.14159265358979323846f / 2 + std::atan2(zc, za);
            float zb = std::cos(r) * s, zd = std::sin(r) * s;
            // Rotation is left out here because za and zc already contain it; using it again would
            // turn the bone twice.
            la = CosDeg(bone.shearX) * bone.scaleX, lb = CosDeg(90 + bone.shearY) * bone.scaleY;
            lc = SinDeg(bone.shearX) * bone.scaleX, ld = SinDeg(90 + bone.shearY) * bone.scaleY;
            bone.a = za * la + zb * lc, bone.b = za * lb + zb * ld;
            bone.c = zc * la + zd * lc, bone.d = zc * lb + zd * ld;
            break;
        }
        }
        // Every mode but the normal one leaves out the parents' scale, and
        // takes the skeleton's back.
        if (bone.data->inherit != Inherit::Normal) bone.a *= sx, bone.b *= sx, bone.c *= sy, bone.d *= sy;
    }
}

void Skeleton::SetToSetupPose() {
    SetBonesToSetupPose();
    SetSlotsToSetupPose();
}

void Skeleton::SetBonesToSetupPose() {
    for (Bone& b : bones)
        b.SetToSetupPose();
}

// Restores the draw order to slot order, then looks up each setup attachment through the current
// skin, so the outcome depends on which skin is set.
void Skeleton::SetSlotsToSetupPose() {
    for (size_t i = 0; i < slots.size(); ++i) {
        drawOrder[i] = static_cast<int>(i);
        slots[i].SetToSetupPose(*this);
    }
}

Bone* Skeleton::FindBone(const std::string& n) {
    int i = data->FindBoneIndex(n);
    return i < 0 ? nullptr : &bones[i];
}

Slot* Skeleton::FindSlot(const std::string& n) {
    int i = data->FindSlotIndex(n);
    return i < 0 ? nullptr : &slots[i];
}

// The current skin takes precedence and the default skin fills the gaps, so a skin need only hold
// what it changes.
Attachment* Skeleton::GetAttachment(int slotIndex, const std::string& n) const {
    if (n.empty()) return nullptr;
    if (skin_)
        if (Attachment* a = skin_->GetAttachment(slotIndex, n)) return a;
    return data->defaultSkin ? data->defaultSkin->GetAttachment(slotIndex, n) : nullptr;
}

// An empty attachment name clears the slot and counts as success. An unknown slot or attachment
// returns false and changes nothing.
bool Skeleton::SetAttachment(const std::string& slotName, const std::string& attachmentName) {
    Slot* slot = FindSlot(slotName);
    if (!slot) return false;
    if (attachmentName.empty()) {
        slot->SetAttachment(nullptr);
        return true;
    }
    Attachment* a = GetAttachment(slot->data->index, attachmentName);
    if (!a) return false;
    slot->SetAttachment(a);
    return true;
}

// Going from one skin to another swaps the attachments that came from the old one. With no skin
// before, slots take the new skin's version of their setup attachment if it has one. Passing null
// leaves the slots as they are. The pointer is not owned, so the skin must outlive its use here.
void Skeleton::SetSkin(const Skin* skin) {
    if (skin == skin_) return;
    if (skin) {
        if (skin_)
            skin->AttachAll(*this, *skin_);
        else {
            for (Slot& slot : slots) {
                if (slot.data->attachmentName.empty()) continue;
                if (Attachment* a = skin->GetAttachment(slot.data->index, slot.data->attachmentName))
                    slot.SetAttachment(a);
            }
        }
    }
    // Assigned last because the swap above still needs the old skin to compare against.
    skin_ = skin;
}

bool Skeleton::SetSkinByName(const std::string& n) {
    const Skin* s = data->FindSkin(n);
    if (!s) return false;
    SetSkin(s);
    return true;
}

// Covers region and mesh attachments of the slots in drawOrder, using the world transforms as they
// stand. The caller's scratch buffer is resized and overwritten for each attachment, so reusing it
// between calls saves allocations.
bool Skeleton::GetBounds(Bounds& out, std::vector<float>& scratch) const {
    float minX = 3.4e38f, minY = 3.4e38f, maxX = -3.4e38f, maxY = -3.4e38f;
    bool any = false;
    for (int index : drawOrder) {
        const Slot& slot = slots[index];
        const Attachment* a = slot.GetAttachment();
        if (!a) continue;
        int n = 0;
        if (a->type == AttachmentType::Region) {
            scratch.resize(8);
            static_cast<const RegionAttachment*>(a)->ComputeWorldVertices(bones[slot.bone], scratch.data(), 0,
                                                                          2);
            n = 8;
        } else if (a->type == AttachmentType::Mesh) {
            const auto* m = static_cast<const MeshAttachment*>(a);
            // The length counts floats, two per vertex, not vertices.
            n = m->worldVerticesLength;
            scratch.resize(n);
            m->ComputeWorldVertices(*this, slot, 0, n, scratch.data(), 0, 2);
        } else {
            continue;
        }
        for (int i = 0; i + 1 < n; i += 2) {
            minX = std::min(minX, scratch[i]), maxX = std::max(maxX, scratch[i]);
            minY = std::min(minY, scratch[i + 1]), maxY = std::max(maxY, scratch[i + 1]);
            any = true;
        }
    }
    // With nothing measured the limits are still inverted, so a default Bounds is returned in
    // their place.
    out = any ? Bounds{minX, minY, maxX, maxY} : Bounds{};
    return any;
}

// ---------------------------------------------------------------- attachment geometry

void VertexAttachment::ComputeWorldVertices(const Skeleton& skeleton, const Slot& slot, int start, int count,
                                            float* out, int offset, int stride) const {
    // Turns count from a number of floats into the end position in out. With count 8, offset 2 and
    // stride 5 it becomes 2 + 4 * 5 = 22, and vertices are written at 2, 7, 12 and 17.
    count = offset + (count >> 1) * stride;
    const std::vector<float>& deform = slot.deform;
    const float* src = vertices.data();
    // The deform replaces the stored vertices as a whole, never in part, so one of a different
    // size is ignored. For weighted vertices it must carry the weights too.
    if (deform.size() == vertices.size() && !deform.empty()) src = deform.data();
    // Without a bone list the vertices are plain x, y pairs in the space of the slot's bone.
    if (bones.empty()) {
        const Bone& bone = skeleton.bones[slot.bone];
        for (int v = start, w = offset; w < count; v += 2, w += stride) {
            float vx = src[v], vy = src[v + 1];
            out[w] = vx * bone.a + vy * bone.b + bone.worldX;
            out[w + 1] = vx * bone.c + vy * bone.d + bone.worldY;
        }
        return;
    }
    // For each vertex, bones holds a count and then that many bone indices, while src holds x, y,
    // weight for each of those. Skipping to start means walking the counts: with bones {2, 0, 3,
    // 1, 3} and start 2, v becomes 3 and skip 2, so reading begins at float 6.
    int v = 0, skip = 0;
    for (int i = 0; i < start; i += 2) {
        int n = bones[v];
        v += n + 1;
        skip += n;
    }
    for (int w = offset, b = skip * 3; w < count; w += stride) {
        float wx = 0, wy = 0;
        int n = bones[v++];
        // From here n is the end position of this vertex's indices in bones, no longer their
        // count.
        n += v;
        for (; v < n; ++v, b += 3) {
            const Bone& bone = skeleton.bones[bones[v]];
            float vx = src[b], vy = src[b + 1], weight = src[b + 2];
            // Each bone places the vertex by its own copy of the coordinates, and the results are
            // blended. Weights are not normalised here, so they should add up to 1.
            wx += (vx * bone.a + vy * bone.b + bone.worldX) * weight;
            wy += (vx * bone.c + vy * bone.d + bone.worldY) * weight;
        }
        out[w] = wx;
        out[w + 1] = wy;
    }
}

// Computes the four corners in bone space and their texture coordinates. ComputeWorldVertices
// reads only the stored corners, so this must run again after a change to the size, position,
// rotation, scale or region.
void RegionAttachment::UpdateRegion() {
    // Without a region the attachment is its own whole, unpacked region.
    float origW = width, origH = height, w = width, h = height, ox = 0, oy = 0;
    if (region) {
        origW = static_cast<float>(region->originalWidth), origH = static_cast<float>(region->originalHeight);
        w = static_cast<float>(region->width), h = static_cast<float>(region->height);
        ox = region->offsetX, oy = region->offsetY;
    }
    // Scales region pixels to the attachment's size; the offset restores the margin trimmed off in
    // packing. Width 100, original width 50, packed width 40 and offset 5 at scale 1 give a factor
    // of 2 and an x range from -50 + 10 = -40 to 40.
    float regionScaleX = origW != 0 ? width / origW * scaleX : 0;
    float regionScaleY = origH != 0 ? height / origH * scaleY : 0;
    float localX = -width / 2 * scaleX + ox * regionScaleX;
    float localY = -height / 2 * scaleY + oy * regionScaleY;
    float localX2 = localX + w * regionScaleX;
    float localY2 = localY + h * regionScaleY;
    float cs = CosDeg(rotation), sn = SinDeg(rotation);
    float lxc = localX * cs + x, lxs = localX * sn;
    float lyc = localY * cs + y, lys = localY * sn;
    float lx2c = localX2 * cs + x, lx2s = localX2 * sn;
    float ly2c = localY2 * cs + y, ly2s = localY2 * sn;
    offset[0] = lxc - lys, offset[1] = lyc + lxs;     // bottom left
    offset[2] = lxc - ly2s, offset[3] = ly2c + lxs;   // top left
    offset[4] = lx2c - ly2s, offset[5] = ly2c + lx2s; // top right
    offset[6] = lx2c - lys, offset[7] = lyc + lx2s;   // bottom right
    float u = 0, v = 0, u2 = 1, v2 = 1;
    bool rotated = false;
    if (region)
        u = region->u, v = region->v, u2 = region->u2, v2 = region->v2, rotated = region->degrees == 90;
    // For a region packed at 90 degrees each corner takes the coordinates that the corner before
    // it has in the upright case, so top left gets (u, v2) instead of (u, v).
    if (rotated) {
        uvs[2] = u, uvs[3] = v2, uvs[4] = u, uvs[5] = v;
        uvs[6] = u2, uvs[7] = v, uvs[0] = u2, uvs[1] = v2;
    } else {
        uvs[0] = u, uvs[1] = v2, uvs[2] = u, uvs[3] = v;
        uvs[4] = u2, uvs[5] = v, uvs[6] = u2, uvs[7] = v2;
    }
}

// Writes x and y for each corner in the order of offset, then steps by stride, which leaves room
// for other vertex fields in between.
void RegionAttachment::ComputeWorldVertices(const Bone& bone, float* out, int o, int stride) const {
    for (int i = 0; i < 4; ++i) {
        float ox = offset[i * 2], oy = offset[i * 2 + 1];
        out[o] = ox * bone.a + oy * bone.b + bone.worldX;
        out[o + 1] = ox * bone.c + oy * bone.d + bone.worldY;
        o += stride;
    }
}

// Maps coordinates within the region to its rectangle on the texture page, or passes them through
// when there is no region. The result is cached in uvs, so it must run again when region or
// regionUVs change.
void MeshAttachment::UpdateRegion() {
    uvs.resize(regionUVs.size());
    float u = 0, v = 0, w = 1, h = 1;
    bool rotated = false;
    if (region) {
        u = region->u, v = region->v, w = region->u2 - u, h = region->v2 - v;
        rotated = region->degrees == 90;
    }
    for (size_t i = 0; i + 1 < regionUVs.size(); i += 2) {
        if (rotated) {
            // The axes swap and one is reversed for a turned region: (0, 0) maps to (u, v2),
            // matching the top left corner of a turned RegionAttachment.
            uvs[i] = u + regionUVs[i + 1] * w;
            uvs[i + 1] = v + (1 - regionUVs[i]) * h;
        } else {
            uvs[i] = u + regionUVs[i] * w;
            uvs[i + 1] = v + regionUVs[i + 1] * h;
        }
    }
}

// ---------------------------------------------------------------- bounding polygons

void SkeletonBounds::Update(const Skeleton& skeleton, bool updateAabb) {
    boundingBoxes.clear();
    count = 0;
    // Starts inverted so that the first vertex sets each limit. The limits stay inverted if there
    // are no boxes or updateAabb is false.
    minX = 2147483648.0f, minY = 2147483648.0f, maxX = -2147483648.0f, maxY = -2147483648.0f;
    for (const Slot& slot : skeleton.slots) {
        const Attachment* a = slot.GetAttachment();
        if (!a || a->type != AttachmentType::BoundingBox) continue;
        const auto* box = static_cast<const BoundingBoxAttachment*>(a);
        // Polygons from the previous run are reused to keep their memory; a new one is added only
        // when they run out.
        if (static_cast<int>(polygons.size()) <= count) polygons.emplace_back();
        std::vector<float>& polygon = polygons[count++];
        polygon.resize(box->worldVerticesLength);
        box->ComputeWorldVertices(skeleton, slot, 0, box->worldVerticesLength, polygon.data(), 0, 2);
        boundingBoxes.push_back(box);
        if (!updateAabb) continue;
        for (size_t i = 0; i + 1 < polygon.size(); i += 2) {
            minX = std::min(minX, polygon[i]), maxX = std::max(maxX, polygon[i]);
            minY = std::min(minY, polygon[i + 1]), maxY = std::max(maxY, polygon[i + 1]);
        }
    }
    // Drops polygons left over from a run that had more boxes.
    polygons.resize(count);
}

// Counts how many edges cross the point's height to its left; an odd number means inside. For a
// square from (0, 0) to (4, 4) and the point (1, 2), only the edge at x = 0 counts, so the point
// is inside.
bool SkeletonBounds::PolygonContainsPoint(const std::vector<float>& p, float px, float py) {
    int n = static_cast<int>(p.size());
    bool inside = false;
    // Starting prev at the last vertex includes the closing edge.
    for (int i = 0, prev = n - 2; i + 1 < n; prev = i, i += 2) {
        float yi = p[i + 1], yp = p[prev + 1];
        // One end is strict and the other is not, so a vertex exactly at the point's height isn't
        // counted twice. Level edges never pass, which keeps the division below from having a zero
        // divisor.
        if ((yi < py && yp >= py) || (yp < py && yi >= py)) {
            float xi = p[i];
            if (xi + (py - yi) / (yp - yi) * (p[prev] - xi) < px) inside = !inside;
        }
    }
    return inside;
}

// Boxes are tested in slot order, not draw order, and the first hit is returned.
const BoundingBoxAttachment* SkeletonBounds::ContainsPoint(float px, float py) const {
    for (int i = 0; i < count; ++i)
        if (PolygonContainsPoint(polygons[i], px, py)) return boundingBoxes[i];
    return nullptr;
}

bool SkeletonBounds::PolygonIntersectsSegment(const std::vector<float>& p, float x1, float y1, float x2,
                                              float y2) {
    // Each edge's line meets the segment's line at one point (none when they
    // are parallel); the edge and the segment meet when that point lies
    // within both on each axis.
    const size_t n = p.size() & ~size_t{1};
    if (n < 4) return false;
    const float w12 = x1 - x2, h12 = y1 - y2;
    const float det1 = x1 * y2 - y1 * x2;
    // Accepts the ends in either order and counts touching them as a hit.
    auto within = [](float v, float a, float b) { return (v >= a && v <= b) || (v >= b && v <= a); };
    float x3 = p[n - 2], y3 = p[n - 1];
    for (size_t i = 0; i < n; i += 2) {
        const float x4 = p[i], y4 = p[i + 1];
        const float det2 = x3 * y4 - y3 * x4;
        const float w34 = x3 - x4, h34 = y3 - y4;
        const float det3 = w12 * h34 - h12 * w34;
        // Zero means parallel, so a segment lying along an edge doesn't meet that edge here. For
        // the segment (0, 2) to (4, 2) and the edge (2, 0) to (2, 4), det3 is 16 and the meeting
        // point is x = 32 / 16 = 2, y = 32 / 16 = 2.
        if (det3 != 0) {
            const float x = (det1 * w34 - w12 * det2) / det3;
            if (within(x, x3, x4) && within(x, x1, x2)) {
                const float y = (det1 * h34 - h12 * det2) / det3;
                if (within(y, y3, y4) && within(y, y1, y2)) return true;
            }
        }
        x3 = x4, y3 = y4;
    }
    // A segment lying wholly inside the polygon crosses no edge and so also ends here.
    return false;
}

const BoundingBoxAttachment* SkeletonBounds::IntersectsSegment(float x1, float y1, float x2, float y2) const {
    for (int i = 0; i < count; ++i)
        if (PolygonIntersectsSegment(polygons[i], x1, y1, x2, y2)) return boundingBoxes[i];
    return nullptr;
}

} // namespace skel
