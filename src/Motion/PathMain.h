// The path table and the path geometry: control points with a speed factor,
// straight or smooth, open or closed, and the computed polyline that
// instances follow and drawing walks. The table is read from the game
// data's path chunk and grows with the paths scripts make; it serves the
// object area's path interface (Objects/Path.h). Main thread only.
#pragma once

#include "GameData/GameFileChunk.h"
#include "Objects/Path.h"

#include <cstdint>
#include <vector>

struct PathPoint {
    float x, y, speed;
};

// A point of the computed polyline with its distance from the first.
struct PathComputedPoint {
    float x, y, speed, distance;
};

class CPathShape final : public CPath {
public:
    CPathShape() = default;

    float GetLength() const override { return m_length; }
    float GetXAt(float t) const override;
    float GetYAt(float t) const override;
    float GetSpeedAt(float t) const override;
    void Draw(float x, float y, bool absolute) const override;

    // Every changing operation rebuilds the computed points.
    int32_t AddPoint(float x, float y, float speed);
    // Before index; index equal to the count appends; other indices do nothing.
    void InsertPoint(int32_t index, float x, float y, float speed);
    void ChangePoint(int32_t index, float x, float y, float speed);
    void DeletePoint(int32_t index);
    // No points; kind, closed and precision kept.
    void Clear();
    // Appends the other's control points (the path itself may be the other).
    void Append(const CPathShape* other);
    // Kind, closed, precision and control points.
    void Assign(const CPathShape& source);
    void Reverse();
    void Shift(float dx, float dy);
    // About the centre of the control points' bounding box.
    void Rotate(float degrees);
    void Scale(float xscale, float yscale);
    void MirrorHorizontal();
    void FlipVertical();
    // 1 smooth, anything else straight.
    void SetKind(int32_t kind);
    void SetClosed(bool closed);
    // Clamped to 0..8.
    void SetPrecision(int32_t precision);
    // Stored as given (a loaded record keeps its kind); only 1 is smooth.
    void SetStoredShape(int32_t kind, bool closed, int32_t precision);

    int32_t GetKind() const { return m_kind; }
    bool IsClosed() const { return m_closed; }
    int32_t GetPrecision() const { return m_precision; }
    int32_t GetPointCount() const { return static_cast<int32_t>(m_points.size()); }
    // Out of range: {0, 0, 1}.
    PathPoint GetPoint(int32_t index) const;
    void GetCentre(float* x, float* y) const;
    void GetPosition(float t, float* x, float* y, float* speed) const;
    const std::vector<PathComputedPoint>& ComputedPoints() const { return m_computed; }
    // Replaces the control points (a loaded record).
    void SetPoints(std::vector<PathPoint> points);

private:
    void Compute();
    void ComputeSmooth();
    void Subdivide(int32_t depth, const PathPoint& s, const PathPoint& k, const PathPoint& e);
    void AddComputed(const PathPoint& p);
    // Shifts to the centre, applies the change to every point, shifts back.
    template <typename Change>
    void TransformAboutCentre(Change change);

    std::vector<PathPoint> m_points;
    std::vector<PathComputedPoint> m_computed;
    int32_t m_kind = 0;
    bool m_closed = true;
    int32_t m_precision = 4;
    float m_length = 0.0f;
};

// The table. Slots are never reused: new paths are appended.
void Path_Init();
// New empty path named "__newpath<index>"; its index.
int32_t Path_New();
// A copy of the path named as Path_New names; -1 when the index names no path.
int32_t Path_Duplicate(int32_t index);
// Copies source into destination (an empty destination slot gets a path);
// false when either is invalid or both are the same (a runtime error then).
bool Path_Assign(int32_t destination, int32_t source);
bool Path_Delete(int32_t index);
CPathShape* Path_GetShape(int32_t index);
// "<undefined>" when the index names no path.
const char* Path_GetName(int32_t index);
int32_t Path_FindByName(const char* name);
void Path_CollectIds(std::vector<int32_t>* ids);
void Path_Shutdown();
// Reads the path chunk body (count, record offsets) against the block.
bool Path_Load(GameDataCursor& body, GameDataCursor& block);
// The table as the object area's path interface.
IPathServices& GetPathTableServices();
// The live count for the resource report.
int32_t Path_CountTable(int32_t* highestIndex, int32_t* slotCount);

extern const ChunkRow kPathsChunk;
