// The collector proxy of a camera.
//
// A camera is no collector object, yet its three script values can hold
// methods. The first time one of them is given a method, the camera gets a
// proxy: an object in the root container whose marking marks the three
// values, so that the methods stay reachable. Destroying the camera detaches
// the proxy; the collector frees it later. Main thread only.
#pragma once

#include "Core/VVObject.h"

class CCamera;

class Camera_GCProxy : public VVObjectBase {
public:
    explicit Camera_GCProxy(CCamera* camera);
    ~Camera_GCProxy() override;

    bool GCMark(uint32_t* bits, int bitCount) override;
    void Free(bool flag) override;
    void FreeOnThread(bool flag, GCDeferralList* list) override;

    // Null once detached.
    CCamera* m_pCamera;
};

// Detaches the proxy from its camera and takes it out of the root container.
void ReleaseCameraProxy(Camera_GCProxy* proxy);
