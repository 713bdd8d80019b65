/*
 * Checks how particle groups fill their shapes and share a slot table, how indexes move when
 * groups join or particles are deleted, how particles fall and collide, and which creations are
 * refused. Particles sit in parallel arrays, and a group is a range of indexes from first up to,
 * but not including, last, so joins and removals renumber particles; some tests mark them with
 * user data to follow them. For collisions, Step is given a collider whose Gather reports obstacle
 * boxes and whose Inside decides about a single point.
 */
#include "Files/Physics/Physics_Particles.h"

#include <gtest/gtest.h>

#include <limits>
#include <utility>
#include <vector>

namespace {

constexpr ParticleColour kWhite{255, 255, 255, 255};

// Everything below y = floor is solid.
class Floor final : public IParticleCollider {
public:
    explicit Floor(float y) : m_y(y) {}
    // y grows downwards here, so the floor is a box from m_y down to the largest float, and the
    // query's lower edge maxY alone decides whether it is reported.
    void Gather(float, float, float, float maxY, std::vector<ParticleObstacle>* out) override {
        constexpr float kFar = std::numeric_limits<float>::max();
        if (maxY >= m_y) out->push_back(ParticleObstacle{-kFar, m_y, kFar, kFar, 0});
    }
    bool Inside(int32_t, float, float y) override { return y >= m_y; }

private:
    float m_y;
};

int32_t BoxGroup(PhysicsParticles& p, float x, float y, float half) {
    ParticleGroupDef def;
    def.x = x;
    def.y = y;
    ParticleShape shape;
    shape.SetBox(half, half);
    return p.CreateGroup(def, shape);
}

TEST(PhysicsParticlesTest, GroupTableGrowsAndReusesSlots) {
    PhysicsParticles p;
    std::vector<int32_t> slots;
    std::vector<int32_t> sizes;
    // The table grows when it is full: the third group still fits into 3 slots and the fourth
    // takes it to 6.
    for (int i = 0; i < 4; ++i) {
        slots.push_back(BoxGroup(p, 10.0f * i, 0.0f, 2.0f));
        sizes.push_back(p.GroupSlots());
    }
    EXPECT_EQ(slots, (std::vector<int32_t>{0, 1, 2, 3}));
    // 0 -> 1 -> 3 -> 6 slots.
    EXPECT_EQ(sizes, (std::vector<int32_t>{1, 3, 3, 6}));
    ASSERT_TRUE(p.DestroyGroup(1));
    EXPECT_EQ(BoxGroup(p, 0.0f, 0.0f, 2.0f), 1);
    // Joining frees the slot of the second group, although its particles live on in the first, so
    // the next group gets slot 2 ahead of the unused slot 4.
    ASSERT_TRUE(p.JoinGroups(0, 2));
    EXPECT_EQ(BoxGroup(p, 0.0f, 0.0f, 2.0f), 2);
    EXPECT_FALSE(p.DestroyGroup(7));
    EXPECT_FALSE(p.JoinGroups(0, 0));
}

TEST(PhysicsParticlesTest, LatticeFillsTheShapeAtThreeQuartersOfADiameter) {
    PhysicsParticles p;
    p.radius = 1.0f; // stride 1.5
    const int32_t g = BoxGroup(p, 0.0f, 0.0f, 3.0f);
    ParticleGroupInfo info;
    ASSERT_TRUE(p.GroupInfo(g, &info));
    // -3, -1.5, 0, 1.5, 3 on each axis.
    EXPECT_EQ(info.last - info.first, 25);
    EXPECT_NEAR(info.centreX, 0.0f, 1e-5f);
    // Each particle has the mass of one lattice cell, the stride squared: 25 times 2.25 is 56.25.
    EXPECT_NEAR(info.mass, 25 * 1.5f * 1.5f, 1e-3f);

    ParticleGroupDef def;
    ParticleShape circle;
    // Points at exactly the radius count: the neighbours at 1.5 are taken, the diagonal ones at
    // about 2.12 are not.
    circle.SetCircle(1.5f);
    ASSERT_TRUE(p.GroupInfo(p.CreateGroup(def, circle), &info));
    // The centre and its four neighbours.
    EXPECT_EQ(info.last - info.first, 5);
    EXPECT_EQ(info.first, 25);

    ParticleShape line;
    // Two points enclose no area, and such a shape makes no group.
    line.SetPolygon();
    line.AddPoint(0, 0);
    line.AddPoint(1, 0);
    EXPECT_EQ(p.CreateGroup(def, line), -1);
}

TEST(PhysicsParticlesTest, JoiningMovesTheParticlesTogether) {
    PhysicsParticles p;
    // Before the join the indexes run a, the single particle, b. That puts a particle of no group
    // between the two ranges, which the join has to move.
    const int32_t a = BoxGroup(p, 0.0f, 0.0f, 1.0f);
    const int32_t single = p.Create(0, 100.0f, 0.0f, 0, 0, kWhite, 9);
    const int32_t b = BoxGroup(p, 50.0f, 0.0f, 1.0f);
    ParticleGroupInfo ia, ib;
    ASSERT_TRUE(p.GroupInfo(a, &ia));
    ASSERT_TRUE(p.GroupInfo(b, &ib));
    const int32_t na = ia.last - ia.first, nb = ib.last - ib.first;
    ASSERT_GT(na, 0);
    ASSERT_EQ(single, na);
    // b joins a: a's range takes b's particles, the single one moves after.
    ASSERT_TRUE(p.JoinGroups(a, b));
    ASSERT_TRUE(p.GroupInfo(a, &ia));
    EXPECT_EQ(ia.first, 0);
    EXPECT_EQ(ia.last, na + nb);
    EXPECT_FALSE(p.GroupInfo(b, &ib));
    EXPECT_EQ(p.UserData()[na + nb], 9);
    EXPECT_FLOAT_EQ(p.X()[na + nb], 100.0f);
    for (int32_t i = na; i < na + nb; ++i)
        EXPECT_GT(p.X()[i], 40.0f);
    // A group created before the one it joins keeps its own start.
    const int32_t c = BoxGroup(p, -50.0f, 0.0f, 1.0f);
    ASSERT_TRUE(p.JoinGroups(c, a));
    ParticleGroupInfo ic;
    ASSERT_TRUE(p.GroupInfo(c, &ic));
    // c is the same size of box as a and so starts with na particles as well; the na + nb it takes
    // over make 2 * na + nb, and the single one brings the total to one more.
    EXPECT_EQ(ic.last - ic.first, 2 * na + nb);
    EXPECT_EQ(p.Count(), 2 * na + nb + 1);
}

TEST(PhysicsParticlesTest, DeletedParticlesGoAtTheNextStep) {
    PhysicsParticles p;
    p.damping = 0.0f;
    for (int i = 0; i < 5; ++i)
        p.Create(0, static_cast<float>(i), 0, 0, 0, kWhite, i);
    const int32_t g = BoxGroup(p, 20.0f, 0.0f, 1.0f);
    ParticleGroupInfo info;
    ASSERT_TRUE(p.GroupInfo(g, &info));
    const int32_t inGroup = info.last - info.first;
    EXPECT_TRUE(p.Delete(1));
    EXPECT_TRUE(p.Delete(3));
    EXPECT_FALSE(p.Delete(-1));
    EXPECT_FALSE(p.Delete(p.Count()));
    EXPECT_EQ(p.Count(), 5 + inGroup);
    // A step of zero seconds still takes out the deleted particles, which Count included until
    // now.
    p.Step(0.0f, 0, 0, nullptr);
    EXPECT_EQ(p.Count(), 3 + inGroup);
    // Of the single particles 0, 2 and 4 remain in their old order, so 2 is now at index 1 and the
    // group's start drops from 5 to 3.
    EXPECT_EQ(p.UserData()[1], 2);
    ASSERT_TRUE(p.GroupInfo(g, &info));
    EXPECT_EQ(info.first, 3);
    EXPECT_EQ(info.last, 3 + inGroup);
}

TEST(PhysicsParticlesTest, ShapeDeletesTakeExactlyTheParticlesInside) {
    struct Case {
        const char* label;
        ParticleShape shape;
        float x, y;
        std::vector<intptr_t> kept;
    };
    ParticleShape circle, box, triangle;
    circle.SetCircle(2.5f);
    box.SetBox(1.5f, 0.5f);
    triangle.SetPolygon();
    triangle.AddPoint(0, 0);
    triangle.AddPoint(0, 4);
    triangle.AddPoint(4, 0);
    // At y 0.25 the circle takes x -1, 0 and 2, the last at a distance of about 2.02. The box
    // covers x from -0.5 to 2.5 and takes 0 and 2. The triangle holds points with x + y up to 4,
    // so 3.5 is in at 3.75, and 0, right on its left edge, is in as well.
    const Case cases[] = {
        {"circle", circle, 0.0f, 0.0f, {3, 4}},
        {"box", box, 1.0f, 0.0f, {0, 3, 4}},
        {"triangle", triangle, 0.0f, 0.0f, {0, 4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        PhysicsParticles p;
        // Categories 0..4 at x = -1, 0, 2, 3.5, 10 (y 0.25).
        const float xs[] = {-1.0f, 0.0f, 2.0f, 3.5f, 10.0f};
        for (int i = 0; i < 5; ++i)
            p.Create(0, xs[i], 0.25f, 0, 0, kWhite, i);
        p.DeleteInShape(c.shape, c.x, c.y, 0.0f);
        p.Step(0.0f, 0, 0, nullptr);
        std::vector<intptr_t> kept(p.UserData(), p.UserData() + p.Count());
        EXPECT_EQ(kept, c.kept);
    }
}

TEST(PhysicsParticlesTest, FallsAndRestsOnTheFloor) {
    PhysicsParticles p;
    p.damping = 0.0f;
    p.Create(0, 0.0f, 0.0f, 0, 0, kWhite, 0);
    Floor floor(5.0f);
    float v = 0.0f, y = 0.0f;
    // The expected path adds gravity to the speed and then moves by the new speed. After ten steps
    // that is 55 * 10 / 3600, about 0.153, where moving first would give 45 * 10 / 3600, or 0.125.
    for (int i = 0; i < 10; ++i) {
        p.Step(1.0f / 60.0f, 0.0f, 10.0f, &floor);
        v += 10.0f / 60.0f;
        y += v / 60.0f;
    }
    // Free fall, velocity first.
    EXPECT_NEAR(p.Y()[0], y, 1e-5f);
    // The floor is reached after about one second, and these steps add two. Near it a step covers
    // up to about 0.17, and a move into the floor is refused, so the particle may halt that far
    // above 5, hence the bound of 4.8.
    for (int i = 0; i < 120; ++i)
        p.Step(1.0f / 60.0f, 0.0f, 10.0f, &floor);
    EXPECT_LT(p.Y()[0], 5.0f);
    EXPECT_GT(p.Y()[0], 4.8f);
    EXPECT_LT(p.VY()[0], 1.0f);
}

// Solid boxes and discs. Gather reports each by a box a little larger than
// the shape, the way a world's broad phase does; Blocked is the plain test
// of a point against every shape, for the reference below.
class Scene final : public IParticleCollider {
public:
    struct Solid {
        bool disc;
        float x0, y0, x1, y1; // a box, or a disc's centre (x0, y0) and radius x1
    };
    explicit Scene(std::vector<Solid> solids) : m_solids(std::move(solids)) {}
    void Gather(float minX, float minY, float maxX, float maxY, std::vector<ParticleObstacle>* out) override {
        ++gathers;
        for (int32_t i = 0; i < static_cast<int32_t>(m_solids.size()); ++i) {
            const Solid& s = m_solids[i];
            ParticleObstacle o = s.disc
                                     ? ParticleObstacle{s.x0 - s.x1, s.y0 - s.x1, s.x0 + s.x1, s.y0 + s.x1, i}
                                     : ParticleObstacle{s.x0, s.y0, s.x1, s.y1, i};
            // The wider box reports points that are not in the shape, so a system that took the
            // box for the shape would stop particles 0.1 too early and fail the comparison.
            o.minX -= 0.1f, o.minY -= 0.1f, o.maxX += 0.1f, o.maxY += 0.1f;
            if (o.minX <= maxX && o.maxX >= minX && o.minY <= maxY && o.maxY >= minY) out->push_back(o);
        }
    }
    bool Inside(int32_t id, float x, float y) override {
        const Solid& s = m_solids[id];
        if (s.disc) return (x - s.x0) * (x - s.x0) + (y - s.y0) * (y - s.y0) <= s.x1 * s.x1;
        return x >= s.x0 && x <= s.x1 && y >= s.y0 && y <= s.y1;
    }
    bool Blocked(float x, float y) {
        for (int32_t i = 0; i < static_cast<int32_t>(m_solids.size()); ++i)
            if (Inside(i, x, y)) return true;
        return false;
    }
    int32_t gathers = 0;

private:
    std::vector<Solid> m_solids;
};

// The particles collide as one point test per move against every shape
// would have them: the one query per step and its grid leave out no shape
// near a particle, whatever the sizes of the shapes and of the cloud.
TEST(PhysicsParticlesTest, CollisionsMatchAPointTestAgainstEveryShape) {
    struct Case {
        const char* label;
        std::vector<Scene::Solid> solids;
        int32_t columns, rows;
        float spacing, vx;
    };
    // The rows vary the ratio of shape to cloud: a peg 0.01 wide and a disc 0.1 across, a wall met
    // from the side at 0.15 a step, and clouds without width or height.
    const std::vector<Case> cases = {
        {"floor under a cloud", {{false, -100.0f, 6.0f, 100.0f, 8.0f}}, 40, 25, 0.2f, 0.0f},
        {"discs and pegs smaller than a cell",
         {{true, 1.0f, 5.0f, 0.7f, 0.0f},
          {true, 4.5f, 3.0f, 0.05f, 0.0f},
          {false, 2.0f, 2.0f, 2.01f, 9.0f},
          {false, -50.0f, 9.0f, 50.0f, 12.0f}},
         60,
         30,
         0.1f,
         2.0f},
        {"a wall the cloud drifts into", {{false, 3.0f, -10.0f, 3.5f, 20.0f}}, 20, 20, 0.1f, 9.0f},
        {"a single column", {{false, -1.0f, 3.0f, 1.0f, 4.0f}}, 1, 50, 0.05f, 0.0f},
        {"a single row on a floor", {{false, -10.0f, 0.5f, 10.0f, 1.0f}}, 80, 1, 0.1f, 0.0f},
    };
    constexpr float kDt = 1.0f / 60.0f, kGravity = 10.0f;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Scene scene(c.solids);
        PhysicsParticles p;
        std::vector<float> x, y, vx, vy;
        for (int32_t r = 0; r < c.rows; ++r) {
            for (int32_t k = 0; k < c.columns; ++k) {
                x.push_back(c.spacing * static_cast<float>(k));
                y.push_back(c.spacing * static_cast<float>(r));
                vx.push_back(c.vx);
                vy.push_back(0.0f);
                p.Create(0, x.back(), y.back(), vx.back(), 0.0f, kWhite, 0);
            }
        }
        int32_t stops = 0;
        for (int s = 0; s < 90; ++s) {
            p.Step(kDt, 0.0f, kGravity, &scene);
            for (size_t i = 0; i < x.size(); ++i) {
                vy[i] += kGravity * kDt;
                // The whole move is tried first, then x alone, then y alone, and a particle that
                // can do none of them stays put. An axis that did not move loses its speed.
                const float nx = x[i] + kDt * vx[i], ny = y[i] + kDt * vy[i];
                if (!scene.Blocked(nx, ny)) {
                    x[i] = nx, y[i] = ny;
                } else if (!scene.Blocked(nx, y[i])) {
                    x[i] = nx, vy[i] = 0.0f, ++stops;
                } else if (!scene.Blocked(x[i], ny)) {
                    y[i] = ny, vx[i] = 0.0f, ++stops;
                } else {
                    vx[i] = vy[i] = 0.0f, ++stops;
                }
            }
        }
        // Without one blocked move the comparison would prove nothing about collisions.
        EXPECT_GT(stops, 0);
        EXPECT_EQ(scene.gathers, 90);
        ASSERT_EQ(p.Count(), static_cast<int32_t>(x.size()));
        for (size_t i = 0; i < x.size(); ++i) {
            // Exact equality needs the reference to do its sums in the same order as the system; a
            // regrouped expression can round differently.
            ASSERT_EQ(p.X()[i], x[i]) << "particle " << i;
            ASSERT_EQ(p.Y()[i], y[i]) << "particle " << i;
            ASSERT_EQ(p.VX()[i], vx[i]) << "particle " << i;
            ASSERT_EQ(p.VY()[i], vy[i]) << "particle " << i;
        }
    }
}

// A group whose lattice would take the system past its hard limit is
// refused whole, and quickly, however large its shape; one within it is made.
TEST(PhysicsParticlesTest, GroupsPastTheHardLimitAreRefused) {
    struct Case {
        const char* label;
        float radius, half;
        bool made;
    };
    // At radius 0.5 the stride is 0.75. A half side of 500 strides gives 1001 points an axis,
    // 1,002,001 in all, and is refused; 499 strides give 999 an axis, 998,001 in all, and pass.
    const Case cases[] = {
        // 100,000 x 100,000 pixels at radius 1 pixel (0.1 metres a pixel):
        // some 4.4e9 lattice points.
        {"huge box", 0.1f, 5000.0f, false},
        {"tall enough to stop a sum of strides", 0.1f, 3.0e6f, false},
        {"just past the limit", 0.5f, 0.75f * 500.0f, false},
        {"just within it", 0.5f, 0.75f * 499.0f, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        PhysicsParticles p;
        p.radius = c.radius;
        const int32_t g = BoxGroup(p, 0.0f, 0.0f, c.half);
        EXPECT_EQ(g >= 0, c.made);
        if (!c.made) {
            // A refused group leaves nothing behind, neither particles nor a slot in the table.
            EXPECT_EQ(p.Count(), 0);
            EXPECT_EQ(p.GroupSlots(), 0);
        } else {
            EXPECT_LE(p.Count(), PhysicsParticles::kMaxParticles);
        }
    }
}

TEST(PhysicsParticlesTest, MaximumCountStopsCreation) {
    PhysicsParticles p;
    p.maxCount = 2;
    // Create answers the new particle's index, or -1 once maxCount particles exist.
    EXPECT_EQ(p.Create(0, 0, 0, 0, 0, kWhite, 0), 0);
    EXPECT_EQ(p.Create(0, 0, 0, 0, 0, kWhite, 0), 1);
    EXPECT_EQ(p.Create(0, 0, 0, 0, 0, kWhite, 0), -1);
}

} // namespace
