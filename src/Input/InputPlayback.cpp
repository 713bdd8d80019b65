// The recorder of InputPlayback.h. Misuse (recording while playing,
// playing without a recording, saving nothing) writes one console line and
// changes nothing. A frame is only read while more than 16 bytes of the
// played data remain: the playback ends at the first step with 16 or fewer.
#include "Input/InputPlayback.h"

#include "Base/IBuffer.h"
#include "Base/Random.h"
#include "Core/Conversion.h"
#include "Core/ValueStream.h"
#include "Data/DSMap.h"
#include "Events/AsyncRequests.h"
#include "Input/InputState.h"
#include "Platform/Console.h"
#include "Platform/MemoryManager.h"
#include "Storage/GameFiles.h"
#include "Storage/SaveArea.h"

#include <memory>
#include <string>

namespace {

// Records the input state of each step into a growing buffer and later stores it back into
// g_InputState step by step. A recording runs through InputPlayback_StartRecording, one
// InputPlayback_RecordFrame a step and InputPlayback_Save; a playback through InputPlayback_Load,
// InputPlayback_Start and InputPlayback_PlayFrame until the data runs out. One controller object
// holds both buffers and the flags that decide what a frame contains. The random state travels in
// the header, so a playback starts from the same random numbers as its recording.
constexpr int32_t kSystemEvent = 75;
constexpr int32_t kPlaybackEndMargin = 16;

struct InputPlayback {
    std::string name;
    int32_t headerValue = 0;
    std::unique_ptr<IBuffer> record;
    std::unique_ptr<IBuffer> play;
    int32_t frameCount = 0;
    // Where the header's frame count lies in the record buffer; InputPlayback_Save fills it in,
    // since the total is unknown when the header is written.
    int32_t frameCountPosition = 0;
    // Size of the whole unpacked data, header included, because it is compared with the play
    // buffer's position.
    int32_t playDataSize = 0;
    int32_t flags = 0;
    int32_t frameCounter = 0;
    bool playing = false;
    bool recording = false;
};

InputPlayback& Controller() {
    static InputPlayback* const controller = new InputPlayback();
    return *controller;
}

// Recording all mice wins over recording one mouse, even when both bits are set. With neither bit,
// a frame has no mouse part.
int32_t DeviceCount(int32_t flags) {
    if ((flags & kInputPlaybackRecordAllMice) != 0) return kMouseDevices;
    return (flags & kInputPlaybackRecordMouse) != 0 ? 1 : 0;
}

// The recorded parts of the input state, in the order of a frame: Io is a
// writer (which reads the fields) or a reader (which stores into them).
template <typename Io>
void FrameFields(Io& io, int32_t flags) {
    // A frame carries no length or markers, so writer and reader stay in step only by walking the
    // same fields under the same flags. Changing the order, kMouseButtons or kInputKeys shifts
    // every later value, so old recordings no longer fit and kInputPlaybackVersion has to change
    // with it.
    InputState& st = g_InputState;
    for (int32_t d = 0; d < DeviceCount(flags); ++d) {
        io.Int(st.deviceX[d]);
        io.Int(st.deviceY[d]);
        io.Int(st.lastButton[d]);
        io.Int(st.button[d]);
        for (int32_t b = 0; b < kMouseButtons; ++b) {
            io.Flag(st.buttonHeld[d][b]);
            io.Flag(st.buttonReleased[d][b]);
            io.Flag(st.buttonPressed[d][b]);
        }
        io.Flag(st.wheelUp[d]);
        io.Flag(st.wheelDown[d]);
    }
    if ((flags & kInputPlaybackRecordKeyboard) == 0) return;
    io.Int(st.lastKey);
    io.Int(st.currentKey);
    for (int32_t k = 0; k < kInputKeys; ++k) {
        io.Flag(st.keyHeld[k]);
        io.Flag(st.keyReleased[k]);
        io.Flag(st.keyPressed[k]);
    }
    io.Flag(st.anyKeyPressed);
    io.Flag(st.anyKeyReleased);
    io.Flag(st.anyKeyHeld);
}

// Flags take a full 32-bit value like the numbers, so a device adds 6 + 3 * kMouseButtons values
// to a frame.
struct FrameWriter {
    ValueStreamWriter out;
    void Int(int32_t value) { out.S32(value); }
    void Flag(bool value) { out.S32(value ? 1 : 0); }
};

// Takes references where FrameWriter takes values, which is what lets the same FrameFields call
// store into the input state.
struct FrameReader {
    ValueStreamReader in;
    void Int(int32_t& value) { value = in.S32(); }
    void Flag(bool& value) { value = in.S32() != 0; }
};

void QueuePlaybackStopped() {
    const DsMapPair pairs[] = {{"type", 0, "ReplayPlaybackStopped"}};
    CreateAsyncEvent(CreateDsMapFromPairs(1, pairs), kSystemEvent);
}

bool Recording() {
    return Controller().recording;
}
bool Playing() {
    return Controller().playing;
}

// Has static lifetime because InputPlayback_Install hands out its address.
constexpr InputRecorderHooks kHooks{&Recording, &Playing, &InputPlayback_RecordFrame,
                                    &InputPlayback_PlayFrame};

} // namespace

void InputPlayback_StartRecording(int32_t flags) {
    InputPlayback& c = Controller();
    if (c.playing) {
        OutputConsole->Output("Input already playing back, can't record\n");
        return;
    }
    if (c.recording) {
        OutputConsole->Output("Input already recording, can't record\n");
        return;
    }
    // A buffer can remain without a running recording when InputPlayback_Save could not compress
    // it. It is kept for another save instead of being overwritten here.
    if (c.record != nullptr) {
        OutputConsole->Output("Record buffer already set, can't record\n");
        return;
    }
    c.record = std::make_unique<IBuffer>(1024, BUFFER_KIND_GROW, 1);
    c.recording = true;
    c.flags = flags;
    // Header order, which InputPlayback_Load repeats: version, random seed, index and words,
    // header value, frame count, flags, name. The frames follow directly.
    RandomState random;
    SaveRandomState(random);
    ValueStreamWriter out{c.record.get()};
    out.S32(kInputPlaybackVersion);
    out.U32(random.seed);
    out.U32(random.index);
    for (const uint32_t word : random.words)
        out.U32(word);
    out.S32(c.headerValue);
    // Must be taken just before the placeholder 0 is written, or the later Poke would overwrite a
    // neighbouring field.
    c.frameCountPosition = c.record->GetPosition();
    out.S32(0);
    out.S32(c.flags);
    out.String(c.name.c_str());
    c.frameCount = 0;
    c.frameCounter = 0;
}

void InputPlayback_RecordFrame() {
    InputPlayback& c = Controller();
    if (!c.recording) {
        OutputConsole->Output("Not recording, can't record frame\n");
        return;
    }
    if (c.record == nullptr) {
        OutputConsole->Output("Unable to find RecordBuffer, can't record frame\n");
        return;
    }
    ++c.frameCount;
    ++c.frameCounter;
    FrameWriter writer{ValueStreamWriter{c.record.get()}};
    FrameFields(writer, c.flags);
}

void InputPlayback_Save(const char* fileName) {
    InputPlayback& c = Controller();
    // Recording ends even when the save fails below.
    c.recording = false;
    if (c.record == nullptr) {
        OutputConsole->Output("Unable to find RecordBuffer, can't save recording\n");
        return;
    }
    // After 120 recorded steps this puts 120 over the placeholder; it has to happen before the
    // compression, which covers the whole used part.
    const RValue count = MakeRealValue(c.frameCount);
    c.record->Poke(c.frameCountPosition, BUFFER_S32, &count);
    int32_t size = 0;
    uint8_t* compressed = c.record->Compress(0, c.record->GetUsedSize(), &size);
    if (compressed == nullptr) {
        OutputConsole->Output("Unable to Compress buffer\n");
        return;
    }
    WriteSaveAreaFile(fileName, compressed, size);
    MEMORY_FREE(compressed);
    // Released only once the data has been handed to the save area, which also lets a new
    // recording start.
    c.record.reset();
}

void InputPlayback_Load(const char* fileName) {
    InputPlayback& c = Controller();
    int32_t size = 0;
    uint8_t* bytes = LoadBundleFile(fileName, &size);
    // A file in the bundle hides one of the same name in the save area.
    if (bytes == nullptr) bytes = LoadSaveAreaFile(fileName, &size);
    if (bytes == nullptr) {
        OutputConsole->Output("Unable to load file unable to playback input %s\n", fileName);
        return;
    }
    IBuffer packed(bytes, size, BUFFER_KIND_FIXED, 1, true);
    packed.UpdateUsedSize(size);
    int32_t unpackedSize = 0;
    uint8_t* unpacked = packed.Decompress(&unpackedSize);
    if (unpacked == nullptr) unpackedSize = 0;
    // Data that cannot be unpacked becomes an empty buffer, so the reads below still have a buffer
    // to work on.
    c.play = unpacked != nullptr
                 ? std::make_unique<IBuffer>(unpacked, unpackedSize, BUFFER_KIND_FIXED, 1, true)
                 : std::make_unique<IBuffer>(0, BUFFER_KIND_FIXED, 1);
    c.play->UpdateUsedSize(unpackedSize);
    ValueStreamReader in{c.play.get()};
    const int32_t version = in.S32();
    if (version != kInputPlaybackVersion) {
        OutputConsole->Output("Version mismatch in input playback %d to %d \n", version,
                              kInputPlaybackVersion);
        return;
    }
    // Filled locally and restored only after the whole header has been read, so a file that is cut
    // short leaves the game's random sequence alone.
    RandomState random;
    random.seed = in.U32();
    // The mask keeps the index within 0 to 15 whatever the file holds; 18 becomes 2.
    random.index = in.U32() & 15u;
    for (uint32_t& word : random.words)
        word = in.U32();
    // Read only to move past the field.
    in.S32(); // the header value
    c.frameCount = in.S32();
    c.flags = in.S32();
    // Reads on from where the stream reader stopped, as both use the buffer's own position. The
    // string is a separate block that has to be freed.
    char* name = in.ok ? c.play->ReadString() : nullptr;
    if (name != nullptr) {
        c.name = name;
        MEMORY_FREE(name);
    }
    if (!in.ok || name == nullptr) {
        OutputConsole->Output("Input playback %s is cut short\n", fileName);
        c.play.reset();
        return;
    }
    RestoreRandomState(random);
    c.playDataSize = unpackedSize;
    c.frameCounter = 0;
    OutputConsole->Output("Found input playback of %d frames \n", c.frameCount);
}

void InputPlayback_Start() {
    InputPlayback& c = Controller();
    if (c.playing) {
        OutputConsole->Output("Input already playing back\n");
        return;
    }
    if (c.recording) {
        OutputConsole->Output("Input already recording, can't playback\n");
        return;
    }
    // Only raises the flag; frames are read from the position after the header, where
    // InputPlayback_Load left the buffer.
    c.playing = true;
}

void InputPlayback_PlayFrame() {
    InputPlayback& c = Controller();
    if (c.recording) {
        OutputConsole->Output("Recording, can't playback frame\n");
        return;
    }
    if (c.play == nullptr) {
        OutputConsole->Output("Unable to find PlayBuffer, can't playback frame\n");
        return;
    }
    // With 1000 unpacked bytes, a step at position 983 still reads a frame, while one at 984 ends
    // the playback. The ending step stores nothing into the input state.
    if (c.play->GetPosition() >= c.playDataSize - kPlaybackEndMargin) {
        OutputConsole->Output("Ending playback as we have reached the end of the buffer %d\n",
                              c.playDataSize);
        c.playing = false;
        QueuePlaybackStopped();
        return;
    }
    ++c.frameCounter;
    FrameReader reader{ValueStreamReader{c.play.get()}};
    // The flags came from the file's header, so the frame is read in the layout it was recorded
    // in.
    FrameFields(reader, c.flags);
}

void InputPlayback_Install() {
    IO_SetRecorderHooks(&kHooks);
}

void InputPlayback_Reset() {
    InputPlayback& c = Controller();
    // Assigning a fresh controller frees both buffers, so an unsaved recording is lost, and clears
    // the name and flags.
    c = InputPlayback{};
}

const RunStateRow kInputRecordingsRunState{"input recordings", nullptr, &InputPlayback_Reset};

namespace {

void F_InputPlayback(RValue&, CInstance*, CInstance*, int, RValue* args) {
    InputPlayback_Load(GetArgString(args, 0));
    InputPlayback_Start();
}

void F_RecordInputPlayback(RValue&, CInstance*, CInstance*, int, RValue* args) {
    InputPlayback_StartRecording(GetArgInt32(args, 0));
}

void F_SaveInputPlayback(RValue&, CInstance*, CInstance*, int, RValue* args) {
    InputPlayback_Save(GetArgString(args, 0));
}

constexpr BuiltinRow kInputPlaybackRows[] = {
    {"zrc_input_playback", F_InputPlayback, 1},
    {"zrc_record_input_playback", F_RecordInputPlayback, 1},
    {"zrc_save_input_playback", F_SaveInputPlayback, 1},
};

} // namespace

const BuiltinRows kInputPlaybackBuiltins{kInputPlaybackRows};
