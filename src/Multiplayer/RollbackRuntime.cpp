/*
 * Runs a rollback game on top of a Rollback::Session. The built-ins collect settings in g_rb and
 * create the session, and from then on the frame host's callback is RollbackFrame, which polls the
 * session, samples this machine's input and steps the simulation through RollbackAdvanceFrame. The
 * session calls back through RuntimeListener to save and load states, to run frames again and to
 * report its events, which reach the game as a last-event id, a struct and a user event. Leaving a
 * game just marks it ended; the session itself goes away in ResetSession, at the next frame or the
 * next create call. The simulation draws from its own random stream, so entering and leaving that
 * stream has to stay paired around the frame's phases.
 */
#include "Multiplayer/RollbackRuntime.h"

#include "Base/IBuffer.h"
#include "Base/Random.h"
#include "Core/Conversion.h"
#include "Core/Error.h"
#include "Core/Instance.h"
#include "Core/Method.h"
#include "Core/RunState.h"
#include "Core/VVObject.h"
#include "Events/EventNumbers.h"
#include "Multiplayer/RollbackInput.h"
#include "Multiplayer/RollbackSession.h"
#include "Multiplayer/RollbackState.h"
#include "Objects/CollisionTrees.h"
#include "Objects/Events.h"
#include "Objects/Instance.h"
#include "Objects/InstanceLists.h"
#include "Objects/InstanceRemoval.h"
#include "Objects/ObjectMain.h"
#include "Objects/RoomInstanceHost.h"
#include "Objects/RoomServices.h"
#include "Platform/Clock.h"
#include "Platform/Console.h"
#include "Platform/PluginSlot.h"
#include "Room/RoomStart.h"
#include "Sprites/SpriteClass.h"
#include "Sprites/SpriteEditing.h"
#include "Sprites/SpriteMain.h"

#include <cstdarg>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

// ---------------------------------------------------------------------------
// The frame host slot.

class NullRollbackFrameHost final : public RollbackFrameHost {
public:
    // The empty hooks and the parameter count of 0 let the code below call the host with no check
    // for whether one was installed.
    void SetFrameCallback(void (*)(void*)) override {}
    void* GetFrameCallbackArg() override { return nullptr; }
    void SetFrameCallbackActive(bool) override {}
    void SetCurrentGameFrame(int64_t) override {}
    void SetConfirmedGameFrame(int64_t) override {}
    void FrameBegin() override {}
    void FrameInput() override {}
    void FrameUpdate() override {}
    void FrameDraw() override {}
    void FrameCollect() override {}
    void FrameRoomChange() override {}
    int32_t ParameterCount() override { return 0; }
    const char* ParameterString(int32_t) override { return nullptr; }
};
// A function-local static is built at the first call, so the order in which globals are
// initialised does not matter here.
RollbackFrameHost& NullFrameHost() {
    static NullRollbackFrameHost host;
    return host;
}
PluginSlot<RollbackFrameHost, &NullFrameHost> g_frameHost;

// ---------------------------------------------------------------------------
// The runtime state.

constexpr const char* kDefaultApiHost = "rollback.api.localhost";
// Both numbers are raised under kEventTypeOther: this one by RaiseStartEvent, the next one at the
// end of OnSessionEvent.
constexpr int32_t kRollbackStartEvent = 77;
constexpr int32_t kRollbackEvent = 78;

// kNoSession holds before a game is created and again after ResetSession. F_RollbackCreateGame
// picks one of the other three from its player count and its second argument.
enum SessionKind : int32_t { kSinglePlayer = 0, kSyncTest = 1, kMultiplayer = 2, kNoSession = 3 };

// What is known of one player, by player number. An avatarSprite of -1 means no sprite has been
// added yet, and ArePlayersReady tests the sprite's size before it lets the game begin.
struct PlayerInfo {
    std::string name;
    std::string avatarUrl;
    int32_t avatarSprite = -1;
    bool guest = false;
    std::string userId;
};

// One value in its encoded form. The bytes sit in a fixed array, so plain assignment copies the
// whole blob and no memory needs an owner. Only the first size bytes count, and present tells a
// stored value from none.
struct PlayerPrefs {
    uint32_t size = 0;
    bool present = false;
    uint8_t data[Rollback::kMaxPreferenceBytes] = {};
};

// Holds two lifetimes in one struct: ResetSession clears the fields of one game and keeps settings
// such as the player object, the layer name and the input delay, while Rollback_ResetState
// replaces everything. A new per-game field therefore needs a line in ResetSession as well.
struct RollbackRuntimeState {
    // Stays true until the first step after the start, where RollbackFrame makes the player
    // objects.
    bool playersPending = true;
    bool startEventSent = false;
    // Set by StartActive; while it is true, CheckNotCreated refuses definitions that must precede
    // the game.
    bool created = false;
    // Asks for a reset instead of doing it, because session events arrive from inside the
    // session's own calls and destroying it there would free an object still in use.
    bool ended = false;
    bool connected = false;
    bool running = false;
    // Set when the assigned start frame is 0 or more. OnRunning then skips the reseeding, and
    // RollbackFrame does not create the player objects.
    bool joinedLate = false;
    int32_t playerCount = 0;
    // Player number to instance id. The keys say who takes part, and -1 marks a player whose
    // object has not been made yet.
    std::map<int32_t, int32_t> playerObjects;
    std::map<int32_t, PlayerInfo> playerInfo;
    // While this is -1, RollbackFrame advances without handing any local input to the session.
    int32_t localPlayer = -1;
    int32_t inputFrameDelay = -1;
    int32_t extraNetworkLatency = 0;
    int32_t playerObjectIndex = -1;
    std::string playerLayerName;
    int32_t sessionKind = kNoSession;
    bool displayEvents = true;
    bool randomInput = true;
    bool manualStart = false;
    bool lateJoinAllowed = false;
    bool usePlayerPrefs = false;
    PlayerPrefs localPrefs;
    // Filled by kEventPreferences for whichever player the event names; localPrefs above holds
    // just this machine's value until a session takes it over.
    std::map<int32_t, PlayerPrefs> prefsByPlayer;
    // Part of every saved state, so it moves backwards when LoadGameState restores an earlier
    // frame.
    int64_t currentFrame = 0;
    int64_t lastEventId = 0;
    RValue lastEventStruct; // unset: no event yet
    std::unique_ptr<Rollback::Session> session;
    std::string apiHost = kDefaultApiHost;
    // The frame flow's own: the stream the simulation draws from, and the
    // time the session asked to wait until (0 none).
    RandomState simulationRandom{};
    // False until the first LeaveSimulationStream. Up to then the simulation goes on from the
    // generator state that the presentation had.
    bool simulationRandomSet = false;
    int64_t waitUntil = 0;
};
RollbackRuntimeState g_rb;

void SetBool(RValue& out, bool value) {
    out.kind = VALUE_BOOL;
    out.flags = 0;
    out.val = value ? 1.0 : 0.0;
}

RValue MakeInt64Value(int64_t value) {
    RValue out;
    out.kind = VALUE_INT64;
    out.flags = 0;
    out.v64 = value;
    return out;
}

// The kind is set to unset between the release and the assignment, so the assignment does not find
// a reference that has already been given up.
void SetLastEvent(int64_t id, const RValue& value) {
    g_rb.lastEventId = id;
    g_rb.lastEventStruct.ReleaseIfCounted();
    g_rb.lastEventStruct.kind = VALUE_UNSET;
    g_rb.lastEventStruct = value;
}

// Leaves the event id alone, which ResetSession sets to 0 itself. The unset kind is what
// GetEventParamVariable tests to answer undefined.
void ClearLastEvent() {
    g_rb.lastEventStruct.ReleaseIfCounted();
    g_rb.lastEventStruct.kind = VALUE_UNSET;
    g_rb.lastEventStruct.v64 = 0;
}

// The on-screen event display shows nothing on this platform.
void DisplayEventText(const char*, ...) {}

void NewPlainStruct(RValue* out) {
    CreateStructValue(out);
    SetPlainStructPrototype(out);
}

// Changes of managed instances raise an error naming the reason while one
// of these lives.
class ManagedChangeGuard {
public:
    // A counter rather than a flag lets guards nest, and the earlier reason is kept so that it
    // holds again when the inner guard ends.
    explicit ManagedChangeGuard(const char* reason) : m_previous(g_RollbackReasonText) {
        ++g_RollbackReadOnlyCount;
        g_RollbackReasonText = reason;
    }
    ~ManagedChangeGuard() {
        --g_RollbackReadOnlyCount;
        g_RollbackReasonText = m_previous;
    }
    // A copy would lower the counter a second time for a single raise.
    ManagedChangeGuard(const ManagedChangeGuard&) = delete;
    ManagedChangeGuard& operator=(const ManagedChangeGuard&) = delete;

private:
    // The text is held by pointer and not copied, so a reason has to outlive its guard; the string
    // literals passed below do.
    const char* m_previous;
};

// Turns the checks on managed instances and the collision settings over together. While a game is
// active the managed flag is in the exclusion mask, which changes what the collision trees
// contain.
void SetGameActive(bool active) {
    g_RollbackManagedChecks = active;
    CollisionTreeSettings& settings = GetCollisionTreeSettings();
    settings.m_rollbackRunning = active;
    if (active)
        settings.m_exclusionMask |= INSTANCE_FLAG_MANAGED;
    else
        settings.m_exclusionMask &= ~INSTANCE_FLAG_MANAGED;
    // The trees are made again with the new membership at their next use.
    GetCollisionTrees().Drop();
}

// The destroy switch and the host's callback state must agree, so both are set here. The sync test
// turns them on and ResetSession turns them off.
void SetDeferredDestruction(bool on) {
    DeferredDestroySwitch = on;
    g_frameHost.Get().SetFrameCallbackActive(on);
}

// Passes the frame on to the removal code and the host but does not write g_rb.currentFrame;
// callers update that themselves and pass the same number.
void SetCurrentFrame(int64_t frame) {
    Room_RemovalState().currentGameFrame = frame;
    g_frameHost.Get().SetCurrentGameFrame(frame);
}

void SetConfirmedFrame(int64_t frame) {
    Room_RemovalState().confirmedGameFrame = frame;
    g_frameHost.Get().SetConfirmedGameFrame(frame);
}

// An instance waiting to be destroyed counts as gone, just like one already destroyed.
bool IsLiveManaged(const CInstance* instance) {
    return (instance->m_flags & INSTANCE_FLAG_MANAGED) != 0 &&
           (instance->m_flags & (INSTANCE_FLAG_DESTROYED | INSTANCE_FLAG_DESTROY_PENDING)) == 0;
}

// Answers the text after the first equals sign of a parameter that begins with the key: with key
// "api_env", the parameter "api_env=host1" gives "host1". A match without an equals sign is passed
// over and the search goes on. No match gives an empty string, the same as an empty value.
std::string GetCommandLineValue(const char* key) {
    RollbackFrameHost& host = g_frameHost.Get();
    const size_t keyLength = std::strlen(key);
    // Starts at 1, since parameter 0 is by convention the program itself.
    for (int32_t i = 1; i < host.ParameterCount(); ++i) {
        const char* parameter = host.ParameterString(i);
        if (parameter == nullptr || std::strncmp(parameter, key, keyLength) != 0) continue;
        const char* equals = std::strchr(parameter, '=');
        if (equals != nullptr) return equals + 1;
    }
    return {};
}

// ---------------------------------------------------------------------------
// Preferences.

// The value's single-value encoding; a value whose encoding passes the
// blob's 800 bytes is refused with the error named for the caller.
PlayerPrefs PrefsFromValue(const RValue& value, const char* caller) {
    PlayerPrefs prefs;
    Buffer_Standard buffer(64, BUFFER_KIND_GROW, 1);
    // A value that cannot be encoded gives a blob with present false, the same answer as one that
    // is too large, so callers need to test just that flag.
    if (!WriteRollbackValue(&buffer, value)) return prefs;
    const int32_t size = buffer.GetPosition();
    // Must come before the copy, because data is a fixed array of exactly this many bytes.
    if (size > Rollback::kMaxPreferenceBytes) {
        RaiseRuntimeError("%s: the preferences take %d bytes, more than the %d a player's preferences hold.",
                          caller, size, Rollback::kMaxPreferenceBytes);
        return prefs;
    }
    prefs.size = static_cast<uint32_t>(size);
    prefs.present = true;
    std::memcpy(prefs.data, buffer.GetData(), static_cast<size_t>(size));
    return prefs;
}

// Reverses PrefsFromValue. A blob of size 0 still gets a buffer of 1 byte, so a buffer of no
// length is not asked for, and nothing is copied into it.
void PrefsToValue(const PlayerPrefs& prefs, RValue* out) {
    Buffer_Standard buffer(static_cast<int32_t>(std::max<uint32_t>(prefs.size, 1)), BUFFER_KIND_FIXED, 1);
    std::memcpy(buffer.GetData(), prefs.data, prefs.size);
    buffer.Seek(0, 0);
    ReadRollbackValue(&buffer, out);
}

// ---------------------------------------------------------------------------
// Player information and objects.

void AddLocalPlayerInfo(int32_t player, bool guest) {
    PlayerInfo& info = g_rb.playerInfo[player];
    info.name = "player " + std::to_string(player);
    info.avatarUrl.clear();
    info.userId.clear();
    info.guest = guest;
    info.avatarSprite = GetSpriteEditing().AddEmptySprite();
}

// Called with true once when the game begins and with false after every room change. In the second
// case late_join is 0 even on a machine that joined late, since it describes the first start
// alone.
void RaiseStartEvent(bool firstStart) {
    RValueHolder event;
    NewPlainStruct(&event);
    VVObjectBase* object = event.pObject;
    object->AddReal("num_players", g_rb.playerCount, 0);
    object->AddReal("player_id", g_rb.localPlayer, 0);
    object->AddBool("first_start", firstStart ? 1 : 0, 0);
    object->AddBool("late_join", !firstStart ? 0 : (g_rb.joinedLate ? 1 : 0), 0);
    // Stored before the event is performed, so that handlers already find the struct in
    // rollback_event_param, with an event id of 0.
    SetLastEvent(0, event);
    PerformEventAll(kEventTypeOther, kRollbackStartEvent);
}

// Null both without a current room and when the room has no layer of that name. The callers answer
// null with kNoPlayerLayer.
CLayer* PlayerLayer() {
    const char* name = g_rb.playerLayerName.empty() ? "Instances" : g_rb.playerLayerName.c_str();
    return Run_Room != nullptr ? GetRoomInstanceHost().FindLayerByName(name) : nullptr;
}

constexpr const char* kNoPlayerLayer =
    "Could not get the layer to create players. You should pass layer name to "
    "the rollback_define_player function or create Instances layer.";

// Makes one player's instance and gives it its player variables before its events run, so that the
// pre-create and create handlers can already read player_id and the rest. The layer must not be
// null; the callers check it.
void CreatePlayerObject(CLayer* layer, int32_t player) {
    DebugConsole->Output("Creating player object for player %d.\n", player);
    // Without a defined player object the game makes its own. The player's entry in playerObjects
    // then keeps the value it had, and a disconnect has no recorded instance to destroy.
    if (g_rb.playerObjectIndex == -1) {
        DebugConsole->Output(
            "If player objects are created manually, make sure they are managed or multiplayer "
            "may not work correctly.\n");
        return;
    }
    if (!ObjectIndexExists(g_rb.playerObjectIndex)) {
        DebugConsole->Output("Could not find the provided player object: %d.\n", g_rb.playerObjectIndex);
        return;
    }
    CInstance* instance = GetRoomInstanceHost().CreateOnLayer(0.0f, 0.0f, layer, g_rb.playerObjectIndex);
    if (instance == nullptr) return;
    if ((instance->m_flags & INSTANCE_FLAG_MANAGED) == 0) {
        RaiseRuntimeError("Player objects must be managed when running multiplayer games.");
        return;
    }
    // Recorded before the events below run; kEventDisconnected uses the id to destroy the instance
    // when the player goes.
    g_rb.playerObjects[player] = instance->m_id;
    VVObjectBase* object = AsObject(instance);
    const auto info = g_rb.playerInfo.find(player);
    // A missing record is fine in a local game, where player 1 is then named "local player 1".
    // With several players outside the sync test it is an error.
    if (info != g_rb.playerInfo.end()) {
        object->AddString("player_name", info->second.name.c_str(), 0);
    } else if (g_rb.playerCount == 1 || g_rb.sessionKind == kSyncTest) {
        object->AddString("player_name", ("local player " + std::to_string(player)).c_str(), 0);
    } else {
        RaiseRuntimeError("Failed to get user info for player_id %d.", player);
        return;
    }
    object->AddReal("player_id", player, 0);
    object->AddBool("player_local", player == g_rb.localPlayer ? 1 : 0, 0);
    if (info != g_rb.playerInfo.end()) {
        object->AddString("player_avatar_url", info->second.avatarUrl.c_str(), 0);
        object->AddReal("player_avatar_sprite", info->second.avatarSprite, 0);
        object->AddString("player_type", info->second.guest ? "Guest" : "User", 0);
        object->AddString("player_user_id", info->second.userId.c_str(), 0);
    }
    RValueHolder prefs;
    const auto stored = g_rb.prefsByPlayer.find(player);
    if (stored != g_rb.prefsByPlayer.end() && stored->second.present) {
        PrefsToValue(stored->second, &prefs);
    } else {
        // The variable is added even when no preferences are stored, so reading player_prefs gives
        // undefined and not a missing variable.
        prefs.kind = VALUE_UNDEFINED;
    }
    object->AddValue("player_prefs", &prefs, 0);
    RaiseActivationChanged();
    PerformEventOn(instance, instance, kEventTypePreCreate, 0);
    // Set between the two events: pre-create still sees the instance without the flag, while
    // create sees it with the flag.
    instance->m_flags |= INSTANCE_FLAG_CREATED;
    PerformEventOn(instance, instance, kEventTypeCreate, 0);
}

// Makes an object for each key of playerObjects, after the start and again after each room change,
// so a player erased by a disconnect is not made again.
void CreatePlayerObjects() {
    DebugConsole->Output("Creating %d player objects in room.\n",
                         static_cast<int32_t>(g_rb.playerObjects.size()));
    CLayer* layer = PlayerLayer();
    if (layer == nullptr) {
        RaiseRuntimeError("%s", kNoPlayerLayer);
        return;
    }
    // The keys are copied first because CreatePlayerObject writes to the map and runs game events
    // that may change it during the loop. The map is sorted, so players are created in ascending
    // order whatever order they connected in.
    std::vector<int32_t> players;
    for (const auto& [player, id] : g_rb.playerObjects)
        players.push_back(player);
    for (const int32_t player : players)
        CreatePlayerObject(layer, player);
}

void CheckManagedReferences() {
    CheckRollbackReferences();
}

// ---------------------------------------------------------------------------
// The session listener.

class RuntimeListener final : public Rollback::SessionListener {
public:
    bool SaveGameState(uint8_t** state, int32_t* size, uint8_t** ids, int32_t* idsSize) override;
    bool CompressGameState(const uint8_t* bytes, int32_t size, uint8_t** out, int32_t* outSize) override;
    bool LoadGameState(const uint8_t* state, int32_t size, const uint8_t* ids, int32_t idsSize) override;
    bool DecompressGameState(const uint8_t* bytes, int32_t size, uint8_t** out, int32_t* outSize) override;
    bool LogGameState(const char* name, const uint8_t* bytes, int32_t size) override;
    bool DiffGameStates(const uint8_t* first, int32_t firstSize, const uint8_t* second,
                        int32_t secondSize) override;
    // Asks for at least 1 byte, so a size of 0 still gives a real block, and the parentheses zero
    // it. FreeBlock releases with delete[], so whatever is handed out as a state must come from
    // here.
    uint8_t* AllocateBlock(int32_t size) override {
        return new uint8_t[static_cast<size_t>(std::max(size, 1))]();
    }
    void FreeBlock(uint8_t* block) override { delete[] block; }
    // A frame that the session runs again takes the same path as a live one, which is needed for
    // both to give the same result.
    bool SimulateFrame() override { return RollbackAdvanceFrame(); }
    bool OnSessionEvent(const Rollback::SessionEvent& event) override;
    bool ArePlayersReady() override;
};
// Never destroyed: a session still alive when the program ends gives its
// saved states back to it during the static destruction.
RuntimeListener& Listener() {
    static RuntimeListener* const listener = new RuntimeListener();
    return *listener;
}

// Writes the frame (8 bytes), the room (4 bytes), the instances, the previous input block and the
// random state, in that order and without a version mark. LoadGameState and
// DumpRollbackStateSummary walk the same layout, so a change here has to be made in all three.
bool RuntimeListener::SaveGameState(uint8_t** state, int32_t* size, uint8_t** ids, int32_t* idsSize) {
    Buffer_Standard buffer(128, BUFFER_KIND_GROW, 1);
    const auto frame = static_cast<uint64_t>(g_rb.currentFrame);
    const int32_t room = Room_CurrentIndex();
    // The two fields are written apart as raw bytes, which makes the header 12 bytes; a struct of
    // both could be padded to 16.
    buffer.WriteBlock(BUFFER_U8, &frame, sizeof frame);
    buffer.WriteBlock(BUFFER_U8, &room, sizeof room);
    std::vector<int32_t> idList;
    int32_t count = 0;
    if (!SerializeInstances(&buffer, &idList, &count)) return false;
    // With the default definition of 12 keys a player takes 12 bits, rounded up to 2 bytes, so 4
    // players add 8 bytes here. With no buffers nothing is written.
    if (GetInputBlockSize() > 0) buffer.WriteBlock(BUFFER_U8, GetPreviousInputBlock(), GetInputBlockSize());
    RandomState random;
    SaveRandomState(random);
    // Writes sizeof random bytes, while the reading side checks its bounds with
    // kRollbackRandomStateBytes; the two have to be equal.
    buffer.WriteBlock(BUFFER_U8, &random, sizeof random);
    *size = buffer.GetPosition();
    *state = AllocateBlock(*size);
    // Both blocks belong to the session from here on, which gives them back through FreeBlock.
    std::memcpy(*state, buffer.GetData(), static_cast<size_t>(*size));
    *idsSize = static_cast<int32_t>(idList.size() * sizeof(int32_t));
    *ids = AllocateBlock(*idsSize);
    // An empty list still hands over a block, with a size of 0. LoadGameState goes by the size and
    // treats it as no list.
    if (*idsSize > 0) std::memcpy(*ids, idList.data(), static_cast<size_t>(*idsSize));
    return true;
}

bool RuntimeListener::CompressGameState(const uint8_t* bytes, int32_t size, uint8_t** out, int32_t* outSize) {
    // No session of this runtime compresses its states.
    (void)bytes;
    (void)size;
    *out = nullptr;
    *outSize = 0;
    return false;
}

bool RuntimeListener::DecompressGameState(const uint8_t* bytes, int32_t size, uint8_t** out,
                                          int32_t* outSize) {
    (void)bytes;
    (void)size;
    *out = nullptr;
    *outSize = 0;
    return false;
}

// Takes a saved state apart by the layout of SaveGameState. The instances are read through a
// buffer, while the header and the tail are copied straight from the bytes by offset.
bool RuntimeListener::LoadGameState(const uint8_t* state, int32_t size, const uint8_t* ids, int32_t idsSize) {
    const int32_t header = static_cast<int32_t>(sizeof(uint64_t) + sizeof(int32_t));
    // Both header fields are copied below without further checks, so anything shorter than 12
    // bytes is refused first.
    if (state == nullptr || size < header) return false;
    Buffer_Standard buffer(size, BUFFER_KIND_FIXED, 1);
    std::memcpy(buffer.GetData(), state, static_cast<size_t>(size));
    uint64_t frame = 0;
    int32_t room = 0;
    std::memcpy(&frame, state, sizeof frame);
    std::memcpy(&room, state + sizeof frame, sizeof room);
    g_rb.currentFrame = static_cast<int64_t>(frame);
    // The removal state and the host get the restored frame before the instances are read back.
    SetCurrentFrame(g_rb.currentFrame);
    std::vector<int32_t> idList;
    // Fewer than 4 bytes cannot hold an id and count as no list; 12 bytes give 3 ids.
    if (ids != nullptr && idsSize >= 4) {
        idList.resize(static_cast<size_t>(idsSize) / sizeof(int32_t));
        std::memcpy(idList.data(), ids, idList.size() * sizeof(int32_t));
    } else {
        // The saved room is entered just when no id list came with the state; with a list, the
        // current room stays.
        if (room != Room_CurrentIndex()) SwitchRoom(room);
    }
    buffer.Seek(0, header);
    // An empty list goes in as null, so the callee sees one form for "no ids".
    if (!DeserializeInstances(&buffer, idList.empty() ? nullptr : &idList)) return false;
    int32_t position = buffer.GetPosition();
    const int32_t inputBytes = GetInputBlockSize();
    // The length of the instance part is known only after reading it, so the room left for the
    // inputs and the random state is checked here, before either is copied.
    if (position + inputBytes + kRollbackRandomStateBytes > size) return false;
    // Only the previous block is restored. The current one is filled by SyncInput at the start of
    // the next frame, before anything shifts it.
    if (inputBytes > 0)
        std::memcpy(GetPreviousInputBlock(), state + position, static_cast<size_t>(inputBytes));
    position += inputBytes;
    RandomState random;
    std::memcpy(&random, state + position, sizeof random);
    RestoreRandomState(random);
    return true;
}

bool RuntimeListener::LogGameState(const char*, const uint8_t* bytes, int32_t size) {
    DebugConsole->Output("--------------------------\n");
    DumpRollbackStateSummary(bytes, size);
    DebugConsole->Output("\n");
    for (int32_t i = 0; i < size; ++i) {
        DebugConsole->Output("%02x ", bytes[i]);
        // Breaks the dump into rows of 32 bytes: the byte at index 31 ends the first row, since 32
        // % 32 is 0.
        if ((i + 1) % 32 == 0) DebugConsole->Output("\n");
    }
    DebugConsole->Output("\n--------------------------\n");
    return false;
}

bool RuntimeListener::DiffGameStates(const uint8_t* first, int32_t firstSize, const uint8_t* second,
                                     int32_t secondSize) {
    DiffRollbackStates(first, firstSize, second, secondSize);
    return true;
}

// Ready at once when the game already runs. Otherwise each player in playerObjects needs a record
// and an avatar sprite that exists and is not 1 by 1, a size taken to mean that the picture is not
// there yet. An empty map answers true.
bool RuntimeListener::ArePlayersReady() {
    if (g_rb.running) return true;
    for (const auto& [player, id] : g_rb.playerObjects) {
        const auto info = g_rb.playerInfo.find(player);
        if (info == g_rb.playerInfo.end()) return false;
        const CSprite* sprite = LookupSprite(info->second.avatarSprite);
        if (sprite == nullptr || (sprite->width == 1 && sprite->height == 1)) return false;
    }
    return true;
}

void Display(const char* text) {
    if (!g_rb.displayEvents) return;
    std::string line(text);
    // The display gets the console line without its line end; just one newline is taken off.
    if (!line.empty() && line.back() == '\n') line.pop_back();
    // The text goes in as an argument and not as the format, so a percent sign in a chat message
    // or a name is not read as a conversion.
    DisplayEventText("%s", line.c_str());
}

// A console line that the event display also shows.
void EventLine(const char* format, ...) __attribute__((format(printf, 1, 2)));
void EventLine(const char* format, ...) {
    char text[1024];
    va_list args;
    va_start(args, format);
    // Longer text is cut to 1023 characters and stays terminated.
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    DebugConsole->Output("%s", text);
    Display(text);
}

// Prepares the game at the moment the session reports that it runs. The players are only noted
// with -1 here; RollbackFrame creates their objects in its next step, after the start event.
void OnRunning() {
    if (!g_rb.joinedLate) g_rb.playerObjects[g_rb.localPlayer] = -1;
    // A sync test has all its players on this machine, so each is noted here. In a network game
    // the others are added by their own connected events.
    if (g_rb.sessionKind == kSyncTest)
        for (int32_t i = 0; i < g_rb.playerCount; ++i)
            g_rb.playerObjects[i] = -1;
    // Local sessions know their player count from the create call. In a network game the buffers
    // are sized when kEventPlayerAssigned brings the count.
    if (g_rb.sessionKind == kSinglePlayer || g_rb.sessionKind == kSyncTest)
        ResizeInputBuffers(g_rb.playerCount);
    g_rb.running = true;
    SetCurrentFrame(g_rb.currentFrame);
    // A late joiner stops here, because seeding again and rewinding animations would take it away
    // from a game already under way.
    if (g_rb.joinedLate) return;
    // The same fixed seed on each machine makes the simulations draw the same numbers.
    SeedRandom(0);
    // Animations may have run for different times while the machines waited, so the managed ones
    // go back to the first image to start alike.
    for (CInstance* instance = Room_GetFirstActive(); instance != nullptr; instance = instance->m_pNextActive)
        if (IsLiveManaged(instance)) instance->image_index = 0.0f;
}

// Updates g_rb for one session event and fills a struct for the game. Cases that break end in the
// shared tail, which stores the struct and raises the rollback event; running and time sync return
// early, so the game gets no rollback event for them.
bool RuntimeListener::OnSessionEvent(const Rollback::SessionEvent& event) {
    using namespace Rollback;
    RValueHolder info;
    NewPlainStruct(&info);
    VVObjectBase* object = info.pObject;
    switch (event.type) {
    case kEventConnected:
        EventLine("Connected to player %d.\n", event.u.player.player);
        g_rb.playerObjects[event.u.player.player] = -1;
        object->AddReal("player_id", event.u.player.player, 0);
        break;
    case kEventSynchronizing: {
        // The line is printed for the first step only, where the share is 100 / total in whole
        // percent: a total of 5 shows 20%. The struct below goes to the game for every count.
        const auto& sync = event.u.synchronizing;
        // A total of 0 would divide by 0: its progress reads 0.
        if (sync.count == 1)
            EventLine("Synchronizing with player %d, progress: %d%%\n", sync.player,
                      sync.total != 0 ? 100 / sync.total : 0);
        object->AddReal("player_id", sync.player, 0);
        object->AddReal("count", sync.count, 0);
        object->AddReal("total", sync.total, 0);
        break;
    }
    case kEventSynchronized:
        EventLine("Synchronized with player %d.\n", event.u.player.player);
        object->AddReal("player_id", event.u.player.player, 0);
        break;
    case kEventRunning:
        EventLine("Game is running! You are player %u.\n", static_cast<uint32_t>(g_rb.localPlayer));
        // The game learns of the start from RaiseStartEvent instead, which RollbackFrame calls in
        // its next simulated step.
        OnRunning();
        return true;
    case kEventDisconnected: {
        const int32_t player = event.u.player.player;
        EventLine("Disconnected from player %u.\n", static_cast<uint32_t>(player));
        const auto entry = g_rb.playerObjects.find(player);
        // An id of -1 means no object was made, so there is nothing to destroy. Erasing the entry
        // keeps CreatePlayerObjects from making this player again in the next room.
        if (entry != g_rb.playerObjects.end()) {
            if (entry->second != -1) DestroyTargetInstances(nullptr, nullptr, entry->second, true, false);
            g_rb.playerObjects.erase(entry);
        }
        object->AddReal("player_id", player, 0);
        break;
    }
    case kEventTimeSync: {
        // Turns the frames this machine is ahead into microseconds: 3 frames at 60 per second give
        // 3000000 / 60 = 50000. The product is formed unsigned, where overflow wraps and is not
        // undefined; it fits a signed 32-bit number up to 2147 frames.
        const auto micros = static_cast<double>(static_cast<int32_t>(
                                static_cast<uint32_t>(event.u.timeSync.framesAhead) * 1000000u)) /
                            g_GameClock.GetFPS();
        // RollbackFrame skips its simulated part until this time, which lets the other players
        // catch up.
        g_rb.waitUntil = Timing_Time() + static_cast<int64_t>(micros);
        return true;
    }
    case kEventInterrupted:
        EventLine("Connection to player %u interrupted, timeout: %d\n",
                  static_cast<uint32_t>(event.u.interrupted.player), event.u.interrupted.timeout);
        object->AddReal("player_id", event.u.interrupted.player, 0);
        object->AddReal("timeout", event.u.interrupted.timeout, 0);
        break;
    case kEventResumed:
        EventLine("Connection to player %u resumed.\n", static_cast<uint32_t>(event.u.player.player));
        object->AddReal("player_id", event.u.player.player, 0);
        break;
    case kEventGameFull:
        EventLine("Game is full!\n");
        break;
    case kEventPlayerAssigned: {
        const auto& assigned = event.u.assigned;
        EventLine("Server says you are player %d of total %d players.\n", assigned.player,
                  assigned.playerCount);
        SeedRandom(0);
        object->AddReal("player_id", assigned.player, 0);
        object->AddReal("num_players", assigned.playerCount, 0);
        g_rb.currentFrame = 0;
        // A negative start frame means a game that has not begun. A value such as 120 makes this
        // machine a late joiner whose frame counter starts at 120.
        if (assigned.startFrame >= 0) {
            g_rb.joinedLate = true;
            g_rb.currentFrame = assigned.startFrame;
        }
        g_rb.localPlayer = assigned.player;
        g_rb.playerCount = assigned.playerCount;
        g_rb.connected = true;
        // Delay, latency and preferences may have been set before the connection stood, so the
        // stored values are handed to the session now.
        if (g_rb.session) {
            g_rb.session->SetFrameDelay(g_rb.inputFrameDelay);
            g_rb.session->SetExtraLatency(g_rb.extraNetworkLatency);
            if (g_rb.usePlayerPrefs && g_rb.localPrefs.present)
                g_rb.session->SetLocalPreferences(g_rb.localPrefs.data,
                                                  static_cast<int32_t>(g_rb.localPrefs.size));
        }
        // Has to follow the assignment of the player count, which determines the size of the
        // blocks.
        ResizeInputBuffers(g_rb.playerCount);
        break;
    }
    case kEventVersionRefused:
        EventLine("Client version unsupported\n");
        break;
    case kEventProtocolRefused: {
        // The event's text may fill its field without a terminator. The extra zeroed byte ends the
        // string even then; the cases below do the same.
        char text[kEventTextBytes + 1] = {};
        std::memcpy(text, event.u.protocolRefused.text, kEventTextBytes);
        DebugConsole->Output("Unsupported protocol version. Error: %s\n", text);
        DisplayEventText("%s", text);
        // The session is in the middle of reporting this event, so it is only marked here and
        // destroyed by the next RollbackFrame.
        g_rb.ended = true;
        g_rb.running = false;
        break;
    }
    case kEventGameEnded: {
        char text[kEventTextBytes + 1] = {};
        std::memcpy(text, event.u.gameEnded.text, kEventTextBytes);
        DebugConsole->Output("The game has ended. Error: %s\n", text);
        DisplayEventText("%s", text);
        // Lifts the managed checks at once, without waiting for the reset in the next frame.
        SetGameActive(false);
        g_rb.ended = true;
        g_rb.running = false;
        break;
    }
    case kEventChat: {
        const auto& chat = event.u.chat;
        char text[kChatTextBytes + 1] = {};
        std::memcpy(text, chat.text, kChatTextBytes);
        if (chat.to == -1)
            EventLine("Received chat message from player %d to everyone: \"%s\".\n", chat.from, text);
        else
            EventLine("Received chat message from player %d to %d: \"%s\".\n", chat.from, chat.to, text);
        object->AddString("message", text, 0);
        object->AddReal("from", chat.from, 0);
        object->AddReal("to", chat.to, 0);
        break;
    }
    case kEventPreferences: {
        const auto& prefs = event.u.preferences;
        EventLine("Preferences set for player %d.\n", prefs.player);
        PlayerPrefs& blob = g_rb.prefsByPlayer[prefs.player];
        // The size comes from the event and is brought into the range of the array before the
        // copy: -5 becomes 0, and 900 becomes the limit of 800.
        const int32_t size = std::min(std::max(prefs.size, 0), kMaxPreferenceBytes);
        blob.size = static_cast<uint32_t>(size);
        blob.present = true;
        std::memcpy(blob.data, prefs.data, static_cast<size_t>(size));
        RValueHolder value;
        PrefsToValue(blob, &value);
        object->AddValue("preferences", &value, 0);
        object->AddReal("player_id", prefs.player, 0);
        break;
    }
    case kEventLatencyRefused:
        EventLine("Latency too high, not allowed to join game.\n");
        break;
    // The general creation pass after the start may already have run, so a player who joins later
    // gets an object right here.
    case kEventPlayerJoined: {
        const int32_t player = event.u.player.player;
        EventLine("Player %d joined the game.\n", player);
        CLayer* layer = PlayerLayer();
        if (layer == nullptr)
            RaiseRuntimeError("%s", kNoPlayerLayer);
        else
            CreatePlayerObject(layer, player);
        break;
    }
    default:
        break;
    }
    // Must precede the event, whose handlers read the id and the struct through rollback_event_id
    // and rollback_event_param.
    SetLastEvent(event.type, info);
    PerformEventAll(kEventTypeOther, kRollbackEvent);
    return true;
}

// ---------------------------------------------------------------------------
// The frame flow.

void ResetSession() {
    DebugConsole->Output("Resetting the game state\n");
    // Goes first: the session hands its saved states back to the listener while it is being
    // destroyed, and the fields it was using still stand.
    g_rb.session.reset();
    g_rb.playersPending = true;
    g_rb.connected = g_rb.running = g_rb.joinedLate = false;
    g_rb.playerCount = 0;
    g_rb.playerObjects.clear();
    g_rb.playerInfo.clear();
    g_rb.localPlayer = -1;
    g_rb.sessionKind = kNoSession;
    g_rb.currentFrame = 0;
    g_rb.lastEventId = 0;
    ClearLastEvent();
    g_rb.usePlayerPrefs = false;
    g_rb.localPrefs = PlayerPrefs{};
    g_rb.prefsByPlayer.clear();
    g_rb.waitUntil = 0;
    // The next game must not go on with the random stream of this one.
    g_rb.simulationRandomSet = false;
    // A later game starts as the first did: it may define again and gets
    // its own start event.
    g_rb.created = false;
    g_rb.ended = false;
    g_rb.startEventSent = false;
    // Without a callback the host no longer enters RollbackFrame until another game is created.
    g_frameHost.Get().SetFrameCallback(nullptr);
    SetDeferredDestruction(false);
    ClearInputBuffers();
}

// Swaps the generator between the presentation stream (kept in
// presentation) and the simulation stream.
void EnterSimulationStream(RandomState& presentation) {
    SaveRandomState(presentation);
    if (g_rb.simulationRandomSet) RestoreRandomState(g_rb.simulationRandom);
    RandomSeedReadOnly = 1;
}
void LeaveSimulationStream(const RandomState& presentation) {
    RandomSeedReadOnly = 0;
    // The simulation's state has to be saved before the presentation's is restored, or the numbers
    // drawn in this stretch would be lost.
    SaveRandomState(g_rb.simulationRandom);
    g_rb.simulationRandomSet = true;
    RestoreRandomState(presentation);
}

// ---------------------------------------------------------------------------
// Built-ins.

void CheckNotCreated(const char* name) {
    if (g_rb.created)
        RaiseRuntimeError("%s must be called before rollback_create_game and rollback_join_game.", name);
}

// Marks the game as created, after which the definition built-ins raise, and turns on the managed
// checks and the seed lock.
void StartActive() {
    SetGameActive(true);
    g_rb.created = true;
    RandomSeedReadOnly = 1;
}

void F_RollbackUseManualStart(RValue&, CInstance*, CInstance*, int, RValue*) {
    CheckNotCreated("rollback_use_manual_start");
    g_rb.manualStart = true;
}

void F_RollbackUseLateJoin(RValue&, CInstance*, CInstance*, int, RValue*) {
    CheckNotCreated("rollback_use_late_join");
    g_rb.lateJoinAllowed = true;
}

void F_RollbackChat(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    if (g_rb.sessionKind == kMultiplayer && !g_rb.connected)
        RaiseRuntimeError(
            "Could not call rollback_chat before fully connected to the game. Try waiting for the "
            "rollback_game_info event.");
    (void)GetArgString(args, 0);
    if (argc >= 2) (void)GetArgInt32(args, 1);
}

void F_RollbackUsePlayerPrefs(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    CheckNotCreated("rollback_use_player_prefs");
    g_rb.usePlayerPrefs = true;
    if (argc >= 1) g_rb.localPrefs = PrefsFromValue(args[0], "rollback_use_player_prefs");
}

void F_RollbackSetPlayerPrefs(RValue&, CInstance*, CInstance*, int, RValue* args) {
    if (!g_rb.usePlayerPrefs)
        RaiseRuntimeError("rollback_use_player_prefs must be called before rollback_set_player_prefs.");
    if (g_rb.running)
        RaiseRuntimeError("rollback_set_player_prefs has to be called before rollback_start_game.");
    const PlayerPrefs prefs = PrefsFromValue(args[0], "rollback_set_player_prefs");
    // A value that was refused leaves the earlier preferences as they were.
    if (!prefs.present) return;
    // With no session yet, or one still waiting for its connection, the value is only kept.
    // F_RollbackCreateGame or the player-assigned event passes it on later.
    if (!g_rb.session || (g_rb.sessionKind == kMultiplayer && !g_rb.connected)) {
        g_rb.localPrefs = prefs;
        return;
    }
    if (g_rb.session->SetLocalPreferences(prefs.data, static_cast<int32_t>(prefs.size)) != 0)
        RaiseRuntimeError("rollback_set_player_prefs failed to set the preferences.");
}

void F_RollbackGetPlayerPrefs(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    if (!g_rb.usePlayerPrefs)
        RaiseRuntimeError("rollback_use_player_prefs must be called before rollback_get_player_prefs.");
    const int32_t target = argc >= 1 ? GetArgInt32(args, 0) : g_rb.localPlayer;
    // Stays undefined when nothing is stored for the player asked about.
    result.kind = VALUE_UNDEFINED;
    // Before the connection stands, no preferences event has filled the map, so this machine's own
    // value is answered from the local copy.
    if (g_rb.sessionKind == kMultiplayer && !g_rb.connected && target == g_rb.localPlayer &&
        g_rb.localPrefs.present) {
        PrefsToValue(g_rb.localPrefs, &result);
        return;
    }
    const auto entry = g_rb.prefsByPlayer.find(target);
    if (entry == g_rb.prefsByPlayer.end() || !entry->second.present) return;
    PrefsToValue(entry->second, &result);
}

void F_RollbackDefinePlayer(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    const int32_t object = GetArgInt32(args, 0);
    // Defining the same object again is allowed after creation, so code that runs once more during
    // the game does not raise.
    if (g_rb.created && object != g_rb.playerObjectIndex)
        RaiseRuntimeError(
            "rollback_define_player must be called before rollback_create_game and rollback_join_game.");
    if (argc >= 2 && (args[1].kind & KIND_MASK) == VALUE_STRING) g_rb.playerLayerName = GetArgString(args, 1);
    g_rb.playerObjectIndex = object;
}

void F_RollbackDefineInput(RValue&, CInstance*, CInstance*, int, RValue* args) {
    CheckNotCreated("rollback_define_input");
    if ((args[0].kind & KIND_MASK) == VALUE_OBJECT && args[0].pObject != nullptr)
        BuildInputDefinition(args[0].pObject);
}

void F_RollbackDefineMockInput(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    CheckNotCreated("rollback_define_mock_input");
    if (argc >= 2 && (args[1].kind & KIND_MASK) == VALUE_OBJECT && args[1].pObject != nullptr)
        BuildMockInputDefinition(static_cast<int32_t>(GetArgReal(args, 0)), args[1].pObject);
}

void F_RollbackDefineInputFrameDelay(RValue&, CInstance*, CInstance*, int, RValue* args) {
    // Stored as well as applied, so the call works both before a session exists and while one is
    // running.
    g_rb.inputFrameDelay = GetArgInt32(args, 0);
    if (g_rb.session) g_rb.session->SetFrameDelay(g_rb.inputFrameDelay);
}

void F_RollbackDefineExtraNetworkLatency(RValue&, CInstance*, CInstance*, int, RValue* args) {
    g_rb.extraNetworkLatency = GetArgInt32(args, 0);
    if (g_rb.session) g_rb.session->SetExtraLatency(g_rb.extraNetworkLatency);
}

// The session answers 0 for success.
void SetPreferencesOrRaise(int32_t result) {
    if (result != 0) RaiseRuntimeError("rollback_create_game failed to set the default player preferences.");
}

// Checks the arguments, picks the kind of session and starts it. The input definition has to be
// complete before the session starts, since the session is given its size in bytes.
void F_RollbackCreateGame(RValue&, CInstance* self, CInstance*, int argc, RValue* args) {
    // A game left but not reset yet is reset now, so this one starts clean.
    if (g_rb.ended && g_rb.session) ResetSession();
    StartActive();
    if (self != nullptr && IsInstanceObject(AsObject(self)) && (self->m_flags & INSTANCE_FLAG_MANAGED) == 0)
        DebugConsole->Output(
            "Warning: Function rollback_create_game is called from an unmanaged instance.\n");
    const std::string host = GetCommandLineValue("api_env");
    if (!host.empty()) g_rb.apiHost = host;
    g_rb.playerCount = GetArgInt32(args, 0);
    // Checked before a session is made: 0 and 5 are refused, 1 to 4 go on.
    if (g_rb.playerCount < 1 || g_rb.playerCount > Rollback::kMaxPlayers) {
        RaiseRuntimeError(
            "rollback_create_game, number of players set to %d but must be in the range 1 to 4.",
            g_rb.playerCount);
        return;
    }
    // Leaving out the second argument means a sync test: a call with 2 alone starts one for two
    // players. With false as second argument, 1 gives single player and 2 to 4 give multiplayer.
    if (argc < 2 || GetArgBool(args, 1))
        g_rb.sessionKind = kSyncTest;
    else
        g_rb.sessionKind = g_rb.playerCount == 1 ? kSinglePlayer : kMultiplayer;
    if (argc >= 3) (void)GetArgString(args, 2);
    // Must come before GetRollbackInputSize is read below. A definition made earlier by the game
    // is kept.
    BuildDefaultInputDefinition();
    RollbackFrameHost& frameHost = g_frameHost.Get();
    if (g_rb.sessionKind == kSyncTest) {
        DebugConsole->Output("Starting in local synctest mode, all events will fire twice.\n");
        if (g_rb.displayEvents)
            DisplayEventText("Starting in local synctest mode, all events will fire twice.");
        g_rb.session = std::make_unique<Rollback::Session>();
        g_rb.session->StartSyncTest(&Listener(), "", g_rb.playerCount, GetRollbackInputSize(),
                                    g_rb.manualStart, g_rb.usePlayerPrefs);
        g_rb.session->SetRandomInput(g_rb.randomInput);
        frameHost.SetFrameCallback(&RollbackFrame);
        SetDeferredDestruction(true);
        g_rb.localPlayer = 0;
        for (int32_t i = 0; i < g_rb.playerCount; ++i) {
            AddLocalPlayerInfo(i, i != 0);
            int32_t handle = 0;
            // Session numbers start at 1 while player numbers start at 0, and player 0 gets type 0
            // where the others get type 1. Player 2 is therefore added as {1, 3}.
            g_rb.session->AddPlayer({i == 0 ? 0 : 1, i + 1}, &handle);
            // All players of a sync test get the same preferences, namely this machine's.
            if (g_rb.localPrefs.present)
                SetPreferencesOrRaise(g_rb.session->SetPlayerPreferences(
                    g_rb.localPrefs.data, static_cast<int32_t>(g_rb.localPrefs.size), i));
        }
    } else if (g_rb.sessionKind == kSinglePlayer) {
        DebugConsole->Output("Starting in single player mode.\n");
        if (g_rb.displayEvents) DisplayEventText("Starting in single player mode.");
        g_rb.session = std::make_unique<Rollback::Session>();
        g_rb.session->StartSinglePlayer(&Listener(), g_rb.manualStart, g_rb.usePlayerPrefs);
        frameHost.SetFrameCallback(&RollbackFrame);
        g_rb.localPlayer = 0;
        AddLocalPlayerInfo(0, false);
        int32_t handle = 0;
        g_rb.session->AddPlayer({0, 1}, &handle);
        if (g_rb.localPrefs.present)
            SetPreferencesOrRaise(g_rb.session->SetLocalPreferences(
                g_rb.localPrefs.data, static_cast<int32_t>(g_rb.localPrefs.size)));
    } else {
        RaiseRuntimeError("Multiplayer rollback is only supported in the zandrel target.");
    }
}

void F_RollbackJoinGame(RValue& result, CInstance*, CInstance*, int, RValue*) {
    SetBool(result, false);
    StartActive();
    DebugConsole->Output("Warning: You can only join multiplayer games in the zandrel target.\n");
}

// Gives a session made with manual start its permission to begin. Without a session or a backend,
// or once the game runs, the call does nothing.
void F_RollbackStartGame(RValue&, CInstance*, CInstance*, int, RValue*) {
    if (g_rb.session && g_rb.session->GetBackend() != nullptr && !g_rb.running)
        g_rb.session->GetBackend()->AllowStart();
}

// Only marks the game: this usually runs inside a frame, where the session is still in use.
// RollbackAdvanceFrame sees the mark right after the update and stops, and the next RollbackFrame
// does the reset.
void F_RollbackLeaveGame(RValue&, CInstance*, CInstance*, int, RValue*) {
    SetGameActive(false);
    g_rb.ended = true;
    g_rb.running = false;
}

// An explicit argument wins. Otherwise the calling instance's player_id is used, which
// CreatePlayerObject sets, so a player object can leave the argument out. Answers -1 after raising
// when there is neither.
int32_t PlayerArgument(CInstance* self, int argc, RValue* args, const char* name) {
    if (argc >= 1) return GetArgInt32(args, 0);
    const int32_t slot = FindVariableSlot("player_id");
    const RValue* value = self != nullptr && slot >= 0 ? AsObject(self)->FindSlot(slot) : nullptr;
    if (value == nullptr || (value->kind & KIND_MASK) == VALUE_UNSET) {
        RaiseRuntimeError("Could not find player_id on this instance, you need to pass it in to %s().", name);
        return -1;
    }
    return static_cast<int32_t>(RValueToReal(value));
}

void F_RollbackGetInput(RValue& result, CInstance* self, CInstance*, int argc, RValue* args) {
    if (!g_rb.running)
        RaiseRuntimeError(
            "Do not read player input before the game has started. Call to rollback_get_input().");
    const int32_t player = PlayerArgument(self, argc, args, "rollback_get_input");
    ReadRollbackInput(&result, player, g_rb.sessionKind == kSyncTest);
}

void F_RollbackGetInfo(RValue& result, CInstance* self, CInstance*, int argc, RValue* args) {
    if (!g_rb.running)
        RaiseRuntimeError(
            "Do not read player info before the game has started. Call to rollback_get_info().");
    const int32_t player = PlayerArgument(self, argc, args, "rollback_get_info");
    // Made before the range check, so the result is a struct, though an empty one, for a number
    // out of range too.
    NewPlainStruct(&result);
    if (player < 0 || player >= g_rb.playerCount) {
        RaiseRuntimeError("Info player_id %d is out of range.", player);
        return;
    }
    VVObjectBase* object = result.pObject;
    const auto info = g_rb.playerInfo.find(player);
    if (info != g_rb.playerInfo.end()) {
        object->AddString("player_name", info->second.name.c_str(), 0);
        object->AddString("player_avatar_url", info->second.avatarUrl.c_str(), 0);
        object->AddReal("player_avatar_sprite", info->second.avatarSprite, 0);
        object->AddString("player_type", info->second.guest ? "Guest" : "User", 0);
        object->AddString("player_user_id", info->second.userId.c_str(), 0);
    } else if (g_rb.playerCount == 1 || g_rb.sessionKind == kSyncTest) {
        object->AddString("player_name", ("local player " + std::to_string(player)).c_str(), 0);
    } else {
        RaiseRuntimeError("Failed to get user info for player_id %d.", player);
    }
}

void F_RollbackUseRandomInput(RValue&, CInstance*, CInstance*, int, RValue* args) {
    g_rb.randomInput = GetArgBool(args, 0);
    if (g_rb.session) g_rb.session->SetRandomInput(g_rb.randomInput);
}

void F_RollbackDisplayEvents(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    g_rb.displayEvents = argc < 1 ? true : GetArgBool(args, 0);
}

void F_RollbackSyncOnFrame(RValue& result, CInstance*, CInstance*, int, RValue*) {
    // 0 is the session's success code; without a session the answer is false.
    SetBool(result, g_rb.session && g_rb.session->SyncOnFrame(false) == 0);
}

constexpr BuiltinRow kRows[] = {
    {"rollback_use_manual_start", F_RollbackUseManualStart, 0},
    {"rollback_use_late_join", F_RollbackUseLateJoin, 0},
    {"rollback_chat", F_RollbackChat, 2},
    {"rollback_use_player_prefs", F_RollbackUsePlayerPrefs, 1},
    {"rollback_set_player_prefs", F_RollbackSetPlayerPrefs, 1},
    {"rollback_get_player_prefs", F_RollbackGetPlayerPrefs, 1},
    {"rollback_define_player", F_RollbackDefinePlayer, 1},
    {"rollback_define_input", F_RollbackDefineInput, 1},
    {"rollback_define_mock_input", F_RollbackDefineMockInput, 1},
    {"rollback_define_input_frame_delay", F_RollbackDefineInputFrameDelay, 1},
    {"rollback_define_extra_network_latency", F_RollbackDefineExtraNetworkLatency, 1},
    {"rollback_create_game", F_RollbackCreateGame, 1},
    {"rollback_join_game", F_RollbackJoinGame, 1},
    {"rollback_start_game", F_RollbackStartGame, 1},
    {"rollback_leave_game", F_RollbackLeaveGame, 1},
    {"rollback_get_input", F_RollbackGetInput, 1},
    {"rollback_get_info", F_RollbackGetInfo, 1},
    {"rollback_use_random_input", F_RollbackUseRandomInput, 1},
    {"rollback_display_events", F_RollbackDisplayEvents, 1},
    {"rollback_sync_on_frame", F_RollbackSyncOnFrame, 1},
};

bool GetCurrentFrameVariable(CInstance*, int32_t, RValue* out) {
    *out = MakeInt64Value(g_rb.currentFrame);
    return true;
}
// Answers -1 while there is no session.
bool GetConfirmedFrameVariable(CInstance*, int32_t, RValue* out) {
    *out = MakeInt64Value(g_rb.session ? g_rb.session->GetConfirmedFrame() : -1);
    return true;
}
// Holds 0 for the start event and the session's event type for the others.
bool GetEventIdVariable(CInstance*, int32_t, RValue* out) {
    *out = MakeInt64Value(g_rb.lastEventId);
    return true;
}
bool GetEventParamVariable(CInstance*, int32_t, RValue* out) {
    // Before the first event there is nothing to name.
    if ((g_rb.lastEventStruct.kind & KIND_MASK) == VALUE_UNSET) {
        out->kind = VALUE_UNDEFINED;
        out->v64 = 0;
        return true;
    }
    *out = g_rb.lastEventStruct;
    return true;
}
bool GetGameRunningVariable(CInstance*, int32_t, RValue* out) {
    SetBool(*out, g_rb.running);
    return true;
}
// Looks at the command line again, so a host given there counts even before a game is created; the
// stored host is used when there is none.
bool GetApiServerVariable(CInstance*, int32_t, RValue* out) {
    const std::string host = GetCommandLineValue("api_env");
    const std::string text = "https://" + (host.empty() ? g_rb.apiHost : host);
    SetStringValue(out, text.c_str());
    return true;
}

constexpr BuiltinVariableRow kVariableRows[] = {
    {"rollback_current_frame", GetCurrentFrameVariable, nullptr},
    {"rollback_confirmed_frame", GetConfirmedFrameVariable, nullptr},
    {"rollback_event_id", GetEventIdVariable, nullptr},
    {"rollback_event_param", GetEventParamVariable, nullptr},
    {"rollback_game_running", GetGameRunningVariable, nullptr},
    {"rollback_api_server", GetApiServerVariable, nullptr},
};

} // namespace

void SetRollbackFrameHost(RollbackFrameHost* host) {
    g_frameHost.Set(host);
}

const BuiltinRows kRollbackBuiltins{kRows};
const std::span<const BuiltinVariableRow> kRollbackVariableRows{kVariableRows};

void RegisterRollbackFunctions() {
    RegisterBuiltinRows(kRollbackBuiltins);
}

Rollback::SessionListener* GetRollbackListener() {
    return &Listener();
}

// The runtime keeps ownership. Null means no game, and the pointer must not be kept across frames,
// since a reset destroys the session.
Rollback::Session* GetRollbackSession() {
    return g_rb.session.get();
}

// One pass of the frame host. The phases run in the simulation stream, apart from drawing. The
// stream is entered and left in pairs on each path, including the one where the session asked to
// wait.
void RollbackFrame(void*) {
    RollbackFrameHost& host = g_frameHost.Get();
    // The place for the delayed reset: no session call is active here, and the random streams have
    // not been swapped yet.
    if (g_rb.ended) {
        ResetSession();
        return;
    }
    if (!g_rb.session) return;
    RandomState presentation;
    EnterSimulationStream(presentation);
    host.FrameBegin();
    // May deliver session events, and so change running, the player count and the wait time that
    // the lines below go by.
    g_rb.session->Poll();
    bool simulate = true;
    if (g_rb.waitUntil != 0) {
        if (Timing_Time() < g_rb.waitUntil)
            simulate = false;
        else
            g_rb.waitUntil = 0;
    }
    if (simulate) {
        host.FrameInput();
        bool step = true;
        // Before the start the update still runs, so menus and waiting screens keep working, but
        // the guard turns changes to managed instances into errors and no frame is counted.
        if (!g_rb.running) {
            ManagedChangeGuard guard("Managed object can't be changed before the game has started");
            host.FrameUpdate();
            step = false;
        }
        if (step && !g_rb.startEventSent) {
            // Set before the event is raised, so the event is not sent twice whatever its handlers
            // do.
            g_rb.startEventSent = true;
            RaiseStartEvent(true);
            // When a handler of the start event asks for another room, creating players and
            // stepping are put off to a later frame.
            if (Run_RoomChangePending()) step = false;
        }
        if (step && g_rb.playersPending) {
            g_rb.playersPending = false;
            CheckManagedReferences();
            if (!g_rb.joinedLate) CreatePlayerObjects();
        }
        // The session is tested again because the events above run game code, which can leave the
        // game and create another.
        if (step && g_rb.session) {
            if (g_rb.localPlayer == -1) {
                RollbackAdvanceFrame();
            } else {
                const uint8_t* sample = SampleLocalInput();
                // An answer other than 0 means the session did not take the input. The frame is
                // then not simulated, and the counter stays where it is.
                if (g_rb.session->AddLocalInput(g_rb.localPlayer, sample, GetRollbackInputSize()) == 0)
                    RollbackAdvanceFrame();
            }
        }
        // Drawing may happen a different number of times than simulating, so random numbers drawn
        // there must come from the presentation stream.
        LeaveSimulationStream(presentation);
        {
            ManagedChangeGuard guard("Managed object can't be changed during the draw event");
            host.FrameDraw();
        }
        // Entered again so that the collect phase and the final leave find the same state as on
        // the path that did not simulate.
        EnterSimulationStream(presentation);
    }
    host.FrameCollect();
    LeaveSimulationStream(presentation);
}

// Simulates exactly one frame, called from RollbackFrame for a new one and by the session, through
// SimulateFrame, for one that it runs again. False means the frame did not complete and the
// session was not told to advance.
bool RollbackAdvanceFrame() {
    if (!g_rb.session) return false;
    RollbackFrameHost& host = g_frameHost.Get();
    int32_t flags = 0;
    if (g_rb.session->SyncInput(GetCurrentInputBlock(), GetInputBlockSize(), &flags) != 0) return false;
    // Belongs between SyncInput, which fills the current block, and the update, whose code reads
    // the per-player copies made here.
    ShiftPlayerInputs();
    host.FrameUpdate();
    // The update may have left the game; the counter and the session are then left alone until the
    // reset.
    if (g_rb.ended) return false;
    if (Run_RoomChangePending()) {
        // A room change goes through only if the session can sync on this frame. Otherwise the
        // request is dropped and the frame counter stays, so the same frame runs again and can
        // make the request anew.
        if (g_rb.session->SyncOnFrame(true) != 0) {
            DebugConsole->Output(
                "Failed sync_on_frame: %ld, skip changing rooms to %d and rerun the frame.\n",
                static_cast<long>(g_rb.currentFrame), RoomChangeRequest);
            RoomChangeRequest = kRoomChangeNone;
            return false;
        }
        DebugConsole->Output("Success sync_on_frame: %ld, change room to %d.\n",
                             static_cast<long>(g_rb.currentFrame), RoomChangeRequest);
    }
    // Counted before the room is changed, so the new room's first events already see the next
    // frame number.
    ++g_rb.currentFrame;
    SetCurrentFrame(g_rb.currentFrame);
    SetConfirmedFrame(g_rb.session->GetConfirmedFrame());
    if (Run_RoomChangePending()) {
        host.FrameRoomChange();
        // The room change may have ended the program or left no room, and player objects need a
        // layer in one.
        if (Run_QuitPosted() || Run_Room == nullptr) return false;
        CheckManagedReferences();
        CreatePlayerObjects();
        RaiseStartEvent(false);
    }
    // The room change and the start event run game code, so the session may be gone by now.
    if (!g_rb.session) return false;
    g_rb.session->AdvanceFrame();
    return true;
}

// Prints a saved state in readable form by the layout of SaveGameState, without putting it into
// effect. Bytes too short for the header print nothing.
void DumpRollbackStateSummary(const uint8_t* bytes, int32_t size) {
    const int32_t header = static_cast<int32_t>(sizeof(uint64_t) + sizeof(int32_t));
    if (bytes == nullptr || size < header) return;
    uint64_t frame = 0;
    int32_t room = 0;
    std::memcpy(&frame, bytes, sizeof frame);
    std::memcpy(&room, bytes + sizeof frame, sizeof room);
    DebugConsole->Output("** state summary **\n");
    DebugConsole->Output("current frame: %d, current room: %d\n", static_cast<int32_t>(frame), room);
    DebugConsole->Output("size: %d bytes\n\n", size);
    Buffer_Standard buffer(size, BUFFER_KIND_FIXED, 1);
    std::memcpy(buffer.GetData(), bytes, static_cast<size_t>(size));
    buffer.Seek(0, header);
    std::vector<CInstance*> instances;
    // The instances are built apart from the room, just to be listed, so this function has to
    // delete them itself at the end.
    if (!ReadDetachedInstances(&buffer, &instances)) return;
    DebugConsole->Output("number of instances: %d\n", static_cast<int32_t>(instances.size()));
    for (CInstance* instance : instances) {
        const char* name = instance->GetObjectRecordName();
        DebugConsole->Output("- %s, x: %4f, y: %4f\n", name != nullptr ? name : "(null)", instance->x,
                             instance->y);
    }
    DebugConsole->Output("\n");
    int32_t position = buffer.GetPosition();
    const int32_t inputBytes = GetInputBlockSize();
    // The same bounds as in LoadGameState; a state that is too short still gets its instances
    // listed, but not the inputs and the random state.
    if (position + inputBytes + kRollbackRandomStateBytes <= size) {
        DebugConsole->Output("\ninput data:\n");
        for (int32_t i = 0; i < inputBytes; ++i)
            DebugConsole->Output("%02x ", bytes[position + i]);
        DebugConsole->Output("\n");
        position += inputBytes;
        RandomState random;
        std::memcpy(&random, bytes + position, sizeof random);
        DebugConsole->Output("random state:\n");
        DebugConsole->Output("seed: %d\n", static_cast<int32_t>(random.seed));
        DebugConsole->Output("index: %d\n", static_cast<int32_t>(random.index));
        DebugConsole->Output("state: ");
        for (const uint32_t word : random.words)
            DebugConsole->Output("%04x ", word);
        DebugConsole->Output("\n");
    }
    DeleteDetachedInstances(&instances);
}

// Unlike ResetSession, this also drops the settings and the input definition. The session and the
// last event are let go by hand first, while the rest of g_rb still stands, and then the whole
// struct is replaced.
void Rollback_ResetState() {
    g_rb.session.reset();
    ClearLastEvent();
    g_rb = RollbackRuntimeState{};
    RollbackInput_ResetState();
}

const RunStateRow kRollbackSessionRunState{"rollback session", nullptr, &Rollback_ResetState};
