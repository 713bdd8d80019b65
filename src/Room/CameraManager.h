// The camera manager: every camera, addressed by its id (its slot in the
// manager's array), the active camera (the one whose matrices are loaded
// while a view draws), the default camera id, the cameras of the running
// room's eight views, and the rectangle cache that surface targets use.
//
// Invariants: a camera's id equals its slot; slots only grow (doubling);
// new cameras take the lowest empty slot at or above the free hint, so
// empty slots below it (the cameras of the room resources) are never given
// out again. The nine view slots and the last-found slot are look-up
// shortcuts: a look-up checks the id of what it finds there.
//
// Save format (typed stream values; s32 is buffer type 6, f32 type 8):
//   s32 capacity; then per slot: s32 present (0 or 1), and when present
//   s32 id; 6 x 16 f32 (projection, view, view x projection, inverse
//   projection, inverse view, inverse view x projection, row by row); 9 f32
//   (view x, y, width, height, speed x, y, border x, y, angle); s32 target;
//   s32 begin, end and update script (-1 for a method); s32 ortho-aligned,
//   s32 dirty.
//
// This is the room area's interface for the camera manager: room loading,
// room start and end, game load and save, the camera built-ins, the room
// draw and surface targets use it. Main thread only.
#pragma once

#include "Platform/RunStateRow.h"
#include "Room/CameraClass.h"

#include <cstdint>
#include <memory>
#include <vector>

class IValueStream;
// Cameras read from a saved game, not yet placed.
using SavedCameraTable = std::vector<std::unique_ptr<CCamera>>;
struct CRoomView;

// The view camera slots: 0 the default camera, 1 to 8 views 0 to 7.
inline constexpr int32_t kViewCameraSlotCount = 9;
// The entries of the rectangle cache of SetupCameraForRect.
inline constexpr int32_t kCameraRectCacheSize = 16;

class CCameraManager {
public:
    CCamera* CreateCamera();
    // A camera for a view of a room resource: its rectangle, speeds,
    // borders and follow object, with orthographic matrices.
    CCamera* CreateCameraFromView(const CRoomView& view);
    CCamera* FindCamera(int32_t id);
    int32_t FindCameraIndex(int32_t id);
    CCamera* GetActiveCamera() const { return m_active; }
    void SetActiveCameraPointer(CCamera* camera) { m_active = camera; }
    // The fallback camera: made on first use.
    CCamera* GetDefaultCamera();
    void DestroyCamera(int32_t id);
    // A room-owned copy of the camera (settings, scripts, matrices); null
    // when the id names none.
    CCamera* CloneCamera(int32_t id);
    void SyncViewCameras();
    void BeginRoom();
    void EndRoom();
    void DestroyAll();
    // Places a camera at an index (-1: as CreateCamera places one); a camera
    // already there is destroyed. False (nothing placed) for a null camera
    // or an index that cannot be a slot.
    bool InsertCamera(CCamera* camera, int32_t index);
    bool Serialise(IValueStream* stream);
    // Reads a whole table and only then replaces the cameras (the running
    // room's camera-script instance stays); false (the cameras as they
    // were) for a table that does not read.
    bool Deserialise(IValueStream* stream);
    // Deserialise in two halves, so a saved game can read every piece before
    // it changes anything: the read leaves the cameras as they are; the
    // adopt replaces them with what was read (emptying the table given).
    bool ReadSaved(IValueStream* stream, SavedCameraTable* read);
    void AdoptSaved(SavedCameraTable& read);

    // After the room chunk: the hint becomes the last camera placed, so the
    // room resources' cameras lie below it (or in it).
    void FreezeFreeHint() { m_freeHint = m_lastFound < 0 ? 0 : m_lastFound; }
    int32_t GetCapacity() const { return static_cast<int32_t>(m_cameras.size()); }
    CCamera* GetViewCameraSlot(int32_t slot) const {
        return slot >= 0 && slot < kViewCameraSlotCount ? m_viewCameras[slot] : nullptr;
    }
    // Back to the start state (every camera freed, capacity 1).
    void Reset();

private:
    // Frees the record: proxy unlinked, scripts released, slot emptied.
    void FreeSlot(int32_t slot);
    // The first empty slot at or above the free hint, growing the array.
    int32_t PlaceNew(CCamera* camera);

    CCamera* m_active = nullptr;
    std::vector<CCamera*> m_cameras = std::vector<CCamera*>(1, nullptr);
    CCamera* m_viewCameras[kViewCameraSlotCount] = {};
    int32_t m_freeHint = 0;
    int32_t m_lastFound = -1;
    CCamera* m_fallback = nullptr;
};

CCameraManager& GetCameraManager();
// The default camera id (-1 until CreateDefaultCamera runs).
extern int32_t g_DefaultCameraId;

// Makes a camera and keeps its id as the default camera id.
void CreateDefaultCamera();
// Makes the camera with that id the active camera (none for -1 or an
// unknown id).
void SetActiveCamera(int32_t id);
// Runs the active camera's begin script, then applies the camera. The
// script may destroy it: the result is the camera applied, null when none is
// active (or none is left).
CCamera* BeginActiveCamera();
// Aims the camera at the rectangle and applies it; an ortho-aligned camera
// reuses the matrices of a cache entry made for the same rectangle.
void SetupCameraForRect(float x, float y, float w, float h, float angle, CCamera* camera);
// The frame number the rectangle cache stamps its entries with.
uint64_t CameraFrameNumber();

// Every camera freed and the cache emptied: game data freed, restart, test
// fixtures.
void Camera_ResetState();
extern const RunStateRow kCamerasRunState;

class ICameraServices;
// The camera manager as the surface targets reach it (Camera.h).
ICameraServices& GetCameraManagerServices();
