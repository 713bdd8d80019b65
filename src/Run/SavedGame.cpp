// The saved-game module (format and rules in SavedGame.h).
//
// What must hold: a load either reads the whole save and then replaces the
// game's state, or changes nothing. Reading builds only new records (rooms
// that belong to no table, instances registered nowhere, cameras not
// placed); the swap that follows cannot fail.
#include "Run/SavedGame.h"

#include "Base/BufferTable.h"
#include "Base/DebugServices.h"
#include "Base/IBuffer.h"
#include "Core/RunState.h"
#include "Core/ValueArray.h"
#include "Core/ValueStream.h"
#include "Core/Variable.h"
#include "Input/InputSaveState.h"
#include "Objects/CollisionTrees.h"
#include "Objects/Instance.h"
#include "Platform/Console.h"
#include "Platform/MemoryManager.h"
#include "Room/CameraManager.h"
#include "Room/RoomDraw.h"
#include "Room/RoomMain.h"
#include "Room/RoomStart.h"
#include "Room/RoomTable.h"
#include "Run/GameFile.h"
#include "Run/Launch.h"
#include "Run/VariableBuiltIn.h"
#include "Storage/GameFiles.h"
#include "Storage/SaveArea.h"

#include <memory>
#include <string>
#include <vector>

namespace {

// The first word of a save and the first one compared on load; any other number is refused. It
// needs a new value whenever the order or type of a saved field changes, because the header's
// fields are read back by position alone.
constexpr int32_t kSaveVersion = 853;
// The buffer a save to a file is written into first.
constexpr int32_t kSaveFileBufferSize = 131072;
// The kind of the debugger console's save and load messages.
constexpr int32_t kDebuggerMessageKind = 2;

// The header's fields as read, applied only once the whole save has read.
struct SavedHeader {
    int32_t roomIndex = -1;
    int32_t roomChange = kRoomChangeNone;
    int32_t transitionKind = 0;
    int32_t score = 0;
    bool showScore = false, showScoreSet = false;
    std::string captionScore;
    int32_t lives = 0;
    bool showLives = false;
    std::string captionLives;
    double health = 0.0;
    bool showHealth = false;
    std::string captionHealth;
    int32_t cursorSprite = -1;
    int32_t stepCounter = 0;
    bool drawEnabled = true;
};

// A whole save as read.
struct SavedState {
    SavedHeader header;
    SavedGlobalVariables globals;
    SavedCameraTable cameras;
    int32_t nextInstanceId = 0;
    int32_t lastTileId = 0;
    // A room's place in the vector is its room index. The pointers own the rooms until ApplySave
    // releases them, so a read that fails part way frees those already built.
    std::vector<std::unique_ptr<CRoom>> rooms; // null for an empty slot
    std::unique_ptr<InputState> input = std::make_unique<InputState>();
};

// The caption's text as the game sees it (its default while unset).
std::string CaptionText(const char* variable) {
    // Asking through the built-in variable rather than the stored field yields the default text
    // too. A save made while a caption is unset therefore stores that default, and a load makes it
    // the caption's set value.
    RValueHolder value;
    GetBuiltinVariable(nullptr, FindBuiltinVariable(variable), kArrayNoIndex, &value);
    const char* text = (value.kind & KIND_MASK) == VALUE_STRING ? RValueGetCString(&value) : nullptr;
    return text != nullptr ? text : "";
}

// The field order must match ReadHeader one for one, as nothing in the header names a field. Flags
// go out as 1 or 0 in a full s32.
void WriteHeader(ValueStreamWriter& out) {
    const BuiltinVariableGlobals& g = GetBuiltinVariableGlobals();
    out.S32(kSaveVersion);
    out.S32(GetGameHeader().gameId);
    out.S32(Room_CurrentIndex());
    out.S32(RoomChangeRequest);
    out.S32(g.transitionKind);
    out.S32(g.score);
    out.S32(g.showScore ? 1 : 0);
    out.S32(g.showScoreSet ? 1 : 0);
    out.String(CaptionText("caption_score").c_str());
    out.S32(g.lives);
    out.S32(g.showLives ? 1 : 0);
    out.String(CaptionText("caption_lives").c_str());
    out.Put(BUFFER_F64, g.health);
    out.S32(g.showHealth ? 1 : 0);
    out.String(CaptionText("caption_health").c_str());
    out.S32(GetRoomDrawState().cursorSprite);
    out.S32(static_cast<double>(static_cast<int32_t>(GetRoomDrawState().frameNumber)));
    out.S32(g_DrawEnabled ? 1 : 0);
}

// Reads one string unless an earlier read has failed. ok is the flag of the caller's
// ValueStreamReader, so a failure here also shows in ReadHeader's final test, and after any
// failure out is left untouched.
bool ReadString(IValueStream* stream, bool* ok, std::string* out) {
    RValueHolder value;
    if (!*ok || stream->Read(BUFFER_STRING, &value) != 0) return *ok = false;
    const char* text = RValueGetCString(&value);
    *out = text != nullptr ? text : "";
    return true;
}

bool ReadHeader(IValueStream* stream, SavedHeader* h) {
    ValueStreamReader in{stream};
    if (in.S32() != kSaveVersion || !in.ok) return false;
    in.S32(); // the game id belongs to the game file
    h->roomIndex = in.S32();
    h->roomChange = in.S32();
    h->transitionKind = in.S32();
    h->score = in.S32();
    h->showScore = in.S32() != 0;
    h->showScoreSet = in.S32() != 0;
    ReadString(stream, &in.ok, &h->captionScore);
    h->lives = in.S32();
    h->showLives = in.S32() != 0;
    ReadString(stream, &in.ok, &h->captionLives);
    h->health = in.Get(BUFFER_F64).val;
    h->showHealth = in.S32() != 0;
    ReadString(stream, &in.ok, &h->captionHealth);
    h->cursorSprite = in.S32();
    h->stepCounter = in.S32();
    h->drawEnabled = in.S32() != 0;
    return in.ok;
}

// Every instance of the room has an object of this game.
bool InstancesHaveObjects(const CRoom& room) {
    // Active and deactivated instances hang on separate lists but share the link m_pNextActive, so
    // one loop walks both. An empty list passes.
    for (const CInstance* list : {room.firstActive, room.firstDeactivated})
        for (const CInstance* instance = list; instance != nullptr; instance = instance->m_pNextActive)
            if (instance->m_pObject == nullptr) return false;
    return true;
}

bool ReadRooms(IValueStream* stream, SavedState* state) {
    ValueStreamReader in{stream};
    const int32_t count = in.S32();
    state->nextInstanceId = in.S32();
    state->lastTileId = in.S32();
    // Every slot takes at least its present word.
    if (!in.ok || count < 0 || count > stream->StreamRemaining() / 4) return false;
    // Resized only after the bound above: with 40 bytes left at most 40 / 4 = 10 slots can follow,
    // so a count of 11 is refused before memory is taken for it.
    state->rooms.resize(static_cast<size_t>(count));
    for (int32_t index = 0; index < count; ++index) {
        const int32_t present = in.S32();
        if (!in.ok) return false;
        if (present == 0) continue;
        if (!RoomIndexExists(index)) {
            DebugConsole->Output("Saved game holds room %d, which this game does not have\n", index);
            return false;
        }
        auto room = std::make_unique<CRoom>();
        const bool read = room->Deserialise(stream, false);
        state->rooms[static_cast<size_t>(index)] = std::move(room);
        if (!read) return false;
        // Tested while the save can still be refused; once ApplySave has begun there is no way
        // back to the old rooms.
        if (!InstancesHaveObjects(*state->rooms[static_cast<size_t>(index)])) {
            DebugConsole->Output("Saved game holds an instance of an object this game does not have\n");
            return false;
        }
    }
    // The header must already be in state here. Index -1 is accepted as no current room. With
    // three slots, 3 and -2 are refused, and so is 1 if its slot is empty, so ApplySave finds a
    // room for every index from 0 up.
    const int32_t current = state->header.roomIndex;
    return current == -1 || (current >= 0 && current < count && state->rooms[static_cast<size_t>(current)]);
}

// The order is that of Write, and the chain ends at the first part that fails, since the stream's
// place is then unknown for the parts behind it.
bool ReadSave(IValueStream* stream, SavedState* state) {
    return ReadHeader(stream, &state->header) && ReadGlobalVariables(stream, &state->globals) &&
           GetCameraManager().ReadSaved(stream, &state->cameras) && ReadRooms(stream, state) &&
           IO_ReadState(stream, state->input.get());
}

// Every live room torn down (Clean Up events run), its views' cameras let go.
void DropLiveRooms() {
    if (Run_Room != nullptr) Run_Room->ReleaseLayerInstances();
    for (int32_t index = 0; index < GetLiveRoomCount(); ++index) {
        CRoom* room = GetLiveRoom(index);
        if (room == nullptr) continue;
        for (CRoomView& view : room->views)
            view.cameraId = -1;
        room->Clear();
    }
    // Dropped only after the loop, so Clean Up events run by the teardown still find the current
    // room set.
    Run_Room = nullptr;
    SetLiveRoomCount(0);
    GetCollisionTrees().Reset();
}

void SetCaption(RValue& caption, const std::string& text) {
    SetStringValue(&caption, text.c_str());
}

// Puts a fully read save in place of the running game. The old rooms go first because their Clean
// Up events can still change score, lives or global variables; the values set afterwards overwrite
// such changes. Nothing here reports a failure, so it may be called only after ReadSave has
// returned true.
void ApplySave(SavedState& state) {
    DropLiveRooms();

    const SavedHeader& h = state.header;
    BuiltinVariableGlobals& g = GetBuiltinVariableGlobals();
    RoomChangeRequest = h.roomChange;
    g.transitionKind = h.transitionKind;
    g.score = h.score;
    g.showScore = h.showScore;
    g.showScoreSet = h.showScoreSet;
    SetCaption(g.captionScore, h.captionScore);
    g.lives = h.lives;
    g.showLives = h.showLives;
    SetCaption(g.captionLives, h.captionLives);
    g.health = h.health;
    g.showHealth = h.showHealth;
    SetCaption(g.captionHealth, h.captionHealth);
    GetRoomDrawState().cursorSprite = h.cursorSprite;
    GetRoomDrawState().frameNumber = h.stepCounter;
    g_DrawEnabled = h.drawEnabled;

    ApplyGlobalVariables(state.globals);

    NextInstanceId = state.nextInstanceId;
    SetLastTileId(state.lastTileId);
    const int32_t count = static_cast<int32_t>(state.rooms.size());
    // The count is set first so that the slots are there to be filled. release() hands each room
    // over to the live room table, and an empty slot passes on null.
    SetLiveRoomCount(count);
    for (int32_t index = 0; index < count; ++index)
        SetLiveRoom(index, state.rooms[static_cast<size_t>(index)].release());

    Room_SetCurrentIndex(h.roomIndex);
    Run_Room = h.roomIndex >= 0 ? GetLiveRoom(h.roomIndex) : nullptr;
    GetCameraManager().AdoptSaved(state.cameras);
    if (Run_Room != nullptr) {
        ResizeApplicationSurfaceForRoom();
        Run_Room->EnterLoadedContents();
        // The loaded instances were registered nowhere while being read, so each active one
        // refreshes its collision membership here, before the trees are rebuilt below.
        for (CInstance* instance = Run_Room->firstActive; instance != nullptr;
             instance = instance->m_pNextActive)
            instance->RefreshCollisionMembership();
    }
    GetCollisionTrees().Rebuild(true);
    g_InputState = *state.input;
}

void QueueDebuggerMessage(const char* text) {
    if (!g_GameQuiet) DebugConsole_Output(kDebuggerMessageKind, "%s", text);
}

// Holds at most one queued load. A file load sets m_pending and m_fileBuffer to the same index and
// blocks other loads until ProcessQueuedLoad runs. A buffer load sets only m_pending, so a later
// request of either kind replaces it. The module deletes only the buffers it created; one named by
// the game stays the game's.
class SavedGameModule final : public ISavedGames {
public:
    bool SaveToFile(const char* name) override {
        if (name == nullptr || ResolveGameFile(name, GameFileAccess::Write).empty()) return false;
        const int32_t index = CreateBuffer(kSaveFileBufferSize, BUFFER_KIND_GROW, 1);
        IBuffer* buffer = GetBufferByIndex(index);
        if (buffer == nullptr) {
            DebugConsole->Output("WARNING: No buffer available for %d\n", index);
            return false;
        }
        // The file is written only if the whole state went into the buffer, so a failed Write
        // leaves an earlier save of that name alone. The buffer may be larger than its contents;
        // the position after the last write is the length to store.
        const bool written =
            Write(buffer) && WriteSaveAreaFile(name, buffer->GetData(), buffer->GetPosition());
        DeleteBufferByIndex(index);
        return written;
    }

    bool SaveToBuffer(int32_t index) override {
        IBuffer* buffer = GetBufferByIndex(index);
        return buffer != nullptr && Write(buffer);
    }

    bool QueueLoadFromFile(const char* name) override {
        if (name == nullptr) {
            DebugConsole->Output("WARNING: Game load failed, null filename passed\n");
            return false;
        }
        int32_t size = 0;
        uint8_t* data = LoadSaveAreaOrBundleFile(name, &size);
        if (data == nullptr) {
            DebugConsole->Output("WARNING: Game load failed, %s not found\n",
                                 ResolveGameFile(name, GameFileAccess::Read).c_str());
            return false;
        }
        if (m_fileBuffer != -1) {
            MEMORY_FREE(data);
            DebugConsole->Output("WARNING: Load game being ignored due to load game already queued\n");
            return false;
        }
        const int32_t index = CreateBuffer(size > 0 ? size : 1, BUFFER_KIND_GROW, 1);
        IBuffer* buffer = GetBufferByIndex(index);
        if (buffer == nullptr) {
            MEMORY_FREE(data);
            DebugConsole->Output("WARNING: No buffer available for %d\n", index);
            return false;
        }
        buffer->WriteRaw(data, 1, size);
        MEMORY_FREE(data);
        m_pending = index;
        m_fileBuffer = index;
        QueueDebuggerMessage("Load game");
        return true;
    }

    bool QueueLoadFromBuffer(int32_t index) override {
        if (m_fileBuffer != -1) {
            DebugConsole->Output("WARNING: Load game being ignored due to load game already queued\n");
            return false;
        }
        // Looked up now and again when the load runs, as the buffer can be deleted in between.
        if (GetBufferByIndex(index) == nullptr) {
            DebugConsole->Output("WARNING: No buffer available for %d\n", index);
            return false;
        }
        m_pending = index;
        QueueDebuggerMessage("Load game");
        return true;
    }

    // True means the game's state was replaced. False covers an empty queue, a buffer that is gone
    // and a save that did not read, so the caller cannot tell these apart.
    bool ProcessQueuedLoad() override {
        if (m_pending == -1) return false;
        const int32_t index = m_pending;
        // The queue is empty again whatever the load does; a file load's
        // buffer goes with it.
        struct Done {
            int32_t fileBuffer;
            ~Done() {
                if (fileBuffer != -1) DeleteBufferByIndex(fileBuffer);
            }
        } done{m_fileBuffer};
        // Cleared before the load runs, so that a load queued by the Clean Up events in ApplySave
        // is kept for the next call. done has its own copy of the file buffer's index and deletes
        // that buffer, not a newer one.
        m_pending = -1;
        m_fileBuffer = -1;
        IBuffer* buffer = GetBufferByIndex(index);
        if (buffer == nullptr) return false;
        // The buffer may stand behind the bytes just written to it, or wherever the game left it;
        // a save is read from the start.
        if (buffer->GetPosition() != 0) buffer->Seek(0, 0);
        SavedState state;
        if (!ReadSave(buffer, &state)) return false;
        ApplySave(state);
        return true;
    }

private:
    // A part that fails clears out.ok but the parts behind it are still written, so callers must
    // go by the return value and not by what the buffer holds.
    static bool Write(IBuffer* buffer) {
        ValueStreamWriter out{buffer};
        WriteHeader(out);
        SaveGlobalVariables(buffer);
        if (!GetCameraManager().Serialise(buffer)) out.ok = false;
        const int32_t count = GetLiveRoomCount();
        out.S32(count);
        out.S32(NextInstanceId);
        out.S32(GetLastTileId());
        for (int32_t index = 0; index < count; ++index) {
            CRoom* room = GetLiveRoom(index);
            out.S32(room != nullptr ? 1 : 0);
            if (room != nullptr && !room->Serialise(buffer)) out.ok = false;
        }
        if (!IO_SaveState(buffer)) out.ok = false;
        QueueDebuggerMessage("Save game");
        return out.ok;
    }

    int32_t m_pending = -1;
    int32_t m_fileBuffer = -1;
};

} // namespace

ISavedGames& GetSavedGameModule() {
    static SavedGameModule* const module = new SavedGameModule();
    return *module;
}
