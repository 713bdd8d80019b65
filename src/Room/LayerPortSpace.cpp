// View-port space: a layer of the port-space pass draws in the pixels of the
// port of the view being drawn, so its elements stay put while the view
// scrolls.
//
// Entering saves the device viewport and the active camera (its id, and its
// rectangle and matrices), runs the camera's begin script and applies it,
// then sets the port (scaled into the application surface) as viewport and
// points the camera at (0, 0, port width, port height). Leaving sets the
// viewport back, makes the saved camera active again with the rectangle and
// matrices it had, runs its begin script and applies it. Putting the
// camera's own rectangle back matters: the port rectangle would otherwise
// stay in the view's camera, and every later layer of the view, and the
// view in the frames after, would be drawn through it.
//
// Without an active camera the port is set up as the global view area, and
// leaving sets the saved view area back.
//
// Only the drawing of a view enters port space. The passes after the views
// (Post-Draw and the GUI pass, which also reach port-space layers) draw in
// window and GUI coordinates; there is no view port for them, and the port
// of the view index left over from the view loop would move and scale what
// they draw.
#include "Core/RunState.h"
#include "Graphics/GraphicsDevice.h"
#include "Graphics/GraphicsMatrix.h"
#include "Graphics/GraphicsPixelTransfer.h"
#include "Room/CameraManager.h"
#include "Room/LayerMain.h"
#include "Room/RoomDrawState.h"
#include "Room/RoomMain.h"

namespace {

// The current view's port scaled into the application surface, each product
// computed in float and truncated; the whole viewport when there is no view
// record to take it from.
void ScaledPort(const DeviceViewport& viewport, int32_t out[4]) {
    const RoomDrawState& state = GetRoomDrawState();
    const int32_t view = state.currentView;
    if (Run_Room == nullptr || view < 0 || view >= kRoomViewCount) {
        out[0] = 0;
        out[1] = 0;
        out[2] = viewport.w;
        out[3] = viewport.h;
        return;
    }
    const CRoomView& port = Run_Room->views[view];
    out[0] = static_cast<int32_t>(static_cast<float>(port.portX) * state.portScaleX);
    out[1] = static_cast<int32_t>(static_cast<float>(port.portY) * state.portScaleY);
    out[2] = static_cast<int32_t>(static_cast<float>(port.portWidth) * state.portScaleX);
    out[3] = static_cast<int32_t>(static_cast<float>(port.portHeight) * state.portScaleY);
}

} // namespace

void CLayer::BeginPortSpace() {
    inPortSpace = pass == kLayerPassPort && GetRoomDrawState().viewDrawing;
    if (!inPortSpace) return;
    const DeviceViewport viewport = GetDeviceViewport();
    savedViewport[0] = viewport.x;
    savedViewport[1] = viewport.y;
    savedViewport[2] = viewport.w;
    savedViewport[3] = viewport.h;
    CCamera* camera = BeginActiveCamera();
    savedCameraId = camera != nullptr ? camera->GetId() : -1;
    if (camera != nullptr) {
        savedView[0] = camera->viewX;
        savedView[1] = camera->viewY;
        savedView[2] = camera->viewWidth;
        savedView[3] = camera->viewHeight;
        savedView[4] = camera->angle;
        savedCameraView = camera->view;
        savedCameraProjection = camera->projection;
    } else {
        const ViewArea& area = GetViewState().area;
        savedView[0] = area.x;
        savedView[1] = area.y;
        savedView[2] = area.w;
        savedView[3] = area.h;
        savedView[4] = area.angle;
    }
    int32_t port[4];
    ScaledPort(viewport, port);
    SetViewport(port[0], port[1], port[2], port[3]);
    const auto w = static_cast<float>(port[2]);
    const auto h = static_cast<float>(port[3]);
    if (camera != nullptr)
        SetupCameraForRect(0.0f, 0.0f, w, h, 0.0f, camera);
    else
        SetViewArea(0.0f, 0.0f, w, h, 0.0f);
}

void CLayer::EndPortSpace() {
    if (!inPortSpace) return;
    inPortSpace = false;
    SetViewport(savedViewport[0], savedViewport[1], savedViewport[2], savedViewport[3]);
    SetActiveCamera(savedCameraId);
    CCamera* camera = GetCameraManager().GetActiveCamera();
    if (camera == nullptr) {
        SetViewArea(savedView[0], savedView[1], savedView[2], savedView[3], savedView[4]);
        return;
    }
    camera->viewX = savedView[0];
    camera->viewY = savedView[1];
    camera->viewWidth = savedView[2];
    camera->viewHeight = savedView[3];
    camera->angle = savedView[4];
    camera->SetViewMatrix(savedCameraView);
    camera->SetProjectionMatrix(savedCameraProjection);
    camera->dirty = false;
    BeginActiveCamera();
}
