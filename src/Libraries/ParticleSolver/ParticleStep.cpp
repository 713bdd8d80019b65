// One step of the particle solver.
//
// Each iteration of length h:
// 1. Contacts: the particles are hashed into cells one diameter d wide; each
//    particle's contacts are the others within d in its cell and the eight
//    around it, with the weight w = 1 - distance / d and the unit normal
//    towards the other. The fixtures near the particles come from the bodies
//    interface; a particle's fixture contacts are those within d, with the
//    weight 1 - distance / radius (0 past one radius).
// 2. Weights: a particle's weight W is the sum of its contact weights. Past
//    kMinWeight (packed more densely than a square lattice of three quarters
//    of a diameter) it exerts the pressure (min(W, kMaxWeight) - kMinWeight)
//    / W: divided by its weight, so that a particle of many contacts pushes
//    each no harder than their sum undoes in one iteration. Static pressure
//    particles add a pressure relaxed over their neighbours.
// 3. Velocities, each particle from the velocities at the start of the pass
//    (so the chunks of the pass are independent): gravity; for each contact
//    the pressure of both sides times the weight (powder: a push only closer
//    than three quarters of a diameter; any pair closer than 0.6 of one is
//    pushed apart), damping of the approaching part of the relative velocity
//    along the normal, the viscous, tensile, repulsive and solid terms their
//    flags ask for; the fixtures' pressure and damping, whose impulses go to
//    the fixtures' bodies. Every pair term is the same for both particles
//    with its sign turned, so momentum is kept; the terms of damping and the
//    flags are divided by the larger weight of the two. What the contacts did
//    is held to a quarter of a diameter per iteration, the speed to one.
// 4. The links (springs, elastic triangles), barriers and colour mixing.
// 5. The fixtures: a particle may approach a fixture only as far as keeps it
//    out of it by the end of the iteration; one already inside is put back
//    on its surface. Powder grains then rub on each other (once the fixtures
//    have held those resting on them) and meet the fixtures again.
// 6. Positions move by h times the velocities; wall particles stay. Rigid
//    groups meet the fixtures as one body, move, and put their particles at
//    their places in the group's frame.
// 7. The impulses on the fixtures go to their bodies, in particle order.
#include "Libraries/ParticleSolver/ParticleSolver.h"

#include "Libraries/ParticleSolver/ParticleWork.h"

#include <cmath>
#include <limits>

namespace psolver {
namespace {

// A normal for two particles at the same point, turned the other way for the
// other particle of the pair.
void CoincidentNormal(int32_t i, int32_t j, float* nx, float* ny) {
    const int32_t lo = std::min(i, j), hi = std::max(i, j);
    const uint32_t hash = CellHash(lo, hi);
    const float angle = static_cast<float>(hash & 0xFFFF) * (6.2831853f / 65536.0f);
    const float sign = i < j ? 1.0f : -1.0f;
    *nx = sign * std::cos(angle);
    *ny = sign * std::sin(angle);
}

} // namespace

void ParticleSystem::Step(float dt, float gravityX, float gravityY, IBodies* bodies) {
    RemoveZombies();
    if (Count() == 0) m_contactCount = 0;
    if (Count() == 0 || !(dt > 0.0f) || !std::isfinite(dt)) return;
    const int32_t count = std::clamp(iterations, 1, kMaxIterations);
    const float h = dt / static_cast<float>(count);
    const float gx = gravityX * gravityScale, gy = gravityY * gravityScale;
    for (int32_t k = 0; k < count; ++k)
        Iterate(*m_work, h, gx, gy, bodies);
}

void ParticleSystem::Iterate(Work& work, float h, float gx, float gy, IBodies* bodies) {
    const int32_t n = Count();
    const auto size = static_cast<size_t>(n);
    const size_t chunks = (size + kChunkSize - 1) / kChunkSize;
    work.contacts.resize(chunks);
    work.bodyContacts.resize(chunks);
    work.bodyImpulses.resize(chunks);
    work.boxes.resize(chunks);
    for (auto* v :
         {&work.contactBegin, &work.contactCount, &work.bodyBegin, &work.bodyCount, &work.cellX, &work.cellY})
        v->resize(size);
    for (auto* v : {&work.weight, &work.spread, &work.excess, &work.dvx, &work.dvy, &work.pushX, &work.pushY})
        v->resize(size);
    work.bucketOf.resize(size);

    Params p;
    p.h = h;
    p.gx = gx;
    p.gy = gy;
    p.radius = radius;
    p.diameter = 2.0f * radius;
    p.mass = ParticleMass();
    p.slop = kSlopPart * radius;
    uint32_t all = 0;
    for (int32_t i = 0; i < n; ++i)
        all |= m_flags[i];
    p.allFlags = all;
    const bool acting = std::isfinite(p.diameter) && p.diameter > 0.0f && std::isfinite(p.mass) &&
                        p.mass > 0.0f && std::isfinite(p.diameter / h);
    m_contactCount = 0;
    if (!acting) {
        // Nothing to act between: gravity alone.
        ForChunks(m_runner, n, [&](int32_t, int32_t begin, int32_t end) {
            for (int32_t i = begin; i < end; ++i) {
                if ((m_flags[i] & kWallParticle) != 0) {
                    m_vx[i] = m_vy[i] = 0.0f;
                    continue;
                }
                m_vx[i] += h * gx;
                m_vy[i] += h * gy;
                m_x[i] += h * m_vx[i];
                m_y[i] += h * m_vy[i];
            }
        });
        return;
    }
    FindContacts(work, p);
    for (const std::vector<Contact>& chunk : work.contacts)
        m_contactCount += static_cast<int64_t>(chunk.size());
    FindBodyContacts(work, p, bodies);
    ComputePressures(work, p);
    SolveContacts(work, p);
    if (!m_pairs.empty()) SolveSprings(p);
    if (!m_triads.empty()) SolveElastic(p);
    if ((all & kBarrierParticle) != 0 && !m_pairs.empty()) SolveBarriers(work, p);
    if ((all & kColourMixingParticle) != 0) SolveColourMixing(work);
    SolveFixtureContacts(work, p);
    if ((all & kPowderParticle) != 0) {
        // Grains rub once the fixtures have held those resting on them, and
        // the fixtures hold them again after.
        SolvePowderFriction(work, p);
        SolveFixtureContacts(work, p);
    }
    Integrate(work, p);
    SolveRigidGroups(work, p);
    ApplyBodyImpulses(work, bodies);
}

void ParticleSystem::FindContacts(Work& work, const Params& p) {
    const int32_t n = Count();
    const float inverseCell = 1.0f / p.diameter;
    uint32_t buckets = 64;
    while (buckets < 2u * static_cast<uint32_t>(n))
        buckets *= 2;
    work.bucketMask = buckets - 1;
    ForChunks(m_runner, n, [&](int32_t, int32_t begin, int32_t end) {
        for (int32_t i = begin; i < end; ++i) {
            work.cellX[i] = CellCoordinate(m_x[i], inverseCell);
            work.cellY[i] = CellCoordinate(m_y[i], inverseCell);
            work.bucketOf[i] = CellHash(work.cellX[i], work.cellY[i]) & work.bucketMask;
        }
    });
    // Counting sort by bucket, which keeps each bucket in index order.
    work.bucketStart.assign(buckets + 1, 0);
    for (int32_t i = 0; i < n; ++i)
        ++work.bucketStart[work.bucketOf[i] + 1];
    for (uint32_t b = 0; b < buckets; ++b)
        work.bucketStart[b + 1] += work.bucketStart[b];
    work.bucketItems.resize(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i)
        work.bucketItems[work.bucketStart[work.bucketOf[i]]++] =
            Work::Item{work.cellX[i], work.cellY[i], m_x[i], m_y[i], i};
    for (uint32_t b = buckets; b > 0; --b)
        work.bucketStart[b] = work.bucketStart[b - 1];
    work.bucketStart[0] = 0;

    const float d2 = p.diameter * p.diameter;
    const float inverseDiameter = 1.0f / p.diameter;
    ForChunks(m_runner, n, [&](int32_t chunk, int32_t begin, int32_t end) {
        std::vector<Contact>& out = work.contacts[static_cast<size_t>(chunk)];
        out.clear();
        // The candidates within reach, gathered without a branch on each
        // (which would mispredict about every other time), then made into
        // contacts in the same order.
        struct Near {
            int32_t j;
            float rx, ry, r2;
        };
        constexpr int32_t kBatch = 64;
        Near near[kBatch];
        int32_t held = 0;
        auto flush = [&](int32_t i) {
            for (int32_t k = 0; k < held; ++k) {
                const Near& c = near[k];
                const float r = std::sqrt(c.r2);
                Contact contact{c.j, 1.0f - r * inverseDiameter, 0.0f, 0.0f};
                if (r > 0.0f) {
                    contact.nx = c.rx / r;
                    contact.ny = c.ry / r;
                } else {
                    CoincidentNormal(i, c.j, &contact.nx, &contact.ny);
                }
                out.push_back(contact);
            }
            held = 0;
        };
        for (int32_t i = begin; i < end; ++i) {
            work.contactBegin[i] = static_cast<int32_t>(out.size());
            const float x = m_x[i], y = m_y[i];
            const int32_t cx = work.cellX[i], cy = work.cellY[i];
            for (int32_t dy = -1; dy <= 1; ++dy) {
                for (int32_t dx = -1; dx <= 1; ++dx) {
                    const int32_t ox = cx + dx, oy = cy + dy;
                    const uint32_t b = CellHash(ox, oy) & work.bucketMask;
                    const Work::Item* item = work.bucketItems.data() + work.bucketStart[b];
                    const Work::Item* last = work.bucketItems.data() + work.bucketStart[b + 1];
                    for (; item != last; ++item) {
                        const float rx = item->x - x, ry = item->y - y;
                        const float r2 = rx * rx + ry * ry;
                        near[held] = Near{item->index, rx, ry, r2};
                        const bool keep =
                            (item->index != i) & (item->cellX == ox) & (item->cellY == oy) & (r2 < d2);
                        held += keep ? 1 : 0;
                        if (held == kBatch) flush(i);
                    }
                }
            }
            flush(i);
            work.contactCount[i] = static_cast<int32_t>(out.size()) - work.contactBegin[i];
        }
    });
}

void ParticleSystem::FindBodyContacts(Work& work, const Params& p, IBodies* bodies) {
    const int32_t n = Count();
    work.fixtures.clear();
    if (bodies != nullptr) {
        // The box of the particles' finite positions, widened by the reach of
        // an iteration.
        ForChunks(m_runner, n, [&](int32_t chunk, int32_t begin, int32_t end) {
            Work::Box box{0.0f, 0.0f, 0.0f, 0.0f, false};
            for (int32_t i = begin; i < end; ++i) {
                const float x = m_x[i], y = m_y[i];
                if (!std::isfinite(x) || !std::isfinite(y)) continue;
                if (!box.any) {
                    box = Work::Box{x, y, x, y, true};
                    continue;
                }
                box.minX = std::min(box.minX, x);
                box.maxX = std::max(box.maxX, x);
                box.minY = std::min(box.minY, y);
                box.maxY = std::max(box.maxY, y);
            }
            work.boxes[static_cast<size_t>(chunk)] = box;
        });
        Work::Box all{0.0f, 0.0f, 0.0f, 0.0f, false};
        for (const Work::Box& b : work.boxes) {
            if (!b.any) continue;
            all = all.any ? Work::Box{std::min(all.minX, b.minX), std::min(all.minY, b.minY),
                                      std::max(all.maxX, b.maxX), std::max(all.maxY, b.maxY), true}
                          : b;
        }
        if (all.any) {
            all.minX -= p.diameter, all.minY -= p.diameter, all.maxX += p.diameter, all.maxY += p.diameter;
            work.gathered.clear();
            bodies->Gather(all.minX, all.minY, all.maxX, all.maxY, &work.gathered);
            for (const Fixture& f : work.gathered) {
                PreparedFixture prepared;
                PrepareFixture(f, &prepared);
                // Widened by the reach, so that the grid holds every fixture
                // within a diameter of a particle in the cell.
                prepared.f.minX -= p.diameter, prepared.f.minY -= p.diameter;
                prepared.f.maxX += p.diameter, prepared.f.maxY += p.diameter;
                work.fixtures.push_back(prepared);
            }
            if (!work.fixtures.empty()) BuildFixtureGrid(work, all.minX, all.minY, all.maxX, all.maxY);
        }
    }
    const bool none = work.fixtures.empty();
    ForChunks(m_runner, n, [&](int32_t chunk, int32_t begin, int32_t end) {
        std::vector<BodyContact>& out = work.bodyContacts[static_cast<size_t>(chunk)];
        out.clear();
        for (int32_t i = begin; i < end; ++i) {
            work.bodyBegin[i] = static_cast<int32_t>(out.size());
            work.bodyCount[i] = 0;
            const float x = m_x[i], y = m_y[i];
            if (none || !std::isfinite(x) || !std::isfinite(y)) continue;
            const int32_t c = FixtureCellOf(work, x, y);
            for (int32_t k = work.fixCellStart[c], e = work.fixCellStart[c + 1]; k < e; ++k) {
                const int32_t index = work.fixCellItems[k];
                const PreparedFixture& f = work.fixtures[static_cast<size_t>(index)];
                if (x < f.f.minX || x > f.f.maxX || y < f.f.minY || y > f.f.maxY) continue;
                BodyContact b{index, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
                FixtureDistance(f, x, y, &b.distance, &b.nx, &b.ny, &b.px, &b.py);
                if (!(b.distance < p.diameter)) continue;
                b.w = std::clamp(1.0f - b.distance / p.radius, 0.0f, 1.0f);
                out.push_back(b);
            }
            work.bodyCount[i] = static_cast<int32_t>(out.size()) - work.bodyBegin[i];
        }
        work.bodyImpulses[static_cast<size_t>(chunk)].assign(2 * out.size(), 0.0f);
    });
}

int32_t ParticleSystem::FixtureCellOf(const Work& work, float x, float y) {
    // Monotonic in x and y, so that a point inside a fixture's box falls in
    // one of the cells the box was sorted into. The point lies inside the
    // grid's box.
    const float cx = (x - work.gridX) * work.cellsPerX, cy = (y - work.gridY) * work.cellsPerY;
    const int32_t col =
        cx < static_cast<float>(work.cols) ? std::max(0, static_cast<int32_t>(cx)) : work.cols - 1;
    const int32_t row =
        cy < static_cast<float>(work.rows) ? std::max(0, static_cast<int32_t>(cy)) : work.rows - 1;
    return row * work.cols + col;
}

void ParticleSystem::BuildFixtureGrid(Work& work, float minX, float minY, float maxX, float maxY) {
    // About eight particles a cell, at most 4,096 cells of roughly square
    // shape.
    constexpr int32_t kMaxSide = 256;
    const float cells = static_cast<float>(std::clamp(Count() / 8, 1, 4096));
    const float w = maxX - minX, h = maxY - minY;
    auto side = [](float length, float cell) {
        return static_cast<int32_t>(std::clamp(length / cell, 1.0f, static_cast<float>(kMaxSide)));
    };
    work.cols = work.rows = 1;
    if (w > 0.0f && h > 0.0f) {
        const float cell = std::sqrt(w * h / cells);
        if (cell > 0.0f) work.cols = side(w, cell), work.rows = side(h, cell);
    }
    work.gridX = minX;
    work.gridY = minY;
    work.cellsPerX = w > 0.0f ? static_cast<float>(work.cols) / w : 0.0f;
    work.cellsPerY = h > 0.0f ? static_cast<float>(work.rows) / h : 0.0f;
    if (!std::isfinite(work.cellsPerX)) work.cols = 1, work.cellsPerX = 0.0f;
    if (!std::isfinite(work.cellsPerY)) work.rows = 1, work.cellsPerY = 0.0f;

    // Counts per cell, then the cells' starts, then the items.
    const auto cellCount = static_cast<size_t>(work.cols) * static_cast<size_t>(work.rows);
    work.fixCellStart.assign(cellCount + 1, 0);
    auto forCells = [&](const Fixture& f, auto&& visit) {
        const float x0 = std::max(f.minX, minX), x1 = std::min(f.maxX, maxX);
        const float y0 = std::max(f.minY, minY), y1 = std::min(f.maxY, maxY);
        if (!(x0 <= x1 && y0 <= y1)) return;
        const int32_t first = FixtureCellOf(work, x0, y0), last = FixtureCellOf(work, x1, y1);
        const int32_t col0 = first % work.cols, col1 = last % work.cols;
        for (int32_t row = first / work.cols; row <= last / work.cols; ++row)
            for (int32_t col = col0; col <= col1; ++col)
                visit(row * work.cols + col);
    };
    for (const PreparedFixture& f : work.fixtures)
        forCells(f.f, [&](int32_t c) { ++work.fixCellStart[c + 1]; });
    for (size_t c = 0; c < cellCount; ++c)
        work.fixCellStart[c + 1] += work.fixCellStart[c];
    work.fixCellItems.resize(static_cast<size_t>(work.fixCellStart[cellCount]));
    // Fills each cell from its start; fixCellStart[c] ends as the start of
    // cell c + 1, so the starts shift back by one afterwards.
    for (int32_t k = 0, count = static_cast<int32_t>(work.fixtures.size()); k < count; ++k)
        forCells(work.fixtures[static_cast<size_t>(k)].f,
                 [&](int32_t c) { work.fixCellItems[work.fixCellStart[c]++] = k; });
    for (size_t c = cellCount; c > 0; --c)
        work.fixCellStart[c] = work.fixCellStart[c - 1];
    work.fixCellStart[0] = 0;
}

void ParticleSystem::ComputePressures(Work& work, const Params& p) {
    const int32_t n = Count();
    ForChunks(m_runner, n, [&](int32_t, int32_t begin, int32_t end) {
        for (int32_t i = begin; i < end; ++i) {
            float w = 0.0f;
            const Contact* c = work.ContactsOf(i);
            for (int32_t k = 0, e = work.contactCount[i]; k < e; ++k)
                w += c[k].w;
            const BodyContact* b = work.BodyContactsOf(i);
            for (int32_t k = 0, e = work.bodyCount[i]; k < e; ++k)
                w += b[k].w;
            work.weight[i] = w;
            work.spread[i] = 1.0f / std::max(1.0f, w);
            work.excess[i] = std::max(0.0f, std::min(w, kMaxWeight) - kMinWeight) / std::max(1.0f, w);
        }
    });
    if ((p.allFlags & kStaticPressureParticle) == 0) return;
    // Static pressure: each sweep sets a particle's pressure to the weighted
    // mean of its static neighbours' plus what its own packing adds, so that
    // it grows with depth through a resting liquid rather than by squeezing
    // it. The last value carries into the next step.
    work.pressureNext.resize(static_cast<size_t>(n));
    for (int32_t sweep = 0; sweep < kStaticPressureSweeps; ++sweep) {
        ForChunks(m_runner, n, [&](int32_t, int32_t begin, int32_t end) {
            for (int32_t i = begin; i < end; ++i) {
                if ((m_flags[i] & kStaticPressureParticle) == 0) {
                    work.pressureNext[i] = 0.0f;
                    continue;
                }
                float sum = 0.0f;
                const Contact* c = work.ContactsOf(i);
                for (int32_t k = 0, e = work.contactCount[i]; k < e; ++k)
                    if ((m_flags[c[k].j] & kStaticPressureParticle) != 0)
                        sum += c[k].w * m_staticPressure[c[k].j];
                const float w = work.weight[i];
                const float own = staticPressureStrength * (std::min(w, kMaxWeight) - kMinWeight);
                work.pressureNext[i] =
                    std::clamp((sum + own) / (w + kStaticPressureRelaxation), 0.0f, kMaxWeight);
            }
        });
        m_staticPressure.swap(work.pressureNext);
    }
    ForChunks(m_runner, n, [&](int32_t, int32_t begin, int32_t end) {
        for (int32_t i = begin; i < end; ++i)
            if ((m_flags[i] & kStaticPressureParticle) != 0) work.excess[i] += m_staticPressure[i];
    });
}

void ParticleSystem::SolveContacts(Work& work, const Params& p) {
    const int32_t n = Count();
    const float h = p.h;
    const float reach = p.diameter / h;
    const float pressure = pressureStrength * reach;
    const float powder = powderStrength * reach;
    const float tensile = tensileStrength * reach;
    const float repulsive = repulsiveStrength * reach;
    const float solid = solidStrength * reach;
    const float damp = std::clamp(damping, 0.0f, 1.0f);
    const float viscous = std::clamp(viscousStrength, 0.0f, 1.0f);
    const float inverseMass = 1.0f / p.mass;
    const float cap2 = reach * reach;
    const float pushCap = kMaxPushPart * reach;
    auto solidGroup = [&](int32_t g) {
        return g >= 0 && (m_groups[static_cast<size_t>(g)].flags & kSolidGroup) != 0;
    };
    ForChunks(m_runner, n, [&](int32_t, int32_t begin, int32_t end) {
        for (int32_t i = begin; i < end; ++i) {
            const uint32_t fi = m_flags[i];
            if ((fi & kWallParticle) != 0) {
                work.dvx[i] = work.dvy[i] = 0.0f;
                continue;
            }
            const float vx = m_vx[i], vy = m_vy[i];
            const float ei = work.excess[i], ownSpread = work.spread[i];
            const int32_t gi = m_group[i];
            const bool solidI = solidGroup(gi);
            float dvx = h * p.gx, dvy = h * p.gy;
            const Contact* c = work.ContactsOf(i);
            for (int32_t k = 0, e = work.contactCount[i]; k < e; ++k) {
                const Contact& ct = c[k];
                const int32_t j = ct.j;
                const uint32_t fj = m_flags[j];
                const uint32_t either = fi | fj;
                const float w = ct.w;
                // 1 / max(1, the larger weight of the two).
                const float spread = std::min(ownSpread, work.spread[j]);
                const float share = w * spread;
                // Along the normal: positive pulls i towards j. The terms
                // that apply to a part of the contacts only are written
                // without a branch where they add nothing elsewhere.
                float along = 0.0f;
                if ((either & kPowderParticle) == 0) {
                    along -= pressure * w * (ei + work.excess[j]);
                    along -= powder * std::max(w - kCoreWeight, 0.0f) * spread;
                } else if (w > kPowderWeight) {
                    along -= powder * (w - kPowderWeight) * spread;
                }
                // Tensile particles pull those farther than the lattice
                // distance in and push closer ones out: drops bead.
                if ((fi & fj & kTensileParticle) != 0) along += tensile * w * (kPowderWeight - w);
                const int32_t gj = m_group[j];
                if (gi != gj) {
                    if ((either & kRepulsiveParticle) != 0) along -= repulsive * share;
                    if (solidI || solidGroup(gj)) along -= solid * share;
                }
                const float rvx = m_vx[j] - vx, rvy = m_vy[j] - vy;
                const float vn = rvx * ct.nx + rvy * ct.ny;
                along += 0.5f * damp * share * (vn < 0.0f ? vn : 0.0f);
                dvx += along * ct.nx;
                dvy += along * ct.ny;
                if ((either & kViscousParticle) != 0) {
                    dvx += 0.5f * viscous * share * rvx;
                    dvy += 0.5f * viscous * share * rvy;
                }
            }
            const BodyContact* b = work.BodyContactsOf(i);
            float* impulse = work.BodyImpulsesOf(i);
            const float ownShare = ownSpread;
            for (int32_t k = 0, e = work.bodyCount[i]; k < e; ++k) {
                const BodyContact& bc = b[k];
                if (bc.w <= 0.0f) continue;
                const Fixture& f = work.fixtures[static_cast<size_t>(bc.fixture)].f;
                // The fixture presses back as hard as the particle presses;
                // powder only rests on it.
                float out = (fi & kPowderParticle) == 0 ? pressure * bc.w * ei : 0.0f;
                // The fixture's velocity at the particle.
                const float rx = m_x[i] - f.centreX, ry = m_y[i] - f.centreY;
                const float bvx = f.vx - f.angularVelocity * ry, bvy = f.vy + f.angularVelocity * rx;
                const float vn = (vx - bvx) * bc.nx + (vy - bvy) * bc.ny;
                const float rn = rx * bc.ny - ry * bc.nx;
                const float k2 = inverseMass + f.inverseMass + f.inverseInertia * rn * rn;
                if (vn < 0.0f) out -= damp * bc.w * ownShare * vn * inverseMass / k2;
                dvx += out * bc.nx;
                dvy += out * bc.ny;
                impulse[2 * k] -= p.mass * out * bc.nx;
                impulse[2 * k + 1] -= p.mass * out * bc.ny;
            }
            // What the contacts did together is held to a part of a diameter
            // per iteration: a particle squeezed hard is pushed out over a
            // few iterations rather than thrown.
            const float fx = dvx - h * p.gx, fy = dvy - h * p.gy;
            const float f2 = fx * fx + fy * fy;
            if (f2 > pushCap * pushCap) {
                const float scale = pushCap / std::sqrt(f2);
                dvx = h * p.gx + fx * scale;
                dvy = h * p.gy + fy * scale;
            }
            work.dvx[i] = dvx;
            work.dvy[i] = dvy;
        }
    });
    ForChunks(m_runner, n, [&](int32_t, int32_t begin, int32_t end) {
        for (int32_t i = begin; i < end; ++i) {
            float vx = m_vx[i] + work.dvx[i], vy = m_vy[i] + work.dvy[i];
            const float v2 = vx * vx + vy * vy;
            if (v2 > cap2) {
                const float scale = reach / std::sqrt(v2);
                vx *= scale;
                vy *= scale;
            }
            m_vx[i] = vx;
            m_vy[i] = vy;
        }
    });
}

void ParticleSystem::SolveColourMixing(Work& work) {
    const int32_t n = Count();
    const float strength = std::clamp(colourMixingStrength, 0.0f, 1.0f);
    work.colourNext.resize(static_cast<size_t>(n));
    ForChunks(m_runner, n, [&](int32_t, int32_t begin, int32_t end) {
        for (int32_t i = begin; i < end; ++i) {
            const Colour own = m_colour[i];
            work.colourNext[i] = own;
            if ((m_flags[i] & kColourMixingParticle) == 0) continue;
            // Towards the mean colour of the touching mixing particles.
            float sum[4] = {};
            int32_t mixed = 0;
            const Contact* c = work.ContactsOf(i);
            for (int32_t k = 0, e = work.contactCount[i]; k < e; ++k) {
                const int32_t j = c[k].j;
                if ((m_flags[j] & kColourMixingParticle) == 0) continue;
                const Colour other = m_colour[j];
                sum[0] += static_cast<float>(other.r);
                sum[1] += static_cast<float>(other.g);
                sum[2] += static_cast<float>(other.b);
                sum[3] += static_cast<float>(other.a);
                ++mixed;
            }
            if (mixed == 0) continue;
            const float own4[4] = {static_cast<float>(own.r), static_cast<float>(own.g),
                                   static_cast<float>(own.b), static_cast<float>(own.a)};
            uint8_t next[4];
            for (int ch = 0; ch < 4; ++ch) {
                const float mean = sum[ch] / static_cast<float>(mixed);
                next[ch] = static_cast<uint8_t>(
                    std::clamp(std::lround(own4[ch] + strength * (mean - own4[ch])), 0L, 255L));
            }
            work.colourNext[i] = Colour{next[0], next[1], next[2], next[3]};
        }
    });
    m_colour.swap(work.colourNext);
}

void ParticleSystem::SolveFixtureContacts(Work& work, const Params& p) {
    if (work.fixtures.empty()) return;
    const int32_t n = Count();
    const float h = p.h;
    const float inverseMass = 1.0f / p.mass;
    ForChunks(m_runner, n, [&](int32_t, int32_t begin, int32_t end) {
        for (int32_t i = begin; i < end; ++i) {
            work.pushX[i] = work.pushY[i] = 0.0f;
            const int32_t count = work.bodyCount[i];
            if (count == 0 || (m_flags[i] & kWallParticle) != 0 || InRigidGroup(i)) continue;
            const BodyContact* b = work.BodyContactsOf(i);
            float* impulse = work.BodyImpulsesOf(i);
            float vx = m_vx[i], vy = m_vy[i];
            const bool powder = (m_flags[i] & kPowderParticle) != 0;
            // Two rounds, so that a particle in a corner meets both sides.
            for (int32_t round = 0; round < 2; ++round) {
                for (int32_t k = 0; k < count; ++k) {
                    const BodyContact& bc = b[k];
                    const Fixture& f = work.fixtures[static_cast<size_t>(bc.fixture)].f;
                    const float rx = m_x[i] - f.centreX, ry = m_y[i] - f.centreY;
                    const float bvx = f.vx - f.angularVelocity * ry, bvy = f.vy + f.angularVelocity * rx;
                    const float vn = (vx - bvx) * bc.nx + (vy - bvy) * bc.ny;
                    const float gap = bc.distance - p.slop;
                    // Approach only as far as the surface (plus the slop).
                    const float limit = gap > 0.0f ? -gap / h : 0.0f;
                    const float rn = rx * bc.ny - ry * bc.nx;
                    const float k2 = inverseMass + f.inverseMass + f.inverseInertia * rn * rn;
                    const float j = vn < limit ? (limit - vn) / k2 : 0.0f;
                    vx += j * inverseMass * bc.nx;
                    vy += j * inverseMass * bc.ny;
                    impulse[2 * k] -= j * bc.nx;
                    impulse[2 * k + 1] -= j * bc.ny;
                    if (powder) {
                        // A grain pressed onto a fixture does not slide along
                        // it past the friction of how hard it has pressed so
                        // far in the iteration.
                        const float pressed = -(impulse[2 * k] * bc.nx + impulse[2 * k + 1] * bc.ny);
                        const float most = kPowderFriction * std::max(0.0f, pressed);
                        const float vt = -(vx - bvx) * bc.ny + (vy - bvy) * bc.nx;
                        const float rub = std::clamp(vt / k2, -most, most);
                        vx += rub * bc.ny * inverseMass;
                        vy -= rub * bc.nx * inverseMass;
                        impulse[2 * k] -= rub * bc.ny;
                        impulse[2 * k + 1] += rub * bc.nx;
                    }
                }
            }
            m_vx[i] = vx;
            m_vy[i] = vy;
            // Already inside: back onto the surface, deepest first.
            float deepest = 0.0f;
            for (int32_t k = 0; k < count; ++k) {
                const float gap = b[k].distance - p.slop;
                if (gap < deepest) {
                    deepest = gap;
                    work.pushX[i] = -gap * b[k].nx;
                    work.pushY[i] = -gap * b[k].ny;
                }
            }
        }
    });
}

void ParticleSystem::SolvePowderFriction(Work& work, const Params& p) {
    const int32_t n = Count();
    const float powder = powderStrength * p.diameter / p.h;
    ForChunks(m_runner, n, [&](int32_t, int32_t begin, int32_t end) {
        for (int32_t i = begin; i < end; ++i) {
            float dvx = 0.0f, dvy = 0.0f;
            if ((m_flags[i] & (kPowderParticle | kWallParticle)) == kPowderParticle) {
                const float vx = m_vx[i], vy = m_vy[i];
                const Contact* c = work.ContactsOf(i);
                for (int32_t k = 0, e = work.contactCount[i]; k < e; ++k) {
                    const Contact& ct = c[k];
                    const int32_t j = ct.j;
                    if ((m_flags[j] & kPowderParticle) == 0 || ct.w <= kPowderWeight) continue;
                    // How hard the two press: their push apart.
                    const float share = std::min(work.spread[i], work.spread[j]);
                    const float press = powder * (ct.w - kPowderWeight) * share;
                    const float rvx = m_vx[j] - vx, rvy = m_vy[j] - vy;
                    const float vt = -rvx * ct.ny + rvy * ct.nx;
                    // Divided by the larger contact count of the two, so that
                    // the rubbing of many contacts adds up to no more than
                    // stopping.
                    const auto contacts =
                        static_cast<float>(std::max(work.contactCount[i], work.contactCount[j]));
                    const float limit = kPowderFriction * press;
                    const float rub = std::clamp(vt / contacts, -limit, limit);
                    dvx -= rub * ct.ny;
                    dvy += rub * ct.nx;
                }
            }
            work.dvx[i] = dvx;
            work.dvy[i] = dvy;
        }
    });
    ForChunks(m_runner, n, [&](int32_t, int32_t begin, int32_t end) {
        for (int32_t i = begin; i < end; ++i) {
            m_vx[i] += work.dvx[i];
            m_vy[i] += work.dvy[i];
        }
    });
}

bool ParticleSystem::InRigidGroup(int32_t i) const {
    const int32_t g = m_group[i];
    return g >= 0 && (m_groups[static_cast<size_t>(g)].flags & kRigidGroup) != 0;
}

void ParticleSystem::Integrate(Work& work, const Params& p) {
    const bool pushes = !work.fixtures.empty();
    ForChunks(m_runner, Count(), [&](int32_t, int32_t begin, int32_t end) {
        for (int32_t i = begin; i < end; ++i) {
            if ((m_flags[i] & kWallParticle) != 0) {
                m_vx[i] = m_vy[i] = 0.0f;
                continue;
            }
            if (InRigidGroup(i)) continue;
            m_x[i] += p.h * m_vx[i];
            m_y[i] += p.h * m_vy[i];
            if (pushes) {
                m_x[i] += work.pushX[i];
                m_y[i] += work.pushY[i];
            }
        }
    });
}

void ParticleSystem::ApplyBodyImpulses(Work& work, IBodies* bodies) {
    if (bodies == nullptr || work.fixtures.empty()) return;
    for (int32_t i = 0, n = Count(); i < n; ++i) {
        const BodyContact* b = work.BodyContactsOf(i);
        const float* impulse = work.BodyImpulsesOf(i);
        for (int32_t k = 0, e = work.bodyCount[i]; k < e; ++k) {
            const Fixture& f = work.fixtures[static_cast<size_t>(b[k].fixture)].f;
            if (f.inverseMass == 0.0f && f.inverseInertia == 0.0f) continue;
            const float ix = impulse[2 * k], iy = impulse[2 * k + 1];
            if (ix != 0.0f || iy != 0.0f) bodies->ApplyImpulse(f.id, ix, iy, b[k].px, b[k].py);
        }
    }
}

} // namespace psolver
