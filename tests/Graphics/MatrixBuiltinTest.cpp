// matrix_set and matrix_get over the transform state with a device present:
// values narrowed to floats, the view area following a new view (with the
// projection flipped back in y) or projection, the world leaving it alone,
// and a refused kind changing nothing.
#include <gtest/gtest.h>

#include "../Core/RuntimeTestSupport.h"
#include "Base/ArrayMakers.h"
#include "Graphics/GraphicsMatrix.h"
#include "Run/InitFunctions.h"

namespace {

// Reports a device as present and ignores the flush and change notices, so the transform code runs
// without a real one.
class AlwaysThereDevice final : public ITransformDeviceLink {
public:
    bool DeviceExists() override { return true; }
    void FlushBatch() override {}
    void MatricesChanged(const Matrix*) override {}
};

class MatrixBuiltinTest : public ::testing::Test {
protected:
    void SetUp() override {
        runtime_test::BeginRuntimeTest();
        // The registry has to be in place before InitGraphicsFunctions registers matrix_set and
        // matrix_get.
        m_registry.Install();
        InitGraphicsFunctions();
        Matrix_ResetState();
        SetTransformDeviceLink(&m_device);
    }
    void TearDown() override {
        Matrix_ResetState();
        m_registry.Remove();
        runtime_test::EndRuntimeTest();
    }

    // An array value of the matrix's elements.
    static void ArrayOf(RValue& out, const Matrix& m) {
        // Script numbers are doubles, so the 16 floats are widened here and narrowed again by
        // matrix_set.
        double values[16];
        for (int i = 0; i < 16; ++i)
            values[i] = m.m[i];
        CreateRealArray(out, 16, values);
    }

    static RValue Real(double value) {
        RValue v{};
        v.val = value;
        v.kind = VALUE_REAL;
        return v;
    }

    // matrix_set(kind, m).
    void Set(int32_t kind, const Matrix& m) {
        // A holder owns the array and releases it when the call is over; the kind is a plain
        // number and needs none.
        RValueHolder array;
        ArrayOf(array, m);
        RValue k = Real(kind);
        RValueHolder result;
        runtime_test::CallBuiltin(result, "matrix_set", {&k, &array});
    }

    AlwaysThereDevice m_device;
    runtime_test::EmptyBuiltinRegistry m_registry;
};

// An identity with the offset in elements 12 to 14, which is where the tests look for it.
Matrix Translation(float x, float y, float z) {
    Matrix m;
    MatrixIdentity(m);
    m.m[12] = x;
    m.m[13] = y;
    m.m[14] = z;
    return m;
}

TEST_F(MatrixBuiltinTest, GetReturnsTheStoredFloatsWidened) {
    Matrix world = Translation(0.1f, 2.0f, 3.0f);
    Set(kMatrixWorld, world);
    RValue kind = Real(kMatrixWorld);
    RValueHolder result;
    runtime_test::CallBuiltin(result, "matrix_get", {&kind});
    ASSERT_EQ(result.kind, VALUE_ARRAY);
    ASSERT_EQ(result.pArray->length, 16);
    // The value went from float to double and back through a float, so it equals 0.1f widened,
    // about 0.1000000015, and not the double 0.1.
    EXPECT_EQ(result.pArray->items[12].val, static_cast<double>(0.1f));
    EXPECT_EQ(result.pArray->items[15].val, 1.0);
}

TEST_F(MatrixBuiltinTest, TheViewAreaFollowsViewAndProjectionButNotWorld) {
    // Gives the area a known start at 0, 0, so a world matrix that wrongly moved it by 5 would be
    // noticed.
    SetViewArea(0, 0, 640, 480, 0);
    Set(kMatrixWorld, Translation(5, 5, 5));
    EXPECT_EQ(GetViewState().viewChanged, 1);
    EXPECT_EQ(GetViewState().area.x, 0.0f);

    // A view centred on (420, 290) under the 640 x 480 projection.
    Set(kMatrixView, Translation(-420, -290, 16000));
    // Half of 640 x 480 is 320 x 240, so a centre of (420, 290) puts the corner at 420 - 320 = 100
    // and 290 - 240 = 50.
    const ViewArea& area = GetViewState().area;
    EXPECT_NEAR(area.x, 100.0f, 1e-3f);
    EXPECT_NEAR(area.y, 50.0f, 1e-3f);
    EXPECT_NEAR(area.w, 640.0f, 1e-3f);
    EXPECT_NEAR(area.h, 480.0f, 1e-3f);
    EXPECT_NEAR(area.angle, 0.0f, 1e-3f);

    // The projection is taken as given.
    Matrix projection;
    // The view stays centred on x = 420 while the width shrinks to 200, so the left edge moves to
    // 420 - 100 = 320. The bounds begin 0.999 further out.
    MatrixBuildOrtho(projection, 200, 100, 1, 32000);
    Set(kMatrixProjection, projection);
    EXPECT_NEAR(GetViewState().area.x, 320.0f, 1e-3f);
    EXPECT_NEAR(GetViewState().area.w, 200.0f, 1e-3f);
    EXPECT_NEAR(GetViewState().area.h, 100.0f, 1e-3f);
    EXPECT_NEAR(GetViewState().bounds.left, 320.0f - 0.999f, 1e-3f);
}

TEST_F(MatrixBuiltinTest, RefusedArgumentsChangeNothing) {
    // The array is a proper matrix, so the kind alone is what gets refused.
    RValue kind = Real(3);
    RValueHolder array;
    ArrayOf(array, Translation(1, 2, 3));
    RValueHolder result;
    EXPECT_EQ(runtime_test::RaisedBy([&] {
                  runtime_test::CallBuiltin(result, "matrix_set", {&kind, &array});
              }),
              "Illegal matrix type");
    // The refused matrix has 1 in element 12, so writing it into any slot by mistake would show.
    for (int32_t slot = 0; slot < kTransformSlotCount; ++slot)
        EXPECT_EQ(GetTransformSlots()[slot].m[12], 0.0f) << slot;
}

} // namespace
