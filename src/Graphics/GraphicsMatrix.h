// Matrices, the transform state and the view helpers.
//
// This is the matrix area's interface header: cameras, surfaces, the room
// draw, the device and the matrix built-ins include it.
//
// A matrix is 16 floats stored row by row (element (r, c) at 4r + c), used
// with row vectors: p' = p x M, so the translation sits in elements 12 to 14
// and A x B applies A first. Coordinates are left-handed (the view looks
// along +z). All arithmetic is single precision, as the device uses it.
//
// The transform state is five slots laid out one after another (so the device
// uploads them as one array): 0 view, 1 projection, 2 world, 3 world x view,
// 4 world x view x projection. Slots 3 and 4 are derived and never stale after
// a write through SetMatrix or SetTransformMatrices. Writes reach the device
// through the installed ITransformDeviceLink; without one there is no device
// and writes are ignored.
//
// The view state: the view area (a rectangle of the room with an angle), the
// view bounds that drawing culls against, the projection description, the
// view-changed byte and the frustum planes of view x projection (recomputed
// on demand after the view or the projection changed). Main thread only.
#pragma once

#include <cstdint>

struct Matrix {
    float m[16];
};

struct MatrixVector3 {
    float x, y, z;
};

// A plane a x + b y + c z + d = 0 with (a, b, c) of unit length.
struct FrustumPlane {
    float a, b, c, d;
};

// Left, right, top, bottom, near, far.
struct FrustumPlanes {
    FrustumPlane planes[6];
};

inline constexpr int32_t kMatrixView = 0;
inline constexpr int32_t kMatrixProjection = 1;
inline constexpr int32_t kMatrixWorld = 2;
inline constexpr int32_t kMatrixWorldView = 3;
inline constexpr int32_t kMatrixWorldViewProjection = 4;
inline constexpr int32_t kTransformSlotCount = 5;

// Degrees to radians as every angle here is converted.
inline constexpr float kDegreesToRadians = 0.017453292f;

// --- Matrix math ---------------------------------------------------------

void MatrixIdentity(Matrix& out);
// out = a x b; out may be a or b.
void MatrixMultiply(Matrix& out, const Matrix& a, const Matrix& b);
// The same, returning out.
Matrix& MatrixProduct(Matrix& out, const Matrix& a, const Matrix& b);
// out = the row vector (x, y, z, w) times m.
void TransformPoint(float out[4], const Matrix& m, float x, float y, float z, float w);
// Inverts m in place by its adjugate; false and m unchanged when the
// determinant is exactly 0.
bool MatrixInverse(Matrix& m);
// Left-handed view from eye towards at with the given up direction.
void MatrixBuildLookAt(Matrix& out, const MatrixVector3& eye, const MatrixVector3& at,
                       const MatrixVector3& up);
// Orthographic projection; identity when w or h is 0 or near equals far.
void MatrixBuildOrtho(Matrix& out, float w, float h, float zNear, float zFar);
// Perspective projection from the near plane's size; identity as above.
void MatrixBuildPerspective(Matrix& out, float w, float h, float zNear, float zFar);
// Perspective projection from a vertical field of view in radians; identity
// when the field of view or the aspect is 0 or near equals far.
void MatrixBuildPerspectiveFov(Matrix& out, float fovY, float aspect, float zNear, float zFar);
// Rotation about z by degrees.
void MatrixBuildRotationZ(Matrix& out, float degrees);
// The six normalised planes of m (left, right, top, bottom, near, far).
void ExtractFrustumPlanes(FrustumPlanes& out, const Matrix& m);

// --- The device side of a matrix write -----------------------------------

// The device and the batcher implement this; SetMatrix and
// SetTransformMatrices call it in this order: DeviceExists (nothing happens
// without a device), FlushBatch (vertices already batched are drawn with the
// matrices they were made for), then MatricesChanged with the five slots
// after the change (upload them to the bound shader and mark the matrix
// constants dirty).
class ITransformDeviceLink {
public:
    virtual ~ITransformDeviceLink() = default;
    virtual bool DeviceExists() = 0;
    virtual void FlushBatch() = 0;
    virtual void MatricesChanged(const Matrix* slots) = 0;
};

// Installs the device side (not owned; it must outlive its use); null means
// no device.
void SetTransformDeviceLink(ITransformDeviceLink* link);
ITransformDeviceLink* GetTransformDeviceLink();

// --- The transform state --------------------------------------------------

// Copies slot 0..4 out.
void GetMatrix(int32_t slot, Matrix& out);
// The five slots, one after another (for the device's upload).
const Matrix* GetTransformSlots();
// Stores slot 0..2 and updates the derived slots (see the link above).
void SetMatrix(int32_t slot, const Matrix& matrix);
// Stores each matrix given (null: kept) with one flush, one product update
// and one upload.
void SetTransformMatrices(const Matrix* world, const Matrix* view, const Matrix* projection);

// --- The view state -------------------------------------------------------

struct ViewArea {
    float x, y, w, h, angle; // angle in degrees
};

struct ViewBounds {
    float left, top, right, bottom;
};

struct ViewState {
    ViewArea area;
    ViewBounds bounds;
    bool projectionOrtho;
    float projectionNear;
    float projectionFar;
    uint8_t viewChanged;    // set by MarkViewChanged; readers clear it
    uint8_t frustumChanged; // the view or the projection was written
    FrustumPlanes frustum;  // valid while frustumChanged is 0
    bool spriteCulling;     // sprite drawing culls against the frustum
};

ViewState& GetViewState();

// The default 2D view and projection for a room rectangle: stores the view
// area and bounds and sets view and projection (world kept).
void SetViewArea(float x, float y, float w, float h, float angle);
// The same matrices through SetMatrix, leaving the view area and bounds as
// they are and switching sprite culling off.
void SetViewProjectionForRect(float x, float y, float w, float h, float angle);
// The view bounds: the rectangle widened by 0.999, or the axis-aligned box of
// the rotated rectangle about its centre.
void ComputeViewBounds(float x, float y, float w, float h, float angle);
// The view area and bounds that the matrices show; the inverses are computed
// when not given.
void ComputeViewAreaFromMatrices(const Matrix& view, const Matrix& projection, const Matrix* inverseView,
                                 const Matrix* inverseViewProjection);
// The planes of view x projection, recomputed when the view or the
// projection changed since the last call.
const FrustumPlanes& GetViewFrustum();
void MarkViewChanged();

// --- The script matrix stack ---------------------------------------------

inline constexpr int32_t kMatrixStackDepth = 50; // entries 0..50

struct MatrixStack {
    Matrix entries[kMatrixStackDepth + 1];
    int32_t depth;
};

MatrixStack& GetMatrixStack();

// Every matrix and view value back to its start: identity slots, a zero view
// area, an empty stack with entry 0 identity, no device link kept.
void Matrix_ResetState();
