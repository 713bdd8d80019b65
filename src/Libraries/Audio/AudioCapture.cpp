// Audio inputs: the capture device name list, the input table and the
// VVAL_Input* entry points; the capture ring and packet conversion; and the
// device queries of the mixing layer that capture uses.
//
// The input table and the name list are used from the library's calling
// thread only. A device's stream thread converts packets and writes the
// ring; the host's thread reads it; the ring's lock makes each side's copy
// atomic. The capturing flag is written by the calling thread and read by
// the stream thread.
#include "Libraries/Audio/AudioCapture.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <deque>
#include <map>

namespace {

constexpr int32_t kStreamBytes = 32000;
// 64,000 bytes, which is two seconds of 16-bit mono at 16,000 Hz (32,000 bytes a second), less the
// one byte the ring keeps free.
constexpr int32_t kRingBytes = 2 * kStreamBytes;
constexpr size_t kNameBlockSize = 1024;

enum : int32_t {
    kDeviceSpecifier = 0x1005,
    kCaptureDeviceSpecifier = 0x310,
    kCaptureSamples = 0x312,
};

CaptureBackend* g_backend = nullptr;

// A capture device: its stream, the ring its packets go to, and the
// capturing flag (silence goes to the ring while it is off).
class CaptureDevice : public CaptureSink {
public:
    CaptureDevice() : m_ring(kRingBytes) {}
    // The stream goes first, while the ring and buffers still exist and OnPacket still resolves to
    // this class, because its thread may be delivering a packet until the stream is destroyed.
    ~CaptureDevice() override { CloseCapture(); }

    // The index is a position in the back end's endpoint list. Packets may arrive as soon as the
    // stream is open, before StartCapture, and are then written as silence.
    bool OpenCapture(int32_t index) {
        m_stream = VVAL_GetCaptureBackend().Open(index, kCaptureRate, this);
        if (m_stream == nullptr) {
            return false;
        }
        VVAL_Log(4, "Using audio input with stream format: %d Hz - %d channel(s) - %d bits/sample\n",
                 m_stream->rate, m_stream->channels, m_stream->bits);
        return true;
    }
    void CloseCapture() { m_stream.reset(); }
    void StartCapture() { m_capturing.store(true, std::memory_order_release); }
    void StopCapture() { m_capturing.store(false, std::memory_order_release); }
    int32_t CaptureSamples(void* destination, int32_t samples) {
        return m_ring.Read(destination, samples * 2);
    }
    int32_t AvailableSamples() { return m_ring.Readable() / 2; }

    // Runs on the stream's thread: the packet is copied or zeroed into m_staging, converted into
    // m_output and written to the ring. A silent packet takes the same path as a real one, so it
    // yields as many samples and the host's stream keeps its timing.
    void OnPacket(const void* data, uint32_t frames, int32_t channels, int32_t bits, int32_t rate) override {
        const size_t frameBytes =
            static_cast<size_t>(bits > 0 ? bits / 8 : 0) * static_cast<size_t>(channels > 0 ? channels : 0);
        // Both limits guard the fixed buffers, and a packet over either is dropped whole.
        // m_staging has 8,192 bytes, so stereo float at 8 bytes a frame fits up to 1,024 frames,
        // while mono float reaches the 2,048 frame limit first.
        if (frames > static_cast<uint32_t>(kCapturePacketSamples) || frameBytes * frames > sizeof m_staging) {
            return;
        }
        if (data == nullptr || !m_capturing.load(std::memory_order_acquire)) {
            std::memset(m_staging, 0, frameBytes * frames);
        } else {
            std::memcpy(m_staging, data, frameBytes * frames);
        }
        const int32_t count = ConvertCapturePacket(m_staging, frames, channels, bits, rate, m_output);
        if (count < 0) {
            VVAL_Log(2, "Unhandled input format : %d channels, %d bits per sample\n", channels, bits);
            return;
        }
        m_ring.Write(m_output, count * 2);
    }

private:
    CaptureRing m_ring;
    std::unique_ptr<CaptureStream> m_stream;
    std::atomic<bool> m_capturing{false};
    // Declared as float so that the buffer is aligned for the float reads in ConvertCapturePacket,
    // whatever the alignment of the stream's own data.
    float m_staging[kCapturePacketSamples] = {};
    int16_t m_output[kCapturePacketSamples] = {};
};

struct AudioInput {
    std::string name;
    std::unique_ptr<CaptureDevice> device;
    bool capturing = false;
};

// The inputs map keeps an entry's address stable while others are added or removed, which the
// pointers returned by ActiveInput rely on.
struct CaptureState {
    char nameBlock[kNameBlockSize] = {};
    std::vector<std::string> enumerated; // the endpoints of the last enumeration
    std::vector<std::string> deviceNames;
    std::map<int32_t, AudioInput> inputs;
    // Handles count up from 0; a closed input's handle is taken again
    // (oldest first) before the counter grows.
    int32_t nextHandle = 0;
    std::deque<int32_t> releasedHandles;
};

CaptureState& State() {
    static CaptureState state;
    return state;
}

// With 0, 1 and 2 open, stopping 1 and then 0 makes the next three starts return 1, 0 and 3.
int32_t AllocateHandle() {
    CaptureState& s = State();
    if (s.releasedHandles.empty()) return s.nextHandle++;
    const int32_t handle = s.releasedHandles.front();
    s.releasedHandles.pop_front();
    return handle;
}

// Erasing the entry destroys its device, and with it the ring and any bytes not yet read. Pointers
// and references to that AudioInput are invalid afterwards.
void ReleaseHandle(int32_t handle) {
    State().inputs.erase(handle);
    State().releasedHandles.push_back(handle);
}

// The NUL-separated name block of the endpoints, ended by an empty name;
// names that no longer fit are left out with a log line.
const char* EnumerateCaptureDevices() {
    CaptureState& s = State();
    std::memset(s.nameBlock, 0, sizeof s.nameBlock);
    s.enumerated = VVAL_GetCaptureBackend().DeviceNames();
    size_t at = 0;
    for (size_t i = 0; i < s.enumerated.size(); ++i) {
        const std::string& name = s.enumerated[i];
        // The 2 covers this name's own NUL and the empty name that ends the block. From an empty
        // block, a name of 1,022 characters just fits in the 1,024 bytes and one of 1,023 does
        // not.
        if (at + name.size() + 2 > sizeof s.nameBlock) {
            VVAL_Log(2, "out of space for device string %d\n", static_cast<int32_t>(i));
            // Later names are left out too, even shorter ones, so the block holds a leading run of
            // the enumerated list.
            break;
        }
        std::memcpy(s.nameBlock + at, name.c_str(), name.size() + 1);
        at += name.size() + 1;
    }
    return s.nameBlock;
}

const char* vvalcGetString(const CaptureDevice* device, int32_t parameter) {
    if (parameter == kCaptureDeviceSpecifier) {
        if (device == nullptr) {
            return EnumerateCaptureDevices();
        }
        VVAL_Log(1, "VVOpenAl vvalcGetString currently does not support getting the name of a device\n");
        return nullptr;
    }
    if (parameter == kDeviceSpecifier && device != nullptr) {
        return "VVOpenAL Device";
    }
    return nullptr;
}

void vvalcGetIntegerv(CaptureDevice* device, int32_t parameter, int32_t size, int32_t* out) {
    if (parameter == kCaptureSamples && out != nullptr && size > 0) {
        *out = device->AvailableSamples();
        return;
    }
    VVAL_Log(1, "VVOpenAl vvalcGetIntegerv currently does not support parameter %d\n", parameter);
}

// Walks the name block up to its empty name and returns the number of names found. Each call
// enumerates the endpoints again, so an index is only meaningful against the latest list.
int32_t RefreshInputDeviceList() {
    const char* block = vvalcGetString(nullptr, kCaptureDeviceSpecifier);
    std::vector<std::string> names;
    if (block == nullptr) {
        State().deviceNames.clear();
        return 0;
    }
    for (const char* name = block; *name != '\0'; name += std::strlen(name) + 1) {
        names.push_back(name);
    }
    // An unchanged list is left in place, so name pointers given out by VVAL_InputGetInfo survive
    // a refresh that finds the same devices. A changed list invalidates them.
    if (names != State().deviceNames) {
        State().deviceNames = std::move(names);
    }
    return static_cast<int32_t>(State().deviceNames.size());
}

// Turns the name back into an endpoint index using the last enumeration, which VVAL_InputStart has
// just refreshed. If two endpoints share a name, the first is opened.
std::unique_ptr<CaptureDevice> OpenCaptureDevice(const std::string& name) {
    const std::vector<std::string>& enumerated = State().enumerated;
    const auto match = std::find(enumerated.begin(), enumerated.end(), name);
    if (match == enumerated.end()) {
        VVAL_Log(2, "could not find device %s\n", name.c_str());
        return nullptr;
    }
    auto device = std::make_unique<CaptureDevice>();
    if (!device->OpenCapture(static_cast<int32_t>(match - enumerated.begin()))) {
        return nullptr;
    }
    return device;
}

AudioInput MakeInput(const std::string& name) {
    AudioInput input;
    input.name = name;
    input.device = OpenCaptureDevice(name);
    if (input.device == nullptr) {
        VVAL_Log(2, "Error: Unable to open audio input device '%s'\n", name.c_str());
    }
    return input;
}

bool StartInput(AudioInput& input) {
    if (input.capturing) {
        VVAL_Log(2, "Error: Audio input device '%s' is already capturing\n", input.name.c_str());
    }
    if (input.device == nullptr) {
        VVAL_Log(2, "Error: Unable to capture from audio input device '%s'\n", input.name.c_str());
        return false;
    }
    input.device->StartCapture();
    input.capturing = true;
    return true;
}

// The flag goes off before the stream is closed, so a packet that begins in between is written as
// silence. Closing destroys the stream, so a stopped input cannot resume on the same device;
// VVAL_InputStop removes the entry right after.
bool StopInput(AudioInput& input) {
    if (!input.capturing) {
        VVAL_Log(2, "Error: Audio input device '%s' is not currently capturing\n", input.name.c_str());
        return false;
    }
    input.device->StopCapture();
    input.device->CloseCapture();
    input.capturing = false;
    return true;
}

// Returns null for an unknown handle as well as for an entry that is not capturing, so callers
// need one check. The pointer holds until the entry is erased.
AudioInput* ActiveInput(int32_t handle) {
    auto found = State().inputs.find(handle);
    return found != State().inputs.end() && found->second.capturing ? &found->second : nullptr;
}

int32_t NoActiveInput() {
    return VVAL_Fail(VVAL_UNKNOWN_ID, "Handle did not map to an active audio input\n");
}

int16_t ClampSample(float value) {
    const float scaled = value * 32767.0f;
    // Written as a negated comparison so that NaN, which fails every ordered comparison, lands
    // here with the values that are too low. It must be caught before the cast, which is undefined
    // for NaN and for values out of range. An input of 1.0 gives 32767, -1.0 gives -32767 and -2.0
    // is clamped to -32768.
    if (!(scaled > -32768.0f)) {
        return scaled != scaled ? 0 : -32768; // NaN is silence
    }
    return scaled >= 32767.0f ? 32767 : static_cast<int16_t>(scaled);
}

} // namespace

CaptureRing::CaptureRing(int32_t capacity)
    : m_data(static_cast<uint8_t*>(VVAL_Alloc(static_cast<size_t>(capacity)))), m_capacity(capacity) {}

CaptureRing::~CaptureRing() {
    VVAL_Free(m_data);
}

int32_t CaptureRing::ReadableLocked() const {
    // Adding the capacity keeps the sum from going negative once the write index has wrapped. With
    // capacity 64,000, read index 63,000 and write index 1,000, the result is 2,000. Equal indices
    // mean an empty ring. The caller must hold m_lock.
    return (m_capacity + m_write - m_read) % m_capacity;
}

int32_t CaptureRing::Readable() {
    VVALGuard guard(m_lock);
    return ReadableLocked();
}

int32_t CaptureRing::Read(void* destination, int32_t n) {
    VVALGuard guard(m_lock);
    const int32_t k = std::min(ReadableLocked(), std::max(n, 0));
    // The copy is split where the buffer ends. Reading 2,000 bytes from index 63,000 of 64,000
    // takes 1,000 from the end and 1,000 from the start, leaving the read index at 1,000. Without
    // a wrap the second copy has length 0.
    const int32_t first = std::min(k, m_capacity - m_read);
    std::memcpy(destination, m_data + m_read, static_cast<size_t>(first));
    std::memcpy(static_cast<uint8_t*>(destination) + first, m_data, static_cast<size_t>(k - first));
    m_read = (m_read + k) % m_capacity;
    return k;
}

int32_t CaptureRing::Write(const void* source, int32_t n) {
    VVALGuard guard(m_lock);
    // One byte stays free because a completely full ring would have equal indices and look empty.
    const int32_t writable = (m_capacity + m_read - m_write - 1) % m_capacity;
    // Only what fits is taken and the rest of the source is dropped, so bytes the host has not
    // read are never overwritten.
    const int32_t k = std::min(writable, std::max(n, 0));
    if (k <= 0) {
        return 0;
    }
    const int32_t first = std::min(k, m_capacity - m_write);
    std::memcpy(m_data + m_write, source, static_cast<size_t>(first));
    std::memcpy(m_data, static_cast<const uint8_t*>(source) + first, static_cast<size_t>(k - first));
    m_write = (m_write + k) % m_capacity;
    return k;
}

int32_t ConvertCapturePacket(const void* data, uint32_t frames, int32_t channels, int32_t bits, int32_t rate,
                             int16_t* out) {
    // This layout already matches the output, so the samples are copied without scaling.
    if (channels == 1 && bits == 16) {
        if (frames > static_cast<uint32_t>(kCapturePacketSamples)) {
            return 0;
        }
        std::memcpy(out, data, frames * 2u);
        return static_cast<int32_t>(frames);
    }
    if (bits != 32 || (channels != 1 && channels != 2)) {
        return -1;
    }
    const auto* samples = static_cast<const float*>(data);
    // A 14-bit fixed-point step through the packet's frames; each output
    // sample takes the frame it lands on.
    const auto step = static_cast<uint32_t>(static_cast<double>(rate) / kCaptureRate * 16384.0);
    uint64_t position = 0;
    uint32_t fraction = 0;
    int32_t count = 0;
    while (position < frames) {
        // Rates below 16,000 Hz repeat frames and can outgrow the output. At 8,000 Hz each frame
        // is used twice, so 1,024 frames just fill the 2,048 samples and one more makes the whole
        // packet count as 0.
        if (count == kCapturePacketSamples) {
            return 0;
        }
        const float* frame = samples + position * static_cast<uint32_t>(channels);
        out[count++] = channels == 1 ? ClampSample(frame[0]) : ClampSample((frame[0] + frame[1]) * 0.5f);
        const uint32_t advance = fraction + (step != 0 ? step : 1);
        // The whole frames, above the low 14 bits, move the position, and the remainder carries
        // into the next step so that rounding down does not build up within the packet.
        position += advance >> 14;
        fraction = advance & 16383u;
    }
    return count;
}

// Streams already open are not touched; the new back end applies from the next enumeration or
// open.
void VVAL_SetCaptureBackend(CaptureBackend* backend) {
    g_backend = backend;
}

CaptureBackend& VVAL_GetCaptureBackend() {
    return g_backend != nullptr ? *g_backend : SdlCaptureBackend();
}

// Entries are stopped in the loop but erased only after it, since erasing inside would invalidate
// the iteration. Handle numbering then starts again at 0.
void ShutdownAudioInputs() {
    for (auto& [handle, input] : State().inputs) {
        if (input.capturing) {
            StopInput(input);
        }
    }
    State().inputs.clear();
    State().releasedHandles.clear();
    State().nextHandle = 0;
}

int32_t VVAL_InputGetCount(int32_t* count) {
    if (count == nullptr) {
        return VVAL_FailNull();
    }
    *count = RefreshInputDeviceList();
    return VVAL_OK;
}

// A channel here is an entry in the input table, not an audio channel of a stream.
int32_t VVAL_InputGetChannelCount(int32_t* count) {
    if (count == nullptr) {
        return VVAL_FailNull();
    }
    *count = static_cast<int32_t>(State().inputs.size());
    return VVAL_OK;
}

int32_t VVAL_InputGetInfo(int32_t index, const char** name) {
    if (name == nullptr) {
        return VVAL_FailNull();
    }
    const int32_t count = RefreshInputDeviceList();
    if (index < 0 || index >= count) {
        return VVAL_Fail(VVAL_UNKNOWN_ID, "Index did not map to an existing audio input device\n");
    }
    *name = State().deviceNames[static_cast<size_t>(index)].c_str();
    return VVAL_OK;
}

int32_t VVAL_InputStart(int32_t index, int32_t* handle) {
    if (handle == nullptr) {
        return VVAL_FailNull();
    }
    const int32_t count = RefreshInputDeviceList();
    if (index < 0 || index >= count) {
        return VVAL_Fail(VVAL_UNKNOWN_ID, "Index does not map to an existing audio input device\n");
    }
    CaptureState& s = State();
    const std::string& name = s.deviceNames[static_cast<size_t>(index)];
    // Inputs are matched by device name because an index can shift when devices come and go. This
    // is what keeps one device from being opened twice.
    auto found = std::find_if(s.inputs.begin(), s.inputs.end(),
                              [&](const auto& entry) { return entry.second.name == name; });
    if (found == s.inputs.end()) {
        const int32_t id = AllocateHandle();
        found = s.inputs.emplace(id, MakeInput(name)).first;
        if (found->second.device == nullptr) {
            // The entry was added before the outcome of opening was known, so a failure takes it
            // out again and gives the handle back.
            ReleaseHandle(id);
            return VVAL_Fail(VVAL_FAILED, "Failed to open audio input device\n");
        }
    }
    if (found->second.capturing) {
        return VVAL_Fail(VVAL_NOT_ALLOWED, "Audio input device is already active\n");
    }
    if (!StartInput(found->second)) {
        return VVAL_Fail(VVAL_FAILED, "Failed to start audio input device\n");
    }
    *handle = found->first;
    return VVAL_OK;
}

int32_t VVAL_InputStop(int32_t handle) {
    AudioInput* input = ActiveInput(handle);
    if (input == nullptr) {
        return NoActiveInput();
    }
    if (!StopInput(*input)) {
        return VVAL_Fail(VVAL_FAILED, "Failed to close audio input device\n");
    }
    ReleaseHandle(handle);
    return VVAL_OK;
}

int32_t VVAL_InputGetAvailableBytes(int32_t handle, int32_t* bytes) {
    if (bytes == nullptr) {
        return VVAL_FailNull();
    }
    AudioInput* input = ActiveInput(handle);
    if (input == nullptr) {
        return NoActiveInput();
    }
    // Starts at 0 because vvalcGetIntegerv leaves its output untouched when it rejects a
    // parameter.
    int32_t samples = 0;
    vvalcGetIntegerv(input->device.get(), kCaptureSamples, 1, &samples);
    *bytes = samples * 2;
    return VVAL_OK;
}

int32_t VVAL_InputRead(int32_t handle, void* destination, int32_t size) {
    if (destination == nullptr) {
        return VVAL_FailNull();
    }
    if (size < 0) {
        return VVAL_Fail(VVAL_OUT_OF_RANGE, "Requested audio input data size cannot be less than 0\n");
    }
    if (size % 2 != 0) {
        return VVAL_Fail(VVAL_OUT_OF_RANGE, "Requested audio input data size must be a multiple of 2\n");
    }
    AudioInput* input = ActiveInput(handle);
    if (input == nullptr) {
        return NoActiveInput();
    }
    // Copies at most size bytes, fewer when the ring holds less, and the host is not told how
    // many. VVAL_InputGetAvailableBytes gives the amount ready beforehand; until the next read it
    // can only grow.
    input->device->CaptureSamples(destination, size / 2);
    return VVAL_OK;
}
