// The passes of linked and grouped particles: springs keep their pairs'
// lengths, elastic triangles their shapes, barrier pairs keep other groups'
// particles from crossing between them, and rigid groups move as one body.
//
// Springs and triangles change the velocities so that, moved by them, the
// pair or triangle comes part of the way (its strength) back to its rest
// shape: a triangle's rest shape is turned to fit where its corners are
// going before it is compared. These passes run on the stepping thread in
// the order of the links.
//
// A rigid group keeps a body of its own: centre of mass, angle, linear and
// angular velocity. Each iteration takes the group's momentum and angular
// momentum from its particles' velocities (what the other particles and
// gravity did to them), meets the fixtures as one body (impulses over all its
// particles' fixture contacts, rounds of them, never pulling), moves the
// body, and puts every particle at its place in the body's frame with the
// body's velocity there. So the distances between its particles never
// change.
#include "Libraries/ParticleSolver/ParticleSolver.h"

#include "Libraries/ParticleSolver/ParticleWork.h"

#include <cmath>

namespace psolver {

namespace {

// The share of a correction that each of two particles takes: a wall
// particle takes none.
void Shares(bool wallA, bool wallB, float* a, float* b) {
    *a = wallA ? 0.0f : (wallB ? 1.0f : 0.5f);
    *b = wallB ? 0.0f : (wallA ? 1.0f : 0.5f);
}

// Whether the segments p0-p1 and q0-q1 cross.
bool Crosses(float p0x, float p0y, float p1x, float p1y, float q0x, float q0y, float q1x, float q1y) {
    auto side = [](float ax, float ay, float bx, float by, float cx, float cy) {
        return (bx - ax) * (cy - ay) - (by - ay) * (cx - ax);
    };
    const float d1 = side(q0x, q0y, q1x, q1y, p0x, p0y), d2 = side(q0x, q0y, q1x, q1y, p1x, p1y);
    const float d3 = side(p0x, p0y, p1x, p1y, q0x, q0y), d4 = side(p0x, p0y, p1x, p1y, q1x, q1y);
    return ((d1 > 0.0f && d2 <= 0.0f) || (d1 < 0.0f && d2 >= 0.0f)) &&
           ((d3 > 0.0f && d4 < 0.0f) || (d3 < 0.0f && d4 > 0.0f));
}

} // namespace

void ParticleSystem::SolveSprings(const Params& p) {
    const float h = p.h;
    const float strength = std::clamp(springStrength, 0.0f, 1.0f) / h;
    for (const Pair& pair : m_pairs) {
        if ((pair.flags & kSpringParticle) == 0) continue;
        const int32_t a = pair.a, b = pair.b;
        const float dx = (m_x[b] + h * m_vx[b]) - (m_x[a] + h * m_vx[a]);
        const float dy = (m_y[b] + h * m_vy[b]) - (m_y[a] + h * m_vy[a]);
        const float length = std::sqrt(dx * dx + dy * dy);
        if (!(length > 0.0f)) continue;
        float sa = 0.0f, sb = 0.0f;
        Shares((m_flags[a] & kWallParticle) != 0, (m_flags[b] & kWallParticle) != 0, &sa, &sb);
        // Towards the rest length, and the stretching speed damped.
        const float stretching = ((m_vx[b] - m_vx[a]) * dx + (m_vy[b] - m_vy[a]) * dy) / length;
        const float change = strength * (pair.rest - length) / length - kLinkDamping * stretching / length;
        m_vx[a] -= sa * change * dx;
        m_vy[a] -= sa * change * dy;
        m_vx[b] += sb * change * dx;
        m_vy[b] += sb * change * dy;
    }
}

void ParticleSystem::SolveElastic(const Params& p) {
    const float h = p.h;
    const float strength = std::clamp(elasticStrength, 0.0f, 1.0f) / h;
    for (const Triad& t : m_triads) {
        const int32_t corner[3] = {t.a, t.b, t.c};
        // Where the corners are going, about their centre.
        float qx[3], qy[3], mx = 0.0f, my = 0.0f;
        for (int k = 0; k < 3; ++k) {
            qx[k] = m_x[corner[k]] + h * m_vx[corner[k]];
            qy[k] = m_y[corner[k]] + h * m_vy[corner[k]];
            mx += qx[k] / 3.0f;
            my += qy[k] / 3.0f;
        }
        // The turn of the rest shape that fits them best.
        float cross = 0.0f, dot = 0.0f;
        for (int k = 0; k < 3; ++k) {
            cross += t.ox[k] * (qy[k] - my) - t.oy[k] * (qx[k] - mx);
            dot += t.ox[k] * (qx[k] - mx) + t.oy[k] * (qy[k] - my);
        }
        const float length = std::sqrt(cross * cross + dot * dot);
        if (!(length > 0.0f)) continue;
        const float s = cross / length, c = dot / length;
        // The triangle's own motion: the mean velocity and the turn of its
        // corners about their centre. What the corners do besides it (the
        // wobble) is damped.
        float vx = 0.0f, vy = 0.0f;
        for (int k = 0; k < 3; ++k) {
            vx += m_vx[corner[k]] / 3.0f;
            vy += m_vy[corner[k]] / 3.0f;
        }
        float angular = 0.0f, spread = 0.0f;
        for (int k = 0; k < 3; ++k) {
            const float rx = qx[k] - mx, ry = qy[k] - my;
            angular += rx * (m_vy[corner[k]] - vy) - ry * (m_vx[corner[k]] - vx);
            spread += rx * rx + ry * ry;
        }
        const float omega = spread > 0.0f ? angular / spread : 0.0f;
        for (int k = 0; k < 3; ++k) {
            const int32_t i = corner[k];
            if ((m_flags[i] & kWallParticle) != 0) continue;
            const float tx = mx + c * t.ox[k] - s * t.oy[k], ty = my + s * t.ox[k] + c * t.oy[k];
            const float rx = qx[k] - mx, ry = qy[k] - my;
            m_vx[i] += strength * (tx - qx[k]) + kLinkDamping * (vx - omega * ry - m_vx[i]);
            m_vy[i] += strength * (ty - qy[k]) + kLinkDamping * (vy + omega * rx - m_vy[i]);
        }
    }
}

void ParticleSystem::SolveBarriers(Work& work, const Params& p) {
    const float h = p.h;
    const float inverseCell = 1.0f / p.diameter;
    for (const Pair& pair : m_pairs) {
        if ((pair.flags & kBarrierParticle) == 0) continue;
        const int32_t a = pair.a, b = pair.b;
        const int32_t group = m_group[a];
        const float ax = m_x[a], ay = m_y[a], bx = m_x[b], by = m_y[b];
        const float svx = 0.5f * (m_vx[a] + m_vx[b]), svy = 0.5f * (m_vy[a] + m_vy[b]);
        const float ex = bx - ax, ey = by - ay;
        const float length = std::sqrt(ex * ex + ey * ey);
        if (!(length > 0.0f)) continue;
        const float nx = -ey / length, ny = ex / length;
        // Every particle that may cross the segment within the iteration lies
        // within a diameter of it, in the cells two around its middle.
        const int32_t cx = CellCoordinate(0.5f * (ax + bx), inverseCell);
        const int32_t cy = CellCoordinate(0.5f * (ay + by), inverseCell);
        for (int32_t dy = -2; dy <= 2; ++dy) {
            for (int32_t dx = -2; dx <= 2; ++dx) {
                const int32_t ox = cx + dx, oy = cy + dy;
                const uint32_t bucket = CellHash(ox, oy) & work.bucketMask;
                for (int32_t k = work.bucketStart[bucket], e = work.bucketStart[bucket + 1]; k < e; ++k) {
                    const Work::Item& item = work.bucketItems[k];
                    const int32_t c = item.index;
                    if (item.cellX != ox || item.cellY != oy || m_group[c] == group) continue;
                    if ((m_flags[c] & kWallParticle) != 0) continue;
                    // The particle's move relative to the segment.
                    const float rvx = m_vx[c] - svx, rvy = m_vy[c] - svy;
                    if (!Crosses(m_x[c], m_y[c], m_x[c] + h * rvx, m_y[c] + h * rvy, ax, ay, bx, by))
                        continue;
                    const float vn = rvx * nx + rvy * ny;
                    m_vx[c] -= vn * nx;
                    m_vy[c] -= vn * ny;
                }
            }
        }
    }
}

void ParticleSystem::PrepareRigid(Group& group) {
    const int32_t n = group.last - group.first;
    float cx = 0.0f, cy = 0.0f;
    for (int32_t i = group.first; i < group.last; ++i) {
        cx += m_x[i];
        cy += m_y[i];
    }
    if (n > 0) {
        cx /= static_cast<float>(n);
        cy /= static_cast<float>(n);
    }
    const float c = std::cos(group.angle), s = std::sin(group.angle);
    for (int32_t i = group.first; i < group.last; ++i) {
        const float dx = m_x[i] - cx, dy = m_y[i] - cy;
        m_localX[i] = c * dx + s * dy;
        m_localY[i] = -s * dx + c * dy;
    }
    group.centreX = cx;
    group.centreY = cy;
    const float ox = group.x - cx, oy = group.y - cy;
    group.originX = c * ox + s * oy;
    group.originY = -s * ox + c * oy;
    group.rigidReady = true;
}

void ParticleSystem::SolveRigidGroups(Work& work, const Params& p) {
    const float h = p.h;
    for (Group& g : m_groups) {
        if (!g.live || (g.flags & kRigidGroup) == 0 || g.last <= g.first) continue;
        if (!g.rigidReady) PrepareRigid(g);
        const int32_t n = g.last - g.first;
        float c = std::cos(g.angle), s = std::sin(g.angle);
        // Momentum and angular momentum of the particles, per particle mass.
        float vx = 0.0f, vy = 0.0f;
        for (int32_t i = g.first; i < g.last; ++i) {
            vx += m_vx[i];
            vy += m_vy[i];
        }
        vx /= static_cast<float>(n);
        vy /= static_cast<float>(n);
        float angular = 0.0f, spread = 0.0f;
        for (int32_t i = g.first; i < g.last; ++i) {
            const float rx = c * m_localX[i] - s * m_localY[i], ry = s * m_localX[i] + c * m_localY[i];
            angular += rx * (m_vy[i] - vy) - ry * (m_vx[i] - vx);
            spread += rx * rx + ry * ry;
        }
        float omega = spread > 0.0f ? angular / spread : 0.0f;

        if (!work.fixtures.empty()) {
            const float mass = p.mass * static_cast<float>(n);
            const float inertia = p.mass * spread;
            // Accumulated impulses of the group's contacts, in order.
            int32_t contacts = 0;
            for (int32_t i = g.first; i < g.last; ++i)
                contacts += work.bodyCount[i];
            work.rigidImpulse.assign(static_cast<size_t>(contacts), 0.0f);
            for (int32_t round = 0; round < kRigidContactRounds && contacts > 0; ++round) {
                int32_t at = 0;
                for (int32_t i = g.first; i < g.last; ++i) {
                    const BodyContact* b = work.BodyContactsOf(i);
                    float* impulse = work.BodyImpulsesOf(i);
                    const float rx = m_x[i] - g.centreX, ry = m_y[i] - g.centreY;
                    for (int32_t k = 0, e = work.bodyCount[i]; k < e; ++k, ++at) {
                        const BodyContact& bc = b[k];
                        const Fixture& f = work.fixtures[static_cast<size_t>(bc.fixture)].f;
                        const float fx = m_x[i] - f.centreX, fy = m_y[i] - f.centreY;
                        const float ux = vx - omega * ry - (f.vx - f.angularVelocity * fy);
                        const float uy = vy + omega * rx - (f.vy + f.angularVelocity * fx);
                        const float vn = ux * bc.nx + uy * bc.ny;
                        const float gap = bc.distance - p.slop;
                        const float limit = gap > 0.0f ? -gap / h : -kRigidPushOut * gap / h;
                        const float rn = rx * bc.ny - ry * bc.nx, fn = fx * bc.ny - fy * bc.nx;
                        float k2 = 1.0f / mass + f.inverseMass + f.inverseInertia * fn * fn;
                        if (inertia > 0.0f) k2 += rn * rn / inertia;
                        float& total = work.rigidImpulse[static_cast<size_t>(at)];
                        const float next = std::max(0.0f, total + (limit - vn) / k2);
                        const float change = next - total;
                        total = next;
                        vx += change * bc.nx / mass;
                        vy += change * bc.ny / mass;
                        if (inertia > 0.0f) omega += change * rn / inertia;
                        impulse[2 * k] -= change * bc.nx;
                        impulse[2 * k + 1] -= change * bc.ny;
                    }
                }
            }
        }

        // The body moves; its particles take their places and its velocity.
        g.centreX += h * vx;
        g.centreY += h * vy;
        g.angle += h * omega;
        c = std::cos(g.angle), s = std::sin(g.angle);
        for (int32_t i = g.first; i < g.last; ++i) {
            const float rx = c * m_localX[i] - s * m_localY[i], ry = s * m_localX[i] + c * m_localY[i];
            m_x[i] = g.centreX + rx;
            m_y[i] = g.centreY + ry;
            m_vx[i] = vx - omega * ry;
            m_vy[i] = vy + omega * rx;
        }
        g.x = g.centreX + c * g.originX - s * g.originY;
        g.y = g.centreY + s * g.originX + c * g.originY;
    }
}

} // namespace psolver
