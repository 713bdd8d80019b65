// The script-visible skeleton skin: a skin made by combining skins, shared
// by the rigs that wear it. The collector frees it like any other object;
// while a rig wears it, it also sits in the root container.
#pragma once

#include "Core/VVObject.h"

#include <cstdint>

namespace skel {
class Skin;
}

inline constexpr int32_t kObjectKindSkeletonSkin = 23;

class CSkeletonSkin : public VVObjectBase {
public:
    // Registered with the collector, with no property slots. When `owns`,
    // the skin is deleted with the object.
    CSkeletonSkin(skel::Skin* skin, bool owns);
    ~CSkeletonSkin() override;

    void Free(bool flag) override;
    void FreeOnThread(bool flag, GCDeferralList* list) override;

    skel::Skin* spine_skin = nullptr;
    bool owns_skin = false;
    // Rigs wearing the skin; above 0 the object is a root.
    int32_t holder_count = 0;
};

// A rig starts wearing the skin: the first holder puts it in the root
// container.
void HoldSkeletonSkin(CSkeletonSkin* skin);
// A rig stops wearing it: the last holder takes it out again.
void ReleaseSkeletonSkin(CSkeletonSkin* skin);
