// Paths as instances follow them: a path by index, its length and the point
// and speed factor at a fraction of its length.
//
// The object area owns this interface, and the path area above it
// implements IPathServices and installs it at start-up (Run/Backends);
// until then the null back end of PathNull.h serves: no path exists. Main
// thread only.
#pragma once

#include <cstdint>

// One path: positions are fractions of its length, 0 the first point and 1
// the last.
class CPath {
public:
    virtual ~CPath() = default;
    // The length in pixels.
    virtual float GetLength() const = 0;
    // The point at the position.
    virtual float GetXAt(float position) const = 0;
    virtual float GetYAt(float position) const = 0;
    // The speed factor at the position, in percent (100 is the path speed).
    virtual float GetSpeedAt(float position) const = 0;
    // Draws the path as a line strip through the vertex batcher in the draw
    // colour: moved so that its start lies at (x, y), or moved by (x, y)
    // when absolute.
    virtual void Draw(float x, float y, bool absolute) const = 0;
};

class IPathServices {
public:
    virtual ~IPathServices() = default;
    // The path of that index; null when there is none.
    virtual CPath* Get(int32_t index) = 0;
    // The number of path slots (empty ones included).
    virtual int32_t Count() = 0;
};

// The installed back end; the null back end while none is installed.
IPathServices& GetPathServices();
// Installs a back end (not owned; it must outlive its use); null goes back
// to the null back end.
void SetPathServices(IPathServices* services);

inline CPath* Path_Get(int32_t index) {
    return GetPathServices().Get(index);
}
inline int32_t Path_Count() {
    return GetPathServices().Count();
}
// The index lies in the path table and its slot holds a path.
inline bool Path_Exists(int32_t index) {
    return Path_Get(index) != nullptr;
}
