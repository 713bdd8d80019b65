/*
 * Runs a particle system held as parallel arrays, one entry in each per particle, with groups as
 * runs [first, last) of indices into them. Deleting just marks a particle as a zombie; the next
 * Step packs the arrays and remaps the groups before it moves anything. Step then integrates all
 * particles in one pass, normally asks the collider once for the obstacles in the box they moved
 * through, sorts these into a grid and takes back moves that end inside one. An index therefore
 * holds until a Step packs the arrays or a join of groups reorders them.
 */
#include "Files/Physics/Physics_Particles.h"

#include <algorithm>
#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// A negative radius counts by its size, so -5 gives 5. A radius of 0 is stored as it is, and Valid
// refuses it later.
void ParticleShape::SetCircle(float r) {
    kind = kCircle;
    radius = std::fabs(r);
    count = 0;
}

// The corners go round the outline in order, which the area and edge tests need, and the box is
// centred on the origin: half sizes 2 and 1 give a box of 4 by 2.
void ParticleShape::SetBox(float halfWidth, float halfHeight) {
    kind = kPolygon;
    count = 4;
    const float xs[4] = {-halfWidth, halfWidth, halfWidth, -halfWidth};
    const float ys[4] = {-halfHeight, -halfHeight, halfHeight, halfHeight};
    std::copy(xs, xs + 4, x);
    std::copy(ys, ys + 4, y);
}

// Points must come in order round the outline, since each is joined to the next and the last back
// to the first. A circle or a full polygon refuses the point and stays unchanged.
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
    // The sign of the sum tells the winding. A box with half sizes 2 and 1 adds 4 for each of its
    // four edges, 16 in all, which is twice its area of 8.
    for (int32_t i = 0; i < s.count; ++i) {
        const int32_t j = (i + 1) % s.count;
        area += s.x[i] * s.y[j] - s.x[j] * s.y[i];
    }
    return area;
}

} // namespace

bool ParticleShape::Valid() const {
    if (kind == kCircle) return radius > 0.0f;
    // Points on one line enclose no area and are refused even when there are three or more. A NaN
    // area fails the comparison too.
    return kind == kPolygon && count >= 3 && std::fabs(TwiceArea(*this)) > 1e-9f;
}

// The point is in the shape's own frame, and a point exactly on the outline counts as inside.
bool ParticleShape::Contains(float px, float py) const {
    if (kind == kCircle) return px * px + py * py <= radius * radius;
    if (kind != kPolygon || count < 3) return false;
    // Inside a convex outline of either winding: on the inner side of every
    // edge.
    const float sign = TwiceArea(*this) < 0.0f ? -1.0f : 1.0f;
    for (int32_t i = 0; i < count; ++i) {
        const int32_t j = (i + 1) % count;
        // The sign tells on which side of the edge the point lies. For the edge (-2,-1) to (2,-1),
        // the point (0,0) gives 4 and is inside, while (0,-2) gives -4 and is outside.
        const float cross = (x[j] - x[i]) * (py - y[i]) - (y[j] - y[i]) * (px - x[i]);
        if (cross * sign < 0.0f) return false;
    }
    return true;
}

// The arrays must grow together, because one index addresses the same particle in each of them. No
// limit is checked here; the callers do that.
void PhysicsParticles::Append(uint32_t flags, float x, float y, float vx, float vy, ParticleColour colour,
                              intptr_t user) {
    m_flags.push_back(flags);
    // Remembers that a zombie may exist, so that RemoveZombies can return at once when there is
    // none.
    m_zombies = m_zombies || (flags & kZombieFlag) != 0;
    m_x.push_back(x);
    m_y.push_back(y);
    m_vx.push_back(vx);
    m_vy.push_back(vy);
    m_colour.push_back(colour);
    m_user.push_back(user);
}

// Returns the new particle's index, or -1 when the system is full. A maxCount of 0 or less sets no
// limit of its own, but kMaxParticles still holds. Zombies count as particles until the next Step
// removes them.
int32_t PhysicsParticles::Create(uint32_t flags, float x, float y, float vx, float vy, ParticleColour colour,
                                 intptr_t userData) {
    if ((maxCount > 0 && Count() >= maxCount) || Count() >= kMaxParticles) return -1;
    Append(flags, x, y, vx, vy, colour, userData);
    return Count() - 1;
}

bool PhysicsParticles::Delete(int32_t index) {
    if (index < 0 || index >= Count()) return false;
    // The entry stays in place, so the other indices and the group ranges remain right until the
    // arrays are packed.
    m_flags[index] |= kZombieFlag;
    m_zombies = true;
    return true;
}

int32_t PhysicsParticles::DeleteInShape(const ParticleShape& shape, float x, float y, float angle) {
    const float c = std::cos(angle), s = std::sin(angle);
    int32_t marked = 0;
    for (int32_t i = 0, n = Count(); i < n; ++i) {
        // The particle in the shape's frame.
        const float dx = m_x[i] - x, dy = m_y[i] - y;
        // This turns the offset back by the shape's angle. At a quarter turn c is 0 and s is 1, so
        // the offset (0,1) becomes (1,0) in the shape's frame.
        if (!shape.Contains(dx * c + dy * s, -dx * s + dy * c)) continue;
        m_flags[i] |= kZombieFlag;
        m_zombies = true;
        ++marked;
    }
    return marked;
}

bool PhysicsParticles::SetFlags(int32_t index, uint32_t flags) {
    if (index < 0 || index >= Count()) return false;
    // The whole flag word is replaced, so a zombie mark not present in the new flags is lost and
    // the particle lives on.
    m_flags[index] = flags;
    m_zombies = m_zombies || (flags & kZombieFlag) != 0;
    return true;
}

// Category 0 means every particle; otherwise the user data, cut to 32 bits, must equal the
// category.
void PhysicsParticles::SetFlagsByCategory(int32_t category, uint32_t flags) {
    for (int32_t i = 0, n = Count(); i < n; ++i)
        if (category == 0 || static_cast<int32_t>(m_user[i]) == category) m_flags[i] = flags;
    // This may be set although no particle matched; RemoveZombies then makes one pass and finds
    // nothing to drop.
    m_zombies = m_zombies || (flags & kZombieFlag) != 0;
}

namespace {

// The x range where the row at height ly crosses the shape (a convex outline
// or a circle, in its own frame); false when it misses the shape.
bool RowSpan(const ParticleShape& shape, float ly, float* x0, float* x1) {
    if (shape.kind == ParticleShape::kCircle) {
        // The square of half the row's width: radius 5 at height 3 gives 25 - 9 = 16, so the row
        // runs from -4 to 4.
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
        // The fraction of the way along the edge at which it reaches ly. A level edge would divide
        // by zero, so it gives both its ends instead.
        const float t = ya == yb ? 0.0f : (ly - ya) / (yb - ya);
        const float xa = shape.x[i] + t * (shape.x[j] - shape.x[i]);
        const float xb = ya == yb ? shape.x[j] : xa;
        *x0 = hit ? std::min({*x0, xa, xb}) : std::min(xa, xb);
        *x1 = hit ? std::max({*x1, xa, xb}) : std::max(xa, xb);
        hit = true;
    }
    return hit;
}

} // namespace

// Visits, row by row, the lattice points that lie inside the shape, in its own frame. Returns
// false as soon as there are more than limit points, by which time up to limit of them have been
// visited; CreateGroup therefore runs it once just to count.
template <typename Visit>
bool PhysicsParticles::ForLattice(const ParticleShape& shape, int64_t limit, Visit&& visit) const {
    // The shape's bounds in its own frame, then a lattice over them whose
    // rows and columns are counted in integers (a sum of strides would stop
    // growing on a large shape).
    float minX = -shape.radius, maxX = shape.radius, minY = -shape.radius, maxY = shape.radius;
    if (shape.kind == ParticleShape::kPolygon) {
        // The polygon needs at least one point here, which Valid has made sure of in CreateGroup.
        minX = *std::min_element(shape.x, shape.x + shape.count);
        maxX = *std::max_element(shape.x, shape.x + shape.count);
        minY = *std::min_element(shape.y, shape.y + shape.count);
        maxY = *std::max_element(shape.y, shape.y + shape.count);
    }
    // Neighbours stand three quarters of a diameter apart. With radius 2 the stride is 3, so a box
    // with half sizes 4 has points at -3, 0 and 3 on each axis, nine in all.
    const float stride = 0.75f * 2.0f * radius;
    // Written as a negation so that a NaN stride ends here too. Nothing is visited and the result
    // is true, so the group is made without particles.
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
            visit(lx, ly);
        }
    }
    return true;
}

// Returns the group's slot, or -1 with nothing changed when the shape is not valid or the hard
// limit would be passed.
int32_t PhysicsParticles::CreateGroup(const ParticleGroupDef& def, const ParticleShape& shape) {
    if (!shape.Valid()) return -1;
    // Counted first: a group that would take the system past its hard limit
    // is refused whole.
    if (!ForLattice(shape, kMaxParticles - Count(), [](float, float) {})) return -1;
    int32_t slot = 0;
    while (slot < GroupSlots() && m_groups[slot].live)
        ++slot;
    // No slot is free, so the table grows by about half, from 0 to 1, 3, 6 and then 10 slots; slot
    // is now the first new one.
    if (slot == GroupSlots()) m_groups.resize(static_cast<size_t>((GroupSlots() * 3 + 3) / 2));

    const float c = std::cos(def.angle), s = std::sin(def.angle);
    Group& group = m_groups[slot];
    // The range starts empty at the end of the arrays. The particles are appended next to each
    // other, so setting last afterwards is enough to cover them.
    group = Group{Count(), Count(), true, def.groupFlags, def.x, def.y, def.angle};
    ForLattice(shape, kMaxParticles, [&](float lx, float ly) {
        // The soft limit cuts the group short instead of refusing it: with 90 particles, a
        // maxCount of 100 and 25 lattice points, the first 10 are made.
        if (maxCount > 0 && Count() >= maxCount) return;
        const float wx = def.x + lx * c - ly * s, wy = def.y + lx * s + ly * c;
        // Turning about the group's origin adds to its linear velocity.
        Append(def.particleFlags, wx, wy, def.vx - def.angularVelocity * (wy - def.y),
               def.vy + def.angularVelocity * (wx - def.x), def.colour, def.userData);
    });
    group.last = Count();
    return slot;
}

// Moves the particles [first, last) down to start at to, and those from to up to first make room
// by moving up. With 10, 14 and 6, entries 10 to 13 become 6 to 9 and the old 6 to 9 become 10 to
// 13. The order within both parts is kept, and the groups' ranges follow.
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

// Group a takes over b's particles and b's slot becomes free. A group is one unbroken run, so the
// later of the two is first moved down to the end of the earlier one, which changes the indices of
// particles in between.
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
        // MoveRange has already shifted b's range through the same table. With a at [2,5) and b at
        // [8,10), b becomes [5,7) and a grows to [2,7).
        ga.last += gb.last - gb.first;
    }
    gb.live = false;
    return true;
}

bool PhysicsParticles::DestroyGroup(int32_t group) {
    if (group < 0 || group >= GroupSlots() || !m_groups[group].live) return false;
    for (int32_t i = m_groups[group].first; i < m_groups[group].last; ++i)
        m_flags[i] |= kZombieFlag;
    m_zombies = true;
    // The slot can be used again at once; the marked particles stay in the arrays until the next
    // Step.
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
    // A group can outlive its particles; it still answers, with just its range, flags, position
    // and angle filled in.
    if (n <= 0) return true;
    const float stride = 0.75f * 2.0f * radius;
    // Each particle weighs as much as a square of one stride: radius 2 and density 1 give 9. As
    // all weigh the same, the plain averages below are the centre of mass and its velocity.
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
        // Angular momentum about the centre, with the group's own motion taken out. Two particles
        // of mass 9 at x = -1 and 1, with vy -2 and 2, give 36 over an inertia of 18, an angular
        // velocity of 2.
        angular += mass * (dx * (m_vy[i] - info->vy) - dy * (m_vx[i] - info->vx));
    }
    // A single particle, or several at one point, has no inertia to divide by.
    if (info->inertia > 0.0f) info->angularVelocity = angular / info->inertia;
    return true;
}

bool PhysicsParticles::SetGroupFlags(int32_t group, uint32_t flags) {
    if (group < 0 || group >= GroupSlots() || !m_groups[group].live) return false;
    m_groups[group].flags = flags;
    return true;
}

void PhysicsParticles::RemoveZombies() {
    // Most steps have none.
    if (!m_zombies) return;
    m_zombies = false;
    const int32_t n = Count();
    int32_t kept = 0;
    // One entry more than there are particles, because a group's last may equal n.
    m_remap.resize(static_cast<size_t>(n) + 1);
    for (int32_t i = 0; i < n; ++i) {
        // The number of survivors before i, which is i's new index. With zombies at 1 and 3 of
        // five, the table reads 0, 1, 1, 2, 2 and then 3, so a group [1,4) becomes [1,2).
        m_remap[i] = kept;
        if ((m_flags[i] & kZombieFlag) != 0) continue;
        // Packing in place works because kept is never ahead of i, so no entry is overwritten
        // before it was read. The survivors keep their order, and so groups stay unbroken.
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
    // The mark can be gone again by now, as SetFlags may have cleared it.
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

namespace {

struct Bounds {
    float minX, minY, maxX, maxY;
    bool finite;
};

// Turns the velocities by gravity and moves every particle by
// them, keeping the old positions in (ox, oy); returns the box of the old and
// the new positions. The box is not finite when a position is not: x - x is
// 0 for a finite x and NaN otherwise, summed apart because a NaN drops out of
// the comparisons.
Bounds Integrate(float* x, float* y, float* vx, float* vy, float* ox, float* oy, int32_t n, float dt,
                 float gx, float gy) {
    // The box starts from the first particle, so n must be at least 1; Step returns earlier when
    // there are none.
    float minX = x[0], maxX = x[0], minY = y[0], maxY = y[0], check = 0.0f;
    int32_t i = 0;
#if defined(__SSE2__)
    if (n >= 4) {
        __m128 loX = _mm_set1_ps(minX), hiX = loX, loY = _mm_set1_ps(minY), hiY = loY, sum = _mm_setzero_ps();
        const __m128 step = _mm_set1_ps(dt);
        const __m128 gx4 = _mm_set1_ps(gx), gy4 = _mm_set1_ps(gy);
        for (; i + 4 <= n; i += 4) {
            // gx and gy are already multiplied by dt. The new velocity moves the particle in this
            // same step: from rest, with gravity 10 and dt 0.1, the velocity becomes 1 and the
            // move 0.1.
            const __m128 vxi = _mm_add_ps(_mm_loadu_ps(vx + i), gx4);
            const __m128 vyi = _mm_add_ps(_mm_loadu_ps(vy + i), gy4);
            const __m128 px = _mm_loadu_ps(x + i), py = _mm_loadu_ps(y + i);
            const __m128 nx = _mm_add_ps(px, _mm_mul_ps(step, vxi));
            const __m128 ny = _mm_add_ps(py, _mm_mul_ps(step, vyi));
            _mm_storeu_ps(vx + i, vxi);
            _mm_storeu_ps(vy + i, vyi);
            _mm_storeu_ps(ox + i, px);
            _mm_storeu_ps(oy + i, py);
            _mm_storeu_ps(x + i, nx);
            _mm_storeu_ps(y + i, ny);
            loX = _mm_min_ps(loX, _mm_min_ps(px, nx));
            hiX = _mm_max_ps(hiX, _mm_max_ps(px, nx));
            loY = _mm_min_ps(loY, _mm_min_ps(py, ny));
            hiY = _mm_max_ps(hiY, _mm_max_ps(py, ny));
            // A NaN stays in this sum, whereas in the minimum and maximum a later number would
            // replace it.
            sum = _mm_add_ps(sum, _mm_add_ps(_mm_sub_ps(nx, nx), _mm_sub_ps(ny, ny)));
        }
        alignas(16) float lanes[5][4];
        _mm_store_ps(lanes[0], loX);
        _mm_store_ps(lanes[1], hiX);
        _mm_store_ps(lanes[2], loY);
        _mm_store_ps(lanes[3], hiY);
        _mm_store_ps(lanes[4], sum);
        for (int32_t k = 0; k < 4; ++k) {
            minX = std::min(minX, lanes[0][k]);
            maxX = std::max(maxX, lanes[1][k]);
            minY = std::min(minY, lanes[2][k]);
            maxY = std::max(maxY, lanes[3][k]);
            check += lanes[4][k];
        }
    }
#endif
    // Takes what the groups of four left over, or everything without SSE2; of 10 particles these
    // are 8 and 9. Both loops must do the same arithmetic.
    for (; i < n; ++i) {
        vx[i] += gx;
        vy[i] += gy;
        ox[i] = x[i];
        oy[i] = y[i];
        x[i] += dt * vx[i];
        y[i] += dt * vy[i];
        minX = std::min(minX, std::min(ox[i], x[i]));
        maxX = std::max(maxX, std::max(ox[i], x[i]));
        minY = std::min(minY, std::min(oy[i], y[i]));
        maxY = std::max(maxY, std::max(oy[i], y[i]));
        check += (x[i] - x[i]) + (y[i] - y[i]);
    }
    // A NaN old position makes its new one NaN, but the first particle's
    // seeds the box, so the box is checked too.
    check += (minX - minX) + (maxX - maxX) + (minY - minY) + (maxY - maxY);
    return Bounds{minX, minY, maxX, maxY, check == 0.0f};
}

} // namespace

// The new position is already stored, so this takes back as little of it as it can: first y alone,
// then x alone, then both. A particle going from (0,0) to (3,2) over a floor at y = 1 ends at
// (3,0), keeps vx and loses vy.
template <typename Blocked>
void PhysicsParticles::Move(int32_t i, float ox, float oy, Blocked&& blocked) {
    const float nx = m_x[i], ny = m_y[i];
    if (!blocked(nx, ny)) return;
    if (!blocked(nx, oy)) {
        // Slides along a floor or ceiling.
        m_y[i] = oy;
        m_vy[i] = 0.0f;
    } else if (!blocked(ox, ny)) {
        m_x[i] = ox;
        m_vx[i] = 0.0f;
    } else {
        m_x[i] = ox;
        m_y[i] = oy;
        m_vx[i] = m_vy[i] = 0.0f;
    }
}

int32_t PhysicsParticles::CellOf(float x, float y) const {
    // Monotonic in x and y, so that a point inside an obstacle's box falls
    // in one of the cells the box was sorted into. The point lies inside
    // the grid's box.
    const float cx = (x - m_gridX) * m_cellsPerX, cy = (y - m_gridY) * m_cellsPerY;
    // A point on the far edge would fall one column too far. With m_gridX -10, 0.5 cells per unit
    // and 10 columns, x = -3 gives column 3, while x = 10 gives 10 and is put in column 9.
    const int32_t col = cx < static_cast<float>(m_cols) ? static_cast<int32_t>(cx) : m_cols - 1;
    const int32_t row = cy < static_cast<float>(m_rows) ? static_cast<int32_t>(cy) : m_rows - 1;
    return row * m_cols + col;
}

void PhysicsParticles::BuildGrid(float minX, float minY, float maxX, float maxY) {
    // About eight particles a cell, at most 4,096 cells of roughly square
    // shape.
    constexpr int32_t kMaxSide = 256;
    const float cells = static_cast<float>(std::clamp(Count() / 8, 1, 4096));
    const float w = maxX - minX, h = maxY - minY;
    // Clamped while still a float, so that a very large ratio cannot overflow the conversion to an
    // integer.
    auto side = [](float length, float cell) {
        return static_cast<int32_t>(std::clamp(length / cell, 1.0f, static_cast<float>(kMaxSide)));
    };
    m_cols = m_rows = 1;
    if (w > 0.0f && h > 0.0f) {
        // The side of a square cell. 800 particles ask for 100 cells; a box of 200 by 50 then has
        // cells of side 10, in 20 columns and 5 rows.
        const float cell = std::sqrt(w * h / cells);
        if (cell > 0.0f) m_cols = side(w, cell), m_rows = side(h, cell);
    } else if (w > 0.0f) {
        // All particles lie on one level line, so the cells form a single row.
        m_cols = side(cells, 1.0f);
    } else if (h > 0.0f) {
        m_rows = side(cells, 1.0f);
    }
    m_gridX = minX;
    m_gridY = minY;
    m_cellsPerX = w > 0.0f ? static_cast<float>(m_cols) / w : 0.0f;
    m_cellsPerY = h > 0.0f ? static_cast<float>(m_rows) / h : 0.0f;
    // A tiny width can make the scale infinite, and infinity times a zero offset is NaN, which
    // CellOf could not turn into a column. One column with scale 0 takes every point.
    if (!std::isfinite(m_cellsPerX)) m_cols = 1, m_cellsPerX = 0.0f;
    if (!std::isfinite(m_cellsPerY)) m_rows = 1, m_cellsPerY = 0.0f;

    // Counts per cell, then the cells' starts, then the items.
    const auto cellCount = static_cast<size_t>(m_cols) * static_cast<size_t>(m_rows);
    m_cellStart.assign(cellCount + 1, 0);
    // Visits each cell that an obstacle's box touches. The counting and the filling pass share it,
    // so the counts match the items exactly.
    auto forCells = [&](const ParticleObstacle& o, auto&& visit) {
        // Cut to the grid's box first, because CellOf takes just points inside it.
        const float x0 = std::max(o.minX, minX), x1 = std::min(o.maxX, maxX);
        const float y0 = std::max(o.minY, minY), y1 = std::min(o.maxY, maxY);
        if (!(x0 <= x1 && y0 <= y1)) return;
        const int32_t first = CellOf(x0, y0), last = CellOf(x1, y1);
        const int32_t col0 = first % m_cols, col1 = last % m_cols;
        for (int32_t row = first / m_cols; row <= last / m_cols; ++row)
            for (int32_t col = col0; col <= col1; ++col)
                visit(row * m_cols + col);
    };
    for (const ParticleObstacle& o : m_obstacles)
        forCells(o, [&](int32_t c) { ++m_cellStart[c + 1]; });
    // Running totals turn counts into starts: counts of 2, 0 and 1 become 0, 2, 2, 3, and cell c
    // owns the items from m_cellStart[c] up to m_cellStart[c + 1].
    for (size_t c = 0; c < cellCount; ++c)
        m_cellStart[c + 1] += m_cellStart[c];
    m_cellItems.resize(static_cast<size_t>(m_cellStart[cellCount]));
    // Fills each cell from its start; m_cellStart[c] ends as the start of
    // cell c + 1, so the starts shift back by one afterwards.
    for (int32_t k = 0, n = static_cast<int32_t>(m_obstacles.size()); k < n; ++k)
        forCells(m_obstacles[k], [&](int32_t c) { m_cellItems[m_cellStart[c]++] = k; });
    // Goes from the end so that each value is read before it is overwritten: 2, 2, 3, 3 after
    // filling turns back into 0, 2, 2, 3.
    for (size_t c = cellCount; c > 0; --c)
        m_cellStart[c] = m_cellStart[c - 1];
    m_cellStart[0] = 0;
}

void PhysicsParticles::Step(float dt, float gravityX, float gravityY, IParticleCollider* collider) {
    // Must come first: the count, the old positions and the box below are then about living
    // particles.
    RemoveZombies();
    const int32_t n = Count();
    if (n == 0) return;
    const float gx = gravityX * gravityScale * dt, gy = gravityY * gravityScale * dt;
    m_oldX.resize(static_cast<size_t>(n));
    m_oldY.resize(static_cast<size_t>(n));
    const float* ox = m_oldX.data();
    const float* oy = m_oldY.data();
    const Bounds box = Integrate(m_x.data(), m_y.data(), m_vx.data(), m_vy.data(), m_oldX.data(),
                                 m_oldY.data(), n, dt, gx, gy);
    // With nothing to collide with, the moves stand as integrated.
    if (collider == nullptr) return;

    m_obstacles.clear();
    if (!box.finite) {
        // A particle gone to infinity or NaN: each point asks the collider
        // on its own.
        auto blocked = [&](float px, float py) {
            // The grid needs a finite box, so here each tested point makes its own query of zero
            // size and starts with an empty list.
            m_obstacles.clear();
            collider->Gather(px, py, px, py, &m_obstacles);
            for (const ParticleObstacle& o : m_obstacles)
                if (collider->Inside(o.id, px, py)) return true;
            return false;
        };
        for (int32_t i = 0; i < n; ++i)
            Move(i, ox[i], oy[i], blocked);
        return;
    }

    // One query for every particle; usually nothing solid is near most of
    // them.
    collider->Gather(box.minX, box.minY, box.maxX, box.maxY, &m_obstacles);
    if (m_obstacles.empty()) return;
    BuildGrid(box.minX, box.minY, box.maxX, box.maxY);
    const int32_t* start = m_cellStart.data();
    const int32_t* items = m_cellItems.data();
    const ParticleObstacle* obstacles = m_obstacles.data();
    // Move tests mixes of old and new coordinates. The box covers both on each axis, so these
    // points lie inside the grid as CellOf requires.
    auto blocked = [&](float px, float py) {
        const int32_t c = CellOf(px, py);
        for (int32_t k = start[c], end = start[c + 1]; k < end; ++k) {
            const ParticleObstacle& o = obstacles[items[k]];
            // The cell may reach beyond the obstacle, so its box is compared first, which saves
            // many calls to the collider.
            if (px >= o.minX && px <= o.maxX && py >= o.minY && py <= o.maxY &&
                collider->Inside(o.id, px, py))
                return true;
        }
        return false;
    };
    const float* x = m_x.data();
    const float* y = m_y.data();
    for (int32_t i = 0; i < n; ++i) {
        // A move into an empty cell is free.
        const int32_t c = CellOf(x[i], y[i]);
        if (start[c] != start[c + 1]) Move(i, ox[i], oy[i], blocked);
    }
}
