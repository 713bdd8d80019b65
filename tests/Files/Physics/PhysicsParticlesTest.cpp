#include "Files/Physics/Physics_Particles.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

constexpr ParticleColour kWhite{255, 255, 255, 255};

// Everything below y = floor is solid.
class Floor final : public IParticleCollider {
public:
    explicit Floor(float y) : m_y(y) {}
    bool Blocked(float, float y) override { return y >= m_y; }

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
    for (int i = 0; i < 4; ++i) {
        slots.push_back(BoxGroup(p, 10.0f * i, 0.0f, 2.0f));
        sizes.push_back(p.GroupSlots());
    }
    EXPECT_EQ(slots, (std::vector<int32_t>{0, 1, 2, 3}));
    // 0 -> 1 -> 3 -> 6 slots.
    EXPECT_EQ(sizes, (std::vector<int32_t>{1, 3, 3, 6}));
    ASSERT_TRUE(p.DestroyGroup(1));
    EXPECT_EQ(BoxGroup(p, 0.0f, 0.0f, 2.0f), 1);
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
    EXPECT_NEAR(info.mass, 25 * 1.5f * 1.5f, 1e-3f);

    ParticleGroupDef def;
    ParticleShape circle;
    circle.SetCircle(1.5f);
    ASSERT_TRUE(p.GroupInfo(p.CreateGroup(def, circle), &info));
    // The centre and its four neighbours.
    EXPECT_EQ(info.last - info.first, 5);
    EXPECT_EQ(info.first, 25);

    ParticleShape line;
    line.SetPolygon();
    line.AddPoint(0, 0);
    line.AddPoint(1, 0);
    EXPECT_EQ(p.CreateGroup(def, line), -1);
}

TEST(PhysicsParticlesTest, JoiningMovesTheParticlesTogether) {
    PhysicsParticles p;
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
    p.Step(0.0f, 0, 0, nullptr);
    EXPECT_EQ(p.Count(), 3 + inGroup);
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
    for (int i = 0; i < 10; ++i) {
        p.Step(1.0f / 60.0f, 0.0f, 10.0f, &floor);
        v += 10.0f / 60.0f;
        y += v / 60.0f;
    }
    // Free fall, velocity first.
    EXPECT_NEAR(p.Y()[0], y, 1e-5f);
    for (int i = 0; i < 120; ++i)
        p.Step(1.0f / 60.0f, 0.0f, 10.0f, &floor);
    EXPECT_LT(p.Y()[0], 5.0f);
    EXPECT_GT(p.Y()[0], 4.8f);
    EXPECT_LT(p.VY()[0], 1.0f);
}

TEST(PhysicsParticlesTest, MaximumCountStopsCreation) {
    PhysicsParticles p;
    p.maxCount = 2;
    EXPECT_EQ(p.Create(0, 0, 0, 0, 0, kWhite, 0), 0);
    EXPECT_EQ(p.Create(0, 0, 0, 0, 0, kWhite, 0), 1);
    EXPECT_EQ(p.Create(0, 0, 0, 0, 0, kWhite, 0), -1);
}

} // namespace
