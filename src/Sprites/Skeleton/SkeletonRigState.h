// What a built skeleton rig holds (CSkeletonRig::m_state): the posed
// skeleton of its asset's data, the animation state and its mixes, the
// bounding polygons of the last pose, the animation started on track 0 and
// the custom attachments made from sprite frames. Shared by the rig's files
// (SkeletonRig*.cpp) and the drawing through rigs (SkeletonDraw.cpp). Main
// thread only.
#pragma once

#include "Libraries/Skeleton/Skeleton.h"

#include <memory>
#include <vector>

struct SkeletonRigState {
    const skel::SkeletonData* data = nullptr;
    std::unique_ptr<skel::Skeleton> skeleton;
    std::unique_ptr<skel::AnimationStateData> stateData;
    std::unique_ptr<skel::AnimationState> state;
    skel::SkeletonBounds bounds;
    const skel::Animation* track0 = nullptr;
    // Custom attachments in creation order, the i-th drawing from the i-th
    // atlas (one page over a borrowed texture, one region). They belong to
    // no skin; slots show them by name.
    std::vector<std::unique_ptr<skel::RegionAttachment>> customAttachments;
    std::vector<std::unique_ptr<skel::Atlas>> customAtlases;
};
