// The room record: one per room of the game data (the room resource, which
// never holds live instances: only its creation list) and one for the room
// that runs (a copy made when the room starts, or the kept state of a
// persistent room). Everything that lives in a room hangs off it: settings,
// eight views, the creation list, the live instance lists, the layers and
// the id maps through which layers and elements are found.
//
// The layer and element records are the layer area's (Layer_*.h); the room
// holds only their list and maps. Main thread only.
#pragma once

#include "Platform/Hash.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CCode;
class CInstance;
class GameDataCursor;
class CLayer;
class CPhysicsWorld;
class IValueStream;
struct CLayerElement;
struct CLayerInstanceElement;

// The number of view slots of a room.
inline constexpr int kRoomViewCount = 8;

// One view slot of a room.
struct CRoomView {
    bool visible = false;
    float viewX = 0.0f;
    float viewY = 0.0f;
    float viewWidth = 640.0f;
    float viewHeight = 480.0f;
    int32_t portX = 0;
    int32_t portY = 0;
    int32_t portWidth = 640;
    int32_t portHeight = 480;
    float angle = 0.0f;
    int32_t borderH = 32;
    int32_t borderV = 32;
    int32_t speedH = -1;
    int32_t speedV = -1;
    int32_t followObject = -1;
    int32_t surfaceId = -1;
    // The camera of the camera manager that shows this view; -1 for none.
    int32_t cameraId = -1;

    // Back to the defaults above; the surface id stays.
    void Reset();
};

// One instance of a room's creation list, as the game data stores it (48
// bytes, little-endian). The two code words hold a code index in the file
// and a position in the global code list once the room is loaded.
struct RoomInstanceEntry {
    int32_t x;
    int32_t y;
    int32_t objectIndex; // negative: the entry creates nothing
    int32_t id;
    int32_t creationCode;
    float scaleX;
    float scaleY;
    float imageSpeed;
    int32_t imageIndex;
    uint32_t colour; // low 24 bits 0xBBGGRR, top byte the alpha
    float angle;
    int32_t preCreateCode;
};
static_assert(sizeof(RoomInstanceEntry) == 48, "the file's entry layout");

// A room's creation list: the entries in file order (a null entry is kept
// and creates nothing). The list owns its entries: the game data's words
// need not be aligned, so a loaded room holds copies of them (with the code
// words as rewritten at load). Rooms that copy a room share its list, so the
// list lives as long as any of them.
struct RoomCreationList {
    std::vector<RoomInstanceEntry*> entries;
    // The entries this list made itself (copies, added entries).
    std::vector<std::unique_ptr<RoomInstanceEntry>> owned;

    int64_t Count() const { return static_cast<int64_t>(entries.size()); }
};

// The room's map tables: keyed by a 32-bit id.
template <typename V>
using RoomIdMap = COpenHashMap<int32_t, V*, IntKeyTraits>;

// What reading a room record needs besides the data: the file's format
// version, the game speed (the update rate of a physics world) and whether
// code entries get code objects (compiled code, or the file has its code).
struct RoomLoadOptions {
    int32_t version = 0;
    float gameSpeed = 0.0f;
    bool keepCode = true;
};

// Why a room record or the room chunk was refused: malformed (a count,
// offset or size that leads outside the data; text says what) or a record of
// a form the runner does not take (text is the whole message line).
struct RoomChunkError {
    bool malformed = false;
    std::string text;
};

// The room defaults.
inline constexpr int32_t kRoomDefaultWidth = 640;
inline constexpr int32_t kRoomDefaultHeight = 480;
inline constexpr int32_t kRoomDefaultSpeed = 30;
inline constexpr uint32_t kRoomDefaultColour = 0xC0C0C0;

struct CRoom {
    CRoom();
    ~CRoom();
    CRoom(const CRoom&) = delete;
    CRoom& operator=(const CRoom&) = delete;

    // Fills the room from the room record at entry of the block (offsets in
    // the record count from the block's start). The record's instance code
    // words are rewritten in place to code-list positions, once per load.
    // False, with the error filled, when the record is malformed or holds
    // legacy backgrounds or tiles.
    bool LoadFromChunk(GameDataCursor& block, uint64_t entry, const RoomLoadOptions& options,
                       RoomChunkError* error);

    // Puts the settings back to the room defaults and drops the room's
    // views, caption, creation list, source entry, instances and layers
    // (see the owners of each below). The creation code is kept.
    void Reset();

    // --- Settings
    std::string caption;
    bool hasCaption = false;
    int32_t speed = kRoomDefaultSpeed;
    int32_t width = kRoomDefaultWidth;
    int32_t height = kRoomDefaultHeight;
    bool persistent = false;
    uint32_t colour = kRoomDefaultColour; // 0xBBGGRR
    bool showColour = true;
    bool viewsEnabled = false;
    bool clearViewBackground = false;
    bool clearDisplayBuffer = false;
    CRoomView views[kRoomViewCount];

    // --- Code
    // The name saved with the room in save games; empty for rooms read from
    // the game data.
    std::string creationCodeName;
    // The room's creation code; null for none. Copies of a room run the same
    // code object, so the rooms that hold it share it through the keeper.
    CCode* creationCode = nullptr;
    std::shared_ptr<CCode> creationCodeKeeper;
    // Its code index in the game data; -1 for none.
    int32_t creationCodeIndex = -1;

    // --- Physics
    bool physicsWorldEnabled = false;
    int32_t gravityX = 0;
    int32_t gravityY = 0;
    float pixelsToMetres = 0.0f;
    CPhysicsWorld* physicsWorld = nullptr; // owned

    // --- Live instances, linked through m_pNextActive / m_pPrevActive
    CInstance* firstActive = nullptr;
    CInstance* lastActive = nullptr;
    int32_t activeCount = 0;
    CInstance* firstDeactivated = nullptr;
    CInstance* lastDeactivated = nullptr;
    int32_t deactivatedCount = 0;
    // The ids of the instances the last room start made from the creation
    // list, in creation order.
    std::vector<int32_t> createdIds;

    // --- Where the room came from
    // The room record the room was read from (in the game data or in
    // ownEntry), and the start of the block its offsets count from; null for
    // none.
    uint8_t* sourceEntry = nullptr;
    uint8_t* dataBase = nullptr;
    // A private room record (rooms made while the game runs).
    std::vector<uint8_t> ownEntry;
    // The creation list; null for none.
    std::shared_ptr<RoomCreationList> creationList;
    // The source entry and creation list are private copies.
    bool ownsSourceEntry = false;
    std::string name;

    // --- Layers as read from the room record: the layer format (1 or less
    // no layers, 2 layers, 3 and more layers and sequences) and the offsets
    // of the layer and sequence lists in the data block (0 for none).
    int16_t layerFormat = 0;
    uint32_t layerListOffset = 0;
    uint32_t sequenceListOffset = 0;
    // The sequence indices of the record's sequence list, and whether the
    // room has made its "Sequence" layer of them (at its first start).
    std::vector<int32_t> sequenceList;
    bool sequenceListPlaced = false;

    // --- Layers (the layer area's records; sorted by depth, smallest first)
    CLayer* firstLayer = nullptr;
    CLayer* lastLayer = nullptr;
    int32_t layerCount = 0;
    RoomIdMap<CLayer> layerMap;
    RoomIdMap<CLayerElement> elementMap;
    CLayerElement* lastFoundElement = nullptr;
    RoomIdMap<CLayerElement> instanceElementMap;
    // Element ids of the sequence elements that have a sequence instance.
    std::vector<int32_t> sequenceElements;
    // Ids of the layers that carry an effect, each at most once.
    std::vector<int32_t> fxLayers;

    // Gives a room made while the game runs a private room record: zero but
    // the speed (30) and an empty instance list and legacy tile list; the
    // record is its own data base. No creation list.
    void InitBlankEntry();
    // The record part of a copy: settings, creation code (the same code
    // object), views (each with a room-owned copy of the source view's
    // camera), a copy of the physics world, and the source entry and
    // creation list: private copies for a room that owns its source entry,
    // the source's for any other. Layers and instances are not touched.
    void CopyRecordFrom(const CRoom* source);
    // Appends a creation entry at (x, y) (truncated) for the object with the
    // next instance id, scales and image speed 1, colour white and opaque,
    // no code; the room gets a list of its own (rooms that shared the old
    // one keep it). Returns the id.
    int32_t AddInstanceEntry(double x, double y, int32_t objectIndex);
    // Leaves the room without a creation list.
    void FreeCreationList() { creationList.reset(); }

    // --- Instances (RoomInstances.cpp)
    // Makes this room a copy of the source: its record (CopyRecordFrom) and
    // layers; with reset the room is reset first, with
    // createInstances the instances of the source's creation list are made
    // (without their creation events) and the source's live instances are
    // copied.
    void AssignFrom(CRoom* source, bool reset, bool createInstances);

    // A new instance of the object at (x, y) with the next instance id, at
    // the object's depth, on the layer of that depth; entered in the room
    // (root container, tail of the active list, id table) with its
    // collision data marked stale.
    CInstance* CreateInstance(float x, float y, int32_t objectIndex);
    // The same at the given depth.
    CInstance* CreateInstanceAtDepth(float x, float y, int32_t depth, int32_t objectIndex);
    // The same on the layer (at its depth); null for a null layer.
    CInstance* CreateInstanceOnLayer(float x, float y, CLayer* layer, int32_t objectIndex);
    // Enters an instance made as a copy of another in the room as creation
    // does.
    void AddCopiedInstance(CInstance* instance);
    // Takes the instance out of the room for good: its layer (with release
    // or fromLayer), the id table, the change lists, collision structures
    // and object lists, the root container (with release) and its list.
    // With checkMembership nothing more happens when the list its
    // deactivated flag names does not hold it.
    void DeleteInstance(CInstance* instance, bool release, bool fromLayer, bool checkMembership);
    // DeleteInstance without release that keeps the object pointer: the
    // instance stays alive, in no room.
    void DetachInstance(CInstance* instance, bool fromLayer);
    // Takes the instance out of whichever list holds it and out of the root
    // container.
    void UnlinkInstance(CInstance* instance);
    // Takes the instance out of whichever list holds it; false when neither
    // does.
    bool TakeOutOfLists(CInstance* instance);
    // The instance is in the active (deactivated) list of this room: it
    // names that list as its own (m_pRoomList) and its links agree with the
    // list's. No walk.
    bool InActiveList(const CInstance* instance) const;
    bool InDeactivatedList(const CInstance* instance) const;
    // Appends the instance at the tail of the active (deactivated) list;
    // links it at the head of the active list.
    void AppendActive(CInstance* instance);
    void PrependActive(CInstance* instance);
    void AppendDeactivated(CInstance* instance);
    // The removal pass: deferred destroys whose frame passed the cut-off are
    // carried out, then every destroyed instance leaves the room; more than
    // kRoomTreeDropThreshold removals drop and rebuild the collision trees.
    void RemoveDestroyedInstances(bool includeNextFrame);
    // Moves instances between the two lists after their deactivated flag
    // changed.
    void ApplyActivationChanges();
    // Tears the room down: Clean Up for the instances that are neither
    // persistent nor destroyed, carried instances detached, the rest freed,
    // settings back to the defaults. The room can be filled again.
    void Clear();
    // Frees every instance of the active (deactivated) list.
    void DeleteActiveInstances();
    void DeleteDeactivatedInstances();
    // Every active managed instance loses its persistent flag and is freed.
    void DeleteManagedInstances();
    // Clean Up for every active persistent instance.
    void CleanUpPersistentInstances();

    // --- Layer operations (LayerRoom.cpp)
    // A layer with a new run-time id and a copy of the name, inserted after
    // every layer of smaller or equal depth.
    CLayer* CreateLayer(int32_t depth, const char* name);
    // The same, auto-created, without a name.
    CLayer* CreateLayerAtDepth(int32_t depth);
    // Moves the layer to the depth; an auto-created layer with merge set
    // that meets an auto-created layer of that depth merges into it.
    void SetLayerDepth(CLayer* layer, int32_t depth, bool mergeIntoAutoLayer);
    // Removes every element (instances kept), returns every layer to its
    // pool and empties the three maps.
    void DestroyAllLayers();
    // The room's layers become copies of the source's.
    void CopyLayersFrom(const CRoom* source);
    // Links the element into the layer's list (the element order rule) and
    // registers it in the maps.
    void LinkElementToLayer(CLayer* layer, CLayerElement* element, bool atTail);
    // Gives the element a new id and links it; -1 for a null argument.
    int32_t AddLayerElement(CLayer* layer, CLayerElement* element, bool createRuntime);
    int32_t AddLayerElementAtDepth(int32_t depth, CLayerElement* element, bool createRuntime,
                                   bool createLayer);
    // Makes (and undoes) what an element needs to run.
    void CreateLayerElementInstances(CLayer* layer, CLayerElement* element);
    void ReleaseElementInstance(CLayerElement* element);
    // ReleaseElementInstance for every element of every layer.
    void ReleaseLayerInstances();
    void PlaceInstanceOnLayer(CInstance* instance);
    void AddInstanceToLayer(CLayer* layer, CInstance* instance);
    void BindInstanceElement(CLayer* layer, CLayerInstanceElement* element);
    CLayer* FindLayer(int32_t layerId) const;
    // Case-insensitive; the first in depth order.
    CLayer* FindLayerByName(const char* layerName) const;
    CLayer* FindLayerAtDepth(int32_t depth, bool autoCreatedOnly) const;
    // Through the one-entry cache, then the element map.
    CLayerElement* FindElement(int32_t elementId, CLayer** outLayer);
    CLayerInstanceElement* FindInstanceElement(int32_t instanceId) const;
    int32_t GetLayerIdOfInstance(int32_t instanceId) const;
    // Links the layer after `after` (first when null).
    void InsertLayerAfter(CLayer* after, CLayer* layer);
    // Inserts the layer after every layer of smaller or equal depth.
    void InsertLayerByDepth(CLayer* layer);
    void UnlinkLayer(CLayer* layer);
    void RemoveElement(int32_t elementId, bool destroyEmptyAutoLayer, bool destroyInstance);
    void RemoveElementFromLayer(CLayer* layer, CLayerElement* element, bool destroyInstance);
    void RemoveInstanceFromLayer(CInstance* instance);
    void RemoveInstanceElement(CLayer* layer, CInstance* instance);
    void DestroyLayer(int32_t layerId);
    // Moves an instance's element to the head (active) or tail
    // (deactivated) of its layer.
    void UpdateInstanceElementList(CInstance* instance);
    // Room start: runtime parts, every instance on a layer, stale instance
    // elements removed, deactivated instances' elements at the tails.
    void PrepareLayersAtStart();
    // Once per step: offsets scroll, animated elements advance.
    void UpdateLayerScrolling();
    // After game code changed the instance's depth.
    void ApplyInstanceLayerChange(CInstance* instance);

    // --- Saved games (RoomSave.cpp)
    // Writes the room's state (settings, views, layers with their
    // background, tilemap, sprite and tile elements, then the active and the
    // deactivated instances) to the stream. A room using physics raises
    // "ERROR: game_save unavailable for rooms using physics" before anything
    // is written. False when the stream refused a write.
    bool Serialise(IValueStream* stream);
    // Reads a state written by Serialise into this (newly made) room; the
    // room that was running when the game was saved registers its instances
    // and places them on their layers. Every count and size is checked
    // against the bytes the stream holds before anything is made: a state
    // that does not fit is refused with a console message and the room is
    // left unchanged. False when refused.
    bool Deserialise(IValueStream* stream, bool isRunningRoom);
    // What Deserialise does for the running room, for a room read as not
    // running that becomes the running one: the layer elements' runtime
    // parts made, every instance registered under its id, linked to its
    // object (unless deactivated) and placed on its layer.
    void EnterLoadedContents();

    // --- Small helpers
    // The effect layer list: append unless present; remove by moving the
    // last entry into the place; empty.
    void AddFxLayer(int32_t layerId);
    void RemoveFxLayer(int32_t layerId);
    void ClearFxLayers() { fxLayers.clear(); }
    // The sequence element list: append (no duplicate test); remove the
    // first occurrence by moving the last entry into its place.
    void AddSequenceElementId(int32_t elementId);
    void RemoveSequenceElementId(int32_t elementId);
};
