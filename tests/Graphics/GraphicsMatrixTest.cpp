// Matrix math, the transform slots and the view helpers: builders and the
// inverse against known elements, the view area and its bounds, the view area
// read back from matrices, the frustum, and what a matrix write asks of the
// device side (through a recording link).
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "Graphics/GraphicsMatrix.h"

namespace {

// Records the calls a matrix write makes of the device side.
class RecordingLink final : public ITransformDeviceLink {
public:
    // The answer DeviceExists gives. Set to false, it stands for a missing device, and matrix
    // writes must then leave the slots alone.
    bool exists = true;
    // The calls in the order they came, so a test can compare the whole sequence and not just
    // whether a call was made.
    std::vector<std::string> calls;
    // The slots as the last MatricesChanged delivered them, copied by value so that later writes
    // do not alter what a test compares.
    Matrix uploaded[kTransformSlotCount] = {};

    // Logs before answering, so a refused write still leaves one "exists" entry.
    // WritesWithoutADeviceAreIgnored counts on that.
    bool DeviceExists() override {
        calls.push_back("exists");
        return exists;
    }
    void FlushBatch() override { calls.push_back("flush"); }
    void MatricesChanged(const Matrix* slots) override {
        calls.push_back("changed");
        for (int32_t i = 0; i < kTransformSlotCount; ++i)
            uploaded[i] = slots[i];
    }
};

// Gives each test freshly reset matrix state and a link with an empty log. The link is installed
// after the reset, so the reset cannot disturb it.
class GraphicsMatrixTest : public ::testing::Test {
protected:
    void SetUp() override {
        Matrix_ResetState();
        SetTransformDeviceLink(&m_link);
    }
    void TearDown() override { Matrix_ResetState(); }

    RecordingLink m_link;
};

Matrix Identity() {
    Matrix m;
    MatrixIdentity(m);
    return m;
}

// The offsets sit in elements 12 to 14, the fourth row. Points are therefore row vectors
// multiplied from the left, and in a product the left matrix acts first.
Matrix Translation(float x, float y, float z) {
    Matrix m = Identity();
    m.m[12] = x;
    m.m[13] = y;
    m.m[14] = z;
    return m;
}

// With a tolerance of 0 this demands equal values in all 16 elements, which works where the test
// repeats the same float operations as the code under test.
void ExpectNear(const Matrix& actual, const Matrix& expected, float tolerance) {
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(actual.m[i], expected.m[i], tolerance) << "element " << i;
}

// The view moves the centre of the area to the origin and the projection scales it to -1..1. For
// 640 x 480 at (0, 0), the corner (0, 0) becomes (-320, -240) in view space, then -320 * 2 / 640 =
// -1 and -240 * 2 / -480 = +1, the top left.
TEST_F(GraphicsMatrixTest, SetViewAreaGivesTheWindowViewAndProjection) {
    SetViewArea(0.0f, 0.0f, 640.0f, 480.0f, 0.0f);
    Matrix view;
    Matrix projection;
    GetMatrix(kMatrixView, view);
    GetMatrix(kMatrixProjection, projection);
    EXPECT_FLOAT_EQ(view.m[12], -320.0f);
    EXPECT_FLOAT_EQ(view.m[13], -240.0f);
    // Room depth 0 lies 16000 in front of the eye, about the middle of the 1 to 32000 depth range:
    // 16000 / 31999 - 1 / 31999 is close to 0.5.
    EXPECT_FLOAT_EQ(view.m[14], 16000.0f);
    EXPECT_FLOAT_EQ(view.m[15], 1.0f);
    EXPECT_EQ(projection.m[0], 2.0f / 640.0f);
    // The negative height turns y over: room y grows downwards, clip space y upwards.
    EXPECT_EQ(projection.m[5], 2.0f / -480.0f);
    EXPECT_EQ(projection.m[10], 1.0f / 31999.0f);
    EXPECT_EQ(projection.m[14], 1.0f / (1.0f - 32000.0f));
    EXPECT_EQ(projection.m[15], 1.0f);
    const ViewState& state = GetViewState();
    EXPECT_EQ(state.area.w, 640.0f);
    EXPECT_TRUE(state.projectionOrtho);
    EXPECT_EQ(state.projectionNear, 1.0f);
    EXPECT_EQ(state.projectionFar, 32000.0f);
    // One flush and one upload for both matrices.
    EXPECT_EQ(m_link.calls, (std::vector<std::string>{"exists", "flush", "changed"}));
    Matrix product;
    MatrixMultiply(product, view, projection);
    // The world slot is still the identity after the reset, so world * view * projection must
    // equal view * projection exactly.
    ExpectNear(m_link.uploaded[kMatrixWorldViewProjection], product, 0.0f);
}

// Two writes are refused by a link that answers false, a third finds no link at all. The slots
// must keep the identity they had after the reset in both situations.
TEST_F(GraphicsMatrixTest, WritesWithoutADeviceAreIgnored) {
    m_link.exists = false;
    SetMatrix(kMatrixWorld, Translation(1, 2, 3));
    SetViewArea(0, 0, 10, 10, 0);
    SetTransformDeviceLink(nullptr);
    SetMatrix(kMatrixView, Translation(4, 5, 6));
    for (int32_t slot = 0; slot < kTransformSlotCount; ++slot) {
        Matrix m;
        GetMatrix(slot, m);
        ExpectNear(m, Identity(), 0.0f);
    }
    // Two entries for three writes: the one made after the link was removed asks nobody, and no
    // refused write gets as far as a flush or an upload.
    EXPECT_EQ(m_link.calls, (std::vector<std::string>{"exists", "exists"}));
}

// Writes the three source matrices through both entry points and checks that the combined slots
// are rebuilt. The expected products are formed as (world * view) * projection; another grouping
// could round differently and fail the zero tolerance.
TEST_F(GraphicsMatrixTest, DerivedSlotsFollowEveryWrite) {
    const Matrix world = Translation(1, 2, 3);
    Matrix view;
    MatrixBuildRotationZ(view, 30.0f);
    Matrix projection;
    MatrixBuildOrtho(projection, 100, 50, 1, 10);
    SetMatrix(kMatrixWorld, world);
    SetMatrix(kMatrixView, view);
    // A null pointer leaves that slot as it is: the combined slots checked below still contain the
    // world and view written before.
    SetTransformMatrices(nullptr, nullptr, &projection);
    Matrix worldView;
    MatrixMultiply(worldView, world, view);
    Matrix all;
    MatrixMultiply(all, worldView, projection);
    Matrix slot;
    GetMatrix(kMatrixWorldView, slot);
    ExpectNear(slot, worldView, 0.0f);
    GetMatrix(kMatrixWorldViewProjection, slot);
    ExpectNear(slot, all, 0.0f);
    ExpectNear(GetTransformSlots()[kMatrixWorld], world, 0.0f);
    // Only view and projection writes mark the frustum.
    GetViewFrustum();
    // GetViewFrustum has just cleared the mark, so a mark seen after this world write could come
    // from nowhere else.
    SetMatrix(kMatrixWorld, world);
    EXPECT_EQ(GetViewState().frustumChanged, 0);
    // The projection slot already holds this same matrix, yet the mark is set: a write counts as a
    // change without comparing values.
    SetMatrix(kMatrixProjection, projection);
    EXPECT_EQ(GetViewState().frustumChanged, 1);
}

// Fixes the direction of positive angles. The point (1, 0, 0, 1) turned by 90 degrees lands on (0,
// -1, 0), which is counterclockwise on a screen whose y grows downwards.
TEST_F(GraphicsMatrixTest, RotationZMapsXOntoMinusY) {
    Matrix rotation;
    MatrixBuildRotationZ(rotation, 90.0f);
    Matrix point{};
    point.m[0] = 1.0f;
    point.m[3] = 1.0f;
    Matrix mapped;
    MatrixMultiply(mapped, point, rotation); // row 0 is the row vector
    EXPECT_NEAR(mapped.m[0], 0.0f, 1e-6f);
    EXPECT_NEAR(mapped.m[1], -1.0f, 1e-6f);
    EXPECT_NEAR(mapped.m[2], 0.0f, 1e-6f);
    EXPECT_NEAR(mapped.m[3], 1.0f, 1e-6f);
}

// A zero matrix and one with two equal rows both have determinant 0. The inverse works in place,
// so on failure it must not leave a half-written result behind.
TEST_F(GraphicsMatrixTest, InverseOfSingularMatricesAnswersFalseAndKeepsThem) {
    Matrix zero{};
    Matrix rowsAlike = Identity();
    rowsAlike.m[4] = 1.0f; // row 1 equals row 0
    rowsAlike.m[5] = 0.0f;
    // The loop variable is a copy, because MatrixInverse needs a matrix it may write to.
    for (Matrix singular : {zero, rowsAlike}) {
        const Matrix before = singular;
        EXPECT_FALSE(MatrixInverse(singular));
        ExpectNear(singular, before, 0.0f);
    }
}

TEST_F(GraphicsMatrixTest, InverseTimesMatrixIsIdentity) {
    Matrix rotation;
    MatrixBuildRotationZ(rotation, 37.0f);
    Matrix m;
    MatrixMultiply(m, rotation, Translation(5, -7, 2));
    // Stretching one element spoils the pure rotation, so a shortcut that merely transposes the
    // rotation part would not pass. The determinant stays well away from 0, at about 2.28.
    m.m[0] *= 3.0f;
    Matrix inverse = m;
    ASSERT_TRUE(MatrixInverse(inverse));
    Matrix product;
    ExpectNear(MatrixProduct(product, m, inverse), Identity(), 1e-5f);
}

// Checks the non-zero elements of each builder and its answer to degenerate input. Width 0, near
// equal to far and aspect 0 would each divide by zero; the builders give the identity instead.
TEST_F(GraphicsMatrixTest, ProjectionBuilders) {
    struct Case {
        const char* name;
        Matrix built;
        std::vector<std::pair<int, float>> elements; // the rest must be 0
    };
    Matrix ortho, zeroOrtho, perspective, zeroPerspective, fov, zeroFov;
    // Gives 2/4, 2/8, 1/(3-1) and 1/(1-3). Depth runs from 0 to 1: near 1 * 0.5 - 0.5 = 0, far 3 *
    // 0.5 - 0.5 = 1.
    MatrixBuildOrtho(ortho, 4, 8, 1, 3);
    MatrixBuildOrtho(zeroOrtho, 0, 8, 1, 3);
    // Element 11 copies z into w. With 3/(3-1) = 1.5 and -1.5, near gives 0/1 = 0 and far gives
    // (4.5 - 1.5)/3 = 1.
    MatrixBuildPerspective(perspective, 4, 8, 1, 3);
    MatrixBuildPerspective(zeroPerspective, 4, 8, 2, 2);
    // Half the angle has tangent 0.5, so the y scale is 1/0.5 = 2 and the x scale is that divided
    // by the aspect of 2, giving 1.
    MatrixBuildPerspectiveFov(fov, 2.0f * std::atan(0.5f), 2, 1, 3);
    MatrixBuildPerspectiveFov(zeroFov, 1, 0, 1, 3);
    const std::vector<std::pair<int, float>> identity = {{0, 1}, {5, 1}, {10, 1}, {15, 1}};
    const Case cases[] = {
        {"ortho", ortho, {{0, 0.5f}, {5, 0.25f}, {10, 0.5f}, {14, -0.5f}, {15, 1}}},
        {"ortho w 0", zeroOrtho, identity},
        {"perspective", perspective, {{0, 0.5f}, {5, 0.25f}, {10, 1.5f}, {11, 1}, {14, -1.5f}}},
        {"perspective near = far", zeroPerspective, identity},
        {"fov", fov, {{0, 1.0f}, {5, 2.0f}, {10, 1.5f}, {11, 1}, {14, -1.5f}}},
        {"fov aspect 0", zeroFov, identity},
    };
    for (const Case& c : cases) {
        Matrix expected{};
        for (const auto& [index, value] : c.elements)
            expected.m[index] = value;
        SCOPED_TRACE(c.name);
        ExpectNear(c.built, expected, 1e-6f);
    }
}

TEST_F(GraphicsMatrixTest, LookAtPutsTheEyeAtTheOrigin) {
    Matrix view;
    // The eye looks straight along +z with y up, so no rotation is needed and the view is just the
    // shift by minus the eye position.
    MatrixBuildLookAt(view, {10, 20, -5}, {10, 20, 0}, {0, 1, 0});
    ExpectNear(view, Translation(-10, -20, 5), 1e-6f);
}

// Unrotated bounds get a margin of 0.999 on each side: 10 - 0.999 = 9.001 and 10 + 100 + 0.999 =
// 110.999. An angle as small as 0.0005 takes the same path. Rotated bounds have no margin: 200 x
// 100 turned by 90 degrees about its centre (100, 50) covers x 50 to 150 and y -50 to 150.
TEST_F(GraphicsMatrixTest, ViewBounds) {
    struct Case {
        float x, y, w, h, angle;
        ViewBounds expected;
    };
    const Case cases[] = {
        {10, 20, 100, 50, 0, {9.001f, 19.001f, 110.999f, 70.999f}},
        {10, 20, 100, 50, 0.0005f, {9.001f, 19.001f, 110.999f, 70.999f}},
        {0, 0, 200, 100, 90, {50, -50, 150, 150}},
        {0, 0, 200, 100, -90, {50, -50, 150, 150}},
        {0, 0, 100, 100, 45, {50 - 70.7107f, 50 - 70.7107f, 50 + 70.7107f, 50 + 70.7107f}},
    };
    for (const Case& c : cases) {
        ComputeViewBounds(c.x, c.y, c.w, c.h, c.angle);
        const ViewBounds& b = GetViewState().bounds;
        SCOPED_TRACE(c.angle);
        EXPECT_NEAR(b.left, c.expected.left, 1e-3f);
        EXPECT_NEAR(b.top, c.expected.top, 1e-3f);
        EXPECT_NEAR(b.right, c.expected.right, 1e-3f);
        EXPECT_NEAR(b.bottom, c.expected.bottom, 1e-3f);
    }
}

// The view area is read back from the matrices SetViewArea builds (with the
// projection flipped back in y, as the view setter passes it). The angle read
// back is measured the other way round (360 - angle); the bounds, which are
// all it feeds, are the same for both.
TEST_F(GraphicsMatrixTest, ViewAreaFromMatricesUndoesSetViewArea) {
    const ViewArea cases[] = {
        {0, 0, 640, 480, 0},
        {100, -50, 320, 200, 0},
        {10, 20, 300, 100, 30},
        {10, 20, 300, 100, 270},
    };
    for (const ViewArea& c : cases) {
        SetViewArea(c.x, c.y, c.w, c.h, c.angle);
        // Copied by value, since the read-back below overwrites the bounds in the shared view
        // state.
        const ViewBounds bounds = GetViewState().bounds;
        Matrix view;
        Matrix projection;
        GetMatrix(kMatrixView, view);
        GetMatrix(kMatrixProjection, projection);
        // Multiplying by this negates the y column, so element 5 goes from 2 / -h to 2 / h.
        Matrix flip = Identity();
        flip.m[5] = -1.0f;
        Matrix unflipped;
        MatrixMultiply(unflipped, projection, flip);
        // Cleared so that the area checked below can come only from the matrices, not from
        // SetViewArea.
        GetViewState().area = {};
        ComputeViewAreaFromMatrices(view, unflipped, nullptr, nullptr);
        const ViewArea& area = GetViewState().area;
        SCOPED_TRACE(c.angle);
        EXPECT_NEAR(area.x, c.x, 0.01f);
        EXPECT_NEAR(area.y, c.y, 0.01f);
        EXPECT_NEAR(area.w, c.w, 0.01f);
        EXPECT_NEAR(area.h, c.h, 0.01f);
        // An angle of 30 reads back as 330 and 270 as 90, while 0 stays 0 and does not become 360.
        EXPECT_NEAR(area.angle, c.angle == 0.0f ? 0.0f : 360.0f - c.angle, 0.01f);
        EXPECT_NEAR(GetViewState().bounds.left, bounds.left, 0.02f);
        EXPECT_NEAR(GetViewState().bounds.bottom, bounds.bottom, 0.02f);
    }
}

TEST_F(GraphicsMatrixTest, APerspectiveProjectionShowsTheWholeRoom) {
    Matrix perspective;
    MatrixBuildPerspective(perspective, 1, 1, 1, 100);
    ComputeViewAreaFromMatrices(Identity(), perspective, nullptr, nullptr);
    const ViewState& state = GetViewState();
    EXPECT_EQ(state.area.w, 1.0f); // no room: 1 x 1
    EXPECT_EQ(state.area.h, 1.0f);
    // The area starts at 0 and the unrotated margin of 0.999 is taken off.
    EXPECT_NEAR(state.bounds.left, -0.999f, 1e-6f);
}

// Asking for the frustum rebuilds it and clears the mark. The planes face inwards, so a point is
// inside when its signed distance to each side plane is not negative.
TEST_F(GraphicsMatrixTest, FrustumOfTheWindowViewBoundsTheRectangle) {
    SetViewArea(0.0f, 0.0f, 640.0f, 480.0f, 0.0f);
    const FrustumPlanes& frustum = GetViewFrustum();
    EXPECT_EQ(GetViewState().frustumChanged, 0);
    auto distance = [](const FrustumPlane& p, float x, float y, float z) {
        return p.a * x + p.b * y + p.c * z + p.d;
    };
    struct Case {
        float x, y;
        bool inside;
    };
    const Case cases[] = {{320, 240, true},  {1, 1, true},     {639, 479, true}, {-1, 240, false},
                          {641, 240, false}, {320, -1, false}, {320, 481, false}};
    for (const Case& c : cases) {
        bool inside = true;
        // Covers the first four planes, the ones that bound the rectangle; depth is not tested
        // here.
        for (int i = 0; i < 4; ++i)
            inside = inside && distance(frustum.planes[i], c.x, c.y, 0.0f) >= 0.0f;
        EXPECT_EQ(inside, c.inside) << c.x << "," << c.y;
    }
    // Unit normals make the plane equation yield a true distance, which a comparison with a radius
    // would rely on.
    for (const FrustumPlane& p : frustum.planes)
        EXPECT_NEAR(p.a * p.a + p.b * p.b + p.c * p.c, 1.0f, 1e-5f);
}

TEST_F(GraphicsMatrixTest, ViewProjectionForRectKeepsTheViewArea) {
    SetViewArea(0, 0, 640, 480, 0);
    // Drops the entries of SetViewArea, so the count below belongs to the rectangle call alone.
    m_link.calls.clear();
    GetViewState().viewChanged = 0;
    SetViewProjectionForRect(0, 0, 32, 16, 0);
    EXPECT_EQ(GetViewState().area.w, 640.0f);
    EXPECT_EQ(GetViewState().viewChanged, 1);
    EXPECT_FALSE(GetViewState().spriteCulling);
    Matrix projection;
    GetMatrix(kMatrixProjection, projection);
    EXPECT_EQ(projection.m[0], 2.0f / 32.0f);
    // Each write logs exists, flush and changed, so view and projection written separately give 2
    // * 3 = 6, against 3 for the joint write in SetViewArea.
    EXPECT_EQ(m_link.calls.size(), 6u); // two writes of their own
}

} // namespace
