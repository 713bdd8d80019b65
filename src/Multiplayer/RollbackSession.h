// The rollback session library: the interface of the rollback area for the
// session code of the runtime (RollbackRuntime.cpp) and its tests.
//
// A session is one Rollback::Session that owns the current back end (a class
// derived from Backend). Back ends report what happens (the game runs,
// preferences were set, a chat message arrived) as SessionEvent records to
// the SessionListener they were given, and ask that listener to save, load
// and simulate game states. Two back ends exist, both local: the single
// player (one player, never re-simulated) and the sync test (1 to 4 players,
// every frame simulated twice and the two states' checksums compared).
//
// The library's frame synchroniser (Sync) keeps the saved states of the
// last 22 frames in a ring with their Fletcher-32 checksums. Its text log is
// switched on by the environment: "ggpo_log" turns it on, "ggpo_log_file"
// sends it to "log-<pid>.log" in the working directory instead of standard
// output. A broken invariant of the library stops the process with an
// assertion text and a non-zero exit code.
//
// Main thread only; events reach the listener synchronously inside the
// back-end call that raises them.
#pragma once

#include <cstdint>
#include <memory>

namespace Rollback {

// The int32 result of the back-end operations.
enum RollbackResult : int32_t {
    kResultOk = 0,
    kResultPlayerOutOfRange = 3,
    kResultUnsupported = 5,
    kResultNotRunning = 6,
    kResultInvalidRequest = 11,
    kResultDataTooLarge = 14,
};

// Input bytes one GameInput holds, and the players a session holds.
inline constexpr int32_t kGameInputMaxBytes = 30;
inline constexpr int32_t kMaxPlayers = 4;
// Saved frames the synchroniser keeps.
inline constexpr int32_t kSavedFrameCount = 22;
// Bytes of a preferences blob and of a chat text field.
inline constexpr int32_t kMaxPreferenceBytes = 800;
inline constexpr int32_t kChatTextBytes = 128;
inline constexpr int32_t kEventTextBytes = 256;

// The Fletcher-32 checksum of a state: 16-bit little-endian signed words,
// folded every 360 words; an odd last byte is added unsigned. No bytes give
// 0xFFFFFFFF.
uint32_t Fletcher32(const uint8_t* bytes, int32_t size);

// True when the environment variable reads as a non-zero decimal number or
// equals "true" ignoring case; false when it is unset.
bool ReadEnvironmentFlag(const char* name);

// A printf-style line of the library's log (the message ends its own line);
// nothing when "ggpo_log" is off. Each line begins with the seconds and
// milliseconds since the first logged line ("%d.%03d : ").
void RollbackLog(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The log's switches and file back to unread (tests only: the process keeps
// them once read).
void ResetRollbackLogForTest();

// The assertion stop: "Assertion: <condition> @ <file>:<line> (pid:<pid>)"
// logged and shown, then the process exits with code 1.
[[noreturn]] void RollbackAssertionFailed(const char* condition, const char* file, int line);
// The text names the invariant as the log and the message show it.
#define ROLLBACK_ASSERT(condition, text)                                                                     \
    do {                                                                                                     \
        if (!(condition)) ::Rollback::RollbackAssertionFailed(text, __FILE__, __LINE__);                     \
    } while (0)

// The input of one player for one frame.
struct GameInput {
    int32_t frame = -1;
    int32_t confirmFrame = -1;
    int32_t size = 0;
    uint8_t bits[kGameInputMaxBytes] = {};
    // size 1 to 30 (anything else is the assertion stop); bytes may be null.
    void Init(const uint8_t* bytes, int32_t newSize);
};

// The per-player input queue of the synchroniser. No session of this
// runtime feeds one; it is built and initialised with its player.
struct InputQueue {
    static constexpr int32_t kLength = 128;
    int32_t playerId = -1;
    int32_t initialised = 0;
    int32_t firstFrame = -1;
    int32_t lastFrame = -1;
    int32_t lastAddedFrame = -1;
    int32_t count = 0;
    GameInput inputs[kLength];
    GameInput prediction;
    InputQueue();
    void Init(int32_t id, int32_t inputSize);
};

// A session event: its type (1000 to 1016) and the fields of that type.
enum SessionEventType : int32_t {
    kEventConnected = 1000,
    kEventSynchronizing = 1001,
    kEventSynchronized = 1002,
    kEventRunning = 1003,
    kEventDisconnected = 1004,
    kEventTimeSync = 1005,
    kEventInterrupted = 1006,
    kEventResumed = 1007,
    kEventGameFull = 1008,
    kEventPlayerAssigned = 1009,
    kEventVersionRefused = 1010,
    kEventProtocolRefused = 1011,
    kEventGameEnded = 1012,
    kEventChat = 1013,
    kEventPreferences = 1014,
    kEventLatencyRefused = 1015,
    kEventPlayerJoined = 1016,
};

struct SessionEvent {
    int32_t type = 0;
    union {
        struct {
            int32_t player;
        } player; // 1000, 1002, 1004, 1007, 1016
        struct {
            int32_t player, count, total;
        } synchronizing;
        struct {
            int32_t framesAhead;
        } timeSync;
        struct {
            int32_t player, timeout;
        } interrupted;
        struct {
            int32_t player, playerCount, startFrame;
        } assigned;
        struct {
            uint8_t flag;
            char text[kEventTextBytes];
        } protocolRefused;
        struct {
            char text[kEventTextBytes];
        } gameEnded;
        struct {
            int32_t from, to;
            char text[kChatTextBytes]; // always zero-terminated
        } chat;
        struct {
            int32_t player, size;
            uint8_t data[kMaxPreferenceBytes];
        } preferences;
    } u{};
};

// What a session asks of its host. Blocks come from AllocateBlock and go
// back through FreeBlock.
class SessionListener {
public:
    virtual ~SessionListener() = default;
    virtual bool SaveGameState(uint8_t** state, int32_t* size, uint8_t** ids, int32_t* idsSize) = 0;
    virtual bool CompressGameState(const uint8_t* bytes, int32_t size, uint8_t** out, int32_t* outSize) = 0;
    virtual bool LoadGameState(const uint8_t* state, int32_t size, const uint8_t* ids, int32_t idsSize) = 0;
    virtual bool DecompressGameState(const uint8_t* bytes, int32_t size, uint8_t** out, int32_t* outSize) = 0;
    virtual bool LogGameState(const char* name, const uint8_t* bytes, int32_t size) = 0;
    virtual bool DiffGameStates(const uint8_t* first, int32_t firstSize, const uint8_t* second,
                                int32_t secondSize) = 0;
    virtual uint8_t* AllocateBlock(int32_t size) = 0;
    virtual void FreeBlock(uint8_t* block) = 0;
    virtual bool SimulateFrame() = 0;
    virtual bool OnSessionEvent(const SessionEvent& event) = 0;
    virtual bool ArePlayersReady() = 0;
};

// The frame synchroniser.
struct SyncConfig {
    SessionListener* listener = nullptr;
    int32_t predictionFrames = 0;
    int32_t playerCount = 0;
    int32_t inputSize = 0;
};

struct SavedFrame {
    uint8_t* state = nullptr;
    int32_t stateSize = 0;
    uint8_t* ids = nullptr;
    int32_t idsSize = 0;
    int32_t frame = 0;
    uint32_t checksum = 0;
};

class Sync {
public:
    Sync() = default;
    virtual ~Sync();
    Sync(const Sync&) = delete;
    Sync& operator=(const Sync&) = delete;

    void Init(const SyncConfig& config);
    // Saves the state of the frame count into its ring entry (the entry's
    // old blocks go back to the listener first).
    void SaveCurrentFrame();
    // Restores a saved frame; the frame count becomes it. A ring entry that
    // holds another frame, or no state, is the assertion stop.
    void LoadFrame(int32_t frame);
    void IncrementFrame();
    const SavedFrame& GetLastSavedFrame() const;
    int32_t GetFrameCount() const { return m_frameCount; }
    int32_t GetLastSavedFrameNumber() const { return m_lastSavedFrame; }
    const SavedFrame& Entry(int32_t index) const { return m_ring[index]; }
    const InputQueue* InputQueues() const { return m_queues.get(); }

private:
    SessionListener* m_listener = nullptr;
    SavedFrame m_ring[kSavedFrameCount];
    int32_t m_lastSavedFrame = -1;
    SyncConfig m_config;
    int32_t m_frameCount = 0;
    int32_t m_predictionLimit = 0;
    std::unique_ptr<InputQueue[]> m_queues;
};

// A player given to AddPlayer: kind 0 the player of this machine, 1 another;
// number 1-based.
struct PlayerRecord {
    int32_t kind = 0;
    int32_t number = 0;
};

// What GetStats fills; the local sessions leave it as it is.
struct SessionStats {
    int32_t sendQueueLength = 0;
    int32_t pingMilliseconds = 0;
    int32_t framesBehind = 0;
};

// A session back end. The base bodies answer what a back end that does not
// offer the operation answers.
class Backend {
public:
    virtual ~Backend() = default;
    virtual int32_t Poll() { return kResultOk; }
    virtual int32_t AddPlayer(const PlayerRecord& player, int32_t* handle) = 0;
    virtual int32_t AddLocalInput(int32_t handle, const uint8_t* bytes, int32_t size) = 0;
    virtual int32_t SyncInput(uint8_t* out, int32_t size, int32_t* disconnectFlags) = 0;
    virtual int32_t AdvanceFrame() { return kResultOk; }
    virtual int32_t SetFrameDelay(int32_t) { return kResultUnsupported; }
    virtual int32_t SetRandomInput(bool) { return kResultUnsupported; }
    virtual int32_t SyncOnFrame(bool) { return kResultUnsupported; }
    virtual int32_t AllowStart() { return kResultUnsupported; }
    virtual int32_t Chat(const char*, int32_t) { return kResultUnsupported; }
    virtual int32_t SetPlayerPreferences(const uint8_t*, int32_t, int32_t) { return kResultUnsupported; }
    virtual int32_t SetLocalPreferences(const uint8_t*, int32_t) { return kResultUnsupported; }
    virtual int32_t SetExtraLatency(int32_t) { return kResultUnsupported; }
    virtual int32_t GetConfirmedFrame() { return -1; }
    virtual void GetStats(SessionStats*) {}
};

// What both local back ends share: the start (at once, or after
// AllowStart when manual start or preferences are on), the running event
// and chat.
class LocalBackend : public Backend {
public:
    LocalBackend(SessionListener* listener, bool manualStart, bool usePreferences)
        : m_listener(listener), m_manualStart(manualStart), m_usePreferences(usePreferences) {}
    int32_t Poll() override;
    int32_t AllowStart() override;
    int32_t Chat(const char* text, int32_t to) override;

protected:
    // The preferences event for the player; refused once running, without
    // preferences, or above 800 bytes.
    int32_t SendPreferences(const uint8_t* bytes, int32_t size, int32_t player);

    SessionListener* m_listener;
    bool m_running = false;
    bool m_manualStart;
    bool m_usePreferences;
    bool m_started = false;
    bool m_preferencesSet = false;
};

// One local player, no re-simulation.
class SinglePlayerBackend final : public LocalBackend {
public:
    SinglePlayerBackend(SessionListener* listener, bool manualStart, bool usePreferences)
        : LocalBackend(listener, manualStart, usePreferences) {}
    int32_t AddPlayer(const PlayerRecord& player, int32_t* handle) override;
    int32_t AddLocalInput(int32_t handle, const uint8_t* bytes, int32_t size) override;
    int32_t SyncInput(uint8_t* out, int32_t size, int32_t* disconnectFlags) override;
    int32_t AdvanceFrame() override;
    int32_t SyncOnFrame(bool) override { return kResultOk; }
    int32_t SetLocalPreferences(const uint8_t* bytes, int32_t size) override {
        return SendPreferences(bytes, size, 0);
    }
    int32_t GetConfirmedFrame() override { return m_frame; }

private:
    int32_t m_frame = -1;
    GameInput m_input;
};

// 1 to 4 local players; every frame is restored and simulated again, and
// the checksums of the two states must agree.
class SyncTestBackend final : public LocalBackend {
public:
    SyncTestBackend(SessionListener* listener, int32_t playerCount, int32_t inputSize, bool manualStart,
                    bool usePreferences);
    ~SyncTestBackend() override;
    int32_t AddPlayer(const PlayerRecord& player, int32_t* handle) override;
    int32_t AddLocalInput(int32_t handle, const uint8_t* bytes, int32_t size) override;
    int32_t SyncInput(uint8_t* out, int32_t size, int32_t* disconnectFlags) override;
    int32_t AdvanceFrame() override;
    int32_t SetRandomInput(bool on) override;
    int32_t SyncOnFrame(bool) override;
    int32_t SetPlayerPreferences(const uint8_t* bytes, int32_t size, int32_t player) override {
        return SendPreferences(bytes, size, player);
    }
    int32_t SetLocalPreferences(const uint8_t* bytes, int32_t size) override {
        return SendPreferences(bytes, size, 0);
    }
    int32_t GetConfirmedFrame() override;

    const Sync& Synchroniser() const { return m_sync; }
    bool RollingBack() const { return m_rollingBack; }

private:
    Sync m_sync;
    int32_t m_playerCount;
    int32_t m_inputSize;
    int32_t m_lastVerified = 0;
    int32_t m_syncFrame = -1;
    bool m_rollingBack = false;
    bool m_randomInput = true;
    GameInput m_current[kMaxPlayers];
    GameInput m_last[kMaxPlayers];
    int32_t m_savedFrame = 0;
    uint32_t m_savedChecksum = 0;
    std::unique_ptr<uint8_t[]> m_savedState;
    int32_t m_savedStateSize = 0;
    GameInput m_savedInputs[kMaxPlayers];
};

// The session: the current back end (owned, may be none) and its
// statistics. Without a back end every operation answers 1 and
// GetConfirmedFrame -1.
class Session {
public:
    int32_t Poll();
    int32_t AddPlayer(const PlayerRecord& player, int32_t* handle);
    int32_t AddLocalInput(int32_t handle, const uint8_t* bytes, int32_t size);
    int32_t SyncInput(uint8_t* out, int32_t size, int32_t* disconnectFlags);
    int32_t AdvanceFrame();
    int32_t SetFrameDelay(int32_t frames);
    int32_t SetRandomInput(bool on);
    int32_t SyncOnFrame(bool flag);
    int32_t SetPlayerPreferences(const uint8_t* bytes, int32_t size, int32_t player);
    int32_t SetLocalPreferences(const uint8_t* bytes, int32_t size);
    int32_t SetExtraLatency(int32_t milliseconds);
    int32_t GetConfirmedFrame();

    // Replace the back end (the old one is deleted after the new one is
    // made). The sync test refuses a player count outside 1 to 4 or an input
    // size outside 0 to 30 with 11 and keeps the old back end.
    int32_t StartSinglePlayer(SessionListener* listener, bool manualStart, bool usePreferences);
    int32_t StartSyncTest(SessionListener* listener, const char* name, int32_t playerCount, int32_t inputSize,
                          bool manualStart, bool usePreferences);

    Backend* GetBackend() const { return m_backend.get(); }

private:
    std::unique_ptr<Backend> m_backend;
    SessionStats m_stats;
};

} // namespace Rollback
