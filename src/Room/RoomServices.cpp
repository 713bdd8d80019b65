/*
 * Answers questions about the running room by reading the record Run_Room points at on each call,
 * so a room switch takes effect at once. With no room running, the instance list calls fall back
 * to a standby room, while the other room queries return neutral values and the room updates do
 * nothing. Camera queries go through the camera manager instead and do not depend on Run_Room.
 */
#include "Room/RoomServices.h"

#include "Core/RunState.h"
#include "Objects/Instance.h"
#include "Room/CameraManager.h"
#include "Room/RoomMain.h"
#include "Room/RoomStart.h"
#include "Room/RoomTable.h"

#include <cstring>

namespace {

class RoomModuleServices final : public IRoomServices {
public:
    bool IsCurrent() override { return Run_Room != nullptr; }
    // Switching off only clears the pointer; the room record and its lists stay as they are.
    // Switching on while a room runs changes nothing, not even its persistent flag.
    void SetCurrent(bool current) override {
        if (!current) {
            Run_Room = nullptr;
            return;
        }
        if (Run_Room != nullptr) return;
        // The standby room is reused, so a persistent flag set during an earlier use must not
        // carry over.
        Standby().persistent = false;
        Run_Room = &Standby();
    }
    bool IsPersistent() override { return Run_Room != nullptr && Run_Room->persistent; }
    void SetPersistent(bool persistent) override {
        if (Run_Room != nullptr) Run_Room->persistent = persistent;
    }
    void GetSize(int32_t& width, int32_t& height) override {
        // With no room the size is 1 by 1, never zero.
        width = Run_Room != nullptr ? Run_Room->width : 1;
        height = Run_Room != nullptr ? Run_Room->height : 1;
    }
    CInstance* ActiveListHead() override { return ListRoom().firstActive; }
    CInstance* DeactivatedListHead() override { return ListRoom().firstDeactivated; }
    void AddActive(CInstance* instance) override {
        CRoom& room = ListRoom();
        // Unlinking comes first so that an instance already in a list, active or deactivated, is
        // not linked twice.
        room.TakeOutOfLists(instance);
        instance->m_flags &= ~INSTANCE_FLAG_IN_DEACTIVATED_LIST;
        room.AppendActive(instance);
    }
    void RemoveActive(CInstance* instance) override { ListRoom().TakeOutOfLists(instance); }
    bool GetView(int32_t n, bool* visible, int32_t* surface) override {
        // On false, neither output is written, so callers must check the result first.
        if (Run_Room == nullptr || n < 0 || n >= kRoomViewCount) return false;
        *visible = Run_Room->views[n].visible;
        *surface = Run_Room->views[n].surfaceId;
        return true;
    }
    bool ViewsEnabled() override { return Run_Room != nullptr && Run_Room->viewsEnabled; }
    int32_t GetViewCamera(int32_t n) override {
        if (Run_Room == nullptr || n < 0 || n >= kRoomViewCount) return -1;
        return Run_Room->views[n].cameraId;
    }
    bool GetCameraMatrices(int32_t id, bool update, float* viewProjection, float* inverse) override {
        CCamera* camera = GetCameraManager().FindCamera(id);
        if (camera == nullptr) return false;
        if (camera->IsRectDriven()) {
            // Only rect-driven cameras are refreshed here; for others the stored matrices are
            // copied as they stand.
            if (!update) {
                camera->RebuildFromRect();
            } else {
                // The update may run a script that destroys the camera.
                camera->Update();
                camera = GetCameraManager().FindCamera(id);
                if (camera == nullptr) return false;
            }
        }
        std::memcpy(viewProjection, camera->viewProjection.m, sizeof(camera->viewProjection.m));
        std::memcpy(inverse, camera->inverseViewProjection.m, sizeof(camera->inverseViewProjection.m));
        return true;
    }
    bool ActiveCameraIsPlain2D() override {
        const CCamera* active = GetCameraManager().GetActiveCamera();
        // Having no active camera counts as plain 2D.
        return active == nullptr || active->IsOrthoAligned();
    }
    // The running room's name is its slot's name in the room table.
    const char* GetName() override {
        // SetCurrent can make the standby room current without setting an index, so
        // Room_CurrentIndex() may still be -1 here; the name is then empty.
        return Run_Room != nullptr && RoomIndexExists(Room_CurrentIndex()) ? GetRoomName(Room_CurrentIndex())
                                                                           : "";
    }

    void UpdateLayerScrolling() override {
        if (Run_Room != nullptr) Run_Room->UpdateLayerScrolling();
    }
    void RemoveDestroyedInstances(bool includeNextFrame) override {
        if (Run_Room != nullptr) Run_Room->RemoveDestroyedInstances(includeNextFrame);
    }
    bool ApplyActivationChanges() override {
        // False tells the caller that no room was there to apply the changes to.
        if (Run_Room == nullptr) return false;
        Run_Room->ApplyActivationChanges();
        return true;
    }
    void ApplyInstanceLayerChange(CInstance* instance) override {
        if (Run_Room != nullptr) Run_Room->ApplyInstanceLayerChange(instance);
    }

private:
    // Never destroyed: instances may still reach its lists while the
    // process ends.
    static CRoom& Standby() {
        static CRoom* const room = new CRoom();
        return *room;
    }
    // Looked up afresh on each call, because the answer changes whenever Run_Room does.
    CRoom& ListRoom() { return Run_Room != nullptr ? *Run_Room : Standby(); }
};

} // namespace

IRoomServices& GetRoomModuleServices() {
    static RoomModuleServices* const services = new RoomModuleServices();
    return *services;
}
