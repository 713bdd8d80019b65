// The active camera as the surface targets see it: which camera is active,
// its view rectangle and matrices, making a camera active again, and setting
// the view up for a rectangle; and whether the GUI pass is being drawn.
//
// This is the graphics area's interface for cameras. The room area's camera
// manager and draw loop implement ICameraServices; until they are installed (at
// start-up, Run/Backends) the null back end serves (CameraServicesNull.h): no
// camera is ever active, a rectangle's view is the default 2D view of the
// global view area, and the GUI pass never runs. Main thread only.
#pragma once

#include <cstdint>

#include "Graphics/GraphicsMatrix.h"

class ICameraServices {
public:
    virtual ~ICameraServices() = default;

    // The active camera's id, -1 when none is active.
    virtual int32_t ActiveCameraId() = 0;
    // The active camera's view rectangle and angle and its view and
    // projection matrices; false (nothing written) when none is active.
    virtual bool GetActiveCamera(ViewArea* view, Matrix* viewMatrix, Matrix* projection) = 0;
    // Whether the id names a live camera, and whether it is the default camera.
    virtual bool CameraExists(int32_t id) = 0;
    virtual bool IsDefaultCamera(int32_t id) = 0;
    // Makes the camera active, gives it the matrices and applies it.
    virtual void ActivateCamera(int32_t id, const Matrix& viewMatrix, const Matrix& projection) = 0;
    // Gives the active camera (when one is) the matrices and applies it.
    virtual void ApplyActiveCamera(const Matrix& viewMatrix, const Matrix& projection) = 0;
    // The default view for a target's rectangle.
    virtual void SetupDefaultView(float x, float y, float w, float h, float angle) = 0;
    // Sets the active camera (or, without one, the view) up for the rectangle.
    virtual void SetupCameraForRect(float x, float y, float w, float h, float angle) = 0;
    // True while the GUI pass draws; the window projection it restores.
    virtual bool GuiPassActive() = 0;
    virtual void ResetWindowProjection() = 0;
};

// The installed back end; the null back end while none is installed.
ICameraServices& GetCameraServices();
// Installs a back end (not owned; it must outlive its use); null goes back
// to the null back end.
void SetCameraServices(ICameraServices* services);
