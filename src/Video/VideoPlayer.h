// The video player: the one video of the process, decoded on the main thread
// through the platform's media reader into a pixel area the caller hands in,
// with its sound fed to a play queue of the audio library. This is the video
// area's interface; the video built-ins (Video/VideoBuiltins) are
// its script face and the frame loop advances it once a frame through the
// platform services (GetVideoPlatformServices).
//
// Status of the player: 0 created, 1 set up, 2 playing, 5 paused, 8 ending,
// 9 closed. A new open is taken only by a closed player (or when there is no
// player yet); a close request (8) is finished by the next update, which
// releases the reader and the sound and queues "video_end". Times are in
// 100-nanosecond units; the playback clock advances only while playing, by
// one game frame per update. Main thread only.
#pragma once

#include <cstdint>
#include <memory>

#include "Platform/RunStateRow.h"
#include "Platform/Video/MediaReader.h"

class IPlatformServices;

inline constexpr int32_t kVideoCreated = 0;
inline constexpr int32_t kVideoSetUp = 1;
inline constexpr int32_t kVideoPlaying = 2;
inline constexpr int32_t kVideoPaused = 5;
inline constexpr int32_t kVideoEnding = 8;
inline constexpr int32_t kVideoClosed = 9;

// Opens the file behind the descriptor (taken over) and starts playing it.
// Without a player one is made;
// a player that is not closed refuses with "Please close video player before
// attempting to play a new one\n" (the descriptor is closed).
void Video_Open(int descriptor);
// Reads the frame due at the playback clock into width x height RGBA pixels:
// 1 when a new frame was written, 2 when none is new (paused, the current
// frame still due, or no picture read), 0 without a reader or when the
// picture cannot be converted.
int32_t Video_ReadFrame(uint8_t* rgba, int32_t width, int32_t height);
// The once-a-frame update: volume, clock, and the end of a close.
// measuredFps is the frame rate measured (0 while unknown).
void Video_Update(double measuredFps);
void Video_SeekTo(double milliseconds);
void Video_SetVolume(double volume);
void Video_SetLoop(double loop);
int32_t Video_IsLooping();
double Video_GetDuration(); // milliseconds
double Video_GetPosition(); // milliseconds (the end of the frame shown)
int32_t Video_GetWidth();
int32_t Video_GetHeight();
int32_t Video_GetFormat();
// 1 set up, 2 playing, 3 paused, 0 otherwise.
int32_t Video_GetStatus();
double Video_GetVolume();
// -1 without a player or when it is closed, 0 otherwise.
int32_t Video_IsClosed();
// The requests of the built-ins, each an atomic exchange on the status:
// close (any status to 8), pause (2 to 5), resume (5 to 2).
void Video_RequestClose();
void Video_RequestPause();
void Video_RequestResume();
// The raw status (-1 without a player) and the play queue of the video's
// sound (-1 while there is none), for tests and the debug views.
int32_t Video_GetRawStatus();
int32_t Video_GetAudioQueue();

// Where readers come from: the media reader over a descriptor
// (OpenMediaFile) unless a test installs another opener.
class IVideoReaderOpener {
public:
    // The reader of the file behind the descriptor (taken over), or null
    // with *failure and *status saying why.
    virtual std::unique_ptr<MediaReader> Open(int descriptor, MediaOpenFailure* failure, int32_t* status) = 0;

protected:
    ~IVideoReaderOpener() = default;
};
// Installs the opener (not owned; it must outlive its use; null: the
// media reader's); returns the one set before.
IVideoReaderOpener* Video_SetReaderOpener(IVideoReaderOpener* opener);

// Ends the video at once and forgets the player (the restart and test
// fixtures): the sound stops and its buffers go, no event is queued.
void Video_ResetState();
extern const RunStateRow kVideoRunState;

// The platform services' back end whose frame update is Video_Update, with
// the measured frame rate read from measuredFps, and whose wallpaper step
// calls wallpaperLink (the live-wallpaper host link; none: nothing).
IPlatformServices& GetVideoPlatformServices(double (*measuredFps)(), void (*wallpaperLink)() = nullptr);
