// Motion planning: grid routes through a wall's gap with and without
// diagonals (no corner cutting), failed searches that leave the path and
// the cells alone, cells of precise instances, the ds_grid conversions and
// their messages, and the local planners around a solid block with the
// path recorders putting the instance back.
#include "../Core/RuntimeTestSupport.h"
#include "../Objects/RoomTestSupport.h"
#include "../helpers/SpriteTestSupport.h"
#include "Data/DSGrid.h"
#include "Data/DSGridBuiltins.h"
#include "Data/DSHandles.h"
#include "Motion/MotionPlanningMain.h"
#include "Motion/PathMain.h"
#include "Objects/Instance.h"
#include "Objects/ObjectMain.h"
#include "Sprites/SpriteClass.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace runtime_test;

constexpr int32_t kBlock = 0; // solid
constexpr int32_t kMover = 1;
constexpr int32_t kDiamond = 2; // a rotated-rectangle sprite
constexpr int32_t kSquareSprite = 0;
constexpr int32_t kBarSprite = 1;

CSprite* MakeSprite(float right, float bottom, int32_t collisionKind) {
    CSprite& sprite = *sprite_test::New({.collisionKind = collisionKind});
    sprite.width = static_cast<int32_t>(right) + 1;
    sprite.height = static_cast<int32_t>(bottom) + 1;
    sprite.bbox_right = right;
    sprite.bbox_bottom = bottom;
    return &sprite;
}

using Points = std::vector<std::pair<float, float>>;

Points PointsOf(int32_t path) {
    Points points;
    const CPathShape* shape = Path_GetShape(path);
    for (int32_t i = 0; i < shape->GetPointCount(); ++i)
        points.emplace_back(shape->GetPoint(i).x, shape->GetPoint(i).y);
    return points;
}

class MotionPlanningTest : public testing::Test {
protected:
    void SetUp() override {
        BeginRuntimeTest();
        room_test::BeginCollisionTest();
        for (const int32_t index : {kBlock, kMover})
            CreateObjectResource(index, "obj", -1)->m_spriteIndex = kSquareSprite;
        CreateObjectResource(kDiamond, "obj", -1)->m_spriteIndex = kBarSprite;
        FindObjectByIndex(kBlock)->m_flags |= OBJECT_RESOURCE_FLAG_SOLID;
        PrepareObjectEvents();
        Sprite_SetEntry(kSquareSprite, &m_square);
        Sprite_SetEntry(kBarSprite, &m_bar);
        room_test::BeginEmptyRoom(m_entryBytes);
        Path_Init();
        SetPathServices(&GetPathTableServices());
        MP_ResetPotentialSettings();
    }
    void TearDown() override {
        MPGrid_Shutdown();
        SetPathServices(nullptr);
        Path_Shutdown();
        room_test::EndCollisionTest();
        EndRuntimeTest();
    }

    // A 10 x 10 grid of 8-pixel cells; column 5 is a wall open at row 5.
    int32_t WallWithGap() {
        const int32_t grid = m_mp.GridCreate(0, 0, 10, 10, 8, 8);
        for (int32_t v = 0; v < 10; ++v)
            if (v != 5) m_mp.GridAddCell(grid, 5, v);
        return grid;
    }
    void ExpectOnlyFreeAndBlocked(int32_t grid) {
        for (int32_t h = 0; h < 10; ++h)
            for (int32_t v = 0; v < 10; ++v) {
                const int32_t cell = m_mp.GridGetCell(grid, h, v);
                EXPECT_TRUE(cell == 0 || cell == -1) << h << "," << v << ": " << cell;
            }
    }

    IMotionPlanning& m_mp = GetMotionPlanningModule();
    CSprite& m_square = *MakeSprite(15.0f, 15.0f, 0);
    CSprite& m_bar = *MakeSprite(31.0f, 31.0f, 2);
    uint8_t m_entryBytes[16] = {};
};

TEST_F(MotionPlanningTest, GridRoutesThroughTheGap) {
    const int32_t grid = WallWithGap();
    const int32_t path = Path_New();
    ASSERT_TRUE(m_mp.GridPath(grid, path, 4, 4, 76, 4, false));
    const Points orthogonal = {{4, 4},   {4, 12},  {4, 20},  {4, 28},  {4, 36},  {4, 44},  {12, 44},
                               {20, 44}, {28, 44}, {36, 44}, {44, 44}, {52, 44}, {52, 36}, {52, 28},
                               {52, 20}, {52, 12}, {52, 4},  {60, 4},  {68, 4},  {76, 4}};
    EXPECT_EQ(PointsOf(path), orthogonal);
    EXPECT_EQ(Path_GetShape(path)->GetKind(), 0);
    EXPECT_FALSE(Path_GetShape(path)->IsClosed());
    ExpectOnlyFreeAndBlocked(grid);

    // Diagonals never pass the wall's corners: into and out of the gap the
    // route goes straight.
    ASSERT_TRUE(m_mp.GridPath(grid, path, 4, 4, 76, 4, true));
    const Points diagonal = {{4, 4},   {12, 12}, {20, 20}, {28, 28}, {36, 36}, {36, 44}, {44, 44},
                             {52, 44}, {60, 36}, {68, 28}, {76, 20}, {76, 12}, {76, 4}};
    EXPECT_EQ(PointsOf(path), diagonal);
    ExpectOnlyFreeAndBlocked(grid);

    // The same cell: the exact start and goal.
    ASSERT_TRUE(m_mp.GridPath(grid, path, 1, 2, 6, 7, true));
    EXPECT_EQ(PointsOf(path), (Points{{1, 2}, {6, 7}}));
    // Less than a cell left of the grid truncates to column 0.
    EXPECT_TRUE(m_mp.GridPath(grid, path, -7, 4, 4, 4, false));
}

TEST_F(MotionPlanningTest, FailedSearchesLeaveThePathAlone) {
    const int32_t grid = WallWithGap();
    const int32_t path = Path_New();
    Path_GetShape(path)->AddPoint(9, 9, 100);
    m_mp.GridAddCell(grid, 5, 5); // the gap closes
    const struct {
        int32_t xs, ys, xg, yg;
    } cases[] = {
        {4, 4, 76, 4}, // unreachable
        {44, 4, 4, 4}, // start on the wall
        {4, 4, 44, 4}, // goal on the wall
        {4, 4, 90, 4}, // goal outside
        {-9, 4, 4, 4}, // start outside
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(m_mp.GridPath(grid, path, c.xs, c.ys, c.xg, c.yg, true)) << c.xs << "," << c.xg;
        EXPECT_EQ(PointsOf(path), (Points{{9, 9}}));
        ExpectOnlyFreeAndBlocked(grid);
    }
    EXPECT_FALSE(m_mp.GridPath(grid + 1, path, 4, 4, 4, 4, true)); // no such grid
    EXPECT_FALSE(m_mp.GridPath(grid, path + 1, 4, 4, 4, 4, true)); // no such path
}

TEST_F(MotionPlanningTest, CellsRectanglesAndSlots) {
    const int32_t a = m_mp.GridCreate(0, 0, 4, 4, 10, 10);
    const int32_t b = m_mp.GridCreate(0, 0, 2, 2, 10, 10);
    m_mp.GridDestroy(a);
    EXPECT_EQ(m_mp.GridCreate(0, 0, 4, 4, 10, 10), a); // the freed slot is reused
    EXPECT_EQ(m_mp.GridGetCell(b + 1, 0, 0), -1);      // no grid
    EXPECT_EQ(m_mp.GridGetCell(a, 4, 0), -1);          // outside
    // Corners in either order; edges clamp to the grid.
    m_mp.GridAddRectangle(a, 40, 30, 14, 15);
    const int32_t expected[4][4] = {{0, 0, 0, 0}, {0, -1, -1, -1}, {0, -1, -1, -1}, {0, -1, -1, -1}};
    for (int32_t h = 0; h < 4; ++h)
        for (int32_t v = 0; v < 4; ++v)
            EXPECT_EQ(m_mp.GridGetCell(a, h, v), expected[h][v]) << h << "," << v;
    m_mp.GridClearRectangle(a, 15, 15, 15, 15);
    EXPECT_EQ(m_mp.GridGetCell(a, 1, 1), 0);
    m_mp.GridAddCell(a, 9, 9); // outside: ignored
    m_mp.GridClearAll(a);
    EXPECT_EQ(m_mp.GridGetCell(a, 3, 3), 0);
    int32_t highest = 0, slots = 0;
    EXPECT_EQ(MPGrid_CountTable(&highest, &slots), 2);
    EXPECT_EQ(slots, 2);
}

TEST_F(MotionPlanningTest, InstancesBlockTheirCells) {
    // A 16 x 16 box at (4, 4) covers cells 0..2 of 8-pixel cells; its box
    // ends at 19.0001 so cell 2 holds it, cell 3 does not.
    CInstance* box = room_test::MakeInstance(kBlock, 4, 4);
    const int32_t grid = m_mp.GridCreate(0, 0, 6, 6, 8, 8);
    m_mp.GridAddInstances(grid, box, false);
    for (int32_t h = 0; h < 6; ++h)
        for (int32_t v = 0; v < 6; ++v)
            EXPECT_EQ(m_mp.GridGetCell(grid, h, v), h <= 2 && v <= 2 ? -1 : 0) << h << "," << v;

    // A rotated 32 x 32 square at 45 degrees: its box covers every cell of
    // a 4 x 4 grid around it, its shape misses the corner cells.
    CInstance* diamond = room_test::MakeInstance(kDiamond, 64, 64);
    diamond->SetImageAngle(45.0f);
    const int32_t exact = m_mp.GridCreate(0, 0, 16, 16, 8, 8);
    m_mp.GridAddInstances(exact, diamond, false); // rotated rectangles are tested exactly
    int32_t covered = 0;
    for (int32_t h = 0; h < 16; ++h)
        for (int32_t v = 0; v < 16; ++v)
            covered += m_mp.GridGetCell(exact, h, v) == -1 ? 1 : 0;
    const int32_t boxed = m_mp.GridCreate(0, 0, 16, 16, 8, 8);
    diamond->mask_index = kBarSprite; // with a mask sprite only precise asks for the exact test
    m_mp.GridAddInstances(boxed, diamond, false);
    int32_t boxCells = 0;
    for (int32_t h = 0; h < 16; ++h)
        for (int32_t v = 0; v < 16; ++v)
            boxCells += m_mp.GridGetCell(boxed, h, v) == -1 ? 1 : 0;
    EXPECT_GT(covered, 0);
    EXPECT_LT(covered, boxCells);
    m_mp.GridClearAll(boxed);
    m_mp.GridAddInstances(boxed, diamond, true);
    int32_t precise = 0;
    for (int32_t h = 0; h < 16; ++h)
        for (int32_t v = 0; v < 16; ++v)
            precise += m_mp.GridGetCell(boxed, h, v) == -1 ? 1 : 0;
    EXPECT_EQ(precise, covered);
}

TEST_F(MotionPlanningTest, DsGridConversionsAndTheirMessages) {
    const int32_t grid = m_mp.GridCreate(0, 0, 3, 2, 8, 8);
    RValue handle{};
    CreateDsGrid(handle, 3, 2);
    int32_t count = 0;
    CDS_Grid* ds = GetDsGridTable(&count)[count - 1];
    const int32_t dsIndex = count - 1;
    ds->SetCell(1, 0, MakeRealValue(5));
    ds->SetCell(2, 1, MakeRealValue(std::nan("")));
    MPGrid_FromDsGrid(grid, dsIndex, nullptr);
    EXPECT_EQ(m_mp.GridGetCell(grid, 1, 0), -1);
    EXPECT_EQ(m_mp.GridGetCell(grid, 2, 1), -1); // NaN is not 0
    EXPECT_EQ(m_mp.GridGetCell(grid, 0, 0), 0);

    m_mp.GridAddCell(grid, 0, 1);
    m_mp.GridClearCell(grid, 1, 0);
    m_mp.GridToDsGrid(grid, dsIndex);
    EXPECT_EQ(RValueToReal(ds->GetCell(0, 1)), -1.0);
    EXPECT_EQ(RValueToReal(ds->GetCell(1, 0)), 0.0);

    const int32_t other = m_mp.GridCreate(0, 0, 2, 3, 8, 8);
    EXPECT_NE(RaisedBy([&] {
                  MPGrid_FromDsGrid(other, dsIndex, nullptr);
              }).find("ds_grid_to_mp_grid :: Error, grid sizes do not match"),
              std::string::npos);
    EXPECT_NE(RaisedBy([&] {
                  m_mp.GridToDsGrid(other, dsIndex);
              }).find("Error, grid sizes do not match (mp_grid_to_ds_grid) "),
              std::string::npos);
    EXPECT_NE(RaisedBy([&] {
                  MPGrid_FromDsGrid(other + 1, dsIndex, nullptr);
              }).find("ds_grid_to_mp_grid :: Invalid source or destination grid"),
              std::string::npos);
    EXPECT_NE(
        RaisedBy([&] { m_mp.GridToDsGrid(grid, dsIndex + 1); }).find("Invalid source or destination grid"),
        std::string::npos);
}

TEST_F(MotionPlanningTest, PotentialStepsGetRoundASolidBlock) {
    // A 16 x 16 solid block straight between the mover and the goal.
    room_test::MakeInstance(kBlock, 100, 92);
    CInstance* mover = room_test::MakeInstance(kMover, 40, 92);
    bool reached = false;
    int32_t steps = 0;
    for (; steps < 200 && !reached; ++steps)
        reached = m_mp.PotentialStep(mover, 180, 92, 4, kTargetAll, false);
    EXPECT_TRUE(reached) << steps;
    EXPECT_LT(steps, 60);
    EXPECT_EQ(mover->x, 180.0f);
    EXPECT_EQ(mover->y, 92.0f);

    // The straight step stops at the block.
    CInstance* straight = room_test::MakeInstance(kMover, 40, 92);
    for (int32_t i = 0; i < 50; ++i)
        m_mp.LinearStep(straight, 180, 92, 4, kBlock, true);
    EXPECT_LT(straight->x, 100.0f - 15.0f);
}

TEST_F(MotionPlanningTest, PathRecordersPutTheInstanceBack) {
    room_test::MakeInstance(kBlock, 100, 92);
    CInstance* mover = room_test::MakeInstance(kMover, 40, 92);
    mover->SetDirection(33.0f);
    const int32_t path = Path_New();
    EXPECT_TRUE(m_mp.PotentialPath(mover, path, 180, 92, 4, 4, kTargetAll, false));
    const Points points = PointsOf(path);
    ASSERT_GT(points.size(), 35u);
    EXPECT_EQ(points.front(), (std::pair<float, float>{40, 92}));
    EXPECT_EQ(points.back(), (std::pair<float, float>{180, 92}));
    EXPECT_EQ(mover->x, 40.0f);
    EXPECT_EQ(mover->y, 92.0f);
    EXPECT_EQ(mover->direction, 33.0f);

    // The straight recorder ends at the block with what it walked.
    EXPECT_FALSE(m_mp.LinearPath(mover, path, 180, 92, 4, kBlock, true));
    EXPECT_GT(Path_GetShape(path)->GetPointCount(), 5);
    EXPECT_EQ(mover->x, 40.0f);
    EXPECT_EQ(mover->direction, 33.0f);
    // Invalid steps, factors and paths change nothing.
    EXPECT_FALSE(m_mp.LinearPath(mover, path, 180, 92, 0, kBlock, true));
    EXPECT_FALSE(m_mp.PotentialPath(mover, path, 180, 92, 4, 0.5f, kBlock, true));
    EXPECT_FALSE(m_mp.PotentialPath(mover, path + 1, 180, 92, 4, 4, kBlock, true));

    m_mp.PotentialSettings(0, 0, 0, false);
    const PotentialSettings& s = MP_GetPotentialSettings();
    EXPECT_EQ(s.maxRotation, 1.0f);
    EXPECT_EQ(s.rotationStep, 1.0f);
    EXPECT_EQ(s.ahead, 1.0f);
    EXPECT_FALSE(s.onSpot);
}

} // namespace
