#include "Files/Physics/Physics_Particles.h"

#include <algorithm>
#include <cmath>

void ParticleShape::SetCircle(float r) {
    kind = kCircle;
    radius = std::fabs(r);
    count = 0;
}

void ParticleShape::SetBox(float halfWidth, float halfHeight) {
    kind = kPolygon;
    count = 4;
    const float xs[4] = {-halfWidth, halfWidth, halfWidth, -halfWidth};
    const float ys[4] = {-halfHeight, -halfHeight, halfHeight, halfHeight};
    std::copy(xs, xs + 4, x);
    std::copy(ys, ys + 4, y);
}

bool ParticleShape::AddPoint(float px, float py) {
    if (kind != kPolygon || count >= kMaxPoints) return false;
    x[count] = px;
    y[count] = py;
    ++count;
    return true;
}

namespace {

// Twice the signed area of the polygon.
float TwiceArea(const ParticleShape& s) {
    float area = 0.0f;
    for (int32_t i = 0; i < s.count; ++i) {
        const int32_t j = (i + 1) % s.count;
        area += s.x[i] * s.y[j] - s.x[j] * s.y[i];
    }
    return area;
}

} // namespace

bool ParticleShape::Valid() const {
    if (kind == kCircle) return radius > 0.0f;
    return kind == kPolygon && count >= 3 && std::fabs(TwiceArea(*this)) > 1e-9f;
}

bool ParticleShape::Contains(float px, float py) const {
    if (kind == kCircle) return px * px + py * py <= radius * radius;
    if (kind != kPolygon || count < 3) return false;
    // Inside a convex outline of either winding: on the inner side of every
    // edge.
    const float sign = TwiceArea(*this) < 0.0f ? -1.0f : 1.0f;
    for (int32_t i = 0; i < count; ++i) {
        const int32_t j = (i + 1) % count;
        const float cross = (x[j] - x[i]) * (py - y[i]) - (y[j] - y[i]) * (px - x[i]);
        if (cross * sign < 0.0f) return false;
    }
    return true;
}

void PhysicsParticles::Append(uint32_t flags, float x, float y, float vx, float vy, ParticleColour colour,
                              intptr_t user) {
    m_flags.push_back(flags);
    m_x.push_back(x);
    m_y.push_back(y);
    m_vx.push_back(vx);
    m_vy.push_back(vy);
    m_colour.push_back(colour);
    m_user.push_back(user);
}

int32_t PhysicsParticles::Create(uint32_t flags, float x, float y, float vx, float vy, ParticleColour colour,
                                 intptr_t userData) {
    if (maxCount > 0 && Count() >= maxCount) return -1;
    Append(flags, x, y, vx, vy, colour, userData);
    return Count() - 1;
}

bool PhysicsParticles::Delete(int32_t index) {
    if (index < 0 || index >= Count()) return false;
    m_flags[index] |= kZombieFlag;
    return true;
}

int32_t PhysicsParticles::DeleteInShape(const ParticleShape& shape, float x, float y, float angle) {
    const float c = std::cos(angle), s = std::sin(angle);
    int32_t marked = 0;
    for (int32_t i = 0, n = Count(); i < n; ++i) {
        // The particle in the shape's frame.
        const float dx = m_x[i] - x, dy = m_y[i] - y;
        if (!shape.Contains(dx * c + dy * s, -dx * s + dy * c)) continue;
        m_flags[i] |= kZombieFlag;
        ++marked;
    }
    return marked;
}

bool PhysicsParticles::SetFlags(int32_t index, uint32_t flags) {
    if (index < 0 || index >= Count()) return false;
    m_flags[index] = flags;
    return true;
}

void PhysicsParticles::SetFlagsByCategory(int32_t category, uint32_t flags) {
    for (int32_t i = 0, n = Count(); i < n; ++i)
        if (category == 0 || static_cast<int32_t>(m_user[i]) == category) m_flags[i] = flags;
}

int32_t PhysicsParticles::CreateGroup(const ParticleGroupDef& def, const ParticleShape& shape) {
    if (!shape.Valid()) return -1;
    int32_t slot = 0;
    while (slot < GroupSlots() && m_groups[slot].live)
        ++slot;
    if (slot == GroupSlots()) m_groups.resize(static_cast<size_t>((GroupSlots() * 3 + 3) / 2));

    // The shape's bounds in its own frame, then a lattice over them.
    float minX = -shape.radius, maxX = shape.radius, minY = -shape.radius, maxY = shape.radius;
    if (shape.kind == ParticleShape::kPolygon) {
        minX = *std::min_element(shape.x, shape.x + shape.count);
        maxX = *std::max_element(shape.x, shape.x + shape.count);
        minY = *std::min_element(shape.y, shape.y + shape.count);
        maxY = *std::max_element(shape.y, shape.y + shape.count);
    }
    const float stride = 0.75f * 2.0f * radius;
    const float c = std::cos(def.angle), s = std::sin(def.angle);
    Group& group = m_groups[slot];
    group = Group{Count(), Count(), true, def.groupFlags, def.x, def.y, def.angle};
    if (stride > 0.0f) {
        for (float ly = std::floor(minY / stride) * stride; ly <= maxY; ly += stride) {
            for (float lx = std::floor(minX / stride) * stride; lx <= maxX; lx += stride) {
                if (!shape.Contains(lx, ly)) continue;
                if (maxCount > 0 && Count() >= maxCount) break;
                const float wx = def.x + lx * c - ly * s, wy = def.y + lx * s + ly * c;
                // Turning about the group's origin adds to its linear velocity.
                Append(def.particleFlags, wx, wy, def.vx - def.angularVelocity * (wy - def.y),
                       def.vy + def.angularVelocity * (wx - def.x), def.colour, def.userData);
            }
        }
    }
    group.last = Count();
    return slot;
}

void PhysicsParticles::MoveRange(int32_t first, int32_t last, int32_t to) {
    if (to >= first) return;
    auto rotate = [&](auto& v) { std::rotate(v.begin() + to, v.begin() + first, v.begin() + last); };
    rotate(m_flags);
    rotate(m_x);
    rotate(m_y);
    rotate(m_vx);
    rotate(m_vy);
    rotate(m_colour);
    rotate(m_user);
    const int32_t length = last - first;
    for (Group& g : m_groups) {
        if (!g.live) continue;
        if (g.first >= first && g.last <= last && g.first < last) {
            g.first -= first - to;
            g.last -= first - to;
        } else if (g.first >= to && g.first < first) {
            g.first += length;
            g.last += length;
        }
    }
}

bool PhysicsParticles::JoinGroups(int32_t a, int32_t b) {
    if (a == b || a < 0 || b < 0 || a >= GroupSlots() || b >= GroupSlots() || !m_groups[a].live ||
        !m_groups[b].live)
        return false;
    Group& ga = m_groups[a];
    Group& gb = m_groups[b];
    if (gb.first < ga.first) {
        // b's particles lie before a's: a's move down next to them.
        MoveRange(ga.first, ga.last, gb.last);
        ga.first = gb.first;
    } else {
        MoveRange(gb.first, gb.last, ga.last);
        ga.last += gb.last - gb.first;
    }
    gb.live = false;
    return true;
}

bool PhysicsParticles::DestroyGroup(int32_t group) {
    if (group < 0 || group >= GroupSlots() || !m_groups[group].live) return false;
    for (int32_t i = m_groups[group].first; i < m_groups[group].last; ++i)
        m_flags[i] |= kZombieFlag;
    m_groups[group].live = false;
    return true;
}

bool PhysicsParticles::GroupInfo(int32_t group, ParticleGroupInfo* info) const {
    if (group < 0 || group >= GroupSlots() || !m_groups[group].live) return false;
    const Group& g = m_groups[group];
    *info = ParticleGroupInfo{};
    info->first = g.first;
    info->last = g.last;
    info->flags = g.flags;
    info->x = g.x;
    info->y = g.y;
    info->angle = g.angle;
    const int32_t n = g.last - g.first;
    if (n <= 0) return true;
    const float stride = 0.75f * 2.0f * radius;
    const float mass = density * stride * stride;
    for (int32_t i = g.first; i < g.last; ++i) {
        info->centreX += m_x[i];
        info->centreY += m_y[i];
        info->vx += m_vx[i];
        info->vy += m_vy[i];
    }
    info->centreX /= static_cast<float>(n);
    info->centreY /= static_cast<float>(n);
    info->vx /= static_cast<float>(n);
    info->vy /= static_cast<float>(n);
    info->mass = mass * static_cast<float>(n);
    float angular = 0.0f;
    for (int32_t i = g.first; i < g.last; ++i) {
        const float dx = m_x[i] - info->centreX, dy = m_y[i] - info->centreY;
        info->inertia += mass * (dx * dx + dy * dy);
        angular += mass * (dx * (m_vy[i] - info->vy) - dy * (m_vx[i] - info->vx));
    }
    if (info->inertia > 0.0f) info->angularVelocity = angular / info->inertia;
    return true;
}

bool PhysicsParticles::SetGroupFlags(int32_t group, uint32_t flags) {
    if (group < 0 || group >= GroupSlots() || !m_groups[group].live) return false;
    m_groups[group].flags = flags;
    return true;
}

void PhysicsParticles::RemoveZombies() {
    const int32_t n = Count();
    int32_t kept = 0;
    m_remap.resize(static_cast<size_t>(n) + 1);
    for (int32_t i = 0; i < n; ++i) {
        m_remap[i] = kept;
        if ((m_flags[i] & kZombieFlag) != 0) continue;
        if (kept != i) {
            m_flags[kept] = m_flags[i];
            m_x[kept] = m_x[i];
            m_y[kept] = m_y[i];
            m_vx[kept] = m_vx[i];
            m_vy[kept] = m_vy[i];
            m_colour[kept] = m_colour[i];
            m_user[kept] = m_user[i];
        }
        ++kept;
    }
    if (kept == n) return;
    m_remap[n] = kept;
    for (Group& g : m_groups) {
        if (!g.live) continue;
        g.first = m_remap[g.first];
        g.last = m_remap[g.last];
    }
    for (auto* v : {&m_x, &m_y, &m_vx, &m_vy})
        v->resize(kept);
    m_flags.resize(kept);
    m_colour.resize(kept);
    m_user.resize(kept);
}

void PhysicsParticles::Step(float dt, float gravityX, float gravityY, IParticleCollider* collider) {
    RemoveZombies();
    const float gx = gravityX * gravityScale * dt, gy = gravityY * gravityScale * dt;
    const float keep = 1.0f / (1.0f + dt * std::max(damping, 0.0f));
    float* x = m_x.data();
    float* y = m_y.data();
    float* vx = m_vx.data();
    float* vy = m_vy.data();
    for (int32_t i = 0, n = Count(); i < n; ++i) {
        vx[i] = (vx[i] + gx) * keep;
        vy[i] = (vy[i] + gy) * keep;
        const float nx = x[i] + dt * vx[i], ny = y[i] + dt * vy[i];
        if (collider == nullptr || !collider->Blocked(nx, ny)) {
            x[i] = nx;
            y[i] = ny;
        } else if (!collider->Blocked(nx, y[i])) {
            // Slides along a floor or ceiling.
            x[i] = nx;
            vy[i] = 0.0f;
        } else if (!collider->Blocked(x[i], ny)) {
            y[i] = ny;
            vx[i] = 0.0f;
        } else {
            vx[i] = vy[i] = 0.0f;
        }
    }
}
