/*
 * Sets up, copies and clears rooms, and gives the instance code access to the room that is
 * running. CopyRecordFrom passes one room's settings to another, which then either points at the
 * same source record or gets a blank one in its own memory. Rooms can share a creation list, so
 * AddInstanceEntry extends a copy and swaps it in. Reset serves the constructor, the destructor
 * and reloading alike. The host at the end forwards to Run_Room and is installed during static
 * initialisation.
 */
#include "Room/RoomMain.h"

#include "Core/Code.h"
#include "Core/Conversion.h"
#include "Core/RunState.h"
#include "Objects/Physics.h"
#include "Objects/RoomInstanceHost.h"
#include "Room/CameraManager.h"
#include "Room/CollisionTilemap.h"
#include "Room/LayerMain.h"
#include "Room/RoomTable.h"

#include <algorithm>
#include <cstring>

namespace {

// The private room record: the 88 bytes of a room record, then an empty
// instance list at 88 and an empty legacy tile list at 96.
constexpr size_t kBlankEntrySize = 104;
constexpr size_t kBlankSpeedWord = 16;
constexpr size_t kBlankInstancesWord = 48;
constexpr size_t kBlankTilesWord = 52;
// Offsets from dataBase. Each list gets 8 zero bytes, so its count reads as 0: 88 + 8 = 96, and 96
// + 8 = 104, the size of the blank entry.
constexpr uint32_t kBlankInstanceList = 88;
constexpr uint32_t kBlankTileList = 96;

void PutWord(std::vector<uint8_t>& bytes, size_t at, uint32_t value) {
    std::memcpy(bytes.data() + at, &value, sizeof value);
}

// A list of copies of the entries (null entries stay null).
std::shared_ptr<RoomCreationList> CopyCreationList(const RoomCreationList* source) {
    auto copy = std::make_shared<RoomCreationList>();
    // No source gives an empty list rather than null, so AddInstanceEntry can append to the result
    // at once.
    if (source == nullptr) return copy;
    copy->entries.reserve(source->entries.size());
    for (const RoomInstanceEntry* entry : source->entries) {
        if (entry == nullptr) {
            copy->entries.push_back(nullptr);
            continue;
        }
        copy->owned.push_back(std::make_unique<RoomInstanceEntry>(*entry));
        copy->entries.push_back(copy->owned.back().get());
    }
    return copy;
}

} // namespace

// Puts the view back to its defaults but carries surfaceId across, which the assignment would
// otherwise overwrite.
void CRoomView::Reset() {
    const int32_t surface = surfaceId;
    *this = CRoomView{};
    surfaceId = surface;
}

CRoom::CRoom() {
    layerMap.InitIntPtr();
    elementMap.InitIntPtr();
    instanceElementMap.InitIntPtr();
    Reset();
}

CRoom::~CRoom() {
    Reset();
}

// Runs again in the destructor, so it has to cope with a room that was already reset. It leaves
// the name and the creation code pointer alone; LoadFromChunk sets both after calling it.
void CRoom::Reset() {
    caption.clear();
    hasCaption = false;
    creationCodeName.clear();
    width = kRoomDefaultWidth;
    height = kRoomDefaultHeight;
    speed = kRoomDefaultSpeed;
    persistent = false;
    colour = kRoomDefaultColour;
    showColour = true;
    viewsEnabled = false;
    clearViewBackground = false;
    clearDisplayBuffer = false;
    physicsWorldEnabled = false;
    delete physicsWorld;
    // Without this the next Reset would delete the same world again.
    physicsWorld = nullptr;
    sourceEntry = nullptr;
    dataBase = nullptr;
    ownEntry.clear();
    // Gives up this room's share; another room that took the same list keeps it alive.
    creationList.reset();
    for (CRoomView& view : views)
        view.Reset();
    DeleteActiveInstances();
    DeleteDeactivatedInstances();
    createdIds.clear();
    DestroyAllLayers();
    sequenceElements.clear();
    sequenceList.clear();
    sequenceListPlaced = false;
}

// Builds a record that is zero but for the speed and the two list offsets. sourceEntry and
// dataBase point into ownEntry, so a later resize of it would leave them dangling.
void CRoom::InitBlankEntry() {
    ownEntry.assign(kBlankEntrySize, 0);
    PutWord(ownEntry, kBlankSpeedWord, static_cast<uint32_t>(kRoomDefaultSpeed));
    PutWord(ownEntry, kBlankInstancesWord, kBlankInstanceList);
    PutWord(ownEntry, kBlankTilesWord, kBlankTileList);
    sourceEntry = ownEntry.data();
    dataBase = ownEntry.data();
    creationList.reset();
}

// Copies the settings, but not the name, the live instances or the layers. A room copied onto
// itself is turned away, since the physics world is deleted before the source's is read.
void CRoom::CopyRecordFrom(const CRoom* source) {
    if (source == nullptr || source == this) return;
    caption = source->caption;
    hasCaption = source->hasCaption;
    width = source->width;
    height = source->height;
    speed = source->speed;
    persistent = source->persistent;
    colour = source->colour;
    showColour = source->showColour;
    creationCodeName = source->creationCodeName;
    creationCode = source->creationCode;
    creationCodeKeeper = source->creationCodeKeeper;
    creationCodeIndex = source->creationCodeIndex;
    physicsWorldEnabled = source->physicsWorldEnabled;
    gravityX = source->gravityX;
    gravityY = source->gravityY;
    pixelsToMetres = source->pixelsToMetres;
    viewsEnabled = source->viewsEnabled;
    clearViewBackground = source->clearViewBackground;
    clearDisplayBuffer = source->clearDisplayBuffer;
    for (int i = 0; i < kRoomViewCount; ++i) {
        const int32_t surface = views[i].surfaceId;
        views[i] = source->views[i];
        views[i].surfaceId = surface;
        // Each room shows its views through cameras of its own, copies of the
        // source's (-1 when the source's camera is gone).
        const CCamera* camera = GetCameraManager().CloneCamera(source->views[i].cameraId);
        views[i].cameraId = camera != nullptr ? camera->id : -1;
    }
    delete physicsWorld;
    physicsWorld =
        source->physicsWorld != nullptr ? GetPhysicsServices().CopyWorld(*source->physicsWorld) : nullptr;
    layerFormat = source->layerFormat;
    layerListOffset = source->layerListOffset;
    sequenceListOffset = source->sequenceListOffset;
    sequenceList = source->sequenceList;
    // A copy of a room that has placed its list carries the layer already.
    sequenceListPlaced = source->sequenceListPlaced;

    // A room with its own record starts from a blank one, takes over just the speed word and
    // copies the creation list. That copy has to follow InitBlankEntry, which drops the list.
    // Otherwise the room points at the source's record and shares its list.
    if (ownsSourceEntry) {
        InitBlankEntry();
        if (source->sourceEntry != nullptr)
            std::memcpy(ownEntry.data() + kBlankSpeedWord, source->sourceEntry + kBlankSpeedWord,
                        sizeof(uint32_t));
        creationList = CopyCreationList(source->creationList.get());
    } else {
        ownEntry.clear();
        sourceEntry = source->sourceEntry;
        dataBase = source->dataBase;
        creationList = source->creationList;
    }
}

// The list may be shared through CopyRecordFrom, so the entry goes into a copy: where two rooms
// share 3 entries, this room then has 4 and the other still 3. This room's entries get new
// addresses, so pointers to the old ones must not be kept across the call.
int32_t CRoom::AddInstanceEntry(double x, double y, int32_t objectIndex) {
    std::shared_ptr<RoomCreationList> list = CopyCreationList(creationList.get());
    auto entry = std::make_unique<RoomInstanceEntry>();
    entry->x = DoubleToInt32Truncate(x);
    entry->y = DoubleToInt32Truncate(y);
    entry->objectIndex = objectIndex;
    const int32_t id = GetLastInstanceId() + 1;
    SetLastInstanceId(id);
    entry->id = id;
    // No code: -1 names no entry of the global code list (0 would be its
    // first entry, and the new instance would run that code).
    entry->creationCode = -1;
    entry->scaleX = 1.0f;
    entry->scaleY = 1.0f;
    entry->imageSpeed = 1.0f;
    entry->imageIndex = 0;
    entry->colour = 0xFFFFFFFFu;
    entry->angle = 0.0f;
    entry->preCreateCode = -1;
    list->entries.push_back(entry.get());
    list->owned.push_back(std::move(entry));
    creationList = std::move(list);
    return id;
}

void CRoom::AddFxLayer(int32_t layerId) {
    if (std::find(fxLayers.begin(), fxLayers.end(), layerId) == fxLayers.end()) fxLayers.push_back(layerId);
}

// The last id fills the gap, so the order is not kept: removing 3 from 3, 7, 9 leaves 9, 7. An id
// that is not listed changes nothing.
void CRoom::RemoveFxLayer(int32_t layerId) {
    const auto found = std::find(fxLayers.begin(), fxLayers.end(), layerId);
    if (found == fxLayers.end()) return;
    *found = fxLayers.back();
    fxLayers.pop_back();
}

// Unlike AddFxLayer it does not look for duplicates; an id added twice has to be removed twice.
void CRoom::AddSequenceElementId(int32_t elementId) {
    sequenceElements.push_back(elementId);
}

void CRoom::RemoveSequenceElementId(int32_t elementId) {
    const auto found = std::find(sequenceElements.begin(), sequenceElements.end(), elementId);
    if (found == sequenceElements.end()) return;
    *found = sequenceElements.back();
    sequenceElements.pop_back();
}

// ---------------------------------------------------------------------------
// The running room as the instance code sees it.

namespace {

// Reads Run_Room on each call, so it follows a change of room without being installed again. The
// pointer is not tested, so a call needs a running room.
class RunningRoomInstanceHost final : public IRoomInstanceHost {
public:
    CInstance* FirstActive() override { return Run_Room->firstActive; }
    CInstance* FirstDeactivated() override { return Run_Room->firstDeactivated; }
    void GetSize(int32_t& width, int32_t& height) override {
        width = Run_Room->width;
        height = Run_Room->height;
    }
    CInstance* CreateAtDepth(float x, float y, int32_t depth, int32_t objectIndex) override {
        return Run_Room->CreateInstanceAtDepth(x, y, depth, objectIndex);
    }
    CInstance* CreateOnLayer(float x, float y, CLayer* layer, int32_t objectIndex) override {
        return Run_Room->CreateInstanceOnLayer(x, y, layer, objectIndex);
    }
    void AddCopiedInstance(CInstance* instance) override { Run_Room->AddCopiedInstance(instance); }
    CLayer* FindLayer(int32_t layerId) override { return Run_Room->FindLayer(layerId); }
    CLayer* FindLayerByName(const char* name) override { return Run_Room->FindLayerByName(name); }
    // A layer marked autoCreated is reported as -1, the same as an id that has no layer.
    int32_t ScriptLayerId(int32_t layerId) override {
        const CLayer* layer = Run_Room->FindLayer(layerId);
        return layer != nullptr && !layer->autoCreated ? layer->id : -1;
    }
    void AddToLayer(CLayer* layer, CInstance* instance) override {
        Run_Room->AddInstanceToLayer(layer, instance);
    }
    void RemoveFromLayer(CInstance* instance) override { Run_Room->RemoveInstanceFromLayer(instance); }
};

// Installed when this code is loaded: every program that can make a room
// has it from its first line on.
RunningRoomInstanceHost g_runningRoomInstanceHost;
// The comma expression makes the call part of initialising the bool. The host is defined above it
// in the same file, so it is constructed first.
[[maybe_unused]] const bool g_runningRoomInstanceHostInstalled =
    (SetRoomInstanceHost(&g_runningRoomInstanceHost), true);

// Links the tile tests in with the room (they install themselves when
// loaded), so a room's tilemaps are collision targets in every program.
[[gnu::used]] constinit const bool* const g_tilemapCollisionLinked = &g_tilemapCollisionInstalled;

} // namespace
