/*
 * Keeps methods stored as camera scripts alive: the proxy sits in the collector's root container
 * and passes marking on to the camera's three script values until the camera lets go of it.
 */
#include "Room/CameraGCProxy.h"

#include "Core/GC.h"
#include "Core/VVObjectKinds.h"
#include "Room/CameraClass.h"

Camera_GCProxy::Camera_GCProxy(CCamera* camera) : VVObjectBase(0, VALUE_UNSET), m_pCamera(camera) {
    RegisterWithCollector();
    m_kind = OBJECT_KIND_CONTAINER;
    AddToRootContainer(this);
}

Camera_GCProxy::~Camera_GCProxy() = default;

bool Camera_GCProxy::GCMark(uint32_t* bits, int bitCount) {
    const bool newlyMarked = MarkBase(bits, bitCount);
    // The values are marked on the first visit of a pass only; a detached proxy marks just itself.
    if (!newlyMarked || m_pCamera == nullptr) return newlyMarked;
    GCMarkValue(&m_pCamera->beginScript, this);
    GCMarkValue(&m_pCamera->endScript, this);
    GCMarkValue(&m_pCamera->updateScript, this);
    return newlyMarked;
}

void Camera_GCProxy::Free(bool flag) {
    FreeProperties(flag, nullptr);
    delete this;
}

void Camera_GCProxy::FreeOnThread(bool flag, GCDeferralList* list) {
    FreeProperties(flag, list);
    delete this;
}

void ReleaseCameraProxy(Camera_GCProxy* proxy) {
    if (proxy == nullptr) return;
    proxy->m_pCamera = nullptr;
    RemoveFromRootContainer(proxy);
}
