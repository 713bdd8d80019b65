// The running room as the window and the drawing code see it: whether a room
// runs, its size, its views and the matrices of their cameras.
//
// This is the graphics area's interface to the room. The room services
// (Objects/RoomServices.h) implement it and installing them installs it
// too; until then the null back end serves: a room runs while Run_Room is
// set, it is 1 x 1 and has no views or cameras. Main thread only.
#pragma once

#include <cstdint>

class IRoomViews {
public:
    virtual ~IRoomViews() = default;

    // A room is running (Run_Room is set).
    virtual bool IsCurrent() = 0;
    // The running room's width and height; 1 x 1 without a room.
    virtual void GetSize(int32_t& width, int32_t& height) = 0;
    // View n (0 to 7) of the running room: whether it is visible and the
    // surface it draws into (-1: the application surface). False when the
    // room has no such view.
    virtual bool GetView(int32_t n, bool* visible, int32_t* surface) = 0;
    // The camera with that id, brought up to date when its rectangle
    // changed (rebuilt from it, or with update true given a whole camera
    // update, as the view events of the step ask): its view-projection
    // matrix and that matrix's inverse (16 floats each, element n at row
    // n / 4, column n mod 4). False when no camera has the id.
    virtual bool GetCameraMatrices(int32_t id, bool update, float* viewProjection, float* inverse) = 0;
    // No camera is selected for drawing, or the one selected is a plain
    // orthographic 2D view (page-entry tiling then tiles across the view).
    virtual bool ActiveCameraIsPlain2D() = 0;
};

// The installed back end; the null back end while none is installed.
IRoomViews& GetRoomViews();
// Installs a back end (not owned; it must outlive its use); null goes back
// to the null back end.
void SetRoomViews(IRoomViews* views);
