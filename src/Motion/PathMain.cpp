/*
 * Holds the paths in a table of slots and turns their control points into a polyline that can be
 * sampled by fraction of length. Edits change the control points or the shape settings and then
 * run Compute, which rebuilds the polyline, its running distances and the length; GetPosition and
 * Draw read only those results. The table owns the shapes through raw pointers, and a slot's
 * position is the path's index, so deleting empties a slot without removing it. Path_Load replaces
 * the whole table from game data, and a malformed record leaves it empty.
 */
#include "Motion/PathMain.h"

#include "Core/Error.h"
#include "Graphics/GraphicsBatch.h"
#include "Graphics/GraphicsDrawDepth.h"
#include "Graphics/GraphicsPrimitives.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <utility>

namespace {

constexpr float kPi = 3.14159265358979323846f;
// Curve halves whose control leg is at most this long (squared) are not split.
constexpr float kSplitLegSquared = 16.0f;

// Speed is averaged along with the position, so it changes smoothly over a curve too.
PathPoint Mid(const PathPoint& a, const PathPoint& b) {
    return {(a.x + b.x) / 2.0f, (a.y + b.y) / 2.0f, (a.speed + b.speed) / 2.0f};
}

// Left squared to save a square root; kSplitLegSquared of 16 therefore means a leg of 4 units.
float LegSquared(const PathPoint& a, const PathPoint& b) {
    const float dx = b.x - a.x;
    const float dy = b.y - a.y;
    return dx * dx + dy * dy;
}

} // namespace

// ---------------------------------------------------------------------------
// Geometry.

void CPathShape::AddComputed(const PathPoint& p) {
    // The distance is a placeholder that Compute fills in once the whole polyline is known.
    m_computed.push_back({p.x, p.y, p.speed, 0.0f});
}

// Splits the quadratic curve from s to e with control point k at its middle, m. For s (0, 0), k
// (10, 0), e (10, 10), m is (7.5, 2.5). Only middles are added, not s or e, so a depth of 4 gives
// at most 15 points. Depth bounds the recursion; short legs end it sooner.
void CPathShape::Subdivide(int32_t depth, const PathPoint& s, const PathPoint& k, const PathPoint& e) {
    if (depth <= 0) return;
    const PathPoint m{(s.x + 2.0f * k.x + e.x) / 4.0f, (s.y + 2.0f * k.y + e.y) / 4.0f,
                      (s.speed + 2.0f * k.speed + e.speed) / 4.0f};
    // The left half goes before m and the right half after it, because the points must be added in
    // path order for the distances to be right.
    if (LegSquared(s, k) > kSplitLegSquared) Subdivide(depth - 1, s, Mid(s, k), m);
    AddComputed(m);
    if (LegSquared(k, e) > kSplitLegSquared) Subdivide(depth - 1, m, Mid(k, e), e);
}

void CPathShape::ComputeSmooth() {
    const auto n = static_cast<int32_t>(m_points.size());
    if (n == 0) return;
    // The curves start and end halfway between control points, so an open path adds its two end
    // points itself to reach them.
    if (!m_closed) AddComputed(m_points[0]);
    // A closed path has one curve for each control point, an open one only for its inner points:
    // with 4 points, i runs 0..3 or 0..1. An open path of 1 or 2 points gets no curve, only its
    // end points.
    const int32_t last = m_closed ? n - 1 : n - 3;
    // A loaded precision is kept as read but never subdivides deeper than 8.
    const int32_t depth = std::clamp(m_precision, 0, 8);
    // Each curve runs from the middle of a-b to the middle of b-c and bends towards b, so
    // neighbours meet at a shared middle. The modulo wraps the indices for closed paths.
    for (int32_t i = 0; i <= last; ++i) {
        const PathPoint& a = m_points[static_cast<size_t>(i % n)];
        const PathPoint& b = m_points[static_cast<size_t>((i + 1) % n)];
        const PathPoint& c = m_points[static_cast<size_t>((i + 2) % n)];
        Subdivide(depth, Mid(a, b), b, Mid(b, c));
    }
    // The closed path repeats its first curve point at the end, which gives the closing stretch a
    // length of its own. Compute then overwrites the copied distance.
    if (!m_closed)
        AddComputed(m_points[static_cast<size_t>(n - 1)]);
    else if (!m_computed.empty())
        m_computed.push_back(m_computed.front());
    // A closed smooth path at precision 0 has no curve points: it keeps none.
}

// Must run after any change to the points, kind, closed flag or precision, or sampling and length
// would still describe the old shape.
void CPathShape::Compute() {
    m_computed.clear();
    if (m_kind == 1) {
        ComputeSmooth();
    } else {
        for (const PathPoint& p : m_points)
            AddComputed(p);
        // Repeating the first point counts the closing side: a closed square with sides of 10 has
        // 5 computed points and length 40.
        if (m_closed && !m_points.empty()) AddComputed(m_points.front());
    }
    float distance = 0.0f;
    for (size_t i = 0; i < m_computed.size(); ++i) {
        if (i > 0) {
            const float dx = m_computed[i].x - m_computed[i - 1].x;
            const float dy = m_computed[i].y - m_computed[i - 1].y;
            distance += std::sqrt(dx * dx + dy * dy);
        }
        // Each point stores the running total, so distances never decrease along the list; the
        // search in GetPosition depends on that.
        m_computed[i].distance = distance;
    }
    m_length = m_computed.empty() ? 0.0f : distance;
}

// Finds the segment that holds the distance t * length and interpolates inside it. An empty path
// gives 0, 0 and speed 100.
void CPathShape::GetPosition(float t, float* x, float* y, float* speed) const {
    const auto count = static_cast<int32_t>(m_computed.size());
    if (count == 0) {
        *x = 0.0f;
        *y = 0.0f;
        *speed = 100.0f;
        return;
    }
    const PathComputedPoint* p = m_computed.data();
    // Written as !(t > 0) so that a NaN also lands on the first point instead of reaching the
    // search.
    if (count == 1 || m_length == 0.0f || !(t > 0.0f)) {
        *x = p[0].x;
        *y = p[0].y;
        *speed = p[0].speed;
        return;
    }
    if (t >= 1.0f) {
        *x = p[count - 1].x;
        *y = p[count - 1].y;
        *speed = p[count - 1].speed;
        return;
    }
    const float d = m_length * t;
    int32_t j = 0;
    // On the closed square with sides of 10, t = 0.6 gives d = 24: j stops at 2, whose distance is
    // 20, and f is 0.4. The bound count - 2 keeps j + 1 inside the list even if rounding brings d
    // up to the full length.
    while (j < count - 2 && d >= p[j + 1].distance)
        ++j;
    const float s = p[j + 1].distance - p[j].distance;
    // The search steps over segments without length, but it can stop at the last one; this avoids
    // dividing by zero there.
    if (s == 0.0f) {
        *x = p[j].x;
        *y = p[j].y;
        *speed = p[j].speed;
        return;
    }
    const float f = (d - p[j].distance) / s;
    *x = p[j].x + (p[j + 1].x - p[j].x) * f;
    *y = p[j].y + (p[j + 1].y - p[j].y) * f;
    *speed = p[j].speed + (p[j + 1].speed - p[j].speed) * f;
}

// Does the full search and keeps one value, as do the two getters below. Code that needs several
// values for the same t can call GetPosition once.
float CPathShape::GetXAt(float t) const {
    float x, y, speed;
    GetPosition(t, &x, &y, &speed);
    return x;
}

float CPathShape::GetYAt(float t) const {
    float x, y, speed;
    GetPosition(t, &x, &y, &speed);
    return y;
}

float CPathShape::GetSpeedAt(float t) const {
    float x, y, speed;
    GetPosition(t, &x, &y, &speed);
    return speed;
}

// With absolute set, x and y are added to the path's own coordinates; otherwise the path is moved
// so that its start lies at x, y.
void CPathShape::Draw(float x, float y, bool absolute) const {
    float dx = x;
    float dy = y;
    if (!absolute) {
        float fx, fy, fs;
        GetPosition(0.0f, &fx, &fy, &fs);
        dx = x - fx;
        dy = y - fy;
    }
    // About one vertex for every 4 units of length, so a length of 40 gives 10, plus one when
    // closed. An empty or very short path rounds to 0 and draws nothing, which also keeps the
    // division below away from zero.
    const auto n = static_cast<int32_t>(std::nearbyint(m_length * 0.25f));
    if (n <= 0) return;
    const int32_t vertices = n + (m_closed ? 1 : 0);
    auto* v = static_cast<ColourVertex*>(
        AllocBatchVertices(kPrimLineStrip, nullptr, kVertexFormatColour, vertices));
    const float z = GetCurrentDrawDepth();
    const uint32_t colour = GetDrawColour();
    const float step = 1.0f / static_cast<float>(vertices);
    float t = 0.0f;
    for (int32_t i = 0; i < vertices; ++i, t += step) {
        float px, py, ps;
        GetPosition(t, &px, &py, &ps);
        v[i] = {px + dx, py + dy, z, colour};
    }
}

int32_t CPathShape::AddPoint(float x, float y, float speed) {
    m_points.push_back({x, y, speed});
    Compute();
    return static_cast<int32_t>(m_points.size()) - 1;
}

// Unlike ChangePoint and DeletePoint, this accepts an index equal to the count, since the end is a
// valid place to insert.
void CPathShape::InsertPoint(int32_t index, float x, float y, float speed) {
    if (index < 0 || index > GetPointCount()) return;
    m_points.insert(m_points.begin() + index, PathPoint{x, y, speed});
    Compute();
}

void CPathShape::ChangePoint(int32_t index, float x, float y, float speed) {
    if (index < 0 || index >= GetPointCount()) return;
    m_points[static_cast<size_t>(index)] = {x, y, speed};
    Compute();
}

void CPathShape::DeletePoint(int32_t index) {
    if (index < 0 || index >= GetPointCount()) return;
    m_points.erase(m_points.begin() + index);
    Compute();
}

// Sets the empty result directly, so no Compute is needed.
void CPathShape::Clear() {
    m_points.clear();
    m_points.shrink_to_fit();
    m_computed.clear();
    m_computed.shrink_to_fit();
    m_length = 0.0f;
}

// Only control points are taken; this path keeps its own kind, closed flag and precision. The copy
// is needed because vector::insert must not be given a range from the same vector: 3 points
// appended to themselves make 6.
void CPathShape::Append(const CPathShape* other) {
    if (other == nullptr || other->m_points.empty()) return;
    const std::vector<PathPoint> added = other->m_points; // the path may append itself
    m_points.insert(m_points.end(), added.begin(), added.end());
    Compute();
}

// The computed points are rebuilt here, not copied from the source.
void CPathShape::Assign(const CPathShape& source) {
    if (&source == this) return;
    m_kind = source.m_kind;
    m_closed = source.m_closed;
    m_precision = source.m_precision;
    m_points = source.m_points;
    Compute();
}

void CPathShape::SetPoints(std::vector<PathPoint> points) {
    m_points = std::move(points);
    Compute();
}

// Each speed stays with its point. A closed path also gets a new start: A, B, C becomes C, B, A
// and begins at C.
void CPathShape::Reverse() {
    if (m_points.size() < 2) return;
    std::reverse(m_points.begin(), m_points.end());
    Compute();
}

void CPathShape::Shift(float dx, float dy) {
    for (PathPoint& p : m_points) {
        p.x += dx;
        p.y += dy;
    }
    Compute();
}

// The centre of the bounding box, not the average: x values 0, 0 and 10 give 5. Without points the
// opposite starting values cancel out and the centre is 0, 0.
void CPathShape::GetCentre(float* x, float* y) const {
    float minX = 1e8f, minY = 1e8f, maxX = -1e8f, maxY = -1e8f;
    for (const PathPoint& p : m_points) {
        minX = std::min(minX, p.x);
        maxX = std::max(maxX, p.x);
        minY = std::min(minY, p.y);
        maxY = std::max(maxY, p.y);
    }
    *x = (minX + maxX) / 2.0f;
    *y = (minY + maxY) / 2.0f;
}

// The centre is taken once, before any point moves, so that every point turns about the same spot.
// The change sees coordinates relative to that centre.
template <typename Change>
void CPathShape::TransformAboutCentre(Change change) {
    float cx, cy;
    GetCentre(&cx, &cy);
    for (PathPoint& p : m_points) {
        p.x -= cx;
        p.y -= cy;
        change(p);
        p.x += cx;
        p.y += cy;
    }
    Compute();
}

void CPathShape::Rotate(float degrees) {
    const float r = degrees * kPi / 180.0f;
    const float c = std::cos(r);
    const float s = std::sin(r);
    TransformAboutCentre([c, s](PathPoint& p) {
        // Both results are worked out before either is stored, since y needs the old x. At 90
        // degrees an offset of (1, 0) becomes (0, -1).
        const float x = p.x * c + p.y * s;
        const float y = p.y * c - p.x * s;
        p.x = x;
        p.y = y;
    });
}

// With x running from 0 to 10, a factor of 2 stretches it to -5..15 about the centre 5. A negative
// factor also mirrors, and 0 collapses that axis onto the centre.
void CPathShape::Scale(float xscale, float yscale) {
    TransformAboutCentre([xscale, yscale](PathPoint& p) {
        p.x *= xscale;
        p.y *= yscale;
    });
}

// In a box from 0 to 10, a point at x = 2 moves to 8; y is untouched.
void CPathShape::MirrorHorizontal() {
    TransformAboutCentre([](PathPoint& p) { p.x = -p.x; });
}

void CPathShape::FlipVertical() {
    TransformAboutCentre([](PathPoint& p) { p.y = -p.y; });
}

void CPathShape::SetKind(int32_t kind) {
    m_kind = kind == 1 ? 1 : 0;
    Compute();
}

void CPathShape::SetClosed(bool closed) {
    m_closed = closed;
    Compute();
}

void CPathShape::SetPrecision(int32_t precision) {
    m_precision = std::clamp(precision, 0, 8);
    Compute();
}

// Nothing is clamped here, so the getters report the values as loaded; ComputeSmooth limits the
// depth when it uses the precision.
void CPathShape::SetStoredShape(int32_t kind, bool closed, int32_t precision) {
    m_kind = kind;
    m_closed = closed;
    m_precision = precision;
    Compute();
}

PathPoint CPathShape::GetPoint(int32_t index) const {
    if (index < 0 || index >= GetPointCount()) return {0.0f, 0.0f, 1.0f};
    return m_points[static_cast<size_t>(index)];
}

// ---------------------------------------------------------------------------
// The table.

namespace {

// Owns its path, but has no destructor that deletes it: the vector relocates slots as it grows,
// and such a destructor would free paths still in use. Path_Init and Path_Delete do the freeing.
struct PathSlot {
    CPathShape* path = nullptr;
    std::string name;
};

// A null path marks a deleted slot or one the game data left empty. Growth moves the slots but not
// the shapes, so a CPathShape pointer survives Path_New while a PathSlot reference may not.
std::vector<PathSlot> g_paths;

std::string NewPathName(int32_t index) {
    char name[256];
    std::snprintf(name, sizeof name, "__newpath%d", index);
    return name;
}

// Says only that the slot exists; its path may still be null.
bool InRange(int32_t index) {
    return index >= 0 && index < static_cast<int32_t>(g_paths.size());
}

class PathTableServices final : public IPathServices {
public:
    CPath* Get(int32_t index) override { return Path_GetShape(index); }
    // Counts slots, empty ones included, so it is the upper bound for indices and not the number
    // of live paths.
    int32_t Count() override { return static_cast<int32_t>(g_paths.size()); }
};

} // namespace

// Every pointer obtained from Path_GetShape is dangling after this.
void Path_Init() {
    for (PathSlot& slot : g_paths)
        delete slot.path;
    g_paths.clear();
    g_paths.shrink_to_fit();
}

void Path_Shutdown() {
    Path_Init();
}

int32_t Path_New() {
    const auto index = static_cast<int32_t>(g_paths.size());
    g_paths.push_back({new CPathShape(), NewPathName(index)});
    return index;
}

// The source pointer stays good across Path_New because only slots move; the new slot is looked up
// by index afterwards for the same reason.
int32_t Path_Duplicate(int32_t index) {
    const CPathShape* source = Path_GetShape(index);
    if (source == nullptr) return -1;
    const int32_t copy = Path_New();
    g_paths[static_cast<size_t>(copy)].path->Assign(*source);
    return copy;
}

bool Path_Assign(int32_t destination, int32_t source) {
    const CPathShape* from = Path_GetShape(source);
    // The source must be a live path, but the destination only needs to be a slot.
    if (from == nullptr || !InRange(destination)) return false;
    if (destination == source) {
        RaiseRuntimeError("ERROR: Can not assign a path to itself!");
        return false;
    }
    PathSlot& slot = g_paths[static_cast<size_t>(destination)];
    // A deleted slot had its name cleared, and refilling it here does not give it a new one.
    if (slot.path == nullptr) slot.path = new CPathShape();
    slot.path->Assign(*from);
    return true;
}

bool Path_Delete(int32_t index) {
    if (Path_GetShape(index) == nullptr) return false;
    PathSlot& slot = g_paths[static_cast<size_t>(index)];
    delete slot.path;
    slot.path = nullptr;
    slot.name.clear();
    return true;
}

CPathShape* Path_GetShape(int32_t index) {
    return InRange(index) ? g_paths[static_cast<size_t>(index)].path : nullptr;
}

// The text belongs to the slot, so the pointer may go stale once the table grows or the path is
// deleted.
const char* Path_GetName(int32_t index) {
    if (Path_GetShape(index) == nullptr) return "<undefined>";
    return g_paths[static_cast<size_t>(index)].name.c_str();
}

// Exact match, lowest index first; empty slots are skipped, so a cleared name cannot match.
int32_t Path_FindByName(const char* name) {
    for (size_t i = 0; i < g_paths.size(); ++i)
        if (g_paths[i].path != nullptr && g_paths[i].name == name) return static_cast<int32_t>(i);
    return -1;
}

// Adds to whatever the list already holds, in ascending order.
void Path_CollectIds(std::vector<int32_t>* ids) {
    for (size_t i = 0; i < g_paths.size(); ++i)
        if (g_paths[i].path != nullptr) ids->push_back(static_cast<int32_t>(i));
}

// With slots live, empty, live, empty it returns 2, with highest index 2 and slot count 4. An
// empty table gives highest index -1, and either output may be null.
int32_t Path_CountTable(int32_t* highestIndex, int32_t* slotCount) {
    int32_t live = 0;
    int32_t highest = -1;
    for (size_t i = 0; i < g_paths.size(); ++i) {
        if (g_paths[i].path == nullptr) continue;
        ++live;
        highest = static_cast<int32_t>(i);
    }
    if (highestIndex != nullptr) *highestIndex = highest;
    if (slotCount != nullptr) *slotCount = static_cast<int32_t>(g_paths.size());
    return live;
}

// The body supplies the record offsets, which are then read against the whole block. A record
// holds the name offset, kind, closed flag, precision and point count in 4 bytes each, then 12
// bytes for each point from offset 20.
bool Path_Load(GameDataCursor& body, GameDataCursor& block) {
    Path_Init();
    // An empty body lists no paths.
    if (body.Size() == 0) return true;
    std::vector<uint32_t> offsets;
    if (!gamefile::ReadCountedWords(body, "PATH", &offsets)) return false;
    g_paths.resize(offsets.size());
    for (size_t i = 0; i < offsets.size(); ++i) {
        const uint32_t at = offsets[i];
        // A zero offset leaves the slot empty, which keeps the indices of later paths in step with
        // the data.
        if (at == 0) continue;
        const char* name = block.Text(block.U32(at));
        const int32_t kind = block.S32(at + 4);
        const bool closed = block.U32(at + 8) != 0;
        const int32_t precision = block.S32(at + 12);
        const int32_t count = block.S32(at + 16);
        // Checked before the points are allocated, so a bad count cannot ask for a huge vector.
        // The 64-bit product cannot wrap; a count of 3 needs 36 bytes after the header.
        if (!block.Ok() || count < 0 || !block.Has(at + 20, uint64_t(uint32_t(count)) * 12)) {
            // Drops the records already loaded, so a failed load does not leave half a table.
            Path_Init();
            return gamefile::Malformed("PATH", "path record past the file");
        }
        std::vector<PathPoint> points(static_cast<size_t>(count));
        for (int32_t p = 0; p < count; ++p) {
            const uint64_t point = at + 20 + uint64_t(uint32_t(p)) * 12;
            points[static_cast<size_t>(p)] = {block.F32(point), block.F32(point + 4), block.F32(point + 8)};
        }
        auto* path = new CPathShape();
        // Done while the path has no points, so its rebuild costs almost nothing and SetPoints
        // does the real one.
        path->SetStoredShape(kind, closed, precision);
        path->SetPoints(std::move(points));
        g_paths[i] = {path, name != nullptr ? name : ""};
    }
    return true;
}

IPathServices& GetPathTableServices() {
    // Holds no data of its own; it reads the table on each call, so it stays valid across loads
    // and resets.
    static PathTableServices services;
    return services;
}

// The header's extern declaration gives this constant external linkage; a const at namespace scope
// would otherwise be visible in this file only.
const ChunkRow kPathsChunk{chunktag::kPATH, nullptr, [](const GameFileLoad& load, GameDataCursor& body) {
                               GameDataCursor block = load.Block();
                               return Path_Load(body, block);
                           }};
