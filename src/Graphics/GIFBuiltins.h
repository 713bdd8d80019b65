// Animated GIF recording: gif_open, gif_add_surface, gif_save and
// gif_save_buffer.
//
// A recording is an encoder of the GIF library kept in a slot of the recorder
// table; the slot number is the handle scripts hold. Frames are kept in the
// encoder's list of saved images until the recording is finished; finishing
// writes the whole file (GIF89a, every frame preceded by a looping
// application block and a graphics-control block with its delay) into the
// recording's output buffer, then either saves that buffer to a file or hands
// it to the game.
//
// Every frame has its own 256-colour map: the fixed palette (quality 0) or a
// palette learned from the frame by a neural-network quantiser that keeps
// three colours for black, white and the frame's first sampled pixel.
//
// Main thread only.
#pragma once

#include "Core/Function.h"
#include "Core/RValue.h"
#include "Core/VVObject.h"
#include "Platform/RunStateRow.h"

#include <cstdint>

struct GifFileType;

// ---------------------------------------------------------------------------
// Built-ins.

// gif_open (width, height [, background colour]) -> the handle, -1 when the
// encoder cannot be made. Fewer than two arguments raise "gif_open: must
// specify dimensions for gif".
void F_GifOpen(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
// gif_add_surface (gif, surface, delay [, x, y [, quality]]) -> 0 when
// handled, -1 when the handle or the surface is not usable.
void F_GifAddSurface(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
// gif_save (gif, file name) -> 0 after saving, -1 for a handle not in use or
// when the file could not be written.
void F_GifSave(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
// gif_save_buffer (gif) -> the index of the buffer holding the finished
// file, -1 for a handle not in use or when the file could not be finished.
void F_GifSaveBuffer(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);

// ---------------------------------------------------------------------------
// Recorder table.

// Slots of the table (empty ones included).
int32_t GifRecorderSlotCount();
// The encoder of a recording, null when the handle is not in use.
GifFileType* GetGifRecorder(int32_t handle);
// Closes every unfinished recording and frees the table (shutdown, tests).
// Their output buffers stay in the buffer table.
void CloseAllGifRecorders();
// The recorders' part of the run state (Run/RunState.h): no recording open,
// no write failure remembered.
void GIF_ResetState();
extern const RunStateRow kGifRecordersRunState;

// ---------------------------------------------------------------------------
// Fixed palette.

// Entry 32 r + 4 g + b (r, g in 0..7, b in 0..3): the red, green and blue
// levels floor((level + 0.5) x 255 / count).
void GetFixedPaletteColour(int32_t entry, uint8_t* red, uint8_t* green, uint8_t* blue);
// The fixed entry nearest a colour: 32 (R x 8 / 256) + 4 (G x 8 / 256) +
// B x 4 / 256.
inline int32_t FixedPaletteIndex(uint32_t red, uint32_t green, uint32_t blue) {
    return static_cast<int32_t>(32 * ((red & 255) >> 5) + 4 * ((green & 255) >> 5) + ((blue & 255) >> 6));
}
// The fixed entry of a pixel word (red bits 0-7, green 8-15, blue 16-23).
inline int32_t FixedPaletteIndexOfPixel(uint32_t pixel) {
    return FixedPaletteIndex(pixel & 255, (pixel >> 8) & 255, (pixel >> 16) & 255);
}

// ---------------------------------------------------------------------------
// Learned palette.

// The quantiser of one frame. Neurons are (blue, green, red) triples of
// reals; neurons 0, 1 and 2 (black, white and the first sampled pixel) are
// never trained.
struct NeuQuantNetwork {
    static constexpr int32_t kNeurons = 256;

    int32_t cycles = 100;
    int32_t specialColours = 3;
    int32_t backgroundNeuron = 2;
    int32_t trainableNeurons = 253;
    int32_t lastNeuron = 255;
    int32_t initialRadius = 32;
    int32_t radiusBiasShift = 6;
    int32_t radiusBias = 64;
    int32_t initialBiasedRadius = 2048;
    int32_t radiusDecrease = 30;
    int32_t alphaBiasShift = 10;
    int32_t initialAlpha = 1024;
    double gamma = 1024.0;
    double beta = 1.0 / 1024.0;
    double betaGamma = 1.0;
    double network[kNeurons][3] = {};
    int32_t colourMap[kNeurons][4] = {};
    int32_t greenIndex[kNeurons] = {};
    double bias[kNeurons] = {};
    double frequency[kNeurons] = {};
    const uint32_t* pixels = nullptr;
    int32_t pixelCount = 0;
    int32_t sampleFactor = 30;

    // Samples the pixels (pixel words, count of them; kept, not copied),
    // trains the network and returns the number of samples taken.
    int32_t Learn(const uint32_t* pixelWords, int32_t count);
    // The colour map from the trained network, sorted by green, with the
    // green index built.
    void BuildColourMap();
    // The sorted colour-map position nearest (blue, green, red).
    int32_t Search(int32_t blue, int32_t green, int32_t red) const;

    // Training helpers (public for tests).
    int32_t Contest(double blue, double green, double red);
    void SortColourMap();
};

// The training step through the pixels: the first of the primes 499, 491,
// 487 that does not divide the pixel count, else 503.
int32_t NeuQuantStep(int32_t pixelCount);

// ---------------------------------------------------------------------------
// Registration rows, each span in its registration order; InitQXLFunctions
// places the spans among the other areas' rows.

// gif_add_surface .. gif_open (4 rows).
extern const BuiltinRows kGifBuiltins;
