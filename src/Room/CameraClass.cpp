/*
 * Turns a camera's rectangle, angle and follow settings into the matrices that drawing loads, runs
 * its scripts, and writes and reads its save record. The rectangle builders and the two matrix
 * setters all end in DeriveMatrices, which brings products, inverses and the ortho flag into line;
 * copying and loading take over all six matrices as they stand. Update moves the rectangle by
 * script or by follow rules, and Apply loads the result into the transform state. The manager's
 * lookup by id tells Update whether the camera outlived its own script.
 */
#include "Room/CameraClass.h"

#include "Core/Conversion.h"
#include "Core/GC.h"
#include "Core/Instance.h"
#include "Core/Prototype.h"
#include "Core/RunState.h"
#include "Core/ScriptMain.h"
#include "Core/ValueStream.h"
#include "Objects/Events.h"
#include "Objects/Instance.h"
#include "Objects/ObjectMain.h"
#include "Room/CameraGCProxy.h"
#include "Room/CameraManager.h"
#include "Room/RoomMain.h"

#include <algorithm>
#include <cmath>

namespace {

// The far plane of every camera projection, and the eye distance of an
// orthographic camera (half of it, so the whole depth range is visible).
constexpr float kCameraFar = 32000.0f;
// From z = -16000 with a far distance of 32000, the camera sees room depths from -16000 to 16000.
constexpr float kOrthoEyeZ = -16000.0f;

// Flags of an instance a camera does not follow: destroyed, deactivated,
// or about to be destroyed.
constexpr uint32_t kNotFollowed =
    INSTANCE_FLAG_DESTROYED | INSTANCE_FLAG_DEACTIVATED | INSTANCE_FLAG_DESTROY_PENDING;

bool IsMethodValue(const RValue& value) {
    return (value.kind & KIND_MASK) == VALUE_OBJECT && value.pObject != nullptr &&
           IsMethodObject(value.pObject);
}

// The instance a target names: an instance id, or the first live instance of
// an object and its descendants.
CInstance* FindTarget(int32_t target) {
    if (target < 0) return nullptr;
    // Numbers from 100000 up are instance ids and smaller ones are object indices, so one field
    // can hold either kind.
    if (target >= 100000) {
        CInstance* instance = FindInstanceById(target);
        return instance != nullptr && (instance->m_flags & kNotFollowed) == 0 ? instance : nullptr;
    }
    // An instance that cannot be followed is skipped rather than ending the search, so the camera
    // moves on to the next live one.
    for (const CInstanceListNode* node = GetObjectInstanceList(target); node != nullptr; node = node->m_pNext)
        if (node->m_pInstance != nullptr && (node->m_pInstance->m_flags & kNotFollowed) == 0)
            return node->m_pInstance;
    return nullptr;
}

// One axis of the follow rules: the border keeps the target inside the view,
// the room clamps the view, the speed limits the move.
float FollowAxis(float current, float position, float size, float border, float speed, bool clampToRoom,
                 float roomSize) {
    float next;
    // Two borders that fill the view leave no free zone, so the target is centred. Otherwise the
    // view moves just enough: with current 0, size 640, border 100 and position 600, 700 passes
    // 640 and next becomes 60.
    if (2.0f * border >= size)
        next = position - size * 0.5f;
    else if (current > position - border)
        next = position - border;
    else if (position + border > current + size)
        next = position + border - size;
    else
        next = current;
    next = std::max(0.0f, next);
    // The room's far edge is applied after the zero limit and wins: a 640 wide view in a 500 wide
    // room ends at -140.
    if (clampToRoom && size + next > roomSize) next = roomSize - size;
    // The limit counts from the old position, so a wanted move from 0 to 60 at speed 5 gives 5.
    // Speed 0 holds the view still, and a negative speed skips the limit.
    if (speed >= 0.0f) {
        if (current > next && current - next > speed) next = current - speed;
        if (next > current && next - current > speed) next = current + speed;
    }
    return next;
}

} // namespace

void BuildCameraLookAt(Matrix& out, float cx, float cy, float eyeZ, float angle) {
    // The angle is negated before the up vector is made: 0 degrees gives (0, 1, 0) and 90 degrees
    // gives (-1, 0, 0).
    const float a = -angle * kDegreesToRadians;
    MatrixBuildLookAt(out, {cx, cy, eyeZ}, {cx, cy, 0.0f}, {std::sin(a), std::cos(a), 0.0f});
}

CCamera::CCamera() {
    MatrixIdentity(projection);
    MatrixIdentity(view);
    MatrixIdentity(viewProjection);
    MatrixIdentity(inverseProjection);
    MatrixIdentity(inverseView);
    MatrixIdentity(inverseViewProjection);
    // -1 is the value RunScript takes as "no script", which lets Update fall through to the follow
    // rules.
    beginScript = MakeRealValue(-1.0);
    endScript = MakeRealValue(-1.0);
    updateScript = MakeRealValue(-1.0);
}

CCamera::~CCamera() {
    beginScript.ReleaseIfCounted();
    endScript.ReleaseIfCounted();
    updateScript.ReleaseIfCounted();
}

// Only the centre comes from the arguments; size and angle are read from the fields, so they must
// be set before the call.
void CCamera::BuildOrthoFromRect(float cx, float cy) {
    Matrix v;
    Matrix p;
    BuildCameraLookAt(v, cx, cy, kOrthoEyeZ, angle);
    MatrixBuildOrtho(p, viewWidth, viewHeight, 0.0f, kCameraFar);
    view = v;
    projection = p;
    DeriveMatrices();
    dirty = false;
}

void CCamera::BuildPerspectiveFromRect(float cx, float cy) {
    Matrix v;
    Matrix p;
    BuildCameraLookAt(v, cx, cy, -viewWidth, angle);
    // The near plane is 1 wide at distance 1 and the eye stands viewWidth away, so the plane z = 0
    // shows the rectangle at its own size: for 640 by 360, 1 by 0.5625 grows to 640 by 360.
    // viewWidth must not be 0, as it divides here.
    MatrixBuildPerspective(p, 1.0f, -(viewHeight / viewWidth), 1.0f, kCameraFar);
    view = v;
    projection = p;
    DeriveMatrices();
    dirty = false;
}

void CCamera::RebuildAround(float cx, float cy) {
    // The stored projection decides the kind, so a camera given a perspective projection stays
    // perspective when its rectangle changes. A new camera's identity matrix counts as
    // orthographic.
    if (projection.m[11] == 0.0f)
        BuildOrthoFromRect(cx, cy);
    else
        BuildPerspectiveFromRect(cx, cy);
}

void CCamera::RebuildFromRect() {
    RebuildAround(viewX + viewWidth * 0.5f, viewY + viewHeight * 0.5f);
}

// Leaves the rectangle and the dirty flag alone. If the camera is dirty, the next Apply rebuilds
// from the rectangle and replaces the matrix set here.
void CCamera::SetViewMatrix(const Matrix& m) {
    view = m;
    DeriveMatrices();
}

void CCamera::SetProjectionMatrix(const Matrix& m) {
    projection = m;
    DeriveMatrices();
}

void CCamera::DeriveMatrices() {
    // A matrix without an inverse keeps the identity as its inverse.
    inverseView = view;
    // The inverse is computed in place, hence the copy beforehand.
    if (!MatrixInverse(inverseView)) MatrixIdentity(inverseView);
    inverseProjection = projection;
    if (!MatrixInverse(inverseProjection)) MatrixIdentity(inverseProjection);
    MatrixMultiply(viewProjection, view, projection);
    inverseViewProjection = viewProjection;
    if (!MatrixInverse(inverseViewProjection)) MatrixIdentity(inverseViewProjection);
    const float* p = projection.m;
    // Scale and offset elements are not tested, so an off-centre orthographic projection still
    // counts, as does a view turned about z. SetupCameraForRect uses its rectangle cache only for
    // cameras with this flag.
    orthoAligned = p[1] == 0.0f && p[2] == 0.0f && p[4] == 0.0f && p[6] == 0.0f && p[8] == 0.0f &&
                   p[9] == 0.0f && p[11] == 0.0f && view.m[2] == 0.0f && view.m[6] == 0.0f;
}

// Id, follow target, scripts and the dirty flag stay the camera's own. The rectangle cache depends
// on this, because its entries keep a frame number in target.
void CCamera::CopyMatricesFrom(const CCamera& other) {
    projection = other.projection;
    view = other.view;
    viewProjection = other.viewProjection;
    inverseProjection = other.inverseProjection;
    inverseView = other.inverseView;
    inverseViewProjection = other.inverseViewProjection;
    viewX = other.viewX;
    viewY = other.viewY;
    viewWidth = other.viewWidth;
    viewHeight = other.viewHeight;
    angle = other.angle;
    orthoAligned = other.orthoAligned;
}

void CCamera::GetAppliedProjection(Matrix& out) const {
    out = projection;
    for (int row = 0; row < 4; ++row)
        out.m[row * 4 + 1] = -out.m[row * 4 + 1];
}

void CCamera::Apply() {
    if (dirty) RebuildFromRect();
    ComputeViewAreaFromMatrices(view, projection, &inverseView, &inverseViewProjection);
    // The stored projection stays as it is.
    Matrix flipped;
    // The flip goes into a copy; flipping the stored matrix would turn the picture over again at
    // each Apply.
    GetAppliedProjection(flipped);
    SetTransformMatrices(nullptr, &view, &flipped);
}

void CCamera::Update() {
    // Kept in a local because the script may delete this object, after which no member can be
    // read.
    const int32_t ownId = id;
    if (RunScript(updateScript)) {
        // The script may have destroyed this camera.
        if (GetCameraManager().FindCamera(ownId) != this) return;
    } else if (CInstance* instance = FindTarget(target)) {
        if (instance->IsBBoxDirty()) instance->RefreshBoundingBox(true);
        // Fractions are dropped downwards: 10.7 is followed as 10, and -0.5 as -1.
        const float ix = std::floor(instance->x);
        const float iy = std::floor(instance->y);
        const bool inRoom = Run_Room != nullptr;
        const float roomWidth = inRoom ? static_cast<float>(Run_Room->width) : 1.0f;
        const float roomHeight = inRoom ? static_cast<float>(Run_Room->height) : 1.0f;
        viewX = FollowAxis(viewX, ix, viewWidth, borderX, speedX, inRoom, roomWidth);
        viewY = FollowAxis(viewY, iy, viewHeight, borderY, speedY, inRoom, roomHeight);
        RebuildAround(viewX + viewWidth * 0.5f, viewY + viewHeight * 0.5f);
    }
    if (dirty) RebuildFromRect();
}

bool CCamera::RunScript(const RValue& value) {
    const int32_t savedObject = CurrentEventObject;
    // The destructor puts the event object back on each return path, and it holds a copy of the
    // number, so it works even when the script deleted the camera.
    struct Restore {
        int32_t object;
        ~Restore() { CurrentEventObject = object; }
    } restore{savedObject};
    CurrentEventObject = id;
    CInstance* self = AsInstance(g_pCameraScriptInstance);
    RValueHolder result;
    // Without the camera-script instance (no room started yet) nothing
    // runs, yet the script counts as run.
    if (IsMethodValue(value)) {
        if (self != nullptr) InvokeMethodFrom(self, self, result, &value, 0, nullptr);
        return true;
    }
    int32_t index = GetArgInt32(&value, 0);
    // Tested before the shift below, which would turn -1 into 99999. A plain index such as 5
    // becomes 100005.
    if (index == -1) return false;
    if (index < 100000) index += 100000;
    if (self != nullptr) Script_Perform(index, self, self, 0, &result, nullptr);
    return true;
}

void CCamera::StoreScript(RValue* slot, const RValue* value, const char* name) {
    GetScriptRefArgument(value, name);
    // The proxy is made before the method is stored, so the collector can reach the method from
    // the start. Once made, it stays for the camera's life, even if plain script indices replace
    // the method.
    if (proxy == nullptr && IsMethodValue(*value)) proxy = new Camera_GCProxy(this);
    if (proxy == nullptr) {
        slot->AssignFrom(*value);
        return;
    }
    GCRootScope protect(proxy);
    slot->AssignFrom(*value);
}

void CCamera::SetBeginScript(const RValue* value, const char* name) {
    StoreScript(&beginScript, value, name);
}

void CCamera::SetEndScript(const RValue* value, const char* name) {
    StoreScript(&endScript, value, name);
}

void CCamera::SetUpdateScript(const RValue* value, const char* name) {
    StoreScript(&updateScript, value, name);
}

namespace {

// A script value as the save record keeps it: methods are not saved.
int32_t SavedScript(const RValue& value) {
    return IsMethodValue(value) ? -1 : GetArgInt32(&value, 0);
}

// This order and that of SavedFloats are the record's layout, shared by writing and reading;
// changing either makes existing saves load into the wrong fields.
Matrix* SavedMatrices(CCamera& camera, int n) {
    Matrix* const matrices[] = {&camera.projection,     &camera.view,
                                &camera.viewProjection, &camera.inverseProjection,
                                &camera.inverseView,    &camera.inverseViewProjection};
    return matrices[n];
}

float* SavedFloats(CCamera& camera, int n) {
    float* const fields[] = {&camera.viewX,      &camera.viewY,   &camera.viewWidth,
                             &camera.viewHeight, &camera.speedX,  &camera.speedY,
                             &camera.borderX,    &camera.borderY, &camera.angle};
    return fields[n];
}

// Both counts must match the arrays above and the 96 matrix elements and 9 floats in the manager's
// kSavedCameraBytes.
constexpr int kSavedMatrixCount = 6;
constexpr int kSavedFloatCount = 9;

} // namespace

bool CCamera::Serialise(IValueStream* stream) const {
    ValueStreamWriter out{stream};
    // The field helpers hand out writable pointers; this function only reads through them.
    CCamera& self = const_cast<CCamera&>(*this);
    out.S32(id);
    for (int n = 0; n < kSavedMatrixCount; ++n)
        for (const float element : SavedMatrices(self, n)->m)
            out.F32(element);
    for (int n = 0; n < kSavedFloatCount; ++n)
        out.F32(*SavedFloats(self, n));
    out.S32(target);
    out.S32(SavedScript(beginScript));
    out.S32(SavedScript(endScript));
    out.S32(SavedScript(updateScript));
    out.S32(orthoAligned ? 1 : 0);
    out.S32(dirty ? 1 : 0);
    return out.ok;
}

// Fields are overwritten even when the stream fails, so the caller must drop the camera on false.
// The id is taken unchecked, and ReadSaved tests its range. roomOwned and keep are not in the
// record and keep their values.
bool CCamera::Deserialise(IValueStream* stream) {
    ValueStreamReader in{stream};
    id = in.S32();
    for (int n = 0; n < kSavedMatrixCount; ++n)
        for (float& element : SavedMatrices(*this, n)->m)
            element = in.F32();
    for (int n = 0; n < kSavedFloatCount; ++n)
        *SavedFloats(*this, n) = in.F32();
    target = in.S32();
    beginScript.AssignFrom(MakeRealValue(in.S32()));
    endScript.AssignFrom(MakeRealValue(in.S32()));
    updateScript.AssignFrom(MakeRealValue(in.S32()));
    orthoAligned = in.S32() != 0;
    dirty = in.S32() != 0;
    return in.ok;
}
