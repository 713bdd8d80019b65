/*
 * Drives local game sessions frame by frame: Session forwards the host's calls to its current back
 * end, which answers with result codes and reports through the listener. In a frame the host adds
 * input, reads the merged input back with SyncInput, simulates, then calls AdvanceFrame, which
 * clears the input for the next frame. The single player back end needs nothing more. The sync
 * test also has Sync save a state at each advance, then loads the previous one and has the
 * listener simulate again with the same inputs, so that the two checksums can be compared. Input
 * is refused until Poll has sent the running event.
 */
#include "Multiplayer/RollbackSession.h"

#include "Core/ErrorReport.h"
#include "Platform/MessageBox.h"

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <mutex>
#include <unistd.h>

namespace Rollback {

// ---------------------------------------------------------------------------
// Checksum, environment switches, log and assertion stop.

uint32_t Fletcher32(const uint8_t* bytes, int32_t size) {
    // Two signed 32-bit sums that wrap as two's complement: the additions run
    // unsigned and the folds shift the signed value arithmetically.
    uint32_t sum1 = 0xFFFF;
    uint32_t sum2 = 0xFFFF;
    // Adds the upper half back onto the lower 16 bits, keeping its sign: 0x1FFFF gives 0xFFFF + 1
    // = 0x10000, and 0xFFFFFFFF, which is -1, gives 0xFFFF - 1 = 0xFFFE. One fold can therefore
    // leave a value wider than 16 bits.
    const auto fold = [](uint32_t sum) {
        return (sum & 0xFFFFu) + static_cast<uint32_t>(static_cast<int32_t>(sum) >> 16);
    };
    int32_t words = size / 2;
    const uint8_t* p = bytes;
    while (words > 0) {
        // The places where the sums are folded are part of the algorithm: another block length can
        // give another checksum for the same bytes.
        const int32_t block = std::min(words, 360);
        words -= block;
        for (int32_t i = 0; i < block; ++i, p += 2) {
            // Built byte by byte, so neither the alignment of the buffer nor the byte order of the
            // machine matters. Bytes FF FF count as -1, not 65535.
            const auto word = static_cast<int16_t>(static_cast<uint16_t>(p[0] | (p[1] << 8)));
            sum1 += static_cast<uint32_t>(static_cast<int32_t>(word));
            sum2 += sum1;
        }
        sum1 = fold(sum1);
        sum2 = fold(sum2);
    }
    if ((size & 1) != 0) {
        sum1 += p[0];
        sum2 += sum1;
    }
    // Worked example for the bytes 01 00: sum1 becomes 0x10000 and sum2 0x1FFFF, the block's fold
    // makes them 1 and 0x10000, and this last fold gives 1 and 1, so the result is 0x00010001.
    // With size 0 nothing is read, which is why a null pointer is accepted then.
    return (fold(sum2) << 16) | fold(sum1);
}

bool ReadEnvironmentFlag(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return false;
    char text[1024];
    std::snprintf(text, sizeof text, "%s", value);
    if (strcasecmp(text, "true") == 0) return true;
    // Only leading digits count, so "1x" is on, while "0" and words such as "yes" read as 0 and
    // are off.
    return std::atoi(text) != 0;
}

namespace {

// State shared by all log calls. The switches are read from the environment once, at the first
// call, so changing the variables later has no effect until the test reset clears the read flag.
struct LogState {
    std::mutex mutex;
    bool read = false;
    bool on = false;
    bool toFile = false;
    FILE* file = nullptr;
    bool started = false;
    std::chrono::steady_clock::time_point start;
};
// A function-local static is built on first use, so logging also works while other static objects
// are still being constructed.
LogState& Log() {
    static LogState state;
    return state;
}

} // namespace

void RollbackLog(const char* format, ...) {
    LogState& log = Log();
    {
        const std::lock_guard<std::mutex> lock(log.mutex);
        if (!log.read) {
            log.read = true;
            log.on = ReadEnvironmentFlag("ggpo_log");
            if (log.on) log.toFile = ReadEnvironmentFlag("ggpo_log_file");
        }
        if (!log.on) return;
        // If the file can't be opened the pointer stays null: this line goes to standard output
        // and the next call tries again. Mode "w" empties a file of the same name.
        if (log.toFile && log.file == nullptr) {
            char name[64];
            std::snprintf(name, sizeof name, "log-%d.log", static_cast<int>(getpid()));
            log.file = std::fopen(name, "w");
        }
        if (!log.started) {
            log.started = true;
            log.start = std::chrono::steady_clock::now();
        }
    }
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - log.start)
            .count();
    FILE* out = log.file != nullptr ? log.file : stdout;
    // 12345 ms since the first logged line prints as "12.345 : ".
    std::fprintf(out, "%d.%03d : ", static_cast<int>(elapsed / 1000), static_cast<int>(elapsed % 1000));
    va_list args;
    va_start(args, format);
    std::vfprintf(out, format, args);
    va_end(args);
    // Flushed after every line, so the log is complete up to the last message even if the process
    // stops abruptly.
    std::fflush(out);
}

void ResetRollbackLogForTest() {
    LogState& log = Log();
    const std::lock_guard<std::mutex> lock(log.mutex);
    if (log.file != nullptr) std::fclose(log.file);
    log.file = nullptr;
    // The start time needs no reset: with started false, the next logged line takes a new one.
    log.read = log.on = log.toFile = log.started = false;
}

void RollbackAssertionFailed(const char* condition, const char* file, int line) {
    char text[1024];
    std::snprintf(text, sizeof text, "Assertion: %s @ %s:%d (pid:%d)", condition, file, line,
                  static_cast<int>(getpid()));
    // Logged before the message box is shown, so with the log on the text is already written while
    // the box waits.
    RollbackLog("%s\n\n\n\n", text);
    ShowMessageBoxUtf8(text);
    // A broken invariant is a failure, so the exit code says so.
    ExitAfterError(1);
}

// ---------------------------------------------------------------------------
// Inputs.

void GameInput::Init(const uint8_t* bytes, int32_t newSize) {
    ROLLBACK_ASSERT(newSize != 0, "new_size");
    ROLLBACK_ASSERT(newSize <= kGameInputMaxBytes, "new_size <= GAMEINPUT_MAX_BYTES * GAMEINPUT_MAX_PLAYERS");
    frame = -1;
    confirmFrame = -1;
    size = newSize;
    // Clearing the whole array first leaves the bytes beyond newSize at zero, and all of them when
    // no bytes are given: a size of 4 leaves bits[4] to bits[29] zero.
    std::memset(bits, 0, sizeof bits);
    if (bytes != nullptr) std::memcpy(bits, bytes, static_cast<size_t>(newSize));
}

InputQueue::InputQueue() {
    for (GameInput& input : inputs)
        input.size = 4;
    prediction.size = 4;
}

// An inputSize of 0 ends in the assertion stop of GameInput::Init, so a queue can only be set up
// for players that have input.
void InputQueue::Init(int32_t id, int32_t inputSize) {
    playerId = id;
    initialised = 1;
    firstFrame = lastFrame = lastAddedFrame = -1;
    count = 0;
    prediction.Init(nullptr, inputSize);
    for (GameInput& input : inputs)
        input.Init(nullptr, inputSize);
}

// ---------------------------------------------------------------------------
// The frame synchroniser.

Sync::~Sync() {
    // The ring owns its blocks but only the listener can free them, so the listener must outlive
    // this object. A null listener means Init was never given one.
    for (SavedFrame& entry : m_ring) {
        if (m_listener == nullptr) break;
        if (entry.state != nullptr) m_listener->FreeBlock(entry.state);
        if (entry.ids != nullptr) m_listener->FreeBlock(entry.ids);
    }
}

void Sync::Init(const SyncConfig& config) {
    m_config = config;
    m_listener = config.listener;
    m_frameCount = 0;
    m_predictionLimit = config.predictionFrames;
    m_queues.reset();
    if (config.playerCount > 0) {
        m_queues = std::make_unique<InputQueue[]>(static_cast<size_t>(config.playerCount));
        for (int32_t i = 0; i < config.playerCount; ++i)
            m_queues[i].Init(i, config.inputSize);
    }
}

void Sync::SaveCurrentFrame() {
    // Frame n uses entry n % 22, so frame 22 overwrites frame 0, and a frame can be loaded until
    // 22 more have been saved.
    SavedFrame& entry = m_ring[m_frameCount % kSavedFrameCount];
    if (entry.state != nullptr) {
        m_listener->FreeBlock(entry.state);
        // Cleared as well as freed: if the listener supplies no new block, the entry reads as
        // empty instead of pointing at freed memory.
        entry.state = nullptr;
        entry.stateSize = 0;
    }
    if (entry.ids != nullptr) {
        m_listener->FreeBlock(entry.ids);
        entry.ids = nullptr;
        entry.idsSize = 0;
    }
    entry.frame = m_frameCount;
    m_listener->SaveGameState(&entry.state, &entry.stateSize, &entry.ids, &entry.idsSize);
    // An entry without a state gets the checksum of no bytes, 0xFFFFFFFF.
    entry.checksum =
        entry.state != nullptr ? Fletcher32(entry.state, entry.stateSize) : Fletcher32(nullptr, 0);
    RollbackLog("=== Saved frame info %d (size: %d  checksum: %08x).\n", entry.frame, entry.stateSize,
                entry.checksum);
    m_lastSavedFrame = m_frameCount;
}

void Sync::LoadFrame(int32_t frame) {
    // The second modulo keeps the index in range for negative frames: -1 % 22 is -1 in C++, and
    // adding 22 gives entry 21.
    const SavedFrame& state = m_ring[((frame % kSavedFrameCount) + kSavedFrameCount) % kSavedFrameCount];
    ROLLBACK_ASSERT(state.frame == frame, "state->frame == frame");
    RollbackLog("=== Loading frame info %d (size: %d  checksum: %08x).\n", frame, state.stateSize,
                state.checksum);
    // The frame check alone isn't enough: an entry never saved has frame 0, so it would pass for
    // frame 0, and only its null state shows that it is empty.
    ROLLBACK_ASSERT(state.state != nullptr && state.stateSize != 0, "state->state && state->state_size");
    m_listener->LoadGameState(state.state, state.stateSize, state.ids, state.idsSize);
    // Play resumes from the restored frame, and the following saves overwrite the entries of the
    // later frames.
    m_frameCount = state.frame;
    m_lastSavedFrame = state.frame;
}

void Sync::IncrementFrame() {
    // Counted before saving, so the state stored under frame n is the one from which frame n will
    // be simulated.
    ++m_frameCount;
    SaveCurrentFrame();
}

const SavedFrame& Sync::GetLastSavedFrame() const {
    // Before the first save this returns entry 0, which is still empty, so callers must expect a
    // null state.
    const int32_t index = m_lastSavedFrame < 0 ? 0 : m_lastSavedFrame % kSavedFrameCount;
    return m_ring[index];
}

// ---------------------------------------------------------------------------
// What the local back ends share.

namespace {

// A size the sessions can take for one player's input.
bool InputSizeFits(int32_t size) {
    return size >= 0 && size <= kGameInputMaxBytes;
}

} // namespace

// Sends the running event once. Without manual start or preferences the first call does it;
// otherwise the first call after a successful AllowStart.
int32_t LocalBackend::Poll() {
    if (!m_running && ((!m_manualStart && !m_usePreferences) || m_started)) {
        SessionEvent event;
        event.type = kEventRunning;
        m_listener->OnSessionEvent(event);
        // Set after the event, so input added from inside the listener's handler is still refused
        // as not running.
        m_running = true;
    }
    return kResultOk;
}

// Only records the permission; the next Poll starts the game. With preferences on, the order is
// therefore preferences, AllowStart, Poll.
int32_t LocalBackend::AllowStart() {
    if (m_usePreferences && !m_preferencesSet) return kResultInvalidRequest;
    m_started = true;
    return kResultOk;
}

// There is no remote side here, so the message comes straight back to this session's own listener,
// whoever it is addressed to.
int32_t LocalBackend::Chat(const char* text, int32_t to) {
    SessionEvent event;
    event.type = kEventChat;
    event.u.chat.from = 0;
    event.u.chat.to = to;
    // Cut to fit the field with its terminating zero.
    std::snprintf(event.u.chat.text, sizeof event.u.chat.text, "%s", text != nullptr ? text : "");
    m_listener->OnSessionEvent(event);
    return kResultOk;
}

int32_t LocalBackend::SendPreferences(const uint8_t* bytes, int32_t size, int32_t player) {
    if (!m_usePreferences || m_running) return kResultInvalidRequest;
    if (size < 0 || size > kMaxPreferenceBytes) return kResultDataTooLarge;
    SessionEvent event;
    event.type = kEventPreferences;
    event.u.preferences.player = player;
    event.u.preferences.size = size;
    if (size > 0 && bytes != nullptr) std::memcpy(event.u.preferences.data, bytes, static_cast<size_t>(size));
    m_listener->OnSessionEvent(event);
    // One flag serves all players: preferences for any one of them are enough for AllowStart. It
    // is set after the event, so AllowStart called from inside that first event is refused.
    m_preferencesSet = true;
    return kResultOk;
}

// ---------------------------------------------------------------------------
// Single player.

int32_t SinglePlayerBackend::AddPlayer(const PlayerRecord& player, int32_t* handle) {
    if (player.number != 1) return kResultPlayerOutOfRange;
    *handle = 0;
    return kResultOk;
}

int32_t SinglePlayerBackend::AddLocalInput(int32_t, const uint8_t* bytes, int32_t size) {
    if (!m_running) return kResultNotRunning;
    if (!InputSizeFits(size)) return kResultInvalidRequest;
    // Input is merged by OR, so several calls in one frame add up: 0x01 followed by 0x04 gives
    // 0x05. The bytes stay until AdvanceFrame clears them.
    for (int32_t i = 0; i < size; ++i)
        m_input.bits[i] |= bytes[i];
    return kResultOk;
}

int32_t SinglePlayerBackend::SyncInput(uint8_t* out, int32_t size, int32_t* disconnectFlags) {
    if (!InputSizeFits(size)) return kResultInvalidRequest;
    std::memcpy(out, m_input.bits, static_cast<size_t>(size));
    *disconnectFlags = 0;
    return kResultOk;
}

int32_t SinglePlayerBackend::AdvanceFrame() {
    // Starts at -1, so the first completed frame is frame 0, which GetConfirmedFrame then reports.
    ++m_frame;
    std::memset(m_input.bits, 0, sizeof m_input.bits);
    return kResultOk;
}

// ---------------------------------------------------------------------------
// Sync test.

SyncTestBackend::SyncTestBackend(SessionListener* listener, int32_t playerCount, int32_t inputSize,
                                 bool manualStart, bool usePreferences)
    : LocalBackend(listener, manualStart, usePreferences), m_playerCount(playerCount),
      m_inputSize(inputSize) {
    SyncConfig config;
    config.listener = listener;
    config.predictionFrames = 8;
    // With no players Sync builds no input queues, so the input size of 0 never reaches their
    // assertion. This class keeps the inputs itself, in m_current, m_last and m_savedInputs.
    config.playerCount = 0;
    config.inputSize = 0;
    m_sync.Init(config);
}

// Destroying m_sync returns the ring's blocks through the listener, which must still exist at this
// point.
SyncTestBackend::~SyncTestBackend() = default;

int32_t SyncTestBackend::AddPlayer(const PlayerRecord& player, int32_t* handle) {
    if (player.number < 1 || player.number > m_playerCount) return kResultPlayerOutOfRange;
    *handle = player.number - 1;
    return kResultOk;
}

int32_t SyncTestBackend::AddLocalInput(int32_t handle, const uint8_t* bytes, int32_t size) {
    if (!m_running) return kResultNotRunning;
    // The handle indexes m_current directly; it is the player number minus one, as AddPlayer gave
    // it.
    if (handle < 0 || handle >= m_playerCount) return kResultPlayerOutOfRange;
    if (!InputSizeFits(size)) return kResultInvalidRequest;
    for (int32_t i = 0; i < size; ++i)
        m_current[handle].bits[i] |= bytes[i];
    return kResultOk;
}

int32_t SyncTestBackend::SyncInput(uint8_t* out, int32_t size, int32_t* disconnectFlags) {
    // The block holds every player's input; one that cannot is refused.
    if (size < m_playerCount * m_inputSize) return kResultInvalidRequest;
    if (m_rollingBack) {
        // The second simulation must see exactly the inputs of the first, random bytes included,
        // or the checksums would differ for no fault of the game.
        std::copy(std::begin(m_savedInputs), std::end(m_savedInputs), std::begin(m_last));
    } else {
        // AdvanceFrame saves only from frame 1 on, so the starting state has to be saved here,
        // before frame 0 is simulated.
        if (m_sync.GetFrameCount() == 0) m_sync.SaveCurrentFrame();
        // Player 0 keeps the input it was given; the others are overwritten with random bytes.
        // This happens before the copy to m_last, so the bytes are kept for the replay.
        if (m_randomInput && m_playerCount >= 2) {
            for (int32_t player = 1; player < m_playerCount; ++player)
                for (int32_t i = 0; i < m_inputSize; ++i)
                    m_current[player].bits[i] = static_cast<uint8_t>(std::rand());
        }
        std::copy(std::begin(m_current), std::end(m_current), std::begin(m_last));
    }
    // Players lie one after another, m_inputSize bytes apart: with 2 players of 4 bytes, player 1
    // starts at offset 4 and the block needs at least 8 bytes.
    for (int32_t player = 0; player < m_playerCount; ++player)
        std::memcpy(out + player * m_inputSize, m_last[player].bits, static_cast<size_t>(m_inputSize));
    *disconnectFlags = 0;
    return kResultOk;
}

// Runs twice for a compared frame: once from the host and once nested, from inside SimulateFrame.
// Going from frame 1 to 2, the outer call saves frame 2, loads frame 1 and simulates; the nested
// call saves frame 2 again and returns early, and the outer call then compares the two.
int32_t SyncTestBackend::AdvanceFrame() {
    const int32_t before = m_sync.GetFrameCount();
    m_sync.IncrementFrame();
    const int32_t after = m_sync.GetFrameCount();
    for (GameInput& input : m_current)
        std::memset(input.bits, 0, sizeof input.bits);
    // The nested call stops here; going on would overwrite the copies of the first run and start
    // another rollback.
    if (m_rollingBack) return kResultOk;

    m_savedFrame = after;
    std::copy(std::begin(m_last), std::end(m_last), std::begin(m_savedInputs));
    const SavedFrame& saved = m_sync.GetLastSavedFrame();
    m_savedStateSize = saved.state != nullptr ? saved.stateSize : 0;
    // A real copy is needed, because the nested save frees this ring entry's block and refills the
    // same entry. At least one byte is allocated even for an empty state.
    m_savedState = std::make_unique<uint8_t[]>(static_cast<size_t>(std::max(m_savedStateSize, 1)));
    if (m_savedStateSize > 0)
        std::memcpy(m_savedState.get(), saved.state, static_cast<size_t>(m_savedStateSize));
    m_savedChecksum = saved.checksum;

    // The frames around a room change are not compared.
    if (before == m_syncFrame || before == m_syncFrame + 1) {
        m_lastVerified = after;
        return kResultOk;
    }
    if (after <= m_lastVerified) return kResultOk;

    m_sync.LoadFrame(m_lastVerified);
    // Set before simulating, since SyncInput and the nested AdvanceFrame choose their path by it.
    m_rollingBack = true;
    m_listener->SimulateFrame();
    // The simulation is expected to advance exactly one frame, back to the number saved above.
    if (m_sync.GetFrameCount() != m_savedFrame) {
        std::cerr << "Frame number " << m_sync.GetFrameCount() << " does not match saved frame number "
                  << m_savedFrame << "\n";
    }
    const SavedFrame& again = m_sync.GetLastSavedFrame();
    if (again.checksum != m_savedChecksum) {
        m_listener->LogGameState("state-original.log", m_savedState.get(), m_savedStateSize);
        m_listener->LogGameState("state-rollback.log", again.state, again.stateSize);
        m_listener->DiffGameStates(m_savedState.get(), m_savedStateSize, again.state, again.stateSize);
        std::cerr << "Checksum for frame " << m_savedFrame << " does not match saved (" << again.checksum
                  << " != " << m_savedChecksum << ")\n";
    }
    // Moves on after a mismatch too, so one difference is reported once and the next frame is
    // compared from the newer state.
    m_lastVerified = after;
    m_rollingBack = false;
    return kResultOk;
}

int32_t SyncTestBackend::SetRandomInput(bool on) {
    m_randomInput = on;
    return kResultOk;
}

int32_t SyncTestBackend::SyncOnFrame(bool) {
    // The argument isn't used; each call marks the current frame, and AdvanceFrame leaves out the
    // two steps that start there.
    m_syncFrame = m_sync.GetFrameCount();
    return kResultOk;
}

int32_t SyncTestBackend::GetConfirmedFrame() {
    // A frame counts as confirmed once it is being replayed: while frame 5 is first simulated the
    // answer is 4, and during its replay it is 5. At frame 0 the -1 is raised to 0.
    const int32_t frame = m_rollingBack ? m_sync.GetFrameCount() : m_sync.GetFrameCount() - 1;
    return std::max(frame, 0);
}

// ---------------------------------------------------------------------------
// The session.

int32_t Session::Poll() {
    if (!m_backend) return 1;
    const int32_t result = m_backend->Poll();
    // The poll may have ended the session through its events.
    if (m_backend) m_backend->GetStats(&m_stats);
    return result;
}

int32_t Session::AddPlayer(const PlayerRecord& player, int32_t* handle) {
    // The 1 for a missing back end is no RollbackResult value, so callers can tell it from a back
    // end's refusal. The forwarding methods below follow the same pattern.
    return m_backend ? m_backend->AddPlayer(player, handle) : 1;
}
int32_t Session::AddLocalInput(int32_t handle, const uint8_t* bytes, int32_t size) {
    return m_backend ? m_backend->AddLocalInput(handle, bytes, size) : 1;
}
int32_t Session::SyncInput(uint8_t* out, int32_t size, int32_t* disconnectFlags) {
    return m_backend ? m_backend->SyncInput(out, size, disconnectFlags) : 1;
}
int32_t Session::AdvanceFrame() {
    return m_backend ? m_backend->AdvanceFrame() : 1;
}
int32_t Session::SetFrameDelay(int32_t frames) {
    return m_backend ? m_backend->SetFrameDelay(frames) : 1;
}
int32_t Session::SetRandomInput(bool on) {
    return m_backend ? m_backend->SetRandomInput(on) : 1;
}
int32_t Session::SyncOnFrame(bool flag) {
    return m_backend ? m_backend->SyncOnFrame(flag) : 1;
}
int32_t Session::SetPlayerPreferences(const uint8_t* bytes, int32_t size, int32_t player) {
    return m_backend ? m_backend->SetPlayerPreferences(bytes, size, player) : 1;
}
int32_t Session::SetLocalPreferences(const uint8_t* bytes, int32_t size) {
    return m_backend ? m_backend->SetLocalPreferences(bytes, size) : 1;
}
int32_t Session::SetExtraLatency(int32_t milliseconds) {
    return m_backend ? m_backend->SetExtraLatency(milliseconds) : 1;
}
int32_t Session::GetConfirmedFrame() {
    return m_backend ? m_backend->GetConfirmedFrame() : -1;
}

int32_t Session::StartSinglePlayer(SessionListener* listener, bool manualStart, bool usePreferences) {
    auto backend = std::make_unique<SinglePlayerBackend>(listener, manualStart, usePreferences);
    // The assignment destroys the old back end, and a sync test then frees its saved states
    // through its own listener, so that listener must still be alive here.
    m_backend = std::move(backend);
    return kResultOk;
}

int32_t Session::StartSyncTest(SessionListener* listener, const char*, int32_t playerCount, int32_t inputSize,
                               bool manualStart, bool usePreferences) {
    // The back end's input arrays are fixed at 4 players of 30 bytes and its loops rely on these
    // limits, so they are checked before it is built.
    if (playerCount < 1 || playerCount > kMaxPlayers || !InputSizeFits(inputSize))
        return kResultInvalidRequest;
    auto backend =
        std::make_unique<SyncTestBackend>(listener, playerCount, inputSize, manualStart, usePreferences);
    m_backend = std::move(backend);
    return kResultOk;
}

} // namespace Rollback
