// Fuzz target: the skeleton JSON reader on arbitrary text; a skeleton it
// accepts is posed, animated on two mixed tracks, bounded and clipped, so
// every index the text gave is used.
#include "Libraries/Skeleton/Skeleton.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    skel::SkeletonJson json(nullptr);
    auto sd = json.ReadSkeletonData(reinterpret_cast<const char*>(data), size);
    if (!sd) {
        // A refused text must come with a message; a silent refusal counts as a failure.
        if (json.Error().empty()) __builtin_trap();
        return 0;
    }
    // The skeleton and the state data get plain pointers into sd, which is declared before them
    // and so outlives them.
    skel::Skeleton skeleton(sd.get());
    skel::AnimationStateData stateData(sd.get());
    // Longer than one 0.13 step, so a replaced animation is still mixing out after the first
    // update.
    stateData.defaultMix = 0.2f;
    skel::AnimationState state(&stateData);
    int events = 0;
    state.listener = [&](skel::AnimationState&, skel::EventType, skel::TrackEntry*, const skel::Event*) {
        ++events;
    };
    std::vector<float> scratch;
    skel::SkeletonBounds bounds;
    skel::SkeletonClipping clipper;
    for (size_t a = 0; a < sd->animations.size() && a < 8; ++a) {
        // Even animations go to track 0 and odd ones to track 1, so the third replaces the first
        // and mixes with it. Indices 0, 3 and 6 do not loop.
        state.SetAnimation(static_cast<int>(a % 2), sd->animations[a].get(), a % 3 != 0);
        for (int step = 0; step < 4; ++step) {
            state.Update(0.13f);
            state.Apply(skeleton);
            // World transforms come from the pose just applied, and the bounds and vertices below
            // are computed from them.
            skeleton.UpdateWorldTransform();
            skel::Bounds box;
            skeleton.GetBounds(box, scratch);
            bounds.Update(skeleton, true);
            for (int slotIndex : skeleton.drawOrder) {
                const skel::Slot& slot = skeleton.slots[slotIndex];
                const skel::Attachment* att = slot.GetAttachment();
                if (!att) continue;
                if (att->type == skel::AttachmentType::Clipping)
                    clipper.ClipStart(skeleton, slot, *static_cast<const skel::ClippingAttachment*>(att));
                if (att->type == skel::AttachmentType::Mesh && clipper.IsClipping()) {
                    const auto* mesh = static_cast<const skel::MeshAttachment*>(att);
                    // The length counts floats, two to a vertex, hence the stride of 2 and the
                    // halved count passed to the clipper.
                    scratch.resize(mesh->worldVerticesLength);
                    mesh->ComputeWorldVertices(skeleton, slot, 0, mesh->worldVerticesLength, scratch.data(),
                                               0, 2);
                    clipper.ClipTriangles(scratch.data(), mesh->worldVerticesLength / 2, 2,
                                          mesh->triangles.data(), static_cast<int>(mesh->triangles.size()),
                                          mesh->uvs.data());
                }
                clipper.ClipEnd(slot);
            }
            // Ends a clip still open after the last slot, so that it does not carry over into the
            // next step.
            clipper.ClipEnd();
        }
    }
    state.SetEmptyAnimations(0.1f);
    // One second runs well past the 0.1 mix to the empty animations.
    state.Update(1);
    state.Apply(skeleton);
    (void)events;
    return 0;
}
