// View-port space: a layer of the port-space pass draws in the pixels of the
// port of the view being drawn, so its elements stay put while the view
// scrolls. Entering saves the device viewport and the view rectangle the
// room drew with and sets the port (scaled into the application surface) as
// viewport and as the view; leaving sets both back. Without an active
// camera the saved view rectangle is what is set back.
#include "Files/Code/Code_RunState.h"
#include "Files/Graphics/Graphics_Device.h"
#include "Files/Graphics/Graphics_Matrix.h"
#include "Files/Graphics/Graphics_PixelTransfer.h"
#include "Files/Room/Layer_Main.h"
#include "Files/Room/RoomDrawState.h"
#include "Files/Room/Room_Main.h"

void CLayer::BeginPortSpace() {
    if (pass != kLayerPassPort) return;
    const DeviceViewport viewport = GetDeviceViewport();
    savedViewport[0] = viewport.x;
    savedViewport[1] = viewport.y;
    savedViewport[2] = viewport.w;
    savedViewport[3] = viewport.h;
    savedCameraId = -1;
    const ViewArea& area = GetViewState().area;
    savedView[0] = area.x;
    savedView[1] = area.y;
    savedView[2] = area.w;
    savedView[3] = area.h;
    savedView[4] = area.angle;
    const RoomDrawState& state = GetRoomDrawState();
    int32_t x = 0;
    int32_t y = 0;
    int32_t w = viewport.w;
    int32_t h = viewport.h;
    const int32_t view = state.currentView;
    if (Run_Room != nullptr && view >= 0 && view < kRoomViewCount) {
        const CRoomView& port = Run_Room->views[view];
        x = static_cast<int32_t>(static_cast<float>(port.portX) * state.portScaleX);
        y = static_cast<int32_t>(static_cast<float>(port.portY) * state.portScaleY);
        w = static_cast<int32_t>(static_cast<float>(port.portWidth) * state.portScaleX);
        h = static_cast<int32_t>(static_cast<float>(port.portHeight) * state.portScaleY);
    }
    SetViewport(x, y, w, h);
    SetViewArea(0.0f, 0.0f, static_cast<float>(w), static_cast<float>(h), 0.0f);
}

void CLayer::EndPortSpace() {
    if (pass != kLayerPassPort) return;
    SetViewport(savedViewport[0], savedViewport[1], savedViewport[2], savedViewport[3]);
    SetViewArea(savedView[0], savedView[1], savedView[2], savedView[3], savedView[4]);
}
