// The particle solver alone: the store (groups, lattices, joining, deleting,
// limits) and the step (contacts, pressure, damping, fixtures, the flags' and
// groups' passes), in metres with y growing downwards.
#include "Libraries/ParticleSolver/ParticleSolver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <thread>
#include <vector>

namespace {

using psolver::Colour;
using psolver::Fixture;
using psolver::GroupDef;
using psolver::GroupInfo;
using psolver::ParticleSystem;
using psolver::Shape;

constexpr Colour kWhite{255, 255, 255, 255};
constexpr float kDt = 1.0f / 60.0f;
constexpr float kGravity = 10.0f;

// Solid boxes and discs, some of them on a body that moves and takes
// impulses (whose sum the scene keeps).
class Scene final : public psolver::IBodies {
public:
    struct Solid {
        Fixture::Kind kind;
        float x0, y0, x1, y1; // a box's corners, a disc's centre and radius (x1), a segment's ends
        float inverseMass = 0.0f;
    };
    explicit Scene(std::vector<Solid> solids) : solids(std::move(solids)) {}
    void Gather(float minX, float minY, float maxX, float maxY, std::vector<Fixture>* out) override {
        ++gathers;
        for (int32_t i = 0; i < static_cast<int32_t>(solids.size()); ++i) {
            const Solid& s = solids[i];
            Fixture f;
            f.kind = s.kind;
            f.id = i;
            f.inverseMass = s.inverseMass;
            if (s.kind == Fixture::kPolygon) {
                f.count = 4;
                const float xs[4] = {s.x0, s.x1, s.x1, s.x0}, ys[4] = {s.y0, s.y0, s.y1, s.y1};
                std::copy(xs, xs + 4, f.x);
                std::copy(ys, ys + 4, f.y);
                f.minX = s.x0, f.minY = s.y0, f.maxX = s.x1, f.maxY = s.y1;
            } else if (s.kind == Fixture::kCircle) {
                f.count = 1;
                f.x[0] = s.x0, f.y[0] = s.y0, f.radius = s.x1;
                f.minX = s.x0 - s.x1, f.minY = s.y0 - s.x1, f.maxX = s.x0 + s.x1, f.maxY = s.y0 + s.x1;
            } else {
                f.count = 2;
                f.x[0] = s.x0, f.y[0] = s.y0, f.x[1] = s.x1, f.y[1] = s.y1;
                f.minX = std::min(s.x0, s.x1), f.maxX = std::max(s.x0, s.x1);
                f.minY = std::min(s.y0, s.y1), f.maxY = std::max(s.y0, s.y1);
            }
            f.centreX = 0.5f * (f.minX + f.maxX), f.centreY = 0.5f * (f.minY + f.maxY);
            if (f.maxX >= minX && f.minX <= maxX && f.maxY >= minY && f.minY <= maxY) out->push_back(f);
        }
    }
    void ApplyImpulse(int32_t id, float ix, float iy, float, float) override {
        ASSERT_GT(solids[static_cast<size_t>(id)].inverseMass, 0.0f);
        impulseX += ix;
        impulseY += iy;
    }
    bool Inside(float x, float y) const {
        for (const Solid& s : solids) {
            if (s.kind == Fixture::kPolygon && x > s.x0 && x < s.x1 && y > s.y0 && y < s.y1) return true;
            if (s.kind == Fixture::kCircle && std::hypot(x - s.x0, y - s.y0) < s.x1) return true;
        }
        return false;
    }
    std::vector<Solid> solids;
    int32_t gathers = 0;
    double impulseX = 0.0, impulseY = 0.0;
};

// A box open at the top: inside 0 <= x <= 20, floor at y = 20, walls up to
// y = -40.
Scene OpenBox() {
    return Scene({{Fixture::kPolygon, -1.0f, 20.0f, 21.0f, 21.0f},
                  {Fixture::kPolygon, -1.0f, -40.0f, 0.0f, 21.0f},
                  {Fixture::kPolygon, 20.0f, -40.0f, 21.0f, 21.0f}});
}

int32_t BoxGroup(ParticleSystem& p, float x, float y, float halfWidth, float halfHeight,
                 uint32_t particleFlags = 0, uint32_t groupFlags = 0, float angle = 0.0f) {
    GroupDef def;
    def.x = x;
    def.y = y;
    def.angle = angle;
    def.particleFlags = particleFlags;
    def.groupFlags = groupFlags;
    Shape shape;
    shape.SetBox(halfWidth, halfHeight);
    return p.CreateGroup(def, shape);
}

void RunSteps(ParticleSystem& p, int32_t steps, psolver::IBodies* bodies, float gravity = kGravity) {
    for (int32_t s = 0; s < steps; ++s)
        p.Step(kDt, 0.0f, gravity, bodies);
}

float ClosestPair(const ParticleSystem& p) {
    float closest = std::numeric_limits<float>::max();
    for (int32_t i = 0; i < p.Count(); ++i)
        for (int32_t j = i + 1; j < p.Count(); ++j)
            closest = std::min(closest, std::hypot(p.X()[i] - p.X()[j], p.Y()[i] - p.Y()[j]));
    return closest;
}

// The highest particle of each column one diameter wide (y down: the least
// y), over the columns that hold any.
std::vector<float> Surface(const ParticleSystem& p, float width) {
    const float d = 2.0f * p.radius;
    std::vector<float> top(static_cast<size_t>(width / d) + 1, std::numeric_limits<float>::max());
    for (int32_t i = 0; i < p.Count(); ++i) {
        const auto column = static_cast<size_t>(std::clamp(p.X()[i] / d, 0.0f, width / d));
        top[column] = std::min(top[column], p.Y()[i]);
    }
    std::erase(top, std::numeric_limits<float>::max());
    return top;
}

float Spread(const std::vector<float>& values) {
    return *std::max_element(values.begin(), values.end()) - *std::min_element(values.begin(), values.end());
}

// The largest change of any distance between two of the particles, as a part
// of what it was.
float ShapeChange(const ParticleSystem& p, const std::vector<float>& x0, const std::vector<float>& y0) {
    float worst = 0.0f;
    for (size_t i = 0; i < x0.size(); ++i) {
        for (size_t j = i + 1; j < x0.size(); ++j) {
            const float before = std::hypot(x0[i] - x0[j], y0[i] - y0[j]);
            const float after = std::hypot(p.X()[i] - p.X()[j], p.Y()[i] - p.Y()[j]);
            worst = std::max(worst, std::fabs(after - before) / before);
        }
    }
    return worst;
}

// Runs each pass's chunks on threads, the later chunks first.
class ThreadedRunner final : public psolver::ITaskRunner {
public:
    void Run(int32_t chunks, Chunk work, void* context) override {
        std::vector<std::thread> threads;
        for (int32_t c = chunks - 1; c >= 0; --c)
            threads.emplace_back([=] { work(context, c); });
        for (std::thread& t : threads)
            t.join();
        ++runs;
    }
    int32_t runs = 0;
};

TEST(ParticleSolverTest, GroupTableGrowsAndReusesSlots) {
    ParticleSystem p;
    std::vector<int32_t> slots, sizes;
    for (int i = 0; i < 4; ++i) {
        slots.push_back(BoxGroup(p, 10.0f * i, 0.0f, 2.0f, 2.0f));
        sizes.push_back(p.GroupSlots());
    }
    EXPECT_EQ(slots, (std::vector<int32_t>{0, 1, 2, 3}));
    // 0 -> 1 -> 3 -> 6 slots.
    EXPECT_EQ(sizes, (std::vector<int32_t>{1, 3, 3, 6}));
    ASSERT_TRUE(p.DestroyGroup(1));
    EXPECT_EQ(BoxGroup(p, 0.0f, 0.0f, 2.0f, 2.0f), 1);
    ASSERT_TRUE(p.JoinGroups(0, 2));
    EXPECT_EQ(BoxGroup(p, 0.0f, 0.0f, 2.0f, 2.0f), 2);
    EXPECT_FALSE(p.DestroyGroup(7));
    EXPECT_FALSE(p.JoinGroups(0, 0));
}

TEST(ParticleSolverTest, LatticeFillsTheShapeAtThreeQuartersOfADiameter) {
    ParticleSystem p;
    p.radius = 1.0f; // stride 1.5
    const int32_t g = BoxGroup(p, 0.0f, 0.0f, 3.0f, 3.0f);
    GroupInfo info;
    ASSERT_TRUE(p.GetGroupInfo(g, &info));
    // -3, -1.5, 0, 1.5, 3 on each axis.
    EXPECT_EQ(info.last - info.first, 25);
    EXPECT_NEAR(info.centreX, 0.0f, 1e-5f);
    EXPECT_NEAR(info.mass, 25 * 1.5f * 1.5f, 1e-3f);

    GroupDef def;
    Shape circle;
    circle.SetCircle(1.5f);
    ASSERT_TRUE(p.GetGroupInfo(p.CreateGroup(def, circle), &info));
    // The centre and its four neighbours.
    EXPECT_EQ(info.last - info.first, 5);
    EXPECT_EQ(info.first, 25);

    Shape line;
    line.SetPolygon();
    line.AddPoint(0, 0);
    line.AddPoint(1, 0);
    EXPECT_EQ(p.CreateGroup(def, line), -1);
}

// A group whose lattice would take the system past its hard limit is
// refused whole, and quickly, however large its shape; one within it is made.
TEST(ParticleSolverTest, GroupsPastTheHardLimitAreRefused) {
    struct Case {
        const char* label;
        float radius, half;
        bool made;
    };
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
        ParticleSystem p;
        p.radius = c.radius;
        const int32_t g = BoxGroup(p, 0.0f, 0.0f, c.half, c.half);
        EXPECT_EQ(g >= 0, c.made);
        if (!c.made) {
            EXPECT_EQ(p.Count(), 0);
            EXPECT_EQ(p.GroupSlots(), 0);
        } else {
            EXPECT_LE(p.Count(), ParticleSystem::kMaxParticles);
        }
    }
}

TEST(ParticleSolverTest, MaximumCountStopsCreation) {
    ParticleSystem p;
    p.maxCount = 2;
    EXPECT_EQ(p.Create(0, 0, 0, 0, 0, kWhite, 0), 0);
    EXPECT_EQ(p.Create(0, 0, 0, 0, 0, kWhite, 0), 1);
    EXPECT_EQ(p.Create(0, 0, 0, 0, 0, kWhite, 0), -1);
}

TEST(ParticleSolverTest, JoiningMovesTheParticlesTogetherWithTheirLinks) {
    ParticleSystem p;
    const int32_t a = BoxGroup(p, 0.0f, 0.0f, 3.0f, 3.0f, psolver::kSpringParticle);
    const int32_t single = p.Create(0, 100.0f, 0.0f, 0, 0, kWhite, 9);
    const int32_t b = BoxGroup(p, 50.0f, 0.0f, 3.0f, 3.0f, psolver::kSpringParticle);
    GroupInfo ia, ib;
    ASSERT_TRUE(p.GetGroupInfo(a, &ia));
    ASSERT_TRUE(p.GetGroupInfo(b, &ib));
    const int32_t na = ia.last - ia.first, nb = ib.last - ib.first;
    ASSERT_GT(na, 0);
    ASSERT_EQ(single, na);
    ASSERT_GT(p.PairCount(), 0);
    // b joins a: a's range takes b's particles, the single one moves after.
    ASSERT_TRUE(p.JoinGroups(a, b));
    ASSERT_TRUE(p.GetGroupInfo(a, &ia));
    EXPECT_EQ(ia.first, 0);
    EXPECT_EQ(ia.last, na + nb);
    EXPECT_FALSE(p.GetGroupInfo(b, &ib));
    EXPECT_EQ(p.UserData()[na + nb], 9);
    EXPECT_EQ(p.GroupOf()[na + nb], -1);
    EXPECT_FLOAT_EQ(p.X()[na + nb], 100.0f);
    for (int32_t i = na; i < na + nb; ++i) {
        EXPECT_GT(p.X()[i], 40.0f);
        EXPECT_EQ(p.GroupOf()[i], a);
    }
    // The springs kept their ends through the move: zero gravity and at
    // rest, nothing moves.
    RunSteps(p, 10, nullptr, 0.0f);
    for (int32_t i = na; i < na + nb; ++i)
        EXPECT_GT(p.X()[i], 40.0f);
    EXPECT_FLOAT_EQ(p.X()[na + nb], 100.0f);
}

TEST(ParticleSolverTest, DeletedParticlesGoAtTheNextStep) {
    ParticleSystem p;
    for (int i = 0; i < 5; ++i)
        p.Create(0, 10.0f * static_cast<float>(i), 0, 0, 0, kWhite, i);
    const int32_t g = BoxGroup(p, 200.0f, 0.0f, 3.0f, 3.0f, psolver::kElasticParticle);
    GroupInfo info;
    ASSERT_TRUE(p.GetGroupInfo(g, &info));
    const int32_t inGroup = info.last - info.first, triads = p.TriadCount();
    EXPECT_TRUE(p.Delete(1));
    EXPECT_TRUE(p.Delete(3));
    EXPECT_TRUE(p.Delete(info.first));
    EXPECT_FALSE(p.Delete(-1));
    EXPECT_FALSE(p.Delete(p.Count()));
    EXPECT_EQ(p.Count(), 5 + inGroup);
    p.Step(0.0f, 0, 0, nullptr);
    EXPECT_EQ(p.Count(), 2 + inGroup);
    EXPECT_EQ(p.UserData()[1], 2);
    ASSERT_TRUE(p.GetGroupInfo(g, &info));
    EXPECT_EQ(info.first, 3);
    EXPECT_EQ(info.last, 2 + inGroup);
    // The triangles of the deleted corner went with it.
    EXPECT_LT(p.TriadCount(), triads);
    EXPECT_GT(p.TriadCount(), 0);
}

TEST(ParticleSolverTest, ShapeDeletesTakeExactlyTheParticlesInside) {
    struct Case {
        const char* label;
        Shape shape;
        float x, y;
        std::vector<intptr_t> kept;
    };
    Shape circle, box, triangle;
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
        ParticleSystem p;
        // Categories 0..4 at x = -1, 0, 2, 3.5, 10 (y 0.25).
        const float xs[] = {-1.0f, 0.0f, 2.0f, 3.5f, 10.0f};
        for (int i = 0; i < 5; ++i)
            p.Create(0, xs[i], 0.25f, 0, 0, kWhite, i);
        p.DeleteInShape(c.shape, c.x, c.y, 0.0f);
        p.Step(0.0f, 0, 0, nullptr);
        EXPECT_EQ(std::vector<intptr_t>(p.UserData(), p.UserData() + p.Count()), c.kept);
    }
}

// Damping acts on contacts only: a lone particle falls freely whatever it is
// (velocity first, then position), and a group moving as one coasts.
TEST(ParticleSolverTest, DampingLeavesFreeFlightAlone) {
    for (const float damping : {0.0f, 1.0f, 5.0f}) {
        SCOPED_TRACE(damping);
        ParticleSystem p;
        p.damping = damping;
        p.radius = 0.2f;
        p.Create(0, 0.0f, 0.0f, 0, 0, kWhite, 0);
        const int32_t g = BoxGroup(p, 100.0f, 0.0f, 1.0f, 1.0f);
        float v = 0.0f, y = 0.0f;
        for (int s = 0; s < 60; ++s) {
            p.Step(kDt, 0.0f, kGravity, nullptr);
            v += kGravity * kDt;
            y += v * kDt;
        }
        EXPECT_NEAR(p.Y()[0], y, 1e-4f);
        GroupInfo info;
        ASSERT_TRUE(p.GetGroupInfo(g, &info));
        EXPECT_NEAR(info.centreY, y, 1e-3f);
        EXPECT_NEAR(info.vy, v, 1e-3f);
    }
}

// Particles made at one point (the fault of a solver that moves each alone)
// and a poured block both spread into a liquid that keeps its particles at
// least half a diameter apart and settles flat.
TEST(ParticleSolverTest, APouredLiquidSettlesFlatWithItsParticlesApart) {
    struct Case {
        const char* label;
        float radius;
        int32_t steps;
        bool stacked;
    };
    const Case cases[] = {
        {"block of radius 0.4", 0.4f, 600, false},
        {"deep block of radius 0.4", 0.4f, 900, false},
        {"particles made at one point", 0.2f, 600, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Scene box = OpenBox();
        ParticleSystem p;
        p.radius = c.radius;
        if (c.stacked) {
            for (int32_t i = 0; i < 49; ++i)
                p.Create(0, 10.0f, 19.0f, 0, 0, kWhite, 0);
        } else {
            const float hh = c.steps > 600 ? 5.0f : 3.0f;
            BoxGroup(p, 10.0f, 18.0f - hh, 6.0f, hh);
        }
        RunSteps(p, c.steps, &box);
        const float d = 2.0f * c.radius;
        EXPECT_GT(ClosestPair(p), 0.5f * d);
        if (!c.stacked) {
            EXPECT_LT(Spread(Surface(p, 20.0f)), 2.0f * d);
        }
        for (int32_t i = 0; i < p.Count(); ++i)
            ASSERT_FALSE(box.Inside(p.X()[i], p.Y()[i])) << i;
    }
}

// Between particles every push has its counterpart: with nothing else about,
// the momentum of a crowd thrown together stays what it was.
TEST(ParticleSolverTest, ContactsKeepMomentum) {
    for (const uint32_t flags : {psolver::kWaterParticle, psolver::kViscousParticle,
                                 psolver::kTensileParticle, psolver::kPowderParticle}) {
        SCOPED_TRACE(flags);
        ParticleSystem p;
        p.radius = 0.5f;
        for (int32_t i = 0; i < 100; ++i) {
            const float a = static_cast<float>(i) * 2.3999632f, r = 0.3f * std::sqrt(static_cast<float>(i));
            p.Create(flags, r * std::cos(a), r * std::sin(a), std::sin(3.0f * a), std::cos(5.0f * a), kWhite,
                     0);
        }
        auto momentum = [&](int axis) {
            double sum = 0.0;
            for (int32_t i = 0; i < p.Count(); ++i)
                sum += axis == 0 ? p.VX()[i] : p.VY()[i];
            return sum;
        };
        const double x0 = momentum(0), y0 = momentum(1);
        RunSteps(p, 60, nullptr, 0.0f);
        EXPECT_NEAR(momentum(0), x0, 1e-3);
        EXPECT_NEAR(momentum(1), y0, 1e-3);
        EXPECT_GT(ClosestPair(p), 0.0f);
    }
}

// The contacts an iteration finds: each pair within a diameter, from both
// sides; none once the particles have gone.
TEST(ParticleSolverTest, ContactsAreCountedFromBothSides) {
    ParticleSystem p;
    p.radius = 0.5f;
    EXPECT_EQ(p.ContactCount(), 0);
    p.Create(0, 0.0f, 0.0f, 0, 0, kWhite, 0);
    p.Create(0, 0.5f, 0.0f, 0, 0, kWhite, 0);
    p.Create(0, 0.0f, 0.9f, 0, 0, kWhite, 0);
    p.Create(0, 30.0f, 0.0f, 0, 0, kWhite, 0);
    p.Step(kDt, 0.0f, 0.0f, nullptr);
    // (0, 1), (0, 2) and, 1.03 apart, not (1, 2).
    EXPECT_EQ(p.ContactCount(), 4);
    for (int32_t i = 0; i < p.Count(); ++i)
        p.Delete(i);
    p.Step(kDt, 0.0f, 0.0f, nullptr);
    EXPECT_EQ(p.ContactCount(), 0);
}

// The chunks of a pass write only their own particles: threads in any order
// give the same numbers as one thread.
TEST(ParticleSolverTest, ThreadedStepsGiveTheSameNumbers) {
    auto scene = [](ParticleSystem& p) {
        p.radius = 0.15f;
        BoxGroup(p, 7.0f, 12.0f, 6.5f, 4.0f);
        BoxGroup(p, 15.0f, 10.0f, 2.0f, 2.0f, psolver::kElasticParticle | psolver::kColourMixingParticle);
        BoxGroup(p, 4.0f, 4.0f, 1.0f, 1.0f, psolver::kPowderParticle | psolver::kStaticPressureParticle,
                 psolver::kRigidGroup);
    };
    ParticleSystem serial, threaded;
    scene(serial);
    scene(threaded);
    ASSERT_GT(serial.Count(), 4 * 512);
    ThreadedRunner runner;
    threaded.SetTaskRunner(&runner);
    Scene a = OpenBox(), b = OpenBox();
    RunSteps(serial, 40, &a);
    RunSteps(threaded, 40, &b);
    EXPECT_GT(runner.runs, 0);
    ASSERT_EQ(serial.Count(), threaded.Count());
    for (int32_t i = 0; i < serial.Count(); ++i) {
        ASSERT_EQ(serial.X()[i], threaded.X()[i]) << i;
        ASSERT_EQ(serial.Y()[i], threaded.Y()[i]) << i;
        ASSERT_EQ(serial.VX()[i], threaded.VX()[i]) << i;
        ASSERT_EQ(serial.Colours()[i].r, threaded.Colours()[i].r) << i;
    }
}

// However fast a particle comes (its speed is capped at a diameter per
// iteration), it stops at a fixture as thin as a segment or a tenth of its
// radius, and never ends inside one.
TEST(ParticleSolverTest, NothingTunnelsThroughAThinFixture) {
    struct Case {
        const char* label;
        Scene::Solid plate;
        int32_t iterations;
    };
    const Case cases[] = {
        {"segment", {Fixture::kSegment, -50.0f, 5.0f, 50.0f, 5.0f}, 1},
        {"thin box", {Fixture::kPolygon, -50.0f, 5.0f, 50.0f, 5.02f}, 1},
        {"thin box, four iterations", {Fixture::kPolygon, -50.0f, 5.0f, 50.0f, 5.02f}, 4},
        {"tilted segment", {Fixture::kSegment, -50.0f, 0.0f, 50.0f, 10.0f}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Scene plate({c.plate});
        ParticleSystem p;
        p.radius = 0.2f;
        p.iterations = c.iterations;
        // The plate's upper side under a particle.
        auto plateAt = [&](float x) {
            const Scene::Solid& s = c.plate;
            return s.kind == Fixture::kSegment ? s.y0 + (x - s.x0) * (s.y1 - s.y0) / (s.x1 - s.x0) : s.y0;
        };
        // A row above the plate, each faster than the last.
        for (int32_t i = 0; i < 50; ++i) {
            const float x = -10.0f + 0.5f * static_cast<float>(i);
            p.Create(0, x, plateAt(x) - 1.0f - 0.01f * static_cast<float>(i), 3.0f,
                     200.0f + static_cast<float>(i), kWhite, 0);
        }
        const float cap = 2.0f * p.radius / (kDt / static_cast<float>(c.iterations));
        for (int s = 0; s < 30; ++s) {
            p.Step(kDt, 0.0f, kGravity, &plate);
            for (int32_t i = 0; i < p.Count(); ++i) {
                ASSERT_LT(p.Y()[i], plateAt(p.X()[i])) << "particle " << i << " step " << s;
                ASSERT_LE(std::hypot(p.VX()[i], p.VY()[i]), cap * 1.0001f);
            }
        }
    }
}

// What the particles lose of their momentum on a body's fixture goes to the
// body; a fixture that does not move takes nothing.
TEST(ParticleSolverTest, ImpulsesGoBackToMovingBodies) {
    for (const float inverseMass : {0.0f, 0.5f}) {
        SCOPED_TRACE(inverseMass);
        Scene scene({{Fixture::kPolygon, -5.0f, 5.0f, 5.0f, 6.0f, inverseMass}});
        ParticleSystem p;
        p.radius = 0.25f;
        for (int32_t i = 0; i < 10; ++i)
            p.Create(0, -2.0f + 0.5f * static_cast<float>(i), 4.0f, 0.0f, 5.0f, kWhite, 0);
        double before = 0.0;
        for (int32_t i = 0; i < p.Count(); ++i)
            before += p.VY()[i];
        RunSteps(p, 20, &scene, 0.0f);
        double after = 0.0;
        for (int32_t i = 0; i < p.Count(); ++i)
            after += p.VY()[i];
        EXPECT_LT(after, 0.01 * before);
        if (inverseMass == 0.0f) {
            EXPECT_EQ(scene.impulseY, 0.0);
        } else {
            EXPECT_NEAR(scene.impulseY, p.ParticleMass() * (before - after), 1e-3);
        }
    }
}

TEST(ParticleSolverTest, WallParticlesStayWhereTheyAre) {
    ParticleSystem p;
    p.radius = 0.2f;
    const int32_t wall = BoxGroup(p, 0.0f, 3.0f, 10.0f, 0.2f, psolver::kWallParticle);
    GroupInfo info;
    ASSERT_TRUE(p.GetGroupInfo(wall, &info));
    std::vector<float> x0(p.X(), p.X() + p.Count()), y0(p.Y(), p.Y() + p.Count());
    // Water falls onto the wall and rests on it.
    BoxGroup(p, 0.0f, 1.0f, 1.0f, 1.0f);
    RunSteps(p, 240, nullptr);
    for (int32_t i = info.first; i < info.last; ++i) {
        EXPECT_EQ(p.X()[i], x0[i]);
        EXPECT_EQ(p.Y()[i], y0[i]);
        EXPECT_EQ(p.VY()[i], 0.0f);
    }
    int32_t resting = 0;
    for (int32_t i = info.last; i < p.Count(); ++i)
        resting += p.Y()[i] < 3.0f ? 1 : 0;
    EXPECT_GT(resting, (p.Count() - info.last) / 2);
}

// A rigid group falls onto the floor and tumbles as one: its particles keep
// their distances and the group turns; its transform follows it.
TEST(ParticleSolverTest, RigidGroupsMoveAsOneBody) {
    Scene box = OpenBox();
    ParticleSystem p;
    p.radius = 0.4f;
    const int32_t g = BoxGroup(p, 10.0f, 14.0f, 2.0f, 1.0f, 0, psolver::kRigidGroup, 0.5f);
    std::vector<float> x0(p.X(), p.X() + p.Count()), y0(p.Y(), p.Y() + p.Count());
    float worst = 0.0f, turned = 0.0f, lowest = 0.0f;
    for (int32_t s = 0; s < 240; ++s) {
        p.Step(kDt, 0.0f, kGravity, &box);
        worst = std::max(worst, ShapeChange(p, x0, y0));
        GroupInfo info;
        ASSERT_TRUE(p.GetGroupInfo(g, &info));
        turned = std::max(turned, std::fabs(info.angle - 0.5f));
        lowest = std::max(lowest, *std::max_element(p.Y(), p.Y() + p.Count()));
    }
    EXPECT_LT(worst, 0.01f);
    EXPECT_GT(turned, 0.3f);
    EXPECT_LT(lowest, 20.0f);
    EXPECT_GT(lowest, 19.5f);
    GroupInfo info;
    ASSERT_TRUE(p.GetGroupInfo(g, &info));
    // The transform's origin was the group's centre.
    EXPECT_NEAR(info.x, info.centreX, 1e-3f);
    EXPECT_NEAR(info.y, info.centreY, 1e-3f);
}

// Elastic triangles and springs: dropped on the floor the box deforms, and
// returns to within 10% of its shape.
TEST(ParticleSolverTest, ElasticAndSpringGroupsRecoverTheirShape) {
    for (const uint32_t flags : {psolver::kElasticParticle, psolver::kSpringParticle}) {
        SCOPED_TRACE(flags);
        Scene box = OpenBox();
        ParticleSystem p;
        p.radius = 0.4f;
        BoxGroup(p, 10.0f, 16.0f, 1.8f, 1.8f, flags);
        EXPECT_GT(flags == psolver::kElasticParticle ? p.TriadCount() : p.PairCount(), 0);
        std::vector<float> x0(p.X(), p.X() + p.Count()), y0(p.Y(), p.Y() + p.Count());
        float worst = 0.0f;
        for (int32_t s = 0; s < 600; ++s) {
            p.Step(kDt, 0.0f, kGravity, &box);
            worst = std::max(worst, ShapeChange(p, x0, y0));
        }
        EXPECT_GT(worst, 0.1f);
        EXPECT_LT(ShapeChange(p, x0, y0), 0.1f);
    }
}

// Powder poured as a block heaps up; water of the same block lies flat.
TEST(ParticleSolverTest, PowderPilesWhereWaterLiesFlat) {
    float heights[2] = {};
    for (const uint32_t flags : {psolver::kPowderParticle, psolver::kWaterParticle}) {
        Scene box = OpenBox();
        ParticleSystem p;
        p.radius = 0.4f;
        BoxGroup(p, 10.0f, 17.0f, 2.0f, 2.0f, flags);
        RunSteps(p, 600, &box);
        const float top = *std::min_element(p.Y(), p.Y() + p.Count());
        heights[flags == psolver::kPowderParticle ? 0 : 1] = 20.0f - top;
        const float left = *std::min_element(p.X(), p.X() + p.Count());
        const float right = *std::max_element(p.X(), p.X() + p.Count());
        if (flags == psolver::kPowderParticle) {
            // At an angle: higher than a quarter of half its width.
            EXPECT_GT(20.0f - top, (right - left) / 8.0f);
            EXPECT_LT(right - left, 19.0f);
        }
    }
    EXPECT_GT(heights[0], 2.0f * heights[1]);
}

// A barrier line keeps a liquid of another group from crossing it where a
// line of wall particles alone lets it through.
TEST(ParticleSolverTest, BarriersHoldALiquid) {
    struct Case {
        uint32_t flags;
        bool holds;
    };
    for (const Case c : {Case{psolver::kBarrierParticle | psolver::kWallParticle, true},
                         Case{psolver::kWallParticle, false}}) {
        SCOPED_TRACE(c.flags);
        Scene box = OpenBox();
        ParticleSystem p;
        p.radius = 0.2f;
        const int32_t line = BoxGroup(p, 10.0f, 5.5f, 0.01f, 15.0f, c.flags);
        BoxGroup(p, 5.0f, 15.5f, 3.0f, 4.0f);
        int32_t most = 0;
        for (int32_t s = 0; s < 600; ++s) {
            p.Step(kDt, 0.0f, kGravity, &box);
            int32_t crossed = 0;
            for (int32_t i = 0; i < p.Count(); ++i)
                crossed += p.GroupOf()[i] != line && p.X()[i] > 10.0f ? 1 : 0;
            most = std::max(most, crossed);
        }
        EXPECT_EQ(most == 0, c.holds) << most;
    }
}

TEST(ParticleSolverTest, TouchingColourMixingParticlesTakeOnEachOthersColours) {
    ParticleSystem p;
    p.radius = 0.5f;
    const uint32_t mixing = psolver::kColourMixingParticle;
    p.Create(mixing, 0.0f, 0.0f, 0, 0, Colour{255, 0, 0, 255}, 0);
    p.Create(mixing, 0.7f, 0.0f, 0, 0, Colour{0, 0, 255, 255}, 0);
    // Touching, but not mixing: keeps its colour.
    p.Create(0, 0.0f, 0.7f, 0, 0, Colour{0, 255, 0, 255}, 0);
    // Mixing, but touching nothing.
    p.Create(mixing, 30.0f, 0.0f, 0, 0, Colour{10, 20, 30, 40}, 0);
    RunSteps(p, 30, nullptr, 0.0f);
    const Colour* c = p.Colours();
    EXPECT_NEAR(c[0].r, c[1].r, 1);
    EXPECT_NEAR(c[0].b, c[1].b, 1);
    EXPECT_NEAR(c[0].r, 128, 2);
    EXPECT_EQ(c[2].g, 255);
    EXPECT_EQ(c[2].r, 0);
    EXPECT_EQ(c[3].r, 10);
    EXPECT_EQ(c[3].a, 40);
}

// Each flag's pass acts between a particle at rest and one passing by or
// resting at the edge of its reach; plain water neither drags nor pulls.
TEST(ParticleSolverTest, ViscousDragsTensilePullsRepulsivePushes) {
    struct Case {
        const char* label;
        uint32_t flags;
        bool sameGroup;
        float vx;        // of the second particle
        float distance;  // apart, in diameters
        float expectVx;  // the first particle's velocity afterwards: its sign
        float expectGap; // the change of their distance: its sign
    };
    const Case cases[] = {
        {"viscous drags", psolver::kViscousParticle, true, 1.0f, 0.9f, 1.0f, 0.0f},
        {"water does not drag", 0, true, 1.0f, 0.9f, 0.0f, 0.0f},
        {"tensile pulls", psolver::kTensileParticle, true, 0.0f, 0.9f, 0.0f, -1.0f},
        {"water does not pull", 0, true, 0.0f, 0.9f, 0.0f, 0.0f},
        {"repulsive pushes another group's", psolver::kRepulsiveParticle, false, 0.0f, 0.7f, 0.0f, 1.0f},
        {"repulsive leaves its own group's", psolver::kRepulsiveParticle, true, 0.0f, 0.7f, 0.0f, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ParticleSystem p;
        p.radius = 0.5f;
        // Both in one group of two, or each in a group of its own: one
        // lattice point each, moved into place.
        const float d = 2.0f * p.radius;
        if (c.sameGroup) {
            p.Create(c.flags, 0.0f, 0.0f, 0, 0, kWhite, 0);
            p.Create(c.flags, 0.0f, c.distance * d, c.vx, 0, kWhite, 0);
        } else {
            GroupDef def;
            def.particleFlags = c.flags;
            Shape dot;
            dot.SetCircle(0.1f);
            p.CreateGroup(def, dot);
            def.y = c.distance * d;
            def.vx = c.vx;
            p.CreateGroup(def, dot);
        }
        p.Step(kDt, 0.0f, 0.0f, nullptr);
        auto sign = [](float v) { return v > 1e-6f ? 1.0f : (v < -1e-6f ? -1.0f : 0.0f); };
        EXPECT_EQ(sign(p.VX()[0]), c.expectVx);
        // Where the second one passes by, only the drag is looked at.
        if (c.vx == 0.0f) {
            const float gap = std::hypot(p.X()[1] - p.X()[0], p.Y()[1] - p.Y()[0]) - c.distance * d;
            EXPECT_EQ(sign(gap), c.expectGap) << gap;
        }
    }
}

// Static pressure particles hold a resting column up with less squeezing
// than plain water.
TEST(ParticleSolverTest, StaticPressureSqueezesLess) {
    float depths[2] = {};
    for (const uint32_t flags : {psolver::kStaticPressureParticle, psolver::kWaterParticle}) {
        Scene column({{Fixture::kPolygon, -1.0f, 20.0f, 3.0f, 21.0f},
                      {Fixture::kPolygon, -1.0f, -40.0f, 0.0f, 21.0f},
                      {Fixture::kPolygon, 2.0f, -40.0f, 3.0f, 21.0f}});
        ParticleSystem p;
        p.radius = 0.2f;
        BoxGroup(p, 1.0f, 10.0f, 0.85f, 9.5f, flags);
        RunSteps(p, 600, &column);
        depths[flags == psolver::kWaterParticle ? 1 : 0] =
            20.0f - *std::min_element(p.Y(), p.Y() + p.Count());
    }
    EXPECT_GT(depths[0], depths[1] * 1.02f);
}

// Several iterations are the same steps of a shorter time.
TEST(ParticleSolverTest, IterationsSplitTheStep) {
    ParticleSystem four, quarters;
    for (ParticleSystem* p : {&four, &quarters}) {
        p->radius = 0.3f;
        BoxGroup(*p, 10.0f, 15.0f, 3.0f, 3.0f, psolver::kElasticParticle);
        BoxGroup(*p, 5.0f, 12.0f, 2.0f, 2.0f);
    }
    four.iterations = 4;
    Scene a = OpenBox(), b = OpenBox();
    for (int32_t s = 0; s < 30; ++s) {
        four.Step(kDt, 0.0f, kGravity, &a);
        for (int32_t k = 0; k < 4; ++k)
            quarters.Step(kDt / 4.0f, 0.0f, kGravity, &b);
    }
    EXPECT_EQ(a.gathers, 120);
    for (int32_t i = 0; i < four.Count(); ++i) {
        ASSERT_EQ(four.X()[i], quarters.X()[i]) << i;
        ASSERT_EQ(four.Y()[i], quarters.Y()[i]) << i;
    }
}

// Two blocks thrown at each other in empty space: where either group is
// solid, the other's particles are pushed out of it and the blocks come
// less close than two plain ones do.
TEST(ParticleSolverTest, SolidGroupsPushOtherGroupsOut) {
    struct Case {
        const char* label;
        uint32_t left, right;
    };
    const Case cases[] = {
        {"plain", 0, 0},
        {"the left one solid", psolver::kSolidGroup, 0},
        {"the right one solid", 0, psolver::kSolidGroup},
    };
    float closest[3] = {};
    for (size_t k = 0; k < 3; ++k) {
        const Case& c = cases[k];
        SCOPED_TRACE(c.label);
        ParticleSystem p;
        p.radius = 0.25f;
        GroupDef def;
        Shape shape;
        shape.SetBox(1.0f, 1.0f);
        def.groupFlags = c.left;
        def.vx = 3.0f;
        const int32_t a = p.CreateGroup(def, shape);
        def.groupFlags = c.right;
        def.x = 2.5f;
        def.vx = -3.0f;
        p.CreateGroup(def, shape);
        closest[k] = std::numeric_limits<float>::max();
        for (int32_t s = 0; s < 60; ++s) {
            p.Step(kDt, 0.0f, 0.0f, nullptr);
            for (int32_t i = 0; i < p.Count(); ++i)
                for (int32_t j = i + 1; j < p.Count(); ++j)
                    if (p.GroupOf()[i] == a && p.GroupOf()[j] != a)
                        closest[k] =
                            std::min(closest[k], std::hypot(p.X()[i] - p.X()[j], p.Y()[i] - p.Y()[j]));
        }
    }
    EXPECT_GT(closest[1], closest[0] * 1.2f) << closest[0];
    EXPECT_GT(closest[2], closest[0] * 1.2f) << closest[0];
}

// A group starts with its definition's linear velocity and its turn about
// the definition's position; a rigid one keeps both in empty space, so that
// a second later it has moved by the one and turned by the other.
TEST(ParticleSolverTest, GroupsStartWithTheirDefinitionsVelocities) {
    for (const uint32_t groupFlags : {0u, psolver::kRigidGroup}) {
        SCOPED_TRACE(groupFlags);
        ParticleSystem p;
        p.radius = 0.2f;
        GroupDef def;
        def.groupFlags = groupFlags;
        def.x = 5.0f, def.y = -2.0f;
        def.vx = 2.0f, def.vy = -1.0f, def.angularVelocity = 0.5f;
        Shape shape;
        shape.SetBox(1.5f, 1.0f);
        const int32_t g = p.CreateGroup(def, shape);
        GroupInfo info;
        ASSERT_TRUE(p.GetGroupInfo(g, &info));
        // The velocity is the definition's at its position: at the centre of
        // the lattice's particles it has the turn of that offset added.
        const float x0 = info.centreX, y0 = info.centreY;
        const float vx = 2.0f - 0.5f * (y0 - def.y), vy = -1.0f + 0.5f * (x0 - def.x);
        EXPECT_NEAR(info.vx, vx, 1e-4f);
        EXPECT_NEAR(info.vy, vy, 1e-4f);
        EXPECT_NEAR(info.angularVelocity, 0.5f, 1e-4f);
        RunSteps(p, 60, nullptr, 0.0f);
        ASSERT_TRUE(p.GetGroupInfo(g, &info));
        EXPECT_NEAR(info.vx, vx, 1e-3f);
        EXPECT_NEAR(info.vy, vy, 1e-3f);
        if (groupFlags == psolver::kRigidGroup) {
            EXPECT_NEAR(info.centreX - x0, vx, 1e-3f);
            EXPECT_NEAR(info.centreY - y0, vy, 1e-3f);
            EXPECT_NEAR(info.angle, 0.5f, 1e-3f);
            EXPECT_NEAR(info.angularVelocity, 0.5f, 1e-3f);
        }
    }
}

// The listener, filter and reactive bits only mark their particles: a block
// of them falls into the box exactly as plain water does, keeping its flags.
TEST(ParticleSolverTest, ListenerFilterAndReactiveBitsOnlyMark) {
    const uint32_t marks = psolver::kDestructionListenerParticle | psolver::kFixtureContactListenerParticle |
                           psolver::kParticleContactListenerParticle |
                           psolver::kFixtureContactFilterParticle | psolver::kParticleContactFilterParticle |
                           psolver::kReactiveParticle;
    ParticleSystem water, marked;
    Scene a = OpenBox(), b = OpenBox();
    BoxGroup(water, 10.0f, 16.0f, 3.0f, 2.0f);
    BoxGroup(marked, 10.0f, 16.0f, 3.0f, 2.0f, marks);
    RunSteps(water, 120, &a);
    RunSteps(marked, 120, &b);
    ASSERT_EQ(water.Count(), marked.Count());
    for (int32_t i = 0; i < water.Count(); ++i) {
        ASSERT_EQ(marked.Flags()[i], marks) << i;
        ASSERT_EQ(water.X()[i], marked.X()[i]) << i;
        ASSERT_EQ(water.Y()[i], marked.Y()[i]) << i;
    }
}

// A radius or density that means nothing leaves gravity alone; a particle
// gone to infinity or NaN spoils none of the others.
TEST(ParticleSolverTest, BadParametersAndPositionsSpoilNothing) {
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    for (const float radius : {0.0f, -1.0f, nan, inf, 1e-30f, 1e30f}) {
        SCOPED_TRACE(radius);
        Scene box = OpenBox();
        ParticleSystem p;
        p.radius = 0.5f;
        BoxGroup(p, 10.0f, 15.0f, 2.0f, 2.0f);
        p.Create(0, nan, 3.0f, 0, 0, kWhite, 0);
        p.Create(0, inf, -inf, 0, 0, kWhite, 0);
        p.radius = radius;
        RunSteps(p, 60, &box);
        for (int32_t i = 0; i < p.Count() - 2; ++i) {
            ASSERT_TRUE(std::isfinite(p.X()[i]) && std::isfinite(p.Y()[i])) << i;
            ASSERT_TRUE(std::isfinite(p.VX()[i]) && std::isfinite(p.VY()[i])) << i;
        }
    }
}

} // namespace
