#include "Graphics/RoomViews.h"

#include "Core/RunState.h"
#include "Platform/PluginSlot.h"

namespace {

// No room is installed: one runs while set-up code has set Run_Room, with
// no size of its own, no views and no cameras.
class NullRoomViews final : public IRoomViews {
public:
    bool IsCurrent() override { return Run_Room != nullptr; }
    void GetSize(int32_t& width, int32_t& height) override {
        width = 1;
        height = 1;
    }
    bool GetView(int32_t, bool*, int32_t*) override { return false; }
    bool GetCameraMatrices(int32_t, bool, float*, float*) override { return false; }
    bool ActiveCameraIsPlain2D() override { return true; }
};

IRoomViews& GetNullRoomViews() {
    static NullRoomViews views;
    return views;
}

PluginSlot<IRoomViews, &GetNullRoomViews> g_roomViews;

} // namespace

IRoomViews& GetRoomViews() {
    return g_roomViews.Get();
}

void SetRoomViews(IRoomViews* views) {
    g_roomViews.Set(views);
}
