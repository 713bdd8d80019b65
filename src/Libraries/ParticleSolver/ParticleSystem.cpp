// The particle store: creation singly and by group lattice, deletion and the
// zombie pass, flags, joining groups and the groups' summaries.
//
// What must always hold between calls: every per-particle array has Count()
// entries; a live group's range [first, last) lies within 0 .. Count() and
// the ranges of live groups do not overlap; m_group[i] is the slot of the
// live group whose range holds i, else -1; every pair and triad names
// particles of one live group.
#include "Libraries/ParticleSolver/ParticleSolver.h"

#include "Libraries/ParticleSolver/ParticleWork.h"

#include <algorithm>
#include <cmath>

namespace psolver {

void Shape::SetCircle(float r) {
    kind = kCircle;
    radius = std::fabs(r);
    count = 0;
}

void Shape::SetBox(float halfWidth, float halfHeight) {
    kind = kPolygon;
    count = 4;
    const float xs[4] = {-halfWidth, halfWidth, halfWidth, -halfWidth};
    const float ys[4] = {-halfHeight, -halfHeight, halfHeight, halfHeight};
    std::copy(xs, xs + 4, x);
    std::copy(ys, ys + 4, y);
}

bool Shape::AddPoint(float px, float py) {
    if (kind != kPolygon || count >= kMaxPoints) return false;
    x[count] = px;
    y[count] = py;
    ++count;
    return true;
}

namespace {

// Twice the signed area of the polygon.
float TwiceArea(const Shape& s) {
    float area = 0.0f;
    for (int32_t i = 0; i < s.count; ++i) {
        const int32_t j = (i + 1) % s.count;
        area += s.x[i] * s.y[j] - s.x[j] * s.y[i];
    }
    return area;
}

// The x range where the row at height ly crosses the shape (a convex outline
// or a circle, in its own frame); false when it misses the shape.
bool RowSpan(const Shape& shape, float ly, float* x0, float* x1) {
    if (shape.kind == Shape::kCircle) {
        const float h = shape.radius * shape.radius - ly * ly;
        if (h < 0.0f) return false;
        *x1 = std::sqrt(h);
        *x0 = -*x1;
        return true;
    }
    bool hit = false;
    for (int32_t i = 0; i < shape.count; ++i) {
        const int32_t j = (i + 1) % shape.count;
        const float ya = shape.y[i], yb = shape.y[j];
        if (ly < std::min(ya, yb) || ly > std::max(ya, yb)) continue;
        const float t = ya == yb ? 0.0f : (ly - ya) / (yb - ya);
        const float xa = shape.x[i] + t * (shape.x[j] - shape.x[i]);
        const float xb = ya == yb ? shape.x[j] : xa;
        *x0 = hit ? std::min({*x0, xa, xb}) : std::min(xa, xb);
        *x1 = hit ? std::max({*x1, xa, xb}) : std::max(xa, xb);
        hit = true;
    }
    return hit;
}

// A lattice place (row, column) as one number that sorts row by row, then by
// column (columns lie within +-2^31).
int64_t Place(int64_t row, int64_t column) {
    return row * (int64_t{1} << 32) + column;
}

int64_t RowOf(int64_t place) {
    return (place + (int64_t{1} << 31)) >> 32;
}

} // namespace

bool Shape::Valid() const {
    if (kind == kCircle) return radius > 0.0f;
    return kind == kPolygon && count >= 3 && std::fabs(TwiceArea(*this)) > 1e-9f;
}

bool Shape::Contains(float px, float py) const {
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

ParticleSystem::ParticleSystem() : m_work(new Work) {}

ParticleSystem::~ParticleSystem() {
    delete m_work;
}

float ParticleSystem::ParticleMass() const {
    const float stride = kLatticeStride * 2.0f * radius;
    return density * stride * stride;
}

void ParticleSystem::Append(uint32_t flags, float x, float y, float vx, float vy, Colour colour,
                            intptr_t user, int32_t group) {
    m_flags.push_back(flags);
    m_zombies = m_zombies || (flags & kZombieParticle) != 0;
    m_x.push_back(x);
    m_y.push_back(y);
    m_vx.push_back(vx);
    m_vy.push_back(vy);
    m_colour.push_back(colour);
    m_user.push_back(user);
    m_group.push_back(group);
    m_localX.push_back(0.0f);
    m_localY.push_back(0.0f);
    m_staticPressure.push_back(0.0f);
}

int32_t ParticleSystem::Create(uint32_t flags, float x, float y, float vx, float vy, Colour colour,
                               intptr_t userData) {
    if ((maxCount > 0 && Count() >= maxCount) || Count() >= kMaxParticles) return -1;
    Append(flags, x, y, vx, vy, colour, userData, -1);
    return Count() - 1;
}

bool ParticleSystem::Delete(int32_t index) {
    if (index < 0 || index >= Count()) return false;
    m_flags[index] |= kZombieParticle;
    m_zombies = true;
    return true;
}

int32_t ParticleSystem::DeleteInShape(const Shape& shape, float x, float y, float angle) {
    const float c = std::cos(angle), s = std::sin(angle);
    int32_t marked = 0;
    for (int32_t i = 0, n = Count(); i < n; ++i) {
        // The particle in the shape's frame.
        const float dx = m_x[i] - x, dy = m_y[i] - y;
        if (!shape.Contains(dx * c + dy * s, -dx * s + dy * c)) continue;
        m_flags[i] |= kZombieParticle;
        m_zombies = true;
        ++marked;
    }
    return marked;
}

bool ParticleSystem::SetFlags(int32_t index, uint32_t flags) {
    if (index < 0 || index >= Count()) return false;
    m_flags[index] = flags;
    m_zombies = m_zombies || (flags & kZombieParticle) != 0;
    return true;
}

void ParticleSystem::SetFlagsByCategory(int32_t category, uint32_t flags) {
    for (int32_t i = 0, n = Count(); i < n; ++i)
        if (category == 0 || static_cast<int32_t>(m_user[i]) == category) m_flags[i] = flags;
    m_zombies = m_zombies || (flags & kZombieParticle) != 0;
}

template <typename Visit>
bool ParticleSystem::ForLattice(const Shape& shape, int64_t limit, Visit&& visit) const {
    // The shape's bounds in its own frame, then a lattice over them whose
    // rows and columns are counted in integers (a sum of strides would stop
    // growing on a large shape).
    float minX = -shape.radius, maxX = shape.radius, minY = -shape.radius, maxY = shape.radius;
    if (shape.kind == Shape::kPolygon) {
        minX = *std::min_element(shape.x, shape.x + shape.count);
        maxX = *std::max_element(shape.x, shape.x + shape.count);
        minY = *std::min_element(shape.y, shape.y + shape.count);
        maxY = *std::max_element(shape.y, shape.y + shape.count);
    }
    const float stride = kLatticeStride * 2.0f * radius;
    if (!(stride > 0.0f) || !std::isfinite(stride)) return true;
    const double rowFirst = std::floor(static_cast<double>(minY) / stride);
    const double rowLast = std::floor(static_cast<double>(maxY) / stride);
    const double colFirst = std::floor(static_cast<double>(minX) / stride);
    const double colLast = std::floor(static_cast<double>(maxX) / stride);
    // A shape of more rows than the limit is refused without counting, so
    // that the count costs at most the limit's points and rows.
    if (!(rowLast - rowFirst < static_cast<double>(limit)) || !std::isfinite(colFirst) ||
        !std::isfinite(colLast))
        return false;
    int64_t taken = 0;
    for (auto row = static_cast<int64_t>(rowFirst); row <= static_cast<int64_t>(rowLast); ++row) {
        const float ly = static_cast<float>(row) * stride;
        float x0 = 0.0f, x1 = 0.0f;
        if (!RowSpan(shape, ly, &x0, &x1)) continue;
        // One column of slack on each side: Contains decides.
        const auto first =
            static_cast<int64_t>(std::max(colFirst, std::floor(static_cast<double>(x0) / stride) - 1.0));
        const auto last =
            static_cast<int64_t>(std::min(colLast, std::floor(static_cast<double>(x1) / stride) + 1.0));
        for (int64_t col = first; col <= last; ++col) {
            const float lx = static_cast<float>(col) * stride;
            if (!shape.Contains(lx, ly)) continue;
            if (++taken > limit) return false;
            visit(row, col, lx, ly);
        }
    }
    return true;
}

int32_t ParticleSystem::CreateGroup(const GroupDef& def, const Shape& shape) {
    if (!shape.Valid()) return -1;
    // Counted first: a group that would take the system past its hard limit
    // is refused whole.
    if (!ForLattice(shape, kMaxParticles - Count(), [](int64_t, int64_t, float, float) {})) return -1;
    int32_t slot = 0;
    while (slot < GroupSlots() && m_groups[slot].live)
        ++slot;
    if (slot == GroupSlots()) m_groups.resize(static_cast<size_t>((GroupSlots() * 3 + 3) / 2));

    const float c = std::cos(def.angle), s = std::sin(def.angle);
    Group& group = m_groups[slot];
    group = Group{};
    group.first = group.last = Count();
    group.live = true;
    group.flags = def.groupFlags;
    group.x = def.x;
    group.y = def.y;
    group.angle = def.angle;
    std::vector<int64_t> places;
    ForLattice(shape, kMaxParticles, [&](int64_t row, int64_t col, float lx, float ly) {
        if (maxCount > 0 && Count() >= maxCount) return;
        const float wx = def.x + lx * c - ly * s, wy = def.y + lx * s + ly * c;
        // Turning about the group's origin adds to its linear velocity.
        Append(def.particleFlags, wx, wy, def.vx - def.angularVelocity * (wy - def.y),
               def.vy + def.angularVelocity * (wx - def.x), def.colour, def.userData, slot);
        places.push_back(Place(row, col));
    });
    group.last = Count();
    LinkLattice(group.first, places, def.particleFlags);
    return slot;
}

void ParticleSystem::LinkLattice(int32_t first, const std::vector<int64_t>& places, uint32_t flags) {
    const uint32_t pairFlags = flags & (kSpringParticle | kBarrierParticle);
    const bool triads = (flags & kElasticParticle) != 0;
    if (pairFlags == 0 && !triads) return;
    // The places come row by row, each row from left to right: sorted.
    auto find = [&](int64_t row, int64_t col) {
        const auto it = std::lower_bound(places.begin(), places.end(), Place(row, col));
        return it != places.end() && *it == Place(row, col)
                   ? first + static_cast<int32_t>(it - places.begin())
                   : -1;
    };
    auto pair = [&](int32_t a, int32_t b) {
        if (a < 0 || b < 0) return;
        const float dx = m_x[b] - m_x[a], dy = m_y[b] - m_y[a];
        m_pairs.push_back(Pair{a, b, std::sqrt(dx * dx + dy * dy), pairFlags});
    };
    auto triad = [&](int32_t a, int32_t b, int32_t c) {
        if (a < 0 || b < 0 || c < 0) return;
        Triad t{a, b, c, {}, {}};
        const float mx = (m_x[a] + m_x[b] + m_x[c]) / 3.0f, my = (m_y[a] + m_y[b] + m_y[c]) / 3.0f;
        const int32_t corners[3] = {a, b, c};
        for (int k = 0; k < 3; ++k) {
            t.ox[k] = m_x[corners[k]] - mx;
            t.oy[k] = m_y[corners[k]] - my;
        }
        m_triads.push_back(t);
    };
    for (size_t k = 0; k < places.size(); ++k) {
        const int64_t row = RowOf(places[k]), col = places[k] - Place(row, 0);
        const auto self = first + static_cast<int32_t>(k);
        const int32_t left = find(row, col - 1), up = find(row - 1, col), upLeft = find(row - 1, col - 1);
        if (pairFlags != 0) {
            pair(left, self);
            pair(up, self);
            pair(upLeft, self);
            pair(find(row - 1, col + 1), self);
        }
        if (triads) {
            // The lattice square above and to the left, as two triangles.
            triad(upLeft, up, left);
            triad(up, self, left);
        }
    }
}

void ParticleSystem::MoveRange(int32_t first, int32_t last, int32_t to) {
    if (to >= first) return;
    auto rotate = [&](auto& v) { std::rotate(v.begin() + to, v.begin() + first, v.begin() + last); };
    rotate(m_flags);
    rotate(m_x);
    rotate(m_y);
    rotate(m_vx);
    rotate(m_vy);
    rotate(m_colour);
    rotate(m_user);
    rotate(m_group);
    rotate(m_localX);
    rotate(m_localY);
    rotate(m_staticPressure);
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
    auto moved = [&](int32_t i) {
        if (i >= to && i < first) return i + length;
        if (i >= first && i < last) return i - (first - to);
        return i;
    };
    for (Pair& p : m_pairs)
        p.a = moved(p.a), p.b = moved(p.b);
    for (Triad& t : m_triads)
        t.a = moved(t.a), t.b = moved(t.b), t.c = moved(t.c);
}

bool ParticleSystem::JoinGroups(int32_t a, int32_t b) {
    if (a == b || a < 0 || b < 0 || a >= GroupSlots() || b >= GroupSlots() || !m_groups[a].live ||
        !m_groups[b].live)
        return false;
    Group& ga = m_groups[a];
    Group& gb = m_groups[b];
    for (int32_t i = gb.first; i < gb.last; ++i)
        m_group[i] = a;
    if (gb.first < ga.first) {
        // b's particles lie before a's: a's move down next to them.
        MoveRange(ga.first, ga.last, gb.last);
        ga.first = gb.first;
    } else {
        MoveRange(gb.first, gb.last, ga.last);
        ga.last += gb.last - gb.first;
    }
    gb.live = false;
    // A rigid group takes the joined particles' places afresh.
    ga.rigidReady = false;
    return true;
}

bool ParticleSystem::DestroyGroup(int32_t group) {
    if (group < 0 || group >= GroupSlots() || !m_groups[group].live) return false;
    for (int32_t i = m_groups[group].first; i < m_groups[group].last; ++i) {
        m_flags[i] |= kZombieParticle;
        m_group[i] = -1;
    }
    m_zombies = true;
    m_groups[group].live = false;
    return true;
}

bool ParticleSystem::GetGroupInfo(int32_t group, GroupInfo* info) const {
    if (group < 0 || group >= GroupSlots() || !m_groups[group].live) return false;
    const Group& g = m_groups[group];
    *info = GroupInfo{};
    info->first = g.first;
    info->last = g.last;
    info->flags = g.flags;
    info->x = g.x;
    info->y = g.y;
    info->angle = g.angle;
    const int32_t n = g.last - g.first;
    if (n <= 0) return true;
    const float mass = ParticleMass();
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

bool ParticleSystem::SetGroupFlags(int32_t group, uint32_t flags) {
    if (group < 0 || group >= GroupSlots() || !m_groups[group].live) return false;
    Group& g = m_groups[group];
    if ((flags & kRigidGroup) != 0 && (g.flags & kRigidGroup) == 0) g.rigidReady = false;
    g.flags = flags;
    return true;
}

void ParticleSystem::RemoveZombies() {
    // Most steps have none.
    if (!m_zombies) return;
    m_zombies = false;
    const int32_t n = Count();
    // m_remap[i]: the particles kept before i (the new index of i when it is
    // kept); m_remap[n]: all kept.
    int32_t kept = 0;
    m_remap.resize(static_cast<size_t>(n) + 1);
    for (int32_t i = 0; i < n; ++i) {
        m_remap[i] = kept;
        if ((m_flags[i] & kZombieParticle) == 0) ++kept;
    }
    m_remap[n] = kept;
    if (kept == n) return;
    auto gone = [&](int32_t i) { return (m_flags[i] & kZombieParticle) != 0; };
    std::erase_if(m_pairs, [&](const Pair& p) { return gone(p.a) || gone(p.b); });
    std::erase_if(m_triads, [&](const Triad& t) { return gone(t.a) || gone(t.b) || gone(t.c); });
    for (Pair& p : m_pairs)
        p.a = m_remap[p.a], p.b = m_remap[p.b];
    for (Triad& t : m_triads)
        t.a = m_remap[t.a], t.b = m_remap[t.b], t.c = m_remap[t.c];
    for (int32_t i = 0; i < n; ++i) {
        if (gone(i)) continue;
        const int32_t to = m_remap[i];
        if (to == i) continue;
        m_flags[to] = m_flags[i];
        m_x[to] = m_x[i];
        m_y[to] = m_y[i];
        m_vx[to] = m_vx[i];
        m_vy[to] = m_vy[i];
        m_colour[to] = m_colour[i];
        m_user[to] = m_user[i];
        m_group[to] = m_group[i];
        m_localX[to] = m_localX[i];
        m_localY[to] = m_localY[i];
        m_staticPressure[to] = m_staticPressure[i];
    }
    for (Group& g : m_groups) {
        if (!g.live) continue;
        g.first = m_remap[g.first];
        g.last = m_remap[g.last];
    }
    const auto size = static_cast<size_t>(kept);
    for (auto* v : {&m_x, &m_y, &m_vx, &m_vy, &m_localX, &m_localY, &m_staticPressure})
        v->resize(size);
    m_flags.resize(size);
    m_colour.resize(size);
    m_user.resize(size);
    m_group.resize(size);
}

} // namespace psolver
