/*
 * Gives scripts the video functions and turns the player's decoded frames into a surface they can
 * draw. Most functions pass straight through to the player; video_draw does the real work, having
 * the player decode into a buffer and copying that buffer to a surface. Both are kept by index in
 * g_draw from one call to the next, and since either can disappear in between, a draw looks them
 * up again before decoding. The rows at the end bind the script names, and the run-state row puts
 * g_draw back to its start values.
 */
#include "Video/VideoBuiltins.h"

#include <unistd.h>

#include "Base/ArrayMakers.h"
#include "Base/BufferTable.h"
#include "Base/IBuffer.h"
#include "Core/Conversion.h"
#include "Core/Main.h"
#include "Data/DSHandles.h"
#include "Graphics/BufferBuiltins.h"
#include "Graphics/Surfaces.h"
#include "Platform/Console.h"
#include "Storage/GameBundle.h"
#include "Storage/SaveArea.h"
#include "Video/VideoPlayer.h"

namespace {

constexpr int32_t kRgba8Unorm = 6;
constexpr int32_t kFixedBuffer = 0;
// What video_draw keeps before anything was drawn, and after a close.
constexpr double kNothingYet = -4;
// Stored in all four fields once a draw finds the player closed. Like kNothingYet it is negative,
// so DeleteFrameBuffer passes over it.
constexpr double kNone = -1;

// The surface that shows the video, the buffer the player decodes into, and
// their size.
struct VideoDrawState {
    double surface = kNothingYet;
    double buffer = kNothingYet;
    double width = kNothingYet;
    double height = kNothingYet;
};
VideoDrawState g_draw;

int32_t AsIndex(double value) {
    return static_cast<int32_t>(value);
}

// The existence test covers both the negative start values and a surface that was already freed
// elsewhere.
void FreeFrameSurface() {
    if (SurfaceExists(AsIndex(g_draw.surface))) FreeSurface(AsIndex(g_draw.surface), true);
}

void DeleteFrameBuffer() {
    // Index 0 is a usable buffer, so only negative values mean there is none.
    if (g_draw.buffer >= 0) DeleteBufferByIndex(AsIndex(g_draw.buffer));
}

// [first, the surface (or surface -1), surface -1].
void AnswerDraw(RValue& result, double first, int32_t surface) {
    CreateRealArray(result, 1, &first);
    RValue reference;
    SetDsHandleValue(&reference, static_cast<int32_t>(kRefTypeSurface), surface);
    ArrayAppendValue(result, reference);
    SetDsHandleValue(&reference, static_cast<int32_t>(kRefTypeSurface), -1);
    ArrayAppendValue(result, reference);
}

// The name in the game's folder, else in its save area: the open file, or
// -1 when it is in neither (a name that leads outside both is refused).
int OpenVideoFile(const char* name) {
    uint64_t size = 0;
    const int bundle = OpenBundleFileForReading(name, &size);
    if (bundle >= 0) return bundle;
    return OpenSaveAreaFileForReading(name, &size);
}

void F_VideoOpen(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    // Set first so that the early return for a missing file also answers 0.
    SetReal(result, 0);
    const char* name = GetArgString(args, 0);
    const int file = OpenVideoFile(name);
    if (file < 0) {
        DebugConsole->Output("video_open: \"%s\" is not a file of the game's folder or its save area\n",
                             name);
        return;
    }
    Video_Open(file);
}

void F_VideoClose(RValue& result, CInstance*, CInstance*, int, RValue*) {
    SetReal(result, 0);
    Video_RequestClose();
}

void F_VideoPause(RValue& result, CInstance*, CInstance*, int, RValue*) {
    SetReal(result, 0);
    Video_RequestPause();
}

void F_VideoResume(RValue& result, CInstance*, CInstance*, int, RValue*) {
    SetReal(result, 0);
    Video_RequestResume();
}

void F_VideoSeekTo(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    SetReal(result, 0);
    Video_SeekTo(GetArgReal(args, 0));
}

void F_VideoSetVolume(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    SetReal(result, 0);
    Video_SetVolume(GetArgReal(args, 0));
}

void F_VideoEnableLoop(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    SetReal(result, 0);
    Video_SetLoop(GetArgReal(args, 0));
}

// The getter is a template argument, so each one yields its own plain function that fits a table
// row.
template <double (*kGet)()>
void F_VideoReal(RValue& result, CInstance*, CInstance*, int, RValue*) {
    SetReal(result, kGet());
}

template <int32_t (*kGet)()>
void F_VideoInt(RValue& result, CInstance*, CInstance*, int, RValue*) {
    SetReal(result, kGet());
}

// A new surface of the size without a depth buffer, whatever the surfaces'
// depth setting, and a fixed buffer of its pixels.
void CreateFrameTargets(int32_t width, int32_t height) {
    // The depth setting is shared by all surfaces, so it is saved and put back; otherwise surfaces
    // made later would lose their depth buffer.
    const bool depth = SurfaceDepthBuffers();
    SetSurfaceDepthBuffers(false);
    g_draw.surface = CreateSurface(width, height, -1, kRgba8Unorm);
    SetSurfaceDepthBuffers(depth);
    g_draw.buffer = CreateBuffer(width * height * 4, kFixedBuffer, 1);
}

void F_VideoDraw(RValue& result, CInstance*, CInstance*, int, RValue*) {
    // In status 3 no frame is read and nothing is rebuilt: the last surface is answered again, or
    // -1 if it is gone.
    if (Video_GetStatus() == 3) {
        const int32_t surface = AsIndex(g_draw.surface);
        AnswerDraw(result, Video_IsClosed(), SurfaceExists(surface) ? surface : -1);
        return;
    }
    if (Video_IsClosed() == -1) {
        FreeFrameSurface();
        DeleteFrameBuffer();
        g_draw = VideoDrawState{kNone, kNone, kNone, kNone};
        AnswerDraw(result, -1, -1);
        return;
    }
    if (!SurfaceExists(AsIndex(g_draw.surface))) {
        g_draw.width = g_draw.height = 1;
        g_draw.surface = CreateSurface(1, 1, -1, kRgba8Unorm);
        DeleteFrameBuffer();
        g_draw.buffer = CreateBuffer(4, kFixedBuffer, 1);
    }
    const int32_t width = Video_GetWidth();
    const int32_t height = Video_GetHeight();
    // A zero width or height leaves the current targets in place. For 640x360 the new buffer takes
    // 640 * 360 * 4 = 921600 bytes.
    if (width != 0 && height != 0 && (width != AsIndex(g_draw.width) || height != AsIndex(g_draw.height))) {
        g_draw.width = width;
        g_draw.height = height;
        FreeFrameSurface();
        DeleteFrameBuffer();
        CreateFrameTargets(width, height);
    }
    // A buffer a script deleted is made again.
    IBuffer* buffer = GetBufferByIndex(AsIndex(g_draw.buffer));
    const int64_t bytes = static_cast<int64_t>(g_draw.width) * static_cast<int64_t>(g_draw.height) * 4;
    // The size test also catches an index that now belongs to a smaller buffer, which could not
    // hold the frame.
    if (buffer == nullptr || buffer->GetSize() < bytes) {
        g_draw.buffer = CreateBuffer(static_cast<int32_t>(bytes), kFixedBuffer, 1);
        buffer = GetBufferByIndex(AsIndex(g_draw.buffer));
        if (buffer == nullptr) {
            AnswerDraw(result, -1, -1);
            return;
        }
    }
    const int32_t read = Video_ReadFrame(buffer->GetData(), AsIndex(g_draw.width), AsIndex(g_draw.height));
    if (read == 0) {
        AnswerDraw(result, -1, -1);
        return;
    }
    // Only 1 brings new pixels to copy. Any other nonzero result skips the copy and answers the
    // surface with what it already shows.
    if (read == 1) {
        // The pixels were written through the raw data pointer, so the used size is set by hand
        // before the copy.
        buffer->UpdateUsedSize(bytes);
        BufferCopyToSurface(*buffer, AsIndex(g_draw.surface), 0);
    }
    AnswerDraw(result, Video_IsClosed(), AsIndex(g_draw.surface));
}

// The number in each row is how many arguments the function reads: 1 where it uses argument 0,
// else 0.
constexpr BuiltinRow kVideoRows[] = {
    {"video_open", F_VideoOpen, 1},
    {"video_close", F_VideoClose, 0},
    {"video_draw", F_VideoDraw, 0},
    {"video_set_volume", F_VideoSetVolume, 1},
    {"video_pause", F_VideoPause, 0},
    {"video_resume", F_VideoResume, 0},
    {"video_enable_loop", F_VideoEnableLoop, 1},
    {"video_seek_to", F_VideoSeekTo, 1},
    {"video_get_duration", F_VideoReal<&Video_GetDuration>, 0},
    {"video_get_position", F_VideoReal<&Video_GetPosition>, 0},
    {"video_get_status", F_VideoInt<&Video_GetStatus>, 0},
    {"video_get_format", F_VideoInt<&Video_GetFormat>, 0},
    {"video_get_volume", F_VideoReal<&Video_GetVolume>, 0},
    {"video_is_looping", F_VideoInt<&Video_IsLooping>, 0},
};

} // namespace

const BuiltinRows kVideoBuiltins{kVideoRows};

// Forgets the indices without freeing what they name. A stale index kept into the next game could
// match an unrelated surface or buffer, which a draw would then overwrite or free.
void VideoDraw_ResetState() {
    g_draw = VideoDrawState{};
}

const RunStateRow kVideoDrawRunState{"video draw", nullptr, &VideoDraw_ResetState};
