// Matrix math, the transform state and the view helpers (see the header for
// the conventions). Invariant of the transform state: after every write
// through SetMatrix or SetTransformMatrices, slot 3 = world x view and
// slot 4 = slot 3 x projection.
#include "Graphics/GraphicsMatrix.h"

#include "Graphics/RoomViews.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

struct MatrixArea {
    Matrix slots[kTransformSlotCount];
    ViewState view;
    MatrixStack stack;
    ITransformDeviceLink* link;
};

void Zero(Matrix& out) {
    std::memset(out.m, 0, sizeof(out.m));
}

// Identity slots, a zero view area, an empty stack with entry 0 identity,
// no device.
void ResetArea(MatrixArea& area) {
    for (Matrix& slot : area.slots)
        MatrixIdentity(slot);
    area.view = ViewState{};
    // Makes the first GetViewFrustum call compute the planes instead of returning empty ones.
    area.view.frustumChanged = 1;
    area.view.spriteCulling = true;
    for (Matrix& entry : area.stack.entries)
        Zero(entry);
    area.stack.depth = 0;
    MatrixIdentity(area.stack.entries[0]);
    area.link = nullptr;
}

MatrixArea& Area() {
    // Built on first use, so code that runs during static initialisation also finds identity
    // matrices here.
    static MatrixArea area = [] {
        MatrixArea fresh;
        ResetArea(fresh);
        return fresh;
    }();
    return area;
}

float Dot(const MatrixVector3& a, const MatrixVector3& b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}

MatrixVector3 Cross(const MatrixVector3& a, const MatrixVector3& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

MatrixVector3 Normalise(const MatrixVector3& v) {
    const float length = std::sqrt(Dot(v, v));
    // A zero vector is returned unchanged rather than divided by zero; MatrixBuildLookAt can pass
    // one when its directions are parallel.
    if (length == 0.0f) return v;
    const float scale = 1.0f / length;
    return {v.x * scale, v.y * scale, v.z * scale};
}

// The default 2D view of a room rectangle: looking along +z from z = -16000
// at the rectangle's centre, turned by the angle, and the orthographic
// projection with y growing downwards.
void BuildRectMatrices(Matrix& view, Matrix& projection, float x, float y, float w, float h, float angle) {
    const float a = angle * kDegreesToRadians;
    const float cx = x + w / 2.0f;
    const float cy = y + h / 2.0f;
    // For the rectangle 0, 0, 640, 480 the eye sits above (320, 240). View z is room z + 16000, so
    // room depths from -15999 to 16000 fall between the near plane 1 and the far plane 32000.
    MatrixBuildLookAt(view, {cx, cy, -16000.0f}, {cx, cy, 0.0f}, {std::sin(-a), std::cos(-a), 0.0f});
    // The projection details are stored as a side effect, even when the caller's matrix write is
    // later dropped for want of a device.
    ViewState& state = Area().view;
    state.projectionOrtho = true;
    state.projectionNear = 1.0f;
    state.projectionFar = 32000.0f;
    // The negative height flips y: with h = 480, room y 0 is view y -240, and -240 * 2 / -480 = 1,
    // the top of clip space.
    MatrixBuildOrtho(projection, w, -h, 1.0f, 32000.0f);
}

void UpdateProducts(bool worldOrView) {
    Matrix* slots = Area().slots;
    // Has to run before the second product, which reads this slot. A change of projection alone
    // leaves world x view valid, so it can be skipped.
    if (worldOrView) MatrixMultiply(slots[kMatrixWorldView], slots[kMatrixWorld], slots[kMatrixView]);
    MatrixMultiply(slots[kMatrixWorldViewProjection], slots[kMatrixWorldView], slots[kMatrixProjection]);
}

} // namespace

// The row vector (x, y, z, w) times m.
void TransformPoint(float out[4], const Matrix& m, float x, float y, float z, float w) {
    for (int c = 0; c < 4; ++c)
        out[c] = x * m.m[c] + y * m.m[4 + c] + z * m.m[8 + c] + w * m.m[12 + c];
}

void MatrixIdentity(Matrix& out) {
    Zero(out);
    out.m[0] = out.m[5] = out.m[10] = out.m[15] = 1.0f;
}

void MatrixMultiply(Matrix& out, const Matrix& a, const Matrix& b) {
    // The result is collected in a local, so out may be the same matrix as a or b.
    Matrix product;
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) {
            product.m[4 * r + c] = a.m[4 * r] * b.m[c] + a.m[4 * r + 1] * b.m[4 + c] +
                                   a.m[4 * r + 2] * b.m[8 + c] + a.m[4 * r + 3] * b.m[12 + c];
        }
    }
    out = product;
}

Matrix& MatrixProduct(Matrix& out, const Matrix& a, const Matrix& b) {
    // Returning out lets a product be used directly inside a larger expression.
    MatrixMultiply(out, a, b);
    return out;
}

bool MatrixInverse(Matrix& matrix) {
    const float* m = matrix.m;
    // The cofactors, already transposed, are gathered apart from the input because m points into
    // the matrix that is being replaced.
    float inv[16];
    inv[0] = m[5] * m[10] * m[15] - m[5] * m[11] * m[14] - m[9] * m[6] * m[15] + m[9] * m[7] * m[14] +
             m[13] * m[6] * m[11] - m[13] * m[7] * m[10];
    inv[4] = -m[4] * m[10] * m[15] + m[4] * m[11] * m[14] + m[8] * m[6] * m[15] - m[8] * m[7] * m[14] -
             m[12] * m[6] * m[11] + m[12] * m[7] * m[10];
    inv[8] = m[4] * m[9] * m[15] - m[4] * m[11] * m[13] - m[8] * m[5] * m[15] + m[8] * m[7] * m[13] +
             m[12] * m[5] * m[11] - m[12] * m[7] * m[9];
    inv[12] = -m[4] * m[9] * m[14] + m[4] * m[10] * m[13] + m[8] * m[5] * m[14] - m[8] * m[6] * m[13] -
              m[12] * m[5] * m[10] + m[12] * m[6] * m[9];
    inv[1] = -m[1] * m[10] * m[15] + m[1] * m[11] * m[14] + m[9] * m[2] * m[15] - m[9] * m[3] * m[14] -
             m[13] * m[2] * m[11] + m[13] * m[3] * m[10];
    inv[5] = m[0] * m[10] * m[15] - m[0] * m[11] * m[14] - m[8] * m[2] * m[15] + m[8] * m[3] * m[14] +
             m[12] * m[2] * m[11] - m[12] * m[3] * m[10];
    inv[9] = -m[0] * m[9] * m[15] + m[0] * m[11] * m[13] + m[8] * m[1] * m[15] - m[8] * m[3] * m[13] -
             m[12] * m[1] * m[11] + m[12] * m[3] * m[9];
    inv[13] = m[0] * m[9] * m[14] - m[0] * m[10] * m[13] - m[8] * m[1] * m[14] + m[8] * m[2] * m[13] +
              m[12] * m[1] * m[10] - m[12] * m[2] * m[9];
    inv[2] = m[1] * m[6] * m[15] - m[1] * m[7] * m[14] - m[5] * m[2] * m[15] + m[5] * m[3] * m[14] +
             m[13] * m[2] * m[7] - m[13] * m[3] * m[6];
    inv[6] = -m[0] * m[6] * m[15] + m[0] * m[7] * m[14] + m[4] * m[2] * m[15] - m[4] * m[3] * m[14] -
             m[12] * m[2] * m[7] + m[12] * m[3] * m[6];
    inv[10] = m[0] * m[5] * m[15] - m[0] * m[7] * m[13] - m[4] * m[1] * m[15] + m[4] * m[3] * m[13] +
              m[12] * m[1] * m[7] - m[12] * m[3] * m[5];
    inv[14] = -m[0] * m[5] * m[14] + m[0] * m[6] * m[13] + m[4] * m[1] * m[14] - m[4] * m[2] * m[13] -
              m[12] * m[1] * m[6] + m[12] * m[2] * m[5];
    inv[3] = -m[1] * m[6] * m[11] + m[1] * m[7] * m[10] + m[5] * m[2] * m[11] - m[5] * m[3] * m[10] -
             m[9] * m[2] * m[7] + m[9] * m[3] * m[6];
    inv[7] = m[0] * m[6] * m[11] - m[0] * m[7] * m[10] - m[4] * m[2] * m[11] + m[4] * m[3] * m[10] +
             m[8] * m[2] * m[7] - m[8] * m[3] * m[6];
    inv[11] = -m[0] * m[5] * m[11] + m[0] * m[7] * m[9] + m[4] * m[1] * m[11] - m[4] * m[3] * m[9] -
              m[8] * m[1] * m[7] + m[8] * m[3] * m[5];
    inv[15] = m[0] * m[5] * m[10] - m[0] * m[6] * m[9] - m[4] * m[1] * m[10] + m[4] * m[2] * m[9] +
              m[8] * m[1] * m[6] - m[8] * m[2] * m[5];
    // Expands along the first row; the first column of inv holds exactly the cofactors this needs.
    const float determinant = m[0] * inv[0] + m[1] * inv[4] + m[2] * inv[8] + m[3] * inv[12];
    // A singular matrix is left unchanged and reported as false. The test is for exact zero, so a
    // nearly singular matrix is still inverted, with very large elements.
    if (determinant == 0.0f) return false;
    const float scale = 1.0f / determinant;
    for (int i = 0; i < 16; ++i)
        matrix.m[i] = inv[i] * scale;
    return true;
}

void MatrixBuildLookAt(Matrix& out, const MatrixVector3& eye, const MatrixVector3& at,
                       const MatrixVector3& up) {
    // Builds a left-handed basis, z pointing from the eye to the target. If the two coincide, or
    // up is parallel to z, the cross product is zero and the matrix loses its x and y axes.
    const MatrixVector3 z = Normalise({at.x - eye.x, at.y - eye.y, at.z - eye.z});
    const MatrixVector3 x = Normalise(Cross(Normalise(up), z));
    const MatrixVector3 y = Normalise(Cross(z, x));
    // The axes go into the columns, since points are row vectors multiplied from the left.
    out.m[0] = x.x, out.m[1] = y.x, out.m[2] = z.x, out.m[3] = 0.0f;
    out.m[4] = x.y, out.m[5] = y.y, out.m[6] = z.y, out.m[7] = 0.0f;
    out.m[8] = x.z, out.m[9] = y.z, out.m[10] = z.z, out.m[11] = 0.0f;
    // Moves the eye to the origin: for eye (320, 240, -16000) with unrotated axes this row is
    // (-320, -240, 16000, 1).
    out.m[12] = -Dot(x, eye), out.m[13] = -Dot(y, eye), out.m[14] = -Dot(z, eye), out.m[15] = 1.0f;
}

void MatrixBuildOrtho(Matrix& out, float w, float h, float zNear, float zFar) {
    MatrixIdentity(out);
    // Input that would divide by zero gives the identity instead of infinities.
    if (w == 0.0f || h == 0.0f || zNear == zFar) return;
    out.m[0] = 2.0f / w;
    out.m[5] = 2.0f / h;
    // Together with element 14 this maps view z to (z - near) / (far - near), so near lands on 0
    // and far on 1.
    out.m[10] = 1.0f / (zFar - zNear);
    out.m[14] = zNear / (zNear - zFar);
}

void MatrixBuildPerspective(Matrix& out, float w, float h, float zNear, float zFar) {
    MatrixIdentity(out);
    if (w == 0.0f || h == 0.0f || zNear == zFar) return;
    // Clears the identity's diagonal; a 1 left in element 15 would add to w, which must be view z
    // alone.
    Zero(out);
    out.m[0] = 2.0f * zNear / w;
    out.m[5] = 2.0f * zNear / h;
    out.m[10] = zFar / (zFar - zNear);
    // Copies view z into w for the perspective divide. ComputeViewAreaFromMatrices recognises a
    // perspective projection by this element being non-zero.
    out.m[11] = 1.0f;
    out.m[14] = -zNear * zFar / (zFar - zNear);
}

void MatrixBuildPerspectiveFov(Matrix& out, float fovY, float aspect, float zNear, float zFar) {
    MatrixIdentity(out);
    if (fovY == 0.0f || aspect == 0.0f || zNear == zFar) return;
    Zero(out);
    // The angle is in radians. At 90 degrees with aspect 4 / 3, t is 1, so the y scale is 1 and
    // the x scale 0.75.
    const float t = std::tan(fovY / 2.0f);
    out.m[5] = 1.0f / t;
    out.m[0] = (1.0f / t) / aspect;
    out.m[10] = zFar / (zFar - zNear);
    out.m[11] = 1.0f;
    out.m[14] = -zNear * zFar / (zFar - zNear);
}

void MatrixBuildRotationZ(Matrix& out, float degrees) {
    const float a = degrees * kDegreesToRadians;
    Zero(out);
    out.m[0] = std::cos(a);
    // The point (1, 0) turned by 90 degrees becomes (0, -1), which is counter-clockwise on a
    // screen whose y grows downwards.
    out.m[1] = -std::sin(a);
    out.m[4] = std::sin(a);
    out.m[5] = std::cos(a);
    out.m[10] = 1.0f;
    out.m[15] = 1.0f;
}

void ExtractFrustumPlanes(FrustumPlanes& out, const Matrix& matrix) {
    const float* m = matrix.m;
    // Column j of m is (m[j], m[4 + j], m[8 + j], m[12 + j]); each plane is
    // column 3 plus or minus another column (near is column 2 alone).
    auto combine = [m](int j, float sign) {
        return FrustumPlane{m[3] + sign * m[j], m[7] + sign * m[4 + j], m[11] + sign * m[8 + j],
                            m[15] + sign * m[12 + j]};
    };
    // A point is inside where the plane value is positive: the left plane is w + x, from the clip
    // rule x >= -w. Near uses column 2 alone because clip z starts at 0, not at -w.
    out.planes[0] = combine(0, 1.0f);           // left
    out.planes[1] = combine(0, -1.0f);          // right
    out.planes[2] = combine(1, -1.0f);          // top
    out.planes[3] = combine(1, 1.0f);           // bottom
    out.planes[4] = {m[2], m[6], m[10], m[14]}; // near
    out.planes[5] = combine(2, -1.0f);          // far
    for (FrustumPlane& plane : out.planes) {
        // Dividing all four numbers by the normal's length makes a * x + b * y + c * z + d a true
        // distance, which can be compared with a radius.
        const float scale = 1.0f / std::sqrt(plane.a * plane.a + plane.b * plane.b + plane.c * plane.c);
        plane.a *= scale;
        plane.b *= scale;
        plane.c *= scale;
        plane.d *= scale;
    }
}

void SetTransformDeviceLink(ITransformDeviceLink* link) {
    // Stores the pointer alone; the link must outlive its use here or be replaced with null first.
    Area().link = link;
}

ITransformDeviceLink* GetTransformDeviceLink() {
    return Area().link;
}

void GetMatrix(int32_t slot, Matrix& out) {
    // The slot number is not checked and must be below kTransformSlotCount.
    out = Area().slots[slot];
}

const Matrix* GetTransformSlots() {
    // The pointer stays valid for the whole run, but its contents change with later matrix writes.
    return Area().slots;
}

void SetMatrix(int32_t slot, const Matrix& matrix) {
    MatrixArea& area = Area();
    if (area.link == nullptr || !area.link->DeviceExists()) return;
    // Flushed before the slot changes, so vertices already batched are drawn with the matrices
    // they were meant for.
    area.link->FlushBatch();
    area.slots[slot] = matrix;
    // Both products are rebuilt whichever slot was written, so a matrix stored directly into a
    // product slot is replaced at once.
    UpdateProducts(true);
    if (slot == kMatrixView || slot == kMatrixProjection) area.view.frustumChanged = 1;
    area.link->MatricesChanged(area.slots);
}

// Changes up to three matrices with one flush and one notice to the device, where separate
// SetMatrix calls would cost one of each per matrix. A null pointer keeps that slot.
void SetTransformMatrices(const Matrix* world, const Matrix* view, const Matrix* projection) {
    MatrixArea& area = Area();
    if (area.link == nullptr || !area.link->DeviceExists()) return;
    area.link->FlushBatch();
    if (world != nullptr) area.slots[kMatrixWorld] = *world;
    if (view != nullptr) area.slots[kMatrixView] = *view;
    if (projection != nullptr) area.slots[kMatrixProjection] = *projection;
    if (view != nullptr || projection != nullptr) area.view.frustumChanged = 1;
    UpdateProducts(world != nullptr || view != nullptr);
    area.link->MatricesChanged(area.slots);
}

ViewState& GetViewState() {
    return Area().view;
}

void SetViewArea(float x, float y, float w, float h, float angle) {
    // The area and bounds are stored even without a device, although SetTransformMatrices then
    // drops the matrices.
    Area().view.area = {x, y, w, h, angle};
    ComputeViewBounds(x, y, w, h, angle);
    Matrix view;
    Matrix projection;
    BuildRectMatrices(view, projection, x, y, w, h, angle);
    SetTransformMatrices(nullptr, &view, &projection);
}

void SetViewProjectionForRect(float x, float y, float w, float h, float angle) {
    Matrix view;
    Matrix projection;
    BuildRectMatrices(view, projection, x, y, w, h, angle);
    SetMatrix(kMatrixView, view);
    MarkViewChanged();
    SetMatrix(kMatrixProjection, projection);
    MarkViewChanged();
    // This function does not update the area or the bounds, which still describe the earlier view
    // while the flag is off.
    Area().view.spriteCulling = false;
}

void ComputeViewBounds(float x, float y, float w, float h, float angle) {
    ViewBounds& bounds = Area().view.bounds;
    // An almost unturned view skips the trigonometry and gets a margin of 0.999 on each side: 0,
    // 0, 640, 480 gives -0.999 to 640.999 across.
    if (std::fabs(angle) < 0.001f) {
        bounds = {x - 0.999f, y - 0.999f, x + w + 0.999f, y + h + 0.999f};
        return;
    }
    const float a = angle * kDegreesToRadians;
    const float c = std::fabs(std::cos(a));
    const float s = std::fabs(std::sin(a));
    // The size of the upright box around the turned rectangle, about the same centre. 640x480 at
    // 90 degrees gives a box 480 wide and 640 high, so x runs from 80 to 560 and y from -80 to
    // 560.
    const float boxW = c * w + s * h;
    const float boxH = s * w + c * h;
    bounds = {x + (w - boxW) / 2.0f, y + (h - boxH) / 2.0f, x + (w + boxW) / 2.0f, y + (h + boxH) / 2.0f};
}

void ComputeViewAreaFromMatrices(const Matrix& view, const Matrix& projection, const Matrix* inverseView,
                                 const Matrix* inverseViewProjection) {
    ViewArea& area = Area().view.area;
    // A perspective view has no single room rectangle, so the size from the room views stands in,
    // placed at the origin and unturned.
    if (projection.m[11] != 0.0f) {
        int32_t width = 1;
        int32_t height = 1;
        GetRoomViews().GetSize(width, height);
        area = {0.0f, 0.0f, static_cast<float>(width), static_cast<float>(height), 0.0f};
        ComputeViewBounds(area.x, area.y, area.w, area.h, area.angle);
        return;
    }
    Matrix computedView;
    // The caller may pass inverses it already has; a null one is worked out here from a copy,
    // leaving the inputs alone.
    if (inverseView == nullptr) {
        computedView = view;
        MatrixInverse(computedView);
        inverseView = &computedView;
    }
    Matrix computedViewProjection;
    if (inverseViewProjection == nullptr) {
        MatrixMultiply(computedViewProjection, view, projection);
        MatrixInverse(computedViewProjection);
        inverseViewProjection = &computedViewProjection;
    }
    // The translation row of the inverse view is the camera position, used below as the centre of
    // the area.
    const float cameraX = inverseView->m[12];
    const float cameraY = inverseView->m[13];
    float right[4], left[4], up[4], down[4];
    // Takes the middles of the four clip-space edges back to the room. The distance between
    // opposite ones is the width or height, whatever the rotation. No divide by w is needed, as
    // this branch handles projections that leave w at 1.
    TransformPoint(right, *inverseViewProjection, 1.0f, 0.0f, 0.0f, 1.0f);
    TransformPoint(left, *inverseViewProjection, -1.0f, 0.0f, 0.0f, 1.0f);
    TransformPoint(up, *inverseViewProjection, 0.0f, 1.0f, 0.0f, 1.0f);
    TransformPoint(down, *inverseViewProjection, 0.0f, -1.0f, 0.0f, 1.0f);
    const MatrixVector3 across{right[0] - left[0], right[1] - left[1], right[2] - left[2]};
    const MatrixVector3 d{up[0] - down[0], up[1] - down[1], up[2] - down[2]};
    const float width = std::sqrt(Dot(across, across));
    const float height = std::sqrt(Dot(d, d));
    constexpr float kTwoPi = 6.2831855f;
    // The clamp guards acos against a ratio that rounding pushed just past 1, which would give
    // NaN.
    float angle = std::acos(std::clamp(d.y / height, -1.0f, 1.0f));
    // acos covers only half a turn, so the sign of x picks the other half: d along (-1, 0) gives
    // 90 degrees first, then 360 - 90 = 270.
    if (d.x / height < 0.0f) angle = kTwoPi - angle;
    angle *= 360.0f / kTwoPi;
    area = {cameraX - width / 2.0f, cameraY - height / 2.0f, width, height, angle};
    ComputeViewBounds(area.x, area.y, area.w, area.h, area.angle);
}

const FrustumPlanes& GetViewFrustum() {
    MatrixArea& area = Area();
    // The planes are computed on demand, so several matrix changes between two calls cost one
    // extraction.
    if (area.view.frustumChanged != 0) {
        Matrix viewProjection;
        // Multiplied afresh rather than read from the combined slot, which includes the world
        // matrix and would put the planes in object space.
        MatrixMultiply(viewProjection, area.slots[kMatrixView], area.slots[kMatrixProjection]);
        ExtractFrustumPlanes(area.view.frustum, viewProjection);
        area.view.frustumChanged = 0;
    }
    return area.view.frustum;
}

void MarkViewChanged() {
    Area().view.viewChanged = 1;
}

MatrixStack& GetMatrixStack() {
    return Area().stack;
}

void Matrix_ResetState() {
    // This also drops the device link, so matrix writes are ignored until one is set again.
    ResetArea(Area());
}
