// Skeleton rigs: skins made by scripts, the attachments slots show (the
// skins' and custom ones made from sprite frames) and copies of a rig.
// Main thread only.
#include "Core/Error.h"
#include "Graphics/GraphicsTextureSlots.h"
#include "Graphics/TextureServices.h"
#include "Objects/Instance.h"
#include "Platform/Console.h"
#include "Sprites/Skeleton/SkeletonAsset.h"
#include "Sprites/Skeleton/SkeletonRigState.h"
#include "Sprites/Skeleton/SkeletonSkin.h"
#include "Sprites/SpriteClass.h"

#include <algorithm>
#include <string>

namespace {

// The pages of custom atlases are made by hand; their textures are
// borrowed, so only the page's record goes with the atlas.
class CustomPageLoader : public skel::AtlasTextureLoader {
public:
    // Nothing to load: AddCustomAttachment fills in the page and its texture record itself.
    void Load(skel::Atlas&, skel::AtlasPage&, const std::string&) override {}
    // Deletes the record that AddCustomAttachment allocates with new. The texture it names is left
    // alone, as sprites may still draw from it.
    void Unload(skel::Atlas&, skel::AtlasPage& page) override {
        delete static_cast<SkeletonPageTexture*>(page.rendererObject);
        page.rendererObject = nullptr;
    }
};

// One loader serves all custom atlases, since it holds no state. They keep its address, so it has
// to outlive them.
CustomPageLoader g_customPages;

float Clamp01(float v) {
    return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v);
}

// The index found is good for both customAttachments and customAtlases, which are kept in step. It
// is -1 when the name is unknown, and the state must not be null.
int32_t CustomIndex(const SkeletonRigState* s, const char* name) {
    for (size_t i = 0; i < s->customAttachments.size(); ++i)
        if (s->customAttachments[i]->name == name) return static_cast<int32_t>(i);
    return -1;
}

} // namespace

// ---------------------------------------------------------------- skins

void CSkeletonRig::SetSkinObject(CSkeletonSkin* skin) {
    // Shows a script-made skin and holds it for as long as the rig uses it. CopyFrom looks at
    // m_skinObject to tell such a skin from one of the data's own.
    if (m_state == nullptr || skin == nullptr) return;
    skel::Skeleton& sk = *m_state->skeleton;
    // Showing the same skin again must not reset the slots, which would undo attachments set on
    // them since.
    if (skin->spine_skin == sk.GetSkin()) return;
    DropSkinObject();
    HoldSkeletonSkin(skin);
    m_skinObject = skin;
    sk.SetSkin(skin->spine_skin);
    // Changing the skin does not by itself refill each slot, so the slots go back to their setup
    // attachments, now looked up in the new skin.
    sk.SetSlotsToSetupPose();
    m_dirty = true;
}

// Builds a new skin by adding the named ones together in order. An unknown name is reported and
// passed over, so the result may be partly filled or empty. It is not shown on this rig until
// SetSkinObject is called.
CSkeletonSkin* CSkeletonRig::CreateSkin(const char* name, const char* const* names, int32_t count) {
    auto* skin = new skel::Skin(name != nullptr ? name : "");
    for (int32_t i = 0; i < count; ++i) {
        const char* part = names[i] != nullptr ? names[i] : "";
        const skel::Skin* found = m_state != nullptr ? m_state->data->FindSkin(part) : nullptr;
        if (found != nullptr)
            skin->AddSkin(*found);
        else
            OutputConsole->Output("Skin %s not found in skeleton\n", part);
    }
    return new CSkeletonSkin(skin, true);
}

// ---------------------------------------------------------------- attachments

void CSkeletonRig::SetAttachment(const char* slot, const char* name, bool customOnly) {
    // These stand in for null in the messages only. `name` itself is kept as it is, because null
    // means below that the slot is to be emptied.
    const char* shown = name != nullptr ? name : "";
    const char* slotName = slot != nullptr ? slot : "";
    if (m_state == nullptr) {
        OutputConsole->Output(
            "Skeleton instance invalid - attempting to set attachment \"%s\" on slot \"%s\"\n", shown,
            slotName);
        return;
    }
    skel::Skeleton& sk = *m_state->skeleton;
    const skel::Skin* current = sk.GetSkin();
    // A skin is required in all cases, even to empty a slot or to show a custom attachment.
    if (current == nullptr) {
        OutputConsole->Output(
            "Skeleton instance has no skin set so cannot set attachment \"%s\" on slot \"%s\"\n", shown,
            slotName);
        return;
    }
    skel::Slot* s = sk.FindSlot(slotName);
    // An unknown slot is passed over without a message, unlike a missing state or skin.
    if (s == nullptr) return;
    if (name == nullptr) {
        s->SetAttachment(nullptr);
        return;
    }
    const int index = s->data->index;
    skel::Attachment* found = nullptr;
    // The search goes from the current skin to the data's other skins in order, and then to the
    // custom attachments. A custom one is therefore hidden by a skin's attachment of the same name
    // in that slot, unless customOnly is set.
    if (!customOnly) {
        found = current->GetAttachment(index, name);
        for (size_t i = 0; found == nullptr && i < m_state->data->skins.size(); ++i) {
            const skel::Skin* other = m_state->data->skins[i].get();
            if (other != current) found = other->GetAttachment(index, name);
        }
    }
    if (found == nullptr) {
        const int32_t custom = CustomIndex(m_state, name);
        if (custom >= 0) found = m_state->customAttachments[custom].get();
    }
    // An unknown name leaves the slot showing what it did. The slot gets a bare pointer while the
    // skin or the rig's list owns the attachment, so a custom one has to be taken out of the slots
    // before it is destroyed.
    if (found != nullptr) s->SetAttachment(found);
}

// A missing state, an unknown slot and an empty slot all give an empty string, never null. The
// name returned belongs to the attachment and lasts no longer than it does.
const char* CSkeletonRig::GetAttachmentName(const char* slot) const {
    if (m_state == nullptr || slot == nullptr) return "";
    const skel::Slot* s = m_state->skeleton->FindSlot(slot);
    const skel::Attachment* a = s != nullptr ? s->GetAttachment() : nullptr;
    return a != nullptr ? a->name.c_str() : "";
}

// Goes through the skins in data order, with no preference for the one shown, and gives back the
// stored name and not the caller's pointer. A custom attachment is found by name alone, whatever
// the slot.
const char* CSkeletonRig::FindAttachment(const char* slot, const char* name, bool customOnly) const {
    if (m_state == nullptr || name == nullptr) return nullptr;
    if (!customOnly) {
        const int index = slot != nullptr ? m_state->data->FindSlotIndex(slot) : -1;
        for (const auto& skin : m_state->data->skins)
            if (const skel::Attachment* a = skin->GetAttachment(index, name)) return a->name.c_str();
    }
    const int32_t custom = CustomIndex(m_state, name);
    return custom >= 0 ? m_state->customAttachments[custom]->name.c_str() : nullptr;
}

void CSkeletonRig::CreateSpriteAttachment(const char* name, const CSprite* sprite, int32_t frame,
                                          float xOrigin, float yOrigin, float xscale, float yscale,
                                          float rotation, uint32_t colour, float alpha, bool replace) {
    const char* spriteName = sprite != nullptr && sprite->name != nullptr ? sprite->name : "";
    if (sprite == nullptr || sprite->entries == nullptr || sprite->num_subimages <= 0) {
        OutputConsole->Output("ERROR: Sprite '%s' is not valid for use as an attachment\n", spriteName);
        return;
    }
    const int32_t n = sprite->num_subimages;
    // The double remainder brings any frame into 0 to n - 1, negative ones included: with n = 4,
    // frame -1 gives 3 and frame 5 gives 1.
    const TexturePageEntry* e = sprite->entries[((frame % n) + n) % n];
    if (e == nullptr) {
        OutputConsole->Output("ERROR: Sprite '%s' is not valid for use as an attachment\n", spriteName);
        return;
    }
    // Without a texture to draw from the coordinates are 0; the attachment
    // is made all the same.
    const TextureRecord* t = GetTextureForDraw(e->texture, true, false, false, true);
    const float rw = t != nullptr ? t->reciprocalWidth : 0.0f, rh = t != nullptr ? t->reciprocalHeight : 0.0f;
    // Turns pixels on the texture page into fractions of it: x = 64 on a page 256 wide gives 0.25.
    const float u = e->x * rw, v = e->y * rh;
    const float u2 = (e->x + e->width) * rw, v2 = (e->y + e->height) * rh;
    // Only a warning: the attachment is still made from the cropped area, with its offset allowed
    // for in the final call.
    if (e->width != e->originalWidth || e->height != e->originalHeight)
        OutputConsole->Output("WARNING: Sprite '%s' is cropped, sprites used by Spine must be uncropped\n",
                              spriteName);
    skel::Color c;
    // The lowest byte of the colour goes to the first channel and the next two follow, each
    // divided by 255: 0x0000FF gives 1, 0, 0. Only alpha can really fall outside 0 to 1.
    c.Set(Clamp01(static_cast<float>(colour & 0xFF) / 255.0f),
          Clamp01(static_cast<float>((colour >> 8) & 0xFF) / 255.0f),
          Clamp01(static_cast<float>((colour >> 16) & 0xFF) / 255.0f), Clamp01(alpha));
    // The offset of the cropped area is taken off the origin, so that the origin counts from the
    // area stored on the page: 16 with an offset of 4 becomes 12.
    AddCustomAttachment(name, spriteName, e->texture, e->width, e->height, u, v, u2, v2, xOrigin - e->xOffset,
                        yOrigin - e->yOffset, xscale, yscale, rotation, c, replace);
}

// Makes a region attachment with a small atlas of its own, so that the two can be replaced or
// removed together without touching any other attachment.
void CSkeletonRig::AddCustomAttachment(const char* name, const char* pageName, int32_t texture, int32_t width,
                                       int32_t height, float u, float v, float u2, float v2, float x, float y,
                                       float xscale, float yscale, float rotation, const skel::Color& colour,
                                       bool replace) {
    if (m_state == nullptr) return;
    const char* key = name != nullptr ? name : "";
    const int32_t existing = CustomIndex(m_state, key);
    // The refusal comes before anything is built, so the existing attachment and the slots showing
    // it stay as they were.
    if (existing >= 0 && !replace) {
        RaiseRuntimeError("Custom attachment with name '%s' already exists", key);
        return;
    }

    auto atlas = std::make_unique<skel::Atlas>();
    atlas->loader = &g_customPages;
    // The region and the attachment keep plain pointers into this atlas. They stay good when the
    // unique_ptr is moved into the list below, since the atlas itself does not move.
    skel::AtlasPage& page = atlas->pages.emplace_back();
    page.name = pageName != nullptr ? pageName : "";
    // Owned by the page from here on, and deleted by CustomPageLoader::Unload, which is why the
    // loader is set first.
    page.rendererObject = new SkeletonPageTexture{nullptr, texture, true};
    if (const TextureRecord* record = GetTextureRecord(texture)) {
        page.width = record->imageWidth;
        page.height = record->imageHeight;
    }
    skel::AtlasRegion& region = atlas->regions.emplace_back();
    region.name = key;
    region.page = 0;
    region.atlasPage = &page;
    // The original size is set to the same value, so the region counts as uncropped. Any crop
    // offset is already part of x and y.
    region.width = region.originalWidth = width;
    region.height = region.originalHeight = height;
    region.u = u, region.v = v, region.u2 = u2, region.v2 = v2;
    region.index = 0;

    auto attachment = std::make_unique<skel::RegionAttachment>(key);
    attachment->path = key;
    attachment->region = &region;
    attachment->width = static_cast<float>(width);
    attachment->height = static_cast<float>(height);
    attachment->x = x, attachment->y = y;
    attachment->scaleX = xscale, attachment->scaleY = yscale;
    attachment->rotation = rotation;
    attachment->color = colour;
    // Has to come after the fields above, because it works out the attachment's corners from its
    // size, place, scale and rotation.
    attachment->UpdateRegion();

    if (existing >= 0) {
        // Slots hold bare pointers to the old attachment, so they are moved to the new one before
        // the next line destroys the old.
        ReplaceSlotAttachment(m_state->customAttachments[existing].get(), attachment.get());
        // The attachment is exchanged before its atlas, since the old one points at a region
        // inside the old atlas.
        m_state->customAttachments[existing] = std::move(attachment);
        m_state->customAtlases[existing] = std::move(atlas);
    } else {
        // Both lists grow together, so one index always names an attachment and its atlas.
        m_state->customAttachments.push_back(std::move(attachment));
        m_state->customAtlases.push_back(std::move(atlas));
    }
}

// Returns true only when an attachment of that name was there to destroy.
bool CSkeletonRig::DestroyCustomAttachment(const char* name) {
    if (m_state == nullptr || name == nullptr) return false;
    const int32_t i = CustomIndex(m_state, name);
    if (i < 0) return false;
    // Slots that show it are emptied first, or they would keep a pointer to freed memory.
    ReplaceSlotAttachment(m_state->customAttachments[i].get(), nullptr);
    // Erased at the same index in both lists, attachment first. Later entries move down by one, so
    // an index from CustomIndex must not be kept across this call.
    m_state->customAttachments.erase(m_state->customAttachments.begin() + i);
    m_state->customAtlases.erase(m_state->customAtlases.begin() + i);
    return true;
}

void CSkeletonRig::ReplaceSlotAttachment(const skel::Attachment* from, skel::Attachment* to) {
    if (m_state == nullptr) return;
    // Matches by pointer and not by name, so a skin's attachment of the same name stays where it
    // is. A null `to` empties the slots.
    for (skel::Slot& slot : m_state->skeleton->slots)
        if (slot.GetAttachment() == from) slot.SetAttachment(to);
}

// ---------------------------------------------------------------- copies

void CSkeletonRig::CopyFrom(const CSkeletonRig& source) {
    // Copying a rig onto itself would release the very state that is about to be read.
    if (&source == this) return;
    Release();
    m_frame = 0.0f;
    m_stepDirection = 0;
    m_lastAngle = 0.0f;
    m_dirty = false;
    m_drawCollision = false;
    // Builds a new state from the same asset. From here on things are carried over by name, so
    // that the copy points to its own objects and not to those of the source.
    Build(source.m_pSkeleton);
    const SkeletonRigState* from = source.m_state;
    if (m_state == nullptr || from == nullptr) {
        // Nothing to pose: the copy keeps the source's frame, angle and flag.
        m_frame = source.m_frame;
        m_lastAngle = source.m_lastAngle;
        m_drawCollision = source.m_drawCollision;
        return;
    }
    skel::Skeleton& sk = *m_state->skeleton;
    const skel::Skeleton& fromSk = *from->skeleton;

    // The animation on track 0, looping, when this data has it.
    const std::string animation = source.GetTrackAnimationName(0);
    // Only track 0 is carried over. The place within the animation comes from the frame passed to
    // Update at the end.
    if (m_state->data->FindAnimation(animation) != nullptr) SetAnimation(animation.c_str(), true, nullptr);

    // The skin: a script-made one is shared, any other is taken by name.
    if (source.m_skinObject != nullptr) {
        // Both rigs now hold the same skin object, so it stays alive until the last of them lets
        // go.
        SetSkinObject(source.m_skinObject);
    } else {
        std::string skin;
        // A skin with an empty name cannot be found by name, so the default skin's name is used
        // where there is one. Without any skin on the source the name stays empty.
        if (const skel::Skin* s = fromSk.GetSkin())
            skin = !s->name.empty() || m_state->data->defaultSkin == nullptr
                       ? s->name
                       : m_state->data->defaultSkin->name;
        // The slots are reset only when the skin really changes.
        if (sk.GetSkin() == nullptr || sk.GetSkin()->name != skin) {
            sk.SetSkinByName(skin);
            sk.SetSlotsToSetupPose();
        }
    }

    // The custom attachments, made again over the same textures.
    m_state->customAttachments.clear();
    // The atlases are cleared after the attachments that point into them.
    m_state->customAtlases.clear();
    for (const auto& a : from->customAttachments) {
        // A missing region gives zero sizes and coordinates, and a missing texture record gives
        // the id -1, so each attachment of the source still gets its counterpart here.
        const skel::AtlasRegion* r = a->region;
        const auto* texture = r != nullptr && r->atlasPage != nullptr
                                  ? static_cast<const SkeletonPageTexture*>(r->atlasPage->rendererObject)
                                  : nullptr;
        // The x and y values already have the crop offset taken off, so they are passed on
        // unchanged. Replacing is not needed: the list has just been emptied, and names in the
        // source's list do not repeat.
        AddCustomAttachment(r != nullptr ? r->name.c_str() : a->name.c_str(),
                            r != nullptr && r->atlasPage != nullptr ? r->atlasPage->name.c_str() : "",
                            texture != nullptr ? texture->TextureId() : -1, r != nullptr ? r->width : 0,
                            r != nullptr ? r->height : 0, r != nullptr ? r->u : 0.0f,
                            r != nullptr ? r->v : 0.0f, r != nullptr ? r->u2 : 0.0f,
                            r != nullptr ? r->v2 : 0.0f, a->x, a->y, a->scaleX, a->scaleY, a->rotation,
                            a->color, false);
    }

    // What every slot of the source shows, by name.
    for (const skel::SlotData& slot : m_state->data->slots) {
        // The index is checked against the number of slots in the source before it is used there.
        const skel::Attachment* shown = slot.index < static_cast<int>(fromSk.slots.size())
                                            ? fromSk.slots[slot.index].GetAttachment()
                                            : nullptr;
        // Has to follow the making of the custom attachments, or their names would not be found.
        // Going by name keeps the source's own pointers out of this rig. A slot that is empty in
        // the source is skipped and keeps what it has here.
        if (shown != nullptr) SetAttachment(slot.name.c_str(), shown->name.c_str(), false);
    }

    // The mix times are stored under pairs of animations, and each pair is set again here by its
    // two names.
    for (const auto& [pair, duration] : from->stateData->mixes)
        m_state->stateData->SetMixByName(pair.first->name, pair.second->name, duration);
    m_drawCollision = source.m_drawCollision;

    // Posed once at the source's frame and place, whatever the copy held.
    const float sx = fromSk.bones.empty() ? 1.0f : fromSk.bones[0].scaleX;
    // The scale is read from the first bone; a skeleton without bones counts as unscaled.
    const float sy = fromSk.bones.empty() ? 1.0f : fromSk.bones[0].scaleY;
    // Puts the copy somewhere other than the place Update is about to be given, for any x but 0: a
    // source at 100 starts the copy at -100.
    sk.x = -fromSk.x;
    Update(source.m_frame, fromSk.x, fromSk.y, sx, sy, source.m_lastAngle, nullptr, nullptr);
    // Cleared after Update, so that posing the copy leaves neither a step direction nor a dirty
    // flag behind.
    m_stepDirection = 0;
    m_dirty = false;
}
