/*
 * Owns the cameras in an array indexed by id, and finds, saves, restores and activates them.
 * Cameras enter through PlaceNew or InsertCamera and leave through FreeSlot, whose callers clear
 * the other pointers to the camera. Look-ups try remembered shortcuts before the array and check
 * the id of what they find. SyncViewCameras refills the view shortcuts from the running room, so
 * it follows changes to the set of cameras. Loading reads a whole table into a separate list
 * before the live cameras are touched. A second path aims a camera at a rectangle through a small
 * matrix cache, and a services object at the end hands these operations to the surface targets.
 */
#include "Room/CameraManager.h"

#include "Core/RunState.h"
#include "Core/ValueStream.h"
#include "Graphics/CameraServices.h"
#include "Graphics/GraphicsBatch.h"
#include "Graphics/Surfaces.h"
#include "Objects/Instance.h"
#include "Objects/ObjectMain.h"
#include "Platform/Console.h"
#include "Room/CameraGCProxy.h"
#include "Room/RoomDraw.h"
#include "Room/RoomMain.h"

#include <cmath>
#include <memory>

namespace {

CCameraManager g_manager;

// The rectangle cache: whole camera records; an entry's target field holds
// the frame number it was last used in (-1: free).
struct RectCache {
    CCamera entries[kCameraRectCacheSize];
    RectCache() {
        for (CCamera& entry : entries)
            entry.target = -1;
    }
};

// Built on first use and never destroyed, so no cached camera's destructor runs at program exit.
RectCache& Cache() {
    static RectCache* const cache = new RectCache();
    return *cache;
}

// Compares in double with an absolute tolerance. Neighbouring floats above 128 are already more
// than 1e-5 apart, so coordinates that large must match exactly; a NaN matches nothing.
bool Near(float a, float b) {
    return std::fabs(static_cast<double>(a) - static_cast<double>(b)) <= 1e-5;
}

// The bytes one saved camera takes after its present word: id, 96 matrix
// elements, 9 floats, target, 3 scripts, 2 flags (4 bytes each).
constexpr int32_t kSavedCameraBytes = (1 + 96 + 9 + 1 + 3 + 2) * 4;

} // namespace

int32_t g_DefaultCameraId = -1;

CCameraManager& GetCameraManager() {
    return g_manager;
}

// Scans from the free hint, so empty slots below it stay empty. When none is free the array
// doubles and the first new slot is taken: with hint 0 and all 4 slots full, the camera gets id 4
// and the capacity becomes 8.
int32_t CCameraManager::PlaceNew(CCamera* camera) {
    const int32_t capacity = GetCapacity();
    int32_t slot = -1;
    for (int32_t i = m_freeHint; i < capacity; ++i)
        if (m_cameras[static_cast<size_t>(i)] == nullptr) {
            slot = i;
            break;
        }
    if (slot < 0) {
        slot = capacity;
        m_cameras.resize(static_cast<size_t>(capacity) * 2, nullptr);
    }
    m_cameras[static_cast<size_t>(slot)] = camera;
    camera->id = slot;
    // FreezeFreeHint reads this field as the last camera placed, but FindCameraIndex moves it too.
    // A look-up between the last placement and the freeze therefore changes the hint.
    m_lastFound = slot;
    return slot;
}

CCamera* CCameraManager::CreateCamera() {
    auto* camera = new CCamera();
    PlaceNew(camera);
    return camera;
}

// The orthographic matrices are built around the rectangle's centre: a view at (100, 50) of 640 x
// 480 gives (420, 290).
CCamera* CCameraManager::CreateCameraFromView(const CRoomView& view) {
    CCamera* camera = CreateCamera();
    camera->viewX = view.viewX;
    camera->viewY = view.viewY;
    camera->viewWidth = view.viewWidth;
    camera->viewHeight = view.viewHeight;
    camera->speedX = static_cast<float>(view.speedH);
    camera->speedY = static_cast<float>(view.speedV);
    camera->borderX = static_cast<float>(view.borderH);
    camera->borderY = static_cast<float>(view.borderV);
    camera->angle = 0.0f;
    camera->target = view.followObject;
    camera->BuildOrthoFromRect(view.viewX + view.viewWidth * 0.5f, view.viewY + view.viewHeight * 0.5f);
    return camera;
}

// Goes from cheapest to most general: the last slot found, the nine view shortcuts, then the
// array. A hit among the view shortcuts leaves m_lastFound as it was.
CCamera* CCameraManager::FindCamera(int32_t id) {
    const int32_t capacity = GetCapacity();
    if (m_lastFound >= 0 && m_lastFound < capacity) {
        CCamera* last = m_cameras[static_cast<size_t>(m_lastFound)];
        if (last != nullptr && last->id == id) return last;
    }
    for (CCamera* camera : m_viewCameras)
        if (camera != nullptr && camera->id == id) return camera;
    const int32_t slot = FindCameraIndex(id);
    return slot >= 0 ? m_cameras[static_cast<size_t>(slot)] : nullptr;
}

// Returns -1 for a negative id, an id past the array or an empty slot, so callers may pass an
// unset camera id directly.
int32_t CCameraManager::FindCameraIndex(int32_t id) {
    const int32_t capacity = GetCapacity();
    if (id < 0) return -1;
    if (m_lastFound >= 0 && m_lastFound < capacity) {
        const CCamera* last = m_cameras[static_cast<size_t>(m_lastFound)];
        if (last != nullptr && last->id == id) return m_lastFound;
    }
    // A camera's id is its slot.
    if (id >= capacity) return -1;
    const CCamera* camera = m_cameras[static_cast<size_t>(id)];
    if (camera == nullptr || camera->id != id) return -1;
    m_lastFound = id;
    return id;
}

// The fallback takes an ordinary slot and can be destroyed like other cameras. The paths that free
// it clear m_fallback, and the next call here makes a new one.
CCamera* CCameraManager::GetDefaultCamera() {
    if (m_fallback == nullptr) m_fallback = CreateCamera();
    return m_fallback;
}

// Clears the view shortcuts itself but not m_active, m_fallback or m_lastFound. A caller must deal
// with the first two, or they would point at freed memory.
void CCameraManager::FreeSlot(int32_t slot) {
    CCamera* camera = m_cameras[static_cast<size_t>(slot)];
    if (camera == nullptr) return;
    // The proxy holds a plain pointer to the camera, so it is detached before the camera is
    // deleted.
    ReleaseCameraProxy(camera->proxy);
    camera->proxy = nullptr;
    for (CCamera*& viewCamera : m_viewCameras)
        if (viewCamera == camera) viewCamera = nullptr;
    delete camera;
    m_cameras[static_cast<size_t>(slot)] = nullptr;
}

void CCameraManager::DestroyCamera(int32_t id) {
    const int32_t slot = FindCameraIndex(id);
    if (slot < 0) return;
    CCamera* camera = m_cameras[static_cast<size_t>(slot)];
    // Compared while the camera still exists; after FreeSlot these pointers would dangle.
    if (m_active == camera) m_active = nullptr;
    if (m_fallback == camera) m_fallback = nullptr;
    // Saved surface targets that name it no longer restore it.
    ForgetCameraInSurfaceStack(id);
    FreeSlot(slot);
    if (m_lastFound == slot) m_lastFound = -1;
    // Looks the room's ids up again, so a view that named the destroyed camera now has a null
    // shortcut.
    SyncViewCameras();
}

CCamera* CCameraManager::CloneCamera(int32_t id) {
    CCamera* source = FindCamera(id);
    if (source == nullptr) return nullptr;
    // Creating the copy may grow the array, but that moves only the pointers; the source camera
    // stays where it is.
    CCamera* copy = CreateCamera();
    copy->viewX = source->viewX;
    copy->viewY = source->viewY;
    copy->viewWidth = source->viewWidth;
    copy->viewHeight = source->viewHeight;
    copy->speedX = source->speedX;
    copy->speedY = source->speedY;
    copy->borderX = source->borderX;
    copy->borderY = source->borderY;
    copy->angle = source->angle;
    copy->target = source->target;
    copy->SetBeginScript(&source->beginScript);
    copy->SetEndScript(&source->endScript);
    copy->SetUpdateScript(&source->updateScript);
    copy->SetViewMatrix(source->view);
    copy->SetProjectionMatrix(source->projection);
    copy->roomOwned = true;
    copy->keep = source->keep;
    return copy;
}

// View v is stored in slot v + 1, as slot 0 belongs to the default camera. Without a running room
// the shortcuts keep their present values.
void CCameraManager::SyncViewCameras() {
    if (Run_Room == nullptr) return;
    const int32_t defaultSlot = FindCameraIndex(g_DefaultCameraId);
    m_viewCameras[0] = defaultSlot >= 0 ? m_cameras[static_cast<size_t>(defaultSlot)] : nullptr;
    for (int32_t view = 0; view < kRoomViewCount; ++view) {
        const int32_t slot = FindCameraIndex(Run_Room->views[view].cameraId);
        m_viewCameras[view + 1] = slot >= 0 ? m_cameras[static_cast<size_t>(slot)] : nullptr;
    }
}

void CCameraManager::BeginRoom() {
    if (g_pCameraScriptInstance == nullptr) {
        auto* instance = new CInstance(0.0f, 0.0f, 0, GetInternalObjectIndex(), false);
        // It is in no object's lists, and the collector may free it after
        // the object table is gone: it keeps its object index only.
        instance->m_pObject = nullptr;
        g_pCameraScriptInstance = instance;
    }
    SyncViewCameras();
}

void CCameraManager::EndRoom() {
    // The collector frees the camera-script instance; the next room makes
    // its own.
    g_pCameraScriptInstance = nullptr;
    // Starts at the free hint, so cameras below it survive the room. From there on, a camera goes
    // only if it is room-owned and not marked to be kept.
    for (int32_t slot = m_freeHint; slot < GetCapacity(); ++slot) {
        const CCamera* camera = m_cameras[static_cast<size_t>(slot)];
        if (camera != nullptr && camera->roomOwned && !camera->keep) DestroyCamera(camera->id);
    }
    // Must follow the loop, because each DestroyCamera fills these shortcuts again from the room
    // that is ending.
    for (CCamera*& viewCamera : m_viewCameras)
        viewCamera = nullptr;
}

// Empties the slots but keeps the capacity and the free hint; Reset restores those as well. The
// shared pointers are cleared once at the end instead of per camera.
void CCameraManager::DestroyAll() {
    for (int32_t slot = 0; slot < GetCapacity(); ++slot)
        FreeSlot(slot);
    m_active = nullptr;
    g_pCameraScriptInstance = nullptr;
    m_fallback = nullptr;
    m_lastFound = -1;
}

// On success the manager owns the camera and sets its id to the index; on false the caller still
// owns it.
bool CCameraManager::InsertCamera(CCamera* camera, int32_t index) {
    if (camera == nullptr) return false;
    if (index == -1) {
        PlaceNew(camera);
        return true;
    }
    int32_t capacity = GetCapacity();
    if (index >= capacity) {
        // Doubles when that reaches the index, else leaves some room beyond it: from capacity 4,
        // index 7 gives 8 slots, while index 8 gives 24.
        capacity = capacity * 2 > index ? capacity * 2 : index + 16;
        m_cameras.resize(static_cast<size_t>(capacity), nullptr);
    }
    // Negative indices other than -1 skip the growth above and are refused here.
    if (index < 0 || index >= capacity) return false;
    if (m_cameras[static_cast<size_t>(index)] != nullptr) {
        CCamera* old = m_cameras[static_cast<size_t>(index)];
        if (m_active == old) m_active = nullptr;
        if (m_fallback == old) m_fallback = nullptr;
        FreeSlot(index);
    }
    camera->id = index;
    m_cameras[static_cast<size_t>(index)] = camera;
    return true;
}

// Empty slots are written too, so the slot count matches the capacity. Capacity 4 with cameras in
// slots 0 and 2 writes 4, then 1 and a record, 0, 1 and a record, 0. A failed camera does not stop
// the loop, but the result is false.
bool CCameraManager::Serialise(IValueStream* stream) {
    ValueStreamWriter out{stream};
    out.S32(GetCapacity());
    for (const CCamera* camera : m_cameras) {
        out.S32(camera != nullptr ? 1 : 0);
        if (camera != nullptr && !camera->Serialise(stream)) out.ok = false;
    }
    return out.ok;
}

bool CCameraManager::ReadSaved(IValueStream* stream, SavedCameraTable* read) {
    read->clear();
    ValueStreamReader in{stream};
    const int32_t capacity = in.S32();
    // Every slot takes at least its present word.
    if (!in.ok || capacity < 0 || capacity > stream->StreamRemaining() / 4) {
        DebugConsole->Output("Camera table in the saved game does not fit\n");
        return false;
    }
    for (int32_t slot = 0; slot < capacity; ++slot) {
        if (in.S32() == 0) continue;
        // The present word is already consumed, so a full record of 112 values, 448 bytes, must
        // still follow.
        if (!in.ok || stream->StreamRemaining() < kSavedCameraBytes) {
            in.ok = false;
            break;
        }
        auto camera = std::make_unique<CCamera>();
        // A camera's id is its slot; a saved id outside the saved table is
        // refused rather than grown into.
        if (!camera->Deserialise(stream) || camera->id < 0 || camera->id >= capacity) {
            in.ok = false;
            break;
        }
        read->push_back(std::move(camera));
    }
    if (!in.ok) {
        // Drops the cameras read before the failure, so the caller never gets part of a table.
        read->clear();
        DebugConsole->Output("Camera table in the saved game does not read\n");
        return false;
    }
    return true;
}

void CCameraManager::AdoptSaved(SavedCameraTable& read) {
    // The running room goes on: its camera-script instance stays.
    VVObjectBase* const scriptInstance = g_pCameraScriptInstance;
    DestroyAll();
    g_pCameraScriptInstance = scriptInstance;
    for (std::unique_ptr<CCamera>& camera : read) {
        const int32_t index = camera->id;
        // Ownership passes to the manager. ReadSaved has checked that the id lies within the saved
        // table, so it is never -1 here. If two records share an id, the later one replaces the
        // earlier.
        InsertCamera(camera.release(), index);
    }
    read.clear();
    SyncViewCameras();
}

bool CCameraManager::Deserialise(IValueStream* stream) {
    SavedCameraTable read;
    if (!ReadSaved(stream, &read)) return false;
    AdoptSaved(read);
    return true;
}

void CCameraManager::Reset() {
    DestroyAll();
    // Shrinks the array only after DestroyAll has freed the cameras; the other way round their
    // pointers would be lost.
    m_cameras.assign(1, nullptr);
    for (CCamera*& viewCamera : m_viewCameras)
        viewCamera = nullptr;
    m_freeHint = 0;
}

void CreateDefaultCamera() {
    g_DefaultCameraId = GetCameraManager().CreateCamera()->id;
}

void SetActiveCamera(int32_t id) {
    CCameraManager& manager = GetCameraManager();
    manager.SetActiveCameraPointer(manager.FindCamera(id));
}

CCamera* BeginActiveCamera() {
    CCameraManager& manager = GetCameraManager();
    CCamera* camera = manager.GetActiveCamera();
    if (camera == nullptr) return nullptr;
    camera->RunBeginScript();
    // Fetched again because the script may have destroyed the camera or made another one active,
    // and the earlier pointer may no longer be valid.
    camera = manager.GetActiveCamera();
    if (camera != nullptr) camera->Apply();
    return camera;
}

uint64_t CameraFrameNumber() {
    return g_Batch.frameNumber;
}

void SetupCameraForRect(float x, float y, float w, float h, float angle, CCamera* camera) {
    if (camera == nullptr) return;
    // A camera that is not ortho-aligned gets fresh perspective matrices and bypasses the cache.
    // For a 640 x 480 rectangle the look-at receives -640 and the projection a height of -0.75.
    if (!camera->IsOrthoAligned()) {
        Matrix view;
        Matrix projection;
        BuildCameraLookAt(view, x + w / 2.0f, y + h / 2.0f, -w, angle);
        MatrixBuildPerspective(projection, 1.0f, -(h / w), 1.0f, 32000.0f);
        camera->SetViewMatrix(view);
        camera->SetProjectionMatrix(projection);
        camera->Apply();
        GetViewState().area = {x, y, w, h, angle};
        ComputeViewBounds(x, y, w, h, angle);
        return;
    }
    const int32_t frame = static_cast<int32_t>(CameraFrameNumber());
    RectCache& cache = Cache();
    for (CCamera& entry : cache.entries) {
        if (entry.target == -1) continue;
        if (Near(entry.viewHeight, h) && Near(entry.viewWidth, w) && Near(entry.viewX, x) &&
            Near(entry.viewY, y) && Near(entry.angle, angle)) {
            // The new stamp marks the entry as recently used, which protects it from being
            // replaced soon.
            entry.target = frame;
            camera->CopyMatricesFrom(entry);
            camera->Apply();
            return;
        }
    }
    camera->viewX = x;
    camera->viewY = y;
    camera->viewWidth = w;
    camera->viewHeight = h;
    camera->angle = angle;
    camera->BuildOrthoFromRect(x + w / 2.0f, y + h / 2.0f);
    camera->Apply();
    // A free entry is preferred; otherwise the one with the oldest stamp is reused. With stamps 5,
    // 3 and 9 at frame 7, the entry stamped 3 goes.
    CCamera* store = nullptr;
    for (CCamera& entry : cache.entries)
        if (entry.target == -1) {
            store = &entry;
            break;
        }
    if (store == nullptr)
        for (CCamera& entry : cache.entries)
            if (entry.target <= frame && (store == nullptr || entry.target < store->target)) store = &entry;
    // Reached when every entry carries a stamp later than the current frame; the camera is already
    // applied, so only the caching is skipped.
    if (store == nullptr) return;
    store->target = frame;
    store->CopyMatricesFrom(*camera);
}

void Camera_ResetState() {
    GetCameraManager().Reset();
    g_DefaultCameraId = -1;
    for (CCamera& entry : Cache().entries)
        entry.target = -1;
}

const RunStateRow kCamerasRunState{"cameras", nullptr, &Camera_ResetState};

namespace {

// The active camera and the default view as the surface targets use them.
class CameraManagerServices final : public ICameraServices {
public:
    int32_t ActiveCameraId() override {
        const CCamera* active = GetCameraManager().GetActiveCamera();
        return active != nullptr ? active->id : -1;
    }
    // The three outputs are written only when a camera is active; on false they keep their old
    // contents.
    bool GetActiveCamera(ViewArea* view, Matrix* viewMatrix, Matrix* projection) override {
        const CCamera* active = GetCameraManager().GetActiveCamera();
        if (active == nullptr) return false;
        *view = {active->viewX, active->viewY, active->viewWidth, active->viewHeight, active->angle};
        *viewMatrix = active->view;
        *projection = active->projection;
        return true;
    }
    bool CameraExists(int32_t id) override { return GetCameraManager().FindCamera(id) != nullptr; }
    bool IsDefaultCamera(int32_t id) override { return id == g_DefaultCameraId; }
    // An id that names no camera leaves none active, and the matrices are then dropped by
    // ApplyActiveCamera.
    void ActivateCamera(int32_t id, const Matrix& viewMatrix, const Matrix& projection) override {
        SetActiveCamera(id);
        ApplyActiveCamera(viewMatrix, projection);
    }
    // Overwrites the active camera's own matrices, so they stay in effect for later uses of that
    // camera.
    void ApplyActiveCamera(const Matrix& viewMatrix, const Matrix& projection) override {
        CCamera* active = GetCameraManager().GetActiveCamera();
        if (active == nullptr) return;
        active->SetViewMatrix(viewMatrix);
        active->SetProjectionMatrix(projection);
        active->Apply();
    }
    // The default camera (or the fallback camera when the default id names
    // none) looks at the rectangle and becomes the active camera.
    void SetupDefaultView(float x, float y, float w, float h, float angle) override {
        ::SetupDefaultView(x, y, w, h, angle);
    }
    // With no active camera there are no matrices to rebuild, so the rectangle is set directly as
    // the view area.
    void SetupCameraForRect(float x, float y, float w, float h, float angle) override {
        CCamera* active = GetCameraManager().GetActiveCamera();
        if (active != nullptr)
            ::SetupCameraForRect(x, y, w, h, angle, active);
        else
            SetViewArea(x, y, w, h, angle);
    }
    bool GuiPassActive() override { return GetRoomDrawState().guiPassActive; }
    void ResetWindowProjection() override { ::ResetWindowProjection(); }
};

} // namespace

ICameraServices& GetCameraManagerServices() {
    static CameraManagerServices* const services = new CameraManagerServices();
    return *services;
}
