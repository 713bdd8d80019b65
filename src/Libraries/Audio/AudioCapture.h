// Audio capture inside the library: the byte ring that a capture device's
// packets are written to and the host reads from, the conversion of a
// packet to 16-bit mono at 16,000 Hz, the capture device, and the back end
// that lists and opens the platform's capture endpoints (SDL2's capture
// devices; tests install their own).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Libraries/Audio/VVALInternal.h"

// Holds at most capacity - 1 bytes; each read and write takes the lock.
class CaptureRing {
public:
    explicit CaptureRing(int32_t capacity);
    ~CaptureRing();
    CaptureRing(const CaptureRing&) = delete;
    CaptureRing& operator=(const CaptureRing&) = delete;
    int32_t Readable();
    // Copies up to n bytes; returns the count copied.
    int32_t Read(void* destination, int32_t n);
    int32_t Write(const void* source, int32_t n);

private:
    int32_t ReadableLocked() const;
    VVALLock m_lock;
    uint8_t* m_data;
    int32_t m_capacity;
    int32_t m_read = 0;
    int32_t m_write = 0;
};

inline constexpr int32_t kCaptureRate = 16000;
inline constexpr int32_t kCapturePacketSamples = 2048;

// Converts one packet of frames (channels x bits as the stream delivers
// them, at rate) into at most kCapturePacketSamples 16-bit mono samples at
// 16,000 Hz, nearest frame, values clamped. Returns the count written; 0
// for a packet that would give more, and -1 for a layout it has no
// conversion for.
int32_t ConvertCapturePacket(const void* data, uint32_t frames, int32_t channels, int32_t bits, int32_t rate,
                             int16_t* out);

// What a capture stream hands its packets to (on the stream's own thread).
class CaptureSink {
public:
    virtual ~CaptureSink() = default;
    // frames of channels x bits at rate; data is null for a packet of
    // silence.
    virtual void OnPacket(const void* data, uint32_t frames, int32_t channels, int32_t bits,
                          int32_t rate) = 0;
};

// An open capture stream, delivering packets from its own thread; its
// format as opened. Destroying it stops the thread.
class CaptureStream {
public:
    virtual ~CaptureStream() = default;
    int32_t rate = kCaptureRate;
    int32_t channels = 0;
    int32_t bits = 0;
};

class CaptureBackend {
public:
    virtual ~CaptureBackend() = default;
    // The names of the capture endpoints, in endpoint order.
    virtual std::vector<std::string> DeviceNames() = 0;
    // Opens the endpoint at index for a mono stream near rate, packets going
    // to sink; null when it cannot.
    virtual std::unique_ptr<CaptureStream> Open(int32_t index, int32_t rate, CaptureSink* sink) = 0;
};

// The back end used (SDL2's capture devices unless one is installed; null
// goes back to it). Not owned.
void VVAL_SetCaptureBackend(CaptureBackend* backend);
CaptureBackend& VVAL_GetCaptureBackend();
// SDL2's capture devices.
CaptureBackend& SdlCaptureBackend();

// Library quit: every open input is stopped and removed.
void ShutdownAudioInputs();
