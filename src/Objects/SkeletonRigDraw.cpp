// The drawing entries of skeleton sprites and the slot search: an
// instance's own skeleton is drawn through its rig; any other request poses
// a temporary rig for the one call. The skeleton is posed y-down and never
// rotated inside the runtime: the rig's angle turns the drawn vertices.
// Main thread only.
#include "Objects/SkeletonRigDraw.h"

#include "Core/RValue.h"
#include "Data/DSContainers.h"
#include "Objects/Instance.h"
#include "Platform/MemoryManager.h"
#include "Sprites/Skeleton/SkeletonAsset.h"
#include "Sprites/Skeleton/SkeletonDraw.h"
#include "Sprites/Skeleton/SkeletonRigState.h"
#include "Sprites/Skeleton/SkeletonSpriteData.h"
#include "Sprites/SpriteClass.h"

#include <cmath>
#include <cstring>
#include <vector>

namespace {

// A rig for one call, released and freed when the scope ends.
class TemporaryRig {
public:
    // The asset may be null: DrawInstanceCopy starts that way and lets CopyFrom build the rig from
    // the source's asset.
    explicit TemporaryRig(CSkeleton* asset) : m_rig(new CSkeletonRig(asset)) {}
    ~TemporaryRig() {
        // Release needs the rig still in place, so it comes before the memory is given back.
        m_rig->Release();
        MEMORY_FREE(m_rig);
    }
    // A copy would hold the same pointer, and both destructors would then free it.
    TemporaryRig(const TemporaryRig&) = delete;
    TemporaryRig& operator=(const TemporaryRig&) = delete;
    CSkeletonRig* operator->() const { return m_rig; }
    CSkeletonRig* get() const { return m_rig; }

private:
    CSkeletonRig* m_rig;
};

// The named animation (the first for a null name) started looping on track
// 0 when it is found.
void StartAnimation(CSkeletonRig* rig, const char* animation) {
    // An unknown name starts nothing and leaves the rig as it was, and so does a null name when
    // the data has no animations.
    if (rig->m_state == nullptr) return;
    const skel::SkeletonData& data = *rig->m_state->data;
    const skel::Animation* a = animation != nullptr      ? data.FindAnimation(animation)
                               : data.animations.empty() ? nullptr
                                                         : data.animations[0].get();
    if (a != nullptr) rig->SetAnimation(a->name.c_str(), true, nullptr);
}

// Draws the bones as they were last posed, so Update has to come first. The angle is applied here,
// about the skeleton's own place, because the bones do not contain it.
void DrawRig(CSkeleton* asset, CSkeletonRig* rig, uint32_t colour, float alpha, float angle) {
    if (rig->m_state == nullptr) return;
    const skel::Skeleton& sk = *rig->m_state->skeleton;
    DrawSkeletonMeshes(asset, sk, colour, alpha, angle, sk.x, sk.y);
}

// The rig given the animation and skin (null: the first animation again,
// the default skin), posed and drawn.
void DrawNamed(CSkeleton* asset, CSkeletonRig* rig, const char* animation, const char* skin, float frame,
               float x, float y, float xscale, float yscale, float angle, uint32_t colour, float alpha,
               const CSprite* sprite) {
    // Whatever is set here stays on the rig afterwards. That does not matter for a temporary rig,
    // but drawing an instance's own rig this way changes the animation, skin and pose it holds.
    if (rig->m_state == nullptr) return;
    const skel::Animation* saved = rig->m_state->track0;
    // Asking for the animation already on track 0 does not start it again. A null name always goes
    // to SetAnimation.
    if (animation == nullptr || std::strcmp(animation, rig->GetTrackAnimationName(0)) != 0)
        rig->SetAnimation(animation, true, nullptr);
    if (skin == nullptr || std::strcmp(skin, rig->GetSkinName()) != 0) rig->SetSkin(skin);
    // Pointers are compared, so setting the same animation again does not mark the rig. The flag
    // has to be raised before the Update that follows.
    if (rig->m_state->track0 != saved) rig->m_dirty = true;
    rig->Update(frame, x, y, xscale, yscale, angle, nullptr, sprite);
    DrawRig(asset, rig, colour, alpha, angle);
}

// Tells whether the attachment a slot shows covers the point, by the kind of attachment. An empty
// slot, or a kind not handled below, covers nothing.
bool SlotHoldsPoint(const skel::Skeleton& sk, const skel::Slot& slot, float px, float py) {
    const skel::Attachment* a = slot.GetAttachment();
    if (a == nullptr) return false;
    switch (a->type) {
    case skel::AttachmentType::Region: {
        float v[8];
        static_cast<const skel::RegionAttachment*>(a)->ComputeWorldVertices(
            sk.bones[static_cast<size_t>(slot.bone)], v, 0, 2);
        // The point must be strictly on the negative side of all four edges, taken in vertex order
        // around the region. A point exactly on an edge gives 0 and counts as outside.
        return SkeletonEdgeSide(v, v + 2, px, py) < 0 && SkeletonEdgeSide(v + 4, v + 6, px, py) < 0 &&
               SkeletonEdgeSide(v + 2, v + 4, px, py) < 0 && SkeletonEdgeSide(v + 6, v, px, py) < 0;
    }
    case skel::AttachmentType::BoundingBox: {
        const auto* box = static_cast<const skel::BoundingBoxAttachment*>(a);
        // A negative length would turn into a huge size when cast, so it is raised to 0 first.
        std::vector<float> v(static_cast<size_t>(std::max(box->worldVerticesLength, 0)));
        box->ComputeWorldVertices(sk, slot, 0, box->worldVerticesLength, v.data(), 0, 2);
        const size_t n = v.size() & ~size_t{1};
        // Without this an empty polygon would hold every point, as the loop below would find no
        // edge to reject it.
        if (n == 0) return false;
        for (size_t i = 0; i < n; i += 2) {
            const size_t j = i + 2 < n ? i + 2 : 0;
            // Here inside is the positive side, the opposite sign from a region. The negated test
            // rejects a point on an edge, and a NaN as well.
            if (!(SkeletonEdgeSide(&v[i], &v[j], px, py) > 0)) return false;
        }
        return true;
    }
    case skel::AttachmentType::Mesh:
        return SkeletonPointInMesh(sk, slot, px, py);
    default:
        return false;
    }
}

// The sprite data services with the drawing of skeleton frames.
class SkeletonDrawSpriteDataServices final : public SkeletonSpriteDataServices {
public:
    void DrawSkeletonFrame(const CSprite& sprite, float frame, float x, float y, float xscale, float yscale,
                           float angle, uint32_t colour, float alpha) override {
        // A sprite without a valid skeleton draws nothing and reports nothing.
        if (sprite.skeleton == nullptr || !sprite.skeleton->IsValid()) return;
        sprite.skeleton->DrawFrame(frame, x, y, xscale, yscale, angle, colour, alpha, &sprite);
    }
};

} // namespace

// Picks the rig from the global current instance rather than from an argument. An instance's rig
// is posed with whatever animation and skin it already has, so none are passed.
void CSkeleton::DrawFrame(float frame, float x, float y, float xscale, float yscale, float angle,
                          uint32_t colour, float alpha, const CSprite* sprite) {
    CInstance* instance = CurrentSkeletonInstance;
    CSkeletonRig* rig = instance != nullptr ? instance->GetSkeleton() : nullptr;
    if (rig == nullptr) {
        // With no instance given, DrawSkeleton poses a temporary rig, and the null names mean the
        // first animation and the default skin.
        DrawSkeleton(nullptr, nullptr, frame, x, y, xscale, yscale, angle, colour, alpha, nullptr, sprite);
        return;
    }
    skel::SetYDown(true);
    // A rig that exists but has no state draws nothing; it does not fall back to a temporary one.
    if (rig->m_state == nullptr) return;
    // The instance is handed to Update here, whereas DrawNamed passes null in its place.
    rig->Update(frame, x, y, xscale, yscale, angle, instance, sprite);
    DrawRig(this, rig, colour, alpha, angle);
    // Comes after the meshes so that the shapes lie on top, and after Update so that they belong
    // to the pose just drawn.
    if (rig->m_drawCollision) DrawSkeletonBounds(this, rig->m_state->bounds);
}

void CSkeleton::DrawSkeleton(const char* animation, const char* skin, float frame, float x, float y,
                             float xscale, float yscale, float angle, uint32_t colour, float alpha,
                             CInstance* instance, const CSprite* sprite) {
    skel::SetYDown(true);
    CSkeletonRig* own = instance != nullptr ? instance->GetSkeleton() : nullptr;
    if (own != nullptr) {
        // The instance's own rig takes on the requested animation and skin, and keeps them after
        // the call.
        DrawNamed(this, own, animation, skin, frame, x, y, xscale, yscale, angle, colour, alpha, sprite);
        return;
    }
    // Lives to the end of the function, so the rig is still there while DrawNamed draws it.
    TemporaryRig rig(this);
    DrawNamed(this, rig.get(), animation, skin, frame, x, y, xscale, yscale, angle, colour, alpha, sprite);
}

void CSkeleton::DrawAtTime(const char* animation, const char* skin, float time, float x, float y,
                           float xscale, float yscale, float angle, uint32_t colour, float alpha) {
    skel::SetYDown(true);
    TemporaryRig rig(this);
    // Checked before the state is used below; the temporary rig is still released on this early
    // return.
    if (rig->m_state == nullptr) return;
    StartAnimation(rig.get(), animation);
    rig->SetSkin(skin);
    // The time rounded to whole game frames; a skeleton without animations
    // shows its setup pose at frame 0.
    const skel::Animation* a = rig->m_state->track0;
    const float n = rig->GetAnimationFrameCount(nullptr, 0);
    // With a duration of 2, 60 frames and a time of 0.51 this is floor(15.3 + 0.5) = 15. A
    // duration of 0 is kept out of the division. Times past the end are not wrapped here: a time
    // of 3 gives frame 90.
    const float frame = a != nullptr && a->duration > 0 ? std::floor(time / a->duration * n + 0.5f) : 0.0f;
    rig->Update(frame, x, y, xscale, yscale, angle, nullptr, nullptr);
    DrawRig(this, rig.get(), colour, alpha, angle);
}

// Draws the collision shapes alone, without the meshes. The colour parameter is unnamed because it
// is not used.
void CSkeleton::DrawCollision(const char* animation, float frame, float x, float y, float xscale,
                              float yscale, float angle, uint32_t, const CSprite* sprite) {
    TemporaryRig rig(this);
    skel::SetYDown(true);
    if (rig->m_state == nullptr) return;
    StartAnimation(rig.get(), animation);
    rig->Update(frame, x, y, xscale, yscale, angle, nullptr, sprite);
    // The bounds are read only after Update, so they belong to the requested frame and place.
    DrawSkeletonBounds(this, rig->m_state->bounds);
}

// Works on a copy so that the animation, skin and pose asked for never reach the source rig, which
// is only read.
void CSkeleton::DrawInstanceCopy(CSkeletonRig* source, const char* animation, const char* skin, float frame,
                                 float x, float y, float xscale, float yscale, float angle, uint32_t colour,
                                 float alpha) {
    if (source == nullptr) return;
    skel::SetYDown(true);
    TemporaryRig copy(nullptr);
    copy->CopyFrom(*source);
    if (copy->m_state == nullptr) return;
    // An unknown name keeps the copied animation.
    copy->SetAnimation(animation, true, nullptr);
    skel::Skeleton& sk = *copy->m_state->skeleton;
    // A script-made skin is let go: the copy shows a named skin.
    copy->DropSkinObject();
    const skel::SkeletonData& data = *copy->m_state->data;
    // A null skin means the data's default one. If there is no default either, `wanted` stays null
    // and the copy keeps the skin it has.
    const char* wanted = skin != nullptr               ? skin
                         : data.defaultSkin != nullptr ? data.defaultSkin->name.c_str()
                                                       : nullptr;
    // Skins are compared by name, and the slots are reset only on a real change. That reset also
    // takes away custom attachments copied from the source, which is why they are put back further
    // down.
    if (wanted != nullptr && (sk.GetSkin() == nullptr || sk.GetSkin()->name != wanted)) {
        sk.SetSkinByName(wanted);
        sk.SetSlotsToSetupPose();
    }
    // Posing comes before the custom attachments are put back, so that they have the last word on
    // what the slots show.
    copy->Update(frame, x, y, xscale, yscale, angle, nullptr, nullptr);
    // The custom attachments the rig shows; those of skins come from the
    // setup pose above.
    if (const SkeletonRigState* from = source->m_state) {
        // Only custom attachments are looked up, by name, in the copy's own list. A name that is
        // not there, such as a skin's attachment, leaves the slot unchanged.
        for (const skel::Slot& slot : from->skeleton->slots)
            if (const skel::Attachment* shown = slot.GetAttachment())
                copy->SetAttachment(slot.data->name.c_str(), shown->name.c_str(), true);
    }
    DrawRig(this, copy.get(), colour, alpha, angle);
}

void CSkeleton::FindSlotsAtPoint(CInstance* instance, const char* animation, const char* skin, float frame,
                                 float x, float y, float xscale, float yscale, float angle, float px,
                                 float py, CDS_List* list) {
    if (list == nullptr) return;
    // Cleared before the other checks, so a caller never finds the names of an earlier search
    // after an early return.
    list->Clear();
    skel::SetYDown(true);
    CSkeletonRig* rig = instance != nullptr ? instance->GetSkeleton() : nullptr;
    // Unlike the drawing calls there is no temporary rig here: an instance without a usable rig
    // gives an empty list.
    if (rig == nullptr || rig->m_state == nullptr) return;
    // Null keeps the current animation, and likewise the skin below, where DrawNamed would go to
    // the defaults. Names that are given stay set on the instance's rig.
    if (animation != nullptr) rig->SetAnimation(animation, true, nullptr);
    if (skin != nullptr) rig->SetSkin(skin);
    rig->Update(frame, x, y, xscale, yscale, angle, instance, nullptr);
    const skel::Skeleton& sk = *rig->m_state->skeleton;
    // These point into the skeleton's slots, so the slots must not be changed until the names have
    // been added.
    std::vector<const skel::Slot*> found;
    // The draw order holds indexes into the slots, from the bottom drawn to the top, which the
    // reversed loop below depends on.
    for (const int index : sk.drawOrder) {
        const skel::Slot& slot = sk.slots[static_cast<size_t>(index)];
        if (SlotHoldsPoint(sk, slot, px, py)) found.push_back(&slot);
    }
    // The topmost (drawn last) first.
    for (auto it = found.rbegin(); it != found.rend(); ++it) {
        RValueHolder name;
        SetStringValue(&name, (*it)->data->name.c_str());
        list->Add(&name);
    }
}

bool CSprite::FindSkeletonSlotsAtPoint(CInstance* instance, float x, float y, CDS_List* list) const {
    // False means no search was made and the list was not touched. True says only that it was
    // made: the list can still be empty.
    if (type != kSpriteKindSkeleton || instance == nullptr || list == nullptr || skeleton == nullptr)
        return false;
    float frame = instance->GetImageIndex();
    if (CSkeletonRig* rig = instance->GetSkeleton()) {
        const auto length = static_cast<float>(rig->GetAnimationFrameCount(0));
        // The image index can lie beyond the animation, so it is wrapped into its length first. A
        // length of 0 offers no range, and the frame is then passed on as it is.
        if (length > 0) frame = WrapToRange(frame, length);
    }
    skeleton->FindSlotsAtPoint(instance, nullptr, nullptr, frame, instance->x, instance->y,
                               instance->image_xscale, instance->image_yscale, instance->image_angle, x, y,
                               list);
    return true;
}

ISpriteDataServices& GetSkeletonDrawSpriteDataServices() {
    // One shared object, made on first use and never deleted, so references to it hold until the
    // program ends.
    static SkeletonDrawSpriteDataServices* const services = new SkeletonDrawSpriteDataServices();
    return *services;
}
