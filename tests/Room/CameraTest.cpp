// Cameras and the camera manager: the follow rules, matrices built from the
// rectangle and kept on a rebuild, the camera built-ins with their messages,
// ids and the free hint, room-owned cameras at room start and end, the
// rectangle cache, and the camera table of saved games.
#include "../Core/RuntimeTestSupport.h"
#include "../Objects/RoomTestSupport.h"
#include "Base/ArrayMakers.h"
#include "Base/IBuffer.h"
#include "Core/Function.h"
#include "Core/RunState.h"
#include "Core/ValueArray.h"
#include "Graphics/CameraServices.h"
#include "Graphics/GraphicsMatrix.h"
#include "Objects/Events.h"
#include "Objects/Instance.h"
#include "Objects/ObjectMain.h"
#include "Room/CameraManager.h"
#include "Room/RoomMain.h"
#include "Room/RoomServices.h"
#include "Room/RoomStart.h"
#include "Room/RoomTable.h"
#include "Run/InitFunctions.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace runtime_test;

constexpr int32_t kParent = 0;
constexpr int32_t kChild = 1; // child of kParent

// Gives each test a running empty room, the camera built-ins and a parent and child object.
// Built-ins are called by name through the helpers, and their answers land in the shared m_result.
class CameraTest : public testing::Test, protected TestValues {
protected:
    // The parent is created before the child that names it, and both before the events are
    // prepared and the room begins. If no room results, the fatal assertion keeps the test body
    // from running, so tests use Run_Room without checking it.
    void SetUp() override {
        BeginRuntimeTest();
        m_registry.Install();
        RegisterCameraFunctions();
        InitObjectTable();
        SetRoomServices(&GetRoomModuleServices());
        Instance_ResetState();
        Camera_ResetState();
        CreateObjectResource(kParent, "obj_parent", -1);
        CreateObjectResource(kChild, "obj_child", kParent);
        PrepareObjectEvents();
        room_test::BeginEmptyRoom(m_entryBytes);
        ASSERT_NE(Run_Room, nullptr);
    }
    // Rooms end while the cameras and room services are still in place. The values and the last
    // result are let go before the runtime they belong to ends.
    void TearDown() override {
        room_test::EndRooms();
        Camera_ResetState();
        SetRoomServices(nullptr);
        m_registry.Remove();
        m_values.clear();
        m_result.ReleaseIfCounted();
        EndRuntimeTest();
    }

    // The answer is written to m_result, which the next call reuses, so a test has to read or copy
    // it before calling again.
    RValue& Call(const char* name, std::vector<double> numbers) {
        std::vector<RValue*> args;
        for (const double number : numbers)
            args.push_back(Real(number));
        return CallBuiltin(m_result, name, std::span<RValue* const>(args.data(), args.size()));
    }
    // Returns a copy, so two answers can be compared in one expression although both went through
    // m_result.
    double Number(const char* name, std::vector<double> numbers) {
        const RValue& result = Call(name, std::move(numbers));
        EXPECT_EQ(result.kind, VALUE_REAL) << name;
        return result.val;
    }
    std::string ErrorOf(const char* name, std::vector<double> numbers) {
        return RaisedBy([&] { Call(name, std::move(numbers)); });
    }
    // The 16 numbers of an array result.
    std::vector<double> Elements(const RValue& value) {
        std::vector<double> out;
        EXPECT_EQ(value.kind, VALUE_ARRAY);
        // A result of another kind has no array to read; the empty list makes the caller's own
        // size or content check fail too.
        if (value.kind != VALUE_ARRAY) return out;
        for (int i = 0; i < value.pArray->length; ++i)
            out.push_back(value.pArray->items[i].val);
        return out;
    }
    std::vector<double> MatrixOf(const char* name, double camera) { return Elements(Call(name, {camera})); }
    // An array value of the numbers.
    RValue* Array(const std::vector<double>& numbers) {
        // The value stays in m_values until TearDown clears it, so the pointer outlives the call
        // it is passed to.
        RValue* value = &m_values.emplace_back();
        CreateRealArray(*value, static_cast<int>(numbers.size()), numbers.data());
        return value;
    }
    void CallWithArray(const char* name, double camera, const std::vector<double>& numbers) {
        CallBuiltin(m_result, name, {Real(camera), Array(numbers)});
    }

    EmptyBuiltinRegistry m_registry;
    // Serves as the source entry of rooms, and as a fixture member it lasts until TearDown has
    // ended them.
    uint8_t m_entryBytes[16] = {};
    RValue m_result;
};

// Copies the sixteen floats into a vector, which can be compared and printed as a whole. Widening
// to double is exact, so equal results mean equal floats.
std::vector<double> AsDoubles(const Matrix& m) {
    return std::vector<double>(m.m, m.m + 16);
}

// Centring drops the target's fraction: 300.7 gives 300 - 50 = 250. When jumping to the border,
// the view moves just far enough: 500 + 10 - 100 = 410 on the right side, 205 - 10 = 195 on the
// left. Speed 5 cuts that move of 410 down to 5.
TEST_F(CameraTest, TheFollowRulesPlaceTheViewByBorderRoomAndSpeed) {
    struct Case {
        const char* what;
        float viewX, viewY, width, height, border, speed;
        float targetX, targetY;
        int32_t roomWidth, roomHeight;
        float expectedX, expectedY;
    };
    // The room's right and bottom edges win over its left and top. With a view of 100 in a room of
    // 80, centring on 40 gives -10, and the final place is 80 - 100 = -20 rather than 0.
    const Case cases[] = {
        {"a border of half the view or more centres", 0, 0, 100, 80, 50, -1, 300.7f, 200.2f, 1000, 1000, 250,
         160},
        {"speed 0 does not move", 0, 0, 100, 80, 50, 0, 300, 200, 1000, 1000, 0, 0},
        {"a negative speed jumps to the border", 0, 0, 100, 80, 10, -1, 500, 400, 1000, 1000, 410, 330},
        {"a positive speed limits the move", 0, 0, 100, 80, 10, 5, 500, 400, 1000, 1000, 5, 5},
        {"the left and top borders pull back", 200, 150, 100, 80, 10, -1, 205, 155, 1000, 1000, 195, 145},
        {"a target inside the borders leaves the view", 200, 150, 100, 80, 10, -1, 250, 190, 1000, 1000, 200,
         150},
        {"the room's right and bottom edges stop the view", 0, 0, 100, 80, 50, -1, 990, 990, 1000, 1000, 900,
         920},
        {"a view wider than the room ends at a negative place", 0, 0, 100, 80, 50, -1, 40, 30, 80, 60, -20,
         -20},
        {"the room's left edge stops the view", 50, 50, 100, 80, 50, -1, 10, 10, 1000, 1000, 0, 0},
    };
    for (const Case& test : cases) {
        Run_Room->width = test.roomWidth;
        Run_Room->height = test.roomHeight;
        CInstance* target = room_test::MakeInstance(kParent, test.targetX, test.targetY);
        CCamera* camera = GetCameraManager().CreateCamera();
        camera->viewX = test.viewX;
        camera->viewY = test.viewY;
        camera->viewWidth = test.width;
        camera->viewHeight = test.height;
        camera->borderX = camera->borderY = test.border;
        camera->speedX = camera->speedY = test.speed;
        // An instance id, not the object index: instances from earlier rounds are still in the
        // room, and an object target could pick one of them.
        camera->target = room_test::InstanceIdOf(target);
        camera->Update();
        EXPECT_EQ(camera->viewX, test.expectedX) << test.what;
        EXPECT_EQ(camera->viewY, test.expectedY) << test.what;
        // The matrices follow: the view looks at the new centre.
        EXPECT_EQ(camera->view.m[12], -(test.expectedX + test.width / 2)) << test.what;
        EXPECT_FALSE(camera->IsRectDriven()) << test.what;
    }
}

// Only children exist, so a target of kParent has to search descendants. The deactivated one was
// made first and must be passed over; the view then centres on the other, at 400 - 50 = 350 and
// 300 - 50 = 250.
TEST_F(CameraTest, AnObjectTargetFollowsTheFirstLiveInstanceOfItsDescendants) {
    CInstance* gone = room_test::MakeInstance(kChild, 100, 100);
    room_test::MakeInstance(kChild, 400, 300);
    gone->m_flags |= INSTANCE_FLAG_DEACTIVATED;
    CCamera* camera = GetCameraManager().CreateCamera();
    camera->viewWidth = 100;
    camera->viewHeight = 100;
    camera->borderX = camera->borderY = 50;
    camera->speedX = camera->speedY = -1;
    camera->target = kParent;
    camera->Update();
    EXPECT_EQ(camera->viewX, 350);
    EXPECT_EQ(camera->viewY, 250);

    // No live instance: the view stays where it is.
    CCamera* other = GetCameraManager().CreateCamera();
    other->viewX = 7;
    other->viewWidth = other->viewHeight = 100;
    other->borderX = 50;
    other->target = 2; // an object with no instances
    other->Update();
    EXPECT_EQ(other->viewX, 7);
}

// A 100 x 100 camera that centres on the instance at once.
CCamera* CentringCamera(CInstance* target) {
    CCamera* camera = GetCameraManager().CreateCamera();
    camera->viewWidth = camera->viewHeight = 100;
    // Half of 100, the smallest border that centres; with the negative speeds below one Update is
    // enough. A target at x 300 puts viewX at 250.
    camera->borderX = camera->borderY = 50;
    camera->speedX = camera->speedY = -1;
    camera->target = room_test::InstanceIdOf(target);
    return camera;
}

// Any script value but -1 switches following off, even one that leads to no script: viewX stays 0
// for 5 and becomes 250 after -1 is set.
TEST_F(CameraTest, AnUpdateScriptOtherThanMinusOneReplacesTheFollowRules) {
    CInstance* target = room_test::MakeInstance(kParent, 300, 200);
    CCamera* camera = CentringCamera(target);
    const RValue script = MakeRealValue(5); // names no script: nothing runs
    camera->SetUpdateScript(&script);
    // An arbitrary value that Update has to leave as it found it, whether or not a script runs.
    CurrentEventObject = 12;
    camera->Update();
    EXPECT_EQ(camera->viewX, 0);
    EXPECT_EQ(CurrentEventObject, 12);
    const RValue none = MakeRealValue(-1);
    camera->SetUpdateScript(&none);
    camera->Update();
    EXPECT_EQ(camera->viewX, 250);
    // Global state, put back so that the 12 does not reach later tests.
    CurrentEventObject = -1;
}

// The second argument of GetCameraMatrices picks the reading: true for the view events, false for
// the window mapping. Both act on a dirty camera only, and only the first runs its Update.
TEST_F(CameraTest, TheViewEventsUpdateAChangedCameraTheWindowMappingOnlyRebuildsIt) {
    CInstance* target = room_test::MakeInstance(kParent, 300, 200);
    CCamera* camera = CentringCamera(target);
    float viewProjection[16];
    float inverse[16];
    // Changed, read for the window mapping: rebuilt where it stands.
    camera->dirty = true;
    ASSERT_TRUE(GetRoomServices().GetCameraMatrices(camera->id, false, viewProjection, inverse));
    EXPECT_EQ(camera->viewX, 0);
    // Element 12 of the inverse is the world x at the middle of the view: 0 + 50 here, and 250 +
    // 50 = 300 once the camera has followed. Inverting rounds, hence the tolerant comparison.
    EXPECT_FLOAT_EQ(inverse[12], 50.0f);
    // Changed, read for the view events: updated, so it follows its target.
    camera->dirty = true;
    ASSERT_TRUE(GetRoomServices().GetCameraMatrices(camera->id, true, viewProjection, inverse));
    EXPECT_EQ(camera->viewX, 250);
    EXPECT_FLOAT_EQ(inverse[12], 300.0f);
    // Unchanged: neither reading moves it.
    target->SetPosition(600, 200);
    ASSERT_TRUE(GetRoomServices().GetCameraMatrices(camera->id, true, viewProjection, inverse));
    EXPECT_EQ(camera->viewX, 250);
}

// With only four arguments the rest take defaults: no target (-1), speeds of -1 and a border of 0.
TEST_F(CameraTest, CreateViewLooksAtTheCentreWithAnOrthographicProjection) {
    const double id = Number("camera_create_view", {0, 0, 320, 240});
    const std::vector<double> view = MatrixOf("camera_get_view_mat", id);
    ASSERT_EQ(view.size(), 16u);
    // The eye sits at (160, 120, -16000) looking along +z with y up.
    const std::vector<double> lookAt = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, -160, -120, 16000, 1};
    EXPECT_EQ(view, lookAt);
    // Orthographic 320 x 240 over depth 0..32000; read back with the second
    // column negated.
    const std::vector<double> projection = MatrixOf("camera_get_proj_mat", id);
    ASSERT_EQ(projection.size(), 16u);
    EXPECT_FLOAT_EQ(projection[0], 2.0f / 320.0f);
    EXPECT_FLOAT_EQ(projection[5], -(2.0f / 240.0f));
    EXPECT_FLOAT_EQ(projection[10], 1.0f / 32000.0f);
    // Elements 11 and 15 tell the projections apart: 0 and 1 here, 1 and 0 for a perspective one.
    EXPECT_EQ(projection[11], 0.0);
    EXPECT_EQ(projection[15], 1.0);
    EXPECT_EQ(Number("camera_get_view_target", {id}), -1);
    EXPECT_EQ(Number("camera_get_view_speed_x", {id}), -1);
    EXPECT_EQ(Number("camera_get_view_speed_y", {id}), -1);
    EXPECT_EQ(Number("camera_get_view_border_x", {id}), 0);
    EXPECT_EQ(Number("camera_get_view_width", {id}), 320);
    EXPECT_TRUE(GetCameraManager().FindCamera(static_cast<int32_t>(id))->IsOrthoAligned());
}

// The numbers 1 to 16 all differ, so a swapped or transposed element would show. Only the
// projection changes sign when read: 2, 6, 10 and 14 come back negative.
TEST_F(CameraTest, MatricesSetAreReadBackTheProjectionWithItsSecondColumnNegated) {
    const double id = Number("camera_create", {});
    std::vector<double> numbers;
    for (int i = 1; i <= 16; ++i)
        numbers.push_back(i);
    CallWithArray("camera_set_proj_mat", id, numbers);
    CallWithArray("camera_set_view_mat", id, numbers);
    std::vector<double> flipped = numbers;
    // The second column of a matrix stored row by row, four elements apart.
    for (const int n : {1, 5, 9, 13})
        flipped[static_cast<size_t>(n)] = -flipped[static_cast<size_t>(n)];
    EXPECT_EQ(MatrixOf("camera_get_proj_mat", id), flipped);
    EXPECT_EQ(MatrixOf("camera_get_view_mat", id), numbers);
    // A projection with cross terms is not ortho-aligned.
    EXPECT_FALSE(GetCameraManager().FindCamera(static_cast<int32_t>(id))->IsOrthoAligned());
}

TEST_F(CameraTest, ARectangleChangeRebuildsBeforeAMatrixIsReadOrWritten) {
    const double id = Number("camera_create_view", {0, 0, 320, 240});
    Call("camera_set_view_pos", {id, 100, 50});
    // The new centre negated: -(100 + 320 / 2) = -260, and below -(50 + 240 / 2) = -170.
    EXPECT_EQ(MatrixOf("camera_get_view_mat", id)[12], -260.0);
    EXPECT_EQ(MatrixOf("camera_get_view_mat", id)[13], -170.0);

    // A view matrix set on a dirty camera stays: the rebuild comes first.
    Call("camera_set_view_angle", {id, 30});
    std::vector<double> identity = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    CallWithArray("camera_set_view_mat", id, identity);
    EXPECT_EQ(MatrixOf("camera_get_view_mat", id), identity);

    // A perspective projection keeps the camera perspective when its
    // rectangle moves: rebuilt as 1 x -(h / w), near 1, far 32000.
    std::vector<double> perspective = identity;
    // A 1 here and a 0 in element 15 make the divisor depend on depth, which marks the projection
    // as perspective.
    perspective[11] = 1;
    perspective[15] = 0;
    CallWithArray("camera_set_proj_mat", id, perspective);
    Call("camera_set_view_pos", {id, 0, 0});
    Matrix expected;
    MatrixBuildPerspective(expected, 1.0f, -(240.0f / 320.0f), 1.0f, 32000.0f);
    const CCamera* camera = GetCameraManager().FindCamera(static_cast<int32_t>(id));
    // Called for its side effect: reading makes the dirty camera rebuild. The fields are then
    // compared directly, because the built-in's answer has its second column negated.
    CallBuiltin(m_result, "camera_get_proj_mat", {Real(id)});
    EXPECT_EQ(AsDoubles(camera->projection), AsDoubles(expected));
    EXPECT_EQ(camera->view.m[14], 320.0f); // the eye at distance w
}

TEST_F(CameraTest, BuiltinsRaiseTheirMessages) {
    const double id = Number("camera_create", {});
    const double other = Number("camera_create", {});
    struct Case {
        const char* name;
        std::vector<double> args;
        const char* text;
    };
    // camera_copy_transforms takes the camera to write first and the one to read second, so {99,
    // id} complains about the copy to and {id, 99} about the copy from.
    const Case cases[] = {
        {"camera_copy_transforms",
         {id, id},
         "camera_copy_transforms() - source and destination cameras are the same"},
        {"camera_copy_transforms", {99, id}, "camera_copy_transforms() - camera to copy to doesn't exist"},
        {"camera_copy_transforms", {id, 99}, "camera_copy_transforms() - camera to copy from doesn't exist"},
        {"camera_copy_transforms", {id}, "camera_copy_transforms() - wrong number of arguments"},
        {"camera_create", {1}, "camera_create() - doesn't take any arguments"},
        {"camera_create_view", {0, 0, 10}, "camera_create_view() - must have at least 4 arguments"},
        {"camera_get_view_x", {}, "camera_get_view_x() - wrong number of arguments"},
        {"camera_set_view_pos", {id, 1}, "camera_set_view_pos() - wrong number of arguments"},
        {"camera_set_view_mat",
         {id, 5},
         "camera_set_view_mat() - array invalid (has it been created properly?)"},
        {"camera_set_begin_script", {id}, "camera_set_begin_script() - wrong number of arguments"},
    };
    for (const Case& test : cases)
        EXPECT_EQ(ErrorOf(test.name, test.args), test.text) << test.name;
    // Kept out of the table, whose rows can pass plain numbers only; this one needs a real array
    // of the wrong length.
    EXPECT_EQ(RaisedBy([&] {
                  CallWithArray("camera_set_proj_mat", id, {1, 2, 3});
              }),
              "camera_set_proj_mat() - must be 16 entries in array");
    RValue* text = &m_values.emplace_back();
    SetStringValue(text, "nope");
    EXPECT_EQ(RaisedBy([&] {
                  CallBuiltin(m_result, "camera_set_update_script", {Real(id), text});
              }),
              "camera_set_update_script :: invalid script reference");
    // Unknown ids are no error: -1 and nothing changes.
    EXPECT_EQ(Number("camera_get_view_x", {99}), -1);
    EXPECT_EQ(Number("camera_set_view_pos", {99, 1, 2}), -1);
    // The existing camera must not have taken the position meant for the unknown id 99.
    EXPECT_EQ(Number("camera_get_view_x", {other}), 0);
}

// The ten creation values all differ, so a field copied into the wrong place would show in one of
// the getters.
TEST_F(CameraTest, CopyTransformsCopiesTheRectangleAndMatricesButNotTheTarget) {
    const double source = Number("camera_create_view", {10, 20, 200, 100, 15, 5, 2, 3, 4, 6});
    const double dest = Number("camera_create", {});
    Call("camera_copy_transforms", {dest, source});
    for (const char* getter :
         {"camera_get_view_x", "camera_get_view_y", "camera_get_view_width", "camera_get_view_height",
          "camera_get_view_angle", "camera_get_view_speed_x", "camera_get_view_speed_y",
          "camera_get_view_border_x", "camera_get_view_border_y"})
        EXPECT_EQ(Number(getter, {dest}), Number(getter, {source})) << getter;
    EXPECT_EQ(MatrixOf("camera_get_view_mat", dest), MatrixOf("camera_get_view_mat", source));
    EXPECT_EQ(MatrixOf("camera_get_proj_mat", dest), MatrixOf("camera_get_proj_mat", source));
    EXPECT_EQ(Number("camera_get_view_target", {dest}), -1);
    // The source's target is an object index, answered as an instance
    // reference.
    const RValue& target = Call("camera_get_view_target", {source});
    EXPECT_EQ(target.kind, VALUE_REF);
    EXPECT_EQ(ReferenceTypeOf(target), kRefTypeInstance);
    // Narrowing to 32 bits leaves the object index 5 that the camera was created with.
    EXPECT_EQ(static_cast<int32_t>(target.v64), 5);
}

// A search for an empty slot starts at the frozen hint. With the hint at 2, the emptied slot 0 is
// passed over and the new camera gets 3; slot 4 lies past the hint, so once emptied it is used
// again.
TEST_F(CameraTest, IdsReuseEmptySlotsOnlyFromTheFreeHintAndDestroyClearsTheActiveCamera) {
    CCameraManager& manager = GetCameraManager();
    std::vector<int32_t> ids;
    for (int i = 0; i < 3; ++i)
        ids.push_back(manager.CreateCamera()->id);
    EXPECT_EQ(ids, (std::vector<int32_t>{0, 1, 2}));
    // Capacity doubles when the slots run out: three cameras fit in 4, and the fifth, id 4, raises
    // it to 8.
    EXPECT_EQ(manager.GetCapacity(), 4);
    manager.FreezeFreeHint(); // as after the room chunk: the hint is 2
    manager.DestroyCamera(0);
    EXPECT_EQ(manager.FindCamera(0), nullptr);
    EXPECT_EQ(manager.CreateCamera()->id, 3);
    EXPECT_EQ(manager.CreateCamera()->id, 4);
    EXPECT_EQ(manager.GetCapacity(), 8);

    SetActiveCamera(4);
    EXPECT_EQ(Number("camera_get_active", {}), 4);
    Call("camera_destroy", {4});
    EXPECT_EQ(Number("camera_get_active", {}), -1);
    EXPECT_EQ(manager.CreateCamera()->id, 4);

    // The default camera id changes only to an existing camera.
    EXPECT_EQ(Number("camera_get_default", {}), -1);
    Call("camera_set_default", {2});
    EXPECT_EQ(Number("camera_get_default", {}), 2);
    // No camera has the id 50, so the default stays 2.
    Call("camera_set_default", {50});
    EXPECT_EQ(Number("camera_get_default", {}), 2);
}

// A device that takes every matrix write.
class AcceptingDevice final : public ITransformDeviceLink {
public:
    bool DeviceExists() override { return true; }
    void FlushBatch() override {}
    void MatricesChanged(const Matrix*) override {}
};

// A new camera has identity matrices, so the only difference to expect is the -1 in element 5 of
// the applied projection.
TEST_F(CameraTest, ApplyLoadsTheViewAndTheProjectionFlippedInY) {
    AcceptingDevice device;
    SetTransformDeviceLink(&device);
    const double id = Number("camera_create", {});
    Call("camera_apply", {id});
    // The device is a local object, so the link to it is cleared before the test ends and the
    // pointer would dangle.
    SetTransformDeviceLink(nullptr);
    Matrix view;
    Matrix projection;
    GetMatrix(kMatrixView, view);
    GetMatrix(kMatrixProjection, projection);
    EXPECT_EQ(AsDoubles(view), (std::vector<double>{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}));
    EXPECT_EQ(AsDoubles(projection), (std::vector<double>{1, 0, 0, 0, 0, -1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}));
    // Not made the active camera.
    EXPECT_EQ(Number("camera_get_active", {}), -1);
    // The applied matrices are global and would otherwise be there when the next test starts.
    Matrix_ResetState();
}

// The first setup fills the cache for this rectangle and the second, with the same numbers, is
// served from it. The camera built directly gives independent matrices to compare with.
TEST_F(CameraTest, TheRectangleCacheRestoresTheMatricesAFreshBuildMakes) {
    CCamera* first = GetCameraManager().CreateCamera();
    SetupCameraForRect(0, 0, 64, 32, 0, first);
    CCamera* fresh = GetCameraManager().CreateCamera();
    fresh->viewWidth = 64;
    fresh->viewHeight = 32;
    // The centre of the 64 x 32 rectangle, worked out by hand here.
    fresh->BuildOrthoFromRect(32, 16);
    // The second camera takes the cached entry.
    CCamera* second = GetCameraManager().CreateCamera();
    // A stale position that shows whether the cached path also writes the rectangle and not just
    // the matrices.
    second->viewX = 500;
    SetupCameraForRect(0, 0, 64, 32, 0, second);
    EXPECT_EQ(second->viewX, 0);
    EXPECT_EQ(second->viewWidth, 64);
    for (const auto field :
         {&CCamera::view, &CCamera::projection, &CCamera::viewProjection, &CCamera::inverseViewProjection})
        EXPECT_EQ(AsDoubles(second->*field), AsDoubles(fresh->*field));
    // A perspective camera is aimed without the cache and keeps its
    // rectangle.
    CCamera* perspective = GetCameraManager().CreateCamera();
    Matrix p;
    MatrixBuildPerspective(p, 1, -1, 1, 32000);
    perspective->SetProjectionMatrix(p);
    SetupCameraForRect(10, 10, 100, 50, 0, perspective);
    // The camera's own width stays 0 while its eye moves back by the width asked for, 100. The
    // view state below takes that width from the call, not from the camera.
    EXPECT_EQ(perspective->viewWidth, 0);
    EXPECT_EQ(perspective->view.m[14], 100.0f);
    EXPECT_EQ(GetViewState().area.w, 100.0f);
}

// Runs the same course for a normal and a persistent room: camera on the resource, copy at room
// start, room end, and a second entry.
TEST_F(CameraTest, RoomViewsGetRoomOwnedCopiesThatOnlyAPersistentRoomKeeps) {
    // The fixture has already begun a room. It is ended and the cameras are reset, so that the
    // default camera is made first and the rounds build their own room.
    room_test::EndRooms();
    Camera_ResetState();
    CreateDefaultCamera();
    for (const bool persistent : {false, true}) {
        SCOPED_TRACE(persistent);
        SetRoomCount(1);
        auto* resource = new CRoom();
        resource->name = "rm_views";
        resource->sourceEntry = m_entryBytes;
        resource->creationList = std::make_shared<RoomCreationList>();
        resource->persistent = persistent;
        resource->views[0].viewWidth = 320;
        resource->views[0].viewHeight = 240;
        resource->views[0].followObject = kParent;
        // The resource's view keeps this camera's id. Starting the room must make a copy and leave
        // this one alone, so it can serve again on the next entry.
        resource->views[0].cameraId = GetCameraManager().CreateCameraFromView(resource->views[0])->id;
        SetRoomSlot(0, resource, resource->name.c_str());
        // Done after the resource cameras exist, so that the search for a slot for the copies
        // starts from the hint as it stands now.
        GetCameraManager().FreezeFreeHint();
        const int32_t resourceCamera = resource->views[0].cameraId;

        BeginRoom(0, true);
        const int32_t copy = Run_Room->views[0].cameraId;
        EXPECT_NE(copy, resourceCamera);
        const CCamera* camera = GetCameraManager().FindCamera(copy);
        ASSERT_NE(camera, nullptr);
        EXPECT_TRUE(camera->roomOwned);
        EXPECT_EQ(camera->target, kParent);
        EXPECT_EQ(camera->viewWidth, 320);
        // Slots are shifted by one: slot 0 holds the default camera and slot 1 belongs to view 0.
        EXPECT_EQ(GetCameraManager().GetViewCameraSlot(1), camera);
        EXPECT_EQ(GetCameraManager().GetViewCameraSlot(0), GetCameraManager().FindCamera(g_DefaultCameraId));
        // The view events and the window mapping read the matrices through
        // the room services.
        float viewProjection[16];
        float inverse[16];
        EXPECT_TRUE(GetRoomServices().GetCameraMatrices(copy, false, viewProjection, inverse));
        EXPECT_FALSE(GetRoomServices().GetCameraMatrices(99, false, viewProjection, inverse));

        EndRoom(false);
        // The copy outlives the room only if the room is persistent; the resource's camera and the
        // emptied view slot are the same in both rounds.
        EXPECT_EQ(GetCameraManager().FindCamera(copy) != nullptr, persistent);
        EXPECT_NE(GetCameraManager().FindCamera(resourceCamera), nullptr);
        EXPECT_EQ(GetCameraManager().GetViewCameraSlot(1), nullptr);
        // Entered again: the kept camera, or a new copy.
        const CCamera* kept = GetCameraManager().FindCamera(copy);
        BeginRoom(0, false);
        const CCamera* again = GetCameraManager().FindCamera(Run_Room->views[0].cameraId);
        ASSERT_NE(again, nullptr);
        if (persistent) {
            EXPECT_EQ(again, kept);
        }
        EXPECT_TRUE(again->roomOwned);
        EndRoom(false);
        // Clears the room table, so the next round can set up slot 0 with a new resource.
        room_test::EndRooms();
    }
}

// The self that the last camera script routine ran with.
CInstance* g_scriptSelf = nullptr;
// Only notes its self and hands the result back unchanged. It is a plain function without
// captures, hence the global above.
RValue& RecordScriptSelf(CInstance* self, CInstance*, RValue& result, int, RValue**) {
    g_scriptSelf = self;
    return result;
}

// Destroying the first camera leaves a gap before the second, so the table has to store ids and
// not just a sequence of cameras.
TEST_F(CameraTest, ASavedTableReadsBackWithItsIdsAndRectanglesAndARefusedOneChangesNothing) {
    const double a = Number("camera_create_view", {10, 20, 320, 240});
    const double b = Number("camera_create_view", {1, 2, 3, 4, 45});
    Call("camera_destroy", {a});
    CCamera* camera = GetCameraManager().FindCamera(static_cast<int32_t>(b));
    // No instance with this id exists here; the number must survive saving and loading as it is.
    camera->target = 100005;
    const RValue scriptIndex = MakeRealValue(7);
    camera->SetEndScript(&scriptIndex);
    // A method is not saved: it reads back as -1.
    camera->SetUpdateScript(Method(RecordScriptSelf, nullptr));
    IBuffer saved(0, BUFFER_KIND_GROW, 1);
    ASSERT_TRUE(GetCameraManager().Serialise(&saved));

    Camera_ResetState();
    // This camera takes the id that was destroyed before saving. Loading must replace the whole
    // table, so the lookup of that id has to fail afterwards.
    GetCameraManager().CreateCamera();
    // Writing left the position at the end, so the buffer is rewound before it is read.
    saved.Seek(0, 0);
    ASSERT_TRUE(GetCameraManager().Deserialise(&saved));
    EXPECT_EQ(GetCameraManager().FindCamera(static_cast<int32_t>(a)), nullptr);
    const CCamera* loaded = GetCameraManager().FindCamera(static_cast<int32_t>(b));
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->viewX, 1);
    EXPECT_EQ(loaded->viewHeight, 4);
    EXPECT_EQ(loaded->angle, 45);
    EXPECT_EQ(loaded->target, 100005);
    EXPECT_EQ(GetArgInt32(&loaded->endScript, 0), 7);
    EXPECT_EQ(GetArgInt32(&loaded->beginScript, 0), -1);
    EXPECT_EQ(loaded->updateScript.kind, VALUE_REAL);
    EXPECT_EQ(loaded->updateScript.val, -1);
    Matrix expected;
    // The earlier pointer belongs to a camera from before the reset, so it is replaced here. The
    // new camera gets the saved rectangle and angle and is rebuilt to give the expected view
    // matrix.
    camera = GetCameraManager().CreateCamera();
    camera->viewX = 1;
    camera->viewY = 2;
    camera->viewWidth = 3;
    camera->viewHeight = 4;
    camera->angle = 45;
    camera->RebuildFromRect();
    camera->GetViewMatrix(expected);
    EXPECT_EQ(AsDoubles(loaded->view), AsDoubles(expected));

    // Cut short: refused, and the cameras stay as they are.
    IBuffer cut(0, BUFFER_KIND_GROW, 1);
    ASSERT_TRUE(GetCameraManager().Serialise(&cut));
    const int32_t written = cut.GetPosition();
    // Eight bytes short of a complete table, so reading runs out only near its end, after most of
    // the data has been accepted.
    IBuffer truncated(written - 8, BUFFER_KIND_FIXED, 1);
    std::memcpy(truncated.GetData(), cut.GetData(), static_cast<size_t>(written - 8));
    EXPECT_FALSE(GetCameraManager().Deserialise(&truncated));
    // Compares the pointer, not just the id: the refused load must leave the very same object in
    // its slot.
    EXPECT_EQ(GetCameraManager().FindCamera(camera->id), camera);
}

// The script is attached after loading in the same room. It must still run, with the shared camera
// script instance as its self.
TEST_F(CameraTest, AGameLoadInTheRunningRoomKeepsRunningCameraScripts) {
    const int32_t id = GetCameraManager().CreateCamera()->id;
    IBuffer saved(0, BUFFER_KIND_GROW, 1);
    ASSERT_TRUE(GetCameraManager().Serialise(&saved));
    saved.Seek(0, 0);
    ASSERT_TRUE(GetCameraManager().Deserialise(&saved));
    CCamera* loaded = GetCameraManager().FindCamera(id);
    ASSERT_NE(loaded, nullptr);
    loaded->SetUpdateScript(Method(RecordScriptSelf, nullptr));
    // Removes what an earlier run may have left, so that a value seen below comes from this
    // Update.
    g_scriptSelf = nullptr;
    loaded->Update();
    // Checked separately because two null pointers would also pass the comparison that follows.
    EXPECT_NE(g_scriptSelf, nullptr);
    EXPECT_EQ(g_scriptSelf, AsInstance(g_pCameraScriptInstance));
}

// Before a default camera exists no camera is active and GetActiveCamera answers false, so its
// output arguments are not looked at.
TEST_F(CameraTest, TheSurfaceTargetsDefaultViewAimsAndActivatesTheDefaultCamera) {
    ICameraServices& services = GetCameraManagerServices();
    ViewArea area{};
    Matrix view;
    Matrix projection;
    EXPECT_EQ(services.ActiveCameraId(), -1);
    EXPECT_FALSE(services.GetActiveCamera(&area, &view, &projection));
    CreateDefaultCamera();
    services.SetupDefaultView(0, 0, 64, 32, 0);
    EXPECT_EQ(services.ActiveCameraId(), g_DefaultCameraId);
    EXPECT_TRUE(services.IsDefaultCamera(g_DefaultCameraId));
    ASSERT_TRUE(services.GetActiveCamera(&area, &view, &projection));
    EXPECT_EQ(area.w, 64);
    // The centre of the 64 wide area, negated: -(0 + 64 / 2) = -32.
    EXPECT_EQ(view.m[12], -32);
    // Without a default camera the fallback camera serves.
    const int32_t fallbackless = g_DefaultCameraId;
    // This camera is also the active one, so destroying it sets the active id back to -1. The next
    // default view then has to find another camera, the one GetDefaultCamera returns.
    GetCameraManager().DestroyCamera(fallbackless);
    EXPECT_EQ(services.ActiveCameraId(), -1);
    services.SetupDefaultView(0, 0, 10, 10, 0);
    EXPECT_EQ(services.ActiveCameraId(), GetCameraManager().GetDefaultCamera()->id);
    EXPECT_TRUE(services.CameraExists(services.ActiveCameraId()));
    // Setting up the views has loaded global matrices, which later tests must not inherit.
    Matrix_ResetState();
}

} // namespace
