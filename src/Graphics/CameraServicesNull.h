// The null back end of the camera services (Camera.h): no camera is ever
// active, a rectangle's view is the default 2D view of the global view
// area, and the GUI pass never runs. Main thread only.
#pragma once

#include "Graphics/CameraServices.h"

class NullCameraServices : public ICameraServices {
public:
    int32_t ActiveCameraId() override { return -1; }
    bool GetActiveCamera(ViewArea* /*view*/, Matrix* /*viewMatrix*/, Matrix* /*projection*/) override {
        return false;
    }
    bool CameraExists(int32_t /*id*/) override { return false; }
    bool IsDefaultCamera(int32_t /*id*/) override { return false; }
    void ActivateCamera(int32_t /*id*/, const Matrix& /*viewMatrix*/, const Matrix& /*projection*/) override {
    }
    void ApplyActiveCamera(const Matrix& /*viewMatrix*/, const Matrix& /*projection*/) override {}
    void SetupDefaultView(float x, float y, float w, float h, float angle) override {
        SetViewArea(x, y, w, h, angle);
    }
    void SetupCameraForRect(float x, float y, float w, float h, float angle) override {
        SetViewArea(x, y, w, h, angle);
    }
    bool GuiPassActive() override { return false; }
    void ResetWindowProjection() override {}
};

// The null back end (what GetCameraServices gives while none is installed).
ICameraServices& GetNullCameraServices();
