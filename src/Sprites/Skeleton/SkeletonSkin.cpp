/*
 * Ties a skin's lifetime to a collected object and keeps that object rooted while rigs wear it.
 * Each hold needs one matching release, or the object stays a root.
 */
#include "Sprites/Skeleton/SkeletonSkin.h"

#include "Core/VVObjectKinds.h"
#include "Libraries/Skeleton/Skeleton.h"

CSkeletonSkin::CSkeletonSkin(skel::Skin* skin, bool owns)
    : VVObjectBase(0, VALUE_UNSET), spine_skin(skin), owns_skin(owns) {
    RegisterWithCollector();
    m_kind = kObjectKindSkeletonSkin;
}

CSkeletonSkin::~CSkeletonSkin() {
    if (owns_skin) delete spine_skin;
    spine_skin = nullptr;
}

void CSkeletonSkin::Free(bool flag) {
    // Properties go first, while the object still exists; after the delete no member may be
    // touched.
    FreeProperties(flag, nullptr);
    delete this;
}

void CSkeletonSkin::FreeOnThread(bool flag, GCDeferralList* list) {
    FreeProperties(flag, list);
    delete this;
}

void HoldSkeletonSkin(CSkeletonSkin* skin) {
    if (skin == nullptr) return;
    if (skin->holder_count == 0) AddToRootContainer(skin);
    ++skin->holder_count;
}

void ReleaseSkeletonSkin(CSkeletonSkin* skin) {
    // A release without a hold is ignored, so the count stays at 0 or above.
    if (skin == nullptr || skin->holder_count <= 0) return;
    if (--skin->holder_count == 0) RemoveFromRootContainer(skin);
}
