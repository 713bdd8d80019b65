#include "Graphics/GIFBuiltins.h"

#include "Base/BufferTable.h"
#include "Base/IBuffer.h"
#include "Core/Conversion.h"
#include "Core/Error.h"
#include "Graphics/Surfaces.h"
#include "Platform/Console.h"
#include "Platform/MemoryManager.h"
#include "Storage/SaveArea.h"

#include <gif_lib.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

constexpr int32_t kPaletteSize = 256;
// Initial size of a recording's output buffer.
constexpr int32_t kOutputBufferSize = 16384;
// The smallest frame the learned palette accepts: the largest training step.
constexpr int64_t kLearnedPaletteMinPixels = 503;
// GIF sizes are 16-bit.
constexpr int32_t kMaxGifDimension = 65535;

// Whether finishing a file leaves the saved images and the original screen
// colour map to the caller (see FinishRecording).
constexpr bool kEncoderLeavesImagesBehind = GIFLIB_MAJOR == 5 && GIFLIB_MINOR == 2 && GIFLIB_RELEASE == 1;

GifFileType** g_GifRecorders = nullptr;
int32_t g_GifRecorderCount = 0;
// Set when a write of the finishing encoder did not reach its buffer.
bool g_GifWriteFailed = false;

int32_t BufferIndexOf(const GifFileType* gif) {
    return static_cast<int32_t>(reinterpret_cast<intptr_t>(gif->UserData));
}

// The encoder's output function: appends the bytes at the output buffer's
// position. It always reports the full count, so that the library never
// stops half-way (its early error exits do not free the encoder); a short or
// impossible write is remembered in g_GifWriteFailed instead.
int GifWriteToBuffer(GifFileType* gif, const GifByteType* bytes, int count) {
    IBuffer* buffer = GetBufferByIndex(BufferIndexOf(gif));
    if (buffer == nullptr || count < 0 || buffer->WriteRaw(bytes, 1, count) != count) g_GifWriteFailed = true;
    return count;
}

// The first empty slot, growing the table to twice its count (1 when empty)
// when every slot is in use.
int32_t TakeRecorderSlot() {
    for (int32_t i = 0; i < g_GifRecorderCount; ++i)
        if (g_GifRecorders[i] == nullptr) return i;
    const int32_t oldCount = g_GifRecorderCount;
    const int32_t newCount = oldCount == 0 ? 1 : oldCount * 2;
    auto* grown = static_cast<GifFileType**>(
        MEMORY_REALLOC(g_GifRecorders, static_cast<size_t>(newCount) * sizeof(GifFileType*)));
    if (grown == nullptr) return -1;
    for (int32_t i = oldCount; i < newCount; ++i)
        grown[i] = nullptr;
    g_GifRecorders = grown;
    g_GifRecorderCount = newCount;
    return oldCount;
}

ColorMapObject* MakeFixedPalette() {
    GifColorType colours[kPaletteSize];
    for (int32_t entry = 0; entry < kPaletteSize; ++entry)
        GetFixedPaletteColour(entry, &colours[entry].Red, &colours[entry].Green, &colours[entry].Blue);
    return GifMakeMapObject(kPaletteSize, colours);
}

// Finishes a recording: the whole file goes into the output buffer, the
// encoder is freed and the slot emptied. Returns the buffer index, or -1
// when the file could not be written completely (the buffer is then deleted).
int32_t FinishRecording(int32_t handle) {
    GifFileType* gif = g_GifRecorders[handle];
    g_GifRecorders[handle] = nullptr;
    const int32_t bufferIndex = BufferIndexOf(gif);
    // The encoder frees itself once the file is written. giflib 5.2.1 (the
    // platform's) leaves two things behind: the saved images, and the screen
    // colour map it replaces by a copy of itself while writing the screen
    // descriptor. Both are freed here afterwards. (With another release they
    // are left alone; after a failure inside the library it is unknown what
    // was freed, so nothing more is touched.)
    GifFileType leftOver{};
    leftOver.SavedImages = gif->SavedImages;
    leftOver.ImageCount = gif->ImageCount;
    ColorMapObject* screenMap = gif->SColorMap;
    g_GifWriteFailed = false;
    const bool spewed = EGifSpew(gif) == GIF_OK;
    if (spewed && kEncoderLeavesImagesBehind) {
        GifFreeSavedImages(&leftOver);
        GifFreeMapObject(screenMap);
    }
    if (spewed && !g_GifWriteFailed) return bufferIndex;
    DeleteBufferByIndex(bufferIndex);
    return -1;
}

// The frame being built; frees what it still owns when it goes out of scope.
struct FrameParts {
    SavedImage image{};
    ColorMapObject* learnedMap = nullptr;
    uint32_t* surfacePixels = nullptr; // from ReadSurfaceRegion (memory manager)
    uint32_t* framePixels = nullptr;   // learned palette: the frame's words (memory manager)

    FrameParts() = default;
    FrameParts(const FrameParts&) = delete;
    FrameParts& operator=(const FrameParts&) = delete;
    ~FrameParts() {
        std::free(image.RasterBits);
        GifFreeExtensions(&image.ExtensionBlockCount, &image.ExtensionBlocks);
        if (learnedMap != nullptr) GifFreeMapObject(learnedMap);
        if (surfacePixels != nullptr) MEMORY_FREE(surfacePixels);
        if (framePixels != nullptr) MEMORY_FREE(framePixels);
    }
};

// The looping application block and the graphics-control block with the
// delay (hundredths of a second). False when memory ran out.
bool AddFrameBlocks(SavedImage* image, int32_t delay) {
    unsigned char application[] = {'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0'};
    unsigned char loop[] = {1, 0, 0}; // sub-block 1, loop count 0: repeat for ever
    GraphicsControlBlock control{};
    control.DisposalMode = DISPOSAL_UNSPECIFIED;
    control.UserInputFlag = false;
    control.DelayTime = delay;
    control.TransparentColor = NO_TRANSPARENT_COLOR;
    GifByteType controlBytes[4];
    const size_t controlLength = EGifGCBToExtension(&control, controlBytes);
    return GifAddExtensionBlock(&image->ExtensionBlockCount, &image->ExtensionBlocks,
                                APPLICATION_EXT_FUNC_CODE, sizeof(application), application) == GIF_OK &&
           GifAddExtensionBlock(&image->ExtensionBlockCount, &image->ExtensionBlocks, CONTINUE_EXT_FUNC_CODE,
                                sizeof(loop), loop) == GIF_OK &&
           GifAddExtensionBlock(&image->ExtensionBlockCount, &image->ExtensionBlocks, GRAPHICS_EXT_FUNC_CODE,
                                static_cast<unsigned int>(controlLength), controlBytes) == GIF_OK;
}

} // namespace

// ---- Recorder table -----------------------------------------------------------------------

int32_t GifRecorderSlotCount() {
    return g_GifRecorderCount;
}

GifFileType* GetGifRecorder(int32_t handle) {
    if (handle < 0 || handle >= g_GifRecorderCount) return nullptr;
    return g_GifRecorders[handle];
}

void CloseAllGifRecorders() {
    for (int32_t i = 0; i < g_GifRecorderCount; ++i)
        if (g_GifRecorders[i] != nullptr) {
            GifFreeSavedImages(g_GifRecorders[i]);
            EGifCloseFile(g_GifRecorders[i], nullptr);
        }
    if (g_GifRecorders != nullptr) MEMORY_FREE(g_GifRecorders);
    g_GifRecorders = nullptr;
    g_GifRecorderCount = 0;
}

void GIF_ResetState() {
    CloseAllGifRecorders();
    g_GifWriteFailed = false;
}

const RunStateRow kGifRecordersRunState{"gif recorders", nullptr, &GIF_ResetState};

// ---- Fixed palette ------------------------------------------------------------------------

void GetFixedPaletteColour(int32_t entry, uint8_t* red, uint8_t* green, uint8_t* blue) {
    const int32_t r = (entry >> 5) & 7;
    const int32_t g = (entry >> 2) & 7;
    const int32_t b = entry & 3;
    // floor((level + 0.5) x 255 / count) in integers: (2 level + 1) x 255 / (2 count).
    *red = static_cast<uint8_t>((2 * r + 1) * 255 / 16);
    *green = static_cast<uint8_t>((2 * g + 1) * 255 / 16);
    *blue = static_cast<uint8_t>((2 * b + 1) * 255 / 8);
}

// ---- Learned palette ----------------------------------------------------------------------

int32_t NeuQuantStep(int32_t pixelCount) {
    if (pixelCount % 499 != 0) return 499;
    if (pixelCount % 491 != 0) return 491;
    if (pixelCount % 487 != 0) return 487;
    return 503;
}

int32_t NeuQuantNetwork::Contest(double blue, double green, double red) {
    double bestDistance = 3.4028234663852886e38;
    double bestBiasDistance = bestDistance;
    int32_t bestPosition = -1;
    int32_t bestBiasPosition = -1;
    for (int32_t i = specialColours; i < kNeurons; ++i) {
        const double* neuron = network[i];
        double distance = neuron[0] - blue;
        if (distance < 0) distance = -distance;
        double part = neuron[1] - green;
        if (part < 0) part = -part;
        distance += part;
        part = neuron[2] - red;
        if (part < 0) part = -part;
        distance += part;
        if (distance < bestDistance) {
            bestDistance = distance;
            bestPosition = i;
        }
        const double biasDistance = distance - bias[i];
        if (biasDistance < bestBiasDistance) {
            bestBiasDistance = biasDistance;
            bestBiasPosition = i;
        }
        frequency[i] -= beta * frequency[i];
        bias[i] += betaGamma * frequency[i];
    }
    frequency[bestPosition] += beta;
    bias[bestPosition] -= betaGamma;
    return bestBiasPosition;
}

int32_t NeuQuantNetwork::Learn(const uint32_t* pixelWords, int32_t count) {
    pixels = pixelWords;
    pixelCount = count;
    network[0][0] = network[0][1] = network[0][2] = 0.0;
    network[1][0] = network[1][1] = network[1][2] = 255.0;
    for (int32_t i = specialColours; i < kNeurons; ++i) {
        const double level = (i - specialColours) * 255.0 / trainableNeurons;
        network[i][0] = network[i][1] = network[i][2] = level;
    }
    for (int32_t i = 0; i < kNeurons; ++i) {
        frequency[i] = 1.0 / kNeurons;
        bias[i] = 0.0;
    }
    if (count <= 0) return 0;

    const int32_t samples = count / sampleFactor;
    int32_t delta = samples / cycles;
    if (delta == 0) delta = 1;
    int32_t alpha = initialAlpha;
    int32_t radius = initialBiasedRadius;
    int32_t rad = radius >> radiusBiasShift;
    if (rad <= 1) rad = 0;
    const int32_t alphaDecrease = 30 + (sampleFactor - 1) / 3;
    const int32_t step = NeuQuantStep(count);

    int64_t position = 0;
    for (int32_t sample = 0; sample < samples;) {
        const uint32_t pixel = pixels[position];
        const double blue = static_cast<double>((pixel >> 16) & 255);
        const double green = static_cast<double>((pixel >> 8) & 255);
        const double red = static_cast<double>(pixel & 255);
        if (sample == 0) {
            network[backgroundNeuron][0] = blue;
            network[backgroundNeuron][1] = green;
            network[backgroundNeuron][2] = red;
        }
        int32_t winner = -1;
        for (int32_t special = 0; special < specialColours; ++special) {
            const double* neuron = network[special];
            if (neuron[0] == blue && neuron[1] == green && neuron[2] == red) {
                winner = special;
                break;
            }
        }
        if (winner < 0) winner = Contest(blue, green, red);
        if (winner >= specialColours) {
            const double a = static_cast<double>(alpha) / initialAlpha;
            double* neuron = network[winner];
            neuron[0] -= a * (neuron[0] - blue);
            neuron[1] -= a * (neuron[1] - green);
            neuron[2] -= a * (neuron[2] - red);
            if (rad > 0) {
                // The neighbours on both sides, pulled less the further they are.
                const int32_t low = winner - rad < specialColours - 1 ? specialColours - 1 : winner - rad;
                const int32_t high = winner + rad > kNeurons ? kNeurons : winner + rad;
                const int32_t radSquared = rad * rad;
                int32_t up = winner + 1;
                int32_t down = winner - 1;
                int32_t distance = 0;
                while (up < high || down > low) {
                    const double factor = (a * (radSquared - distance * distance)) / radSquared;
                    ++distance;
                    if (up < high) {
                        double* p = network[up++];
                        p[0] -= factor * (p[0] - blue);
                        p[1] -= factor * (p[1] - green);
                        p[2] -= factor * (p[2] - red);
                    }
                    if (down > low) {
                        double* p = network[down--];
                        p[0] -= factor * (p[0] - blue);
                        p[1] -= factor * (p[1] - green);
                        p[2] -= factor * (p[2] - red);
                    }
                }
            }
        }
        position += step;
        while (position >= count)
            position -= count;
        ++sample;
        if (sample % delta == 0) {
            alpha -= alpha / alphaDecrease;
            radius -= radius / radiusDecrease;
            rad = radius >> radiusBiasShift;
            if (rad <= 1) rad = 0;
        }
    }
    return samples;
}

void NeuQuantNetwork::SortColourMap() {
    // Selection sort by green, smallest first (the first of equal values).
    for (int32_t i = 0; i < kNeurons; ++i) {
        int32_t smallest = i;
        for (int32_t j = i + 1; j < kNeurons; ++j)
            if (colourMap[j][1] < colourMap[smallest][1]) smallest = j;
        if (smallest != i)
            for (int32_t c = 0; c < 4; ++c) {
                const int32_t kept = colourMap[i][c];
                colourMap[i][c] = colourMap[smallest][c];
                colourMap[smallest][c] = kept;
            }
    }
    // The green index: where the search starts for each green value.
    int32_t previous = 0;
    int32_t start = 0;
    for (int32_t position = 0; position < kNeurons; ++position) {
        const int32_t green = colourMap[position][1];
        if (green != previous) {
            greenIndex[previous] = (start + position) >> 1;
            for (int32_t v = previous + 1; v < green; ++v)
                greenIndex[v] = position;
            previous = green;
            start = position;
        }
    }
    greenIndex[previous] = (start + lastNeuron) >> 1;
    for (int32_t v = previous + 1; v < kNeurons; ++v)
        greenIndex[v] = lastNeuron;
}

void NeuQuantNetwork::BuildColourMap() {
    for (int32_t i = 0; i < kNeurons; ++i) {
        for (int32_t c = 0; c < 3; ++c) {
            int32_t value = static_cast<int32_t>(0.5 + network[i][c]);
            if (value < 0) value = 0;
            if (value > 255) value = 255;
            colourMap[i][c] = value;
        }
        colourMap[i][3] = i;
    }
    SortColourMap();
}

int32_t NeuQuantNetwork::Search(int32_t blue, int32_t green, int32_t red) const {
    int32_t bestDistance = 1000;
    int32_t best = -1;
    int32_t up = greenIndex[green & 255];
    int32_t down = up - 1;
    while (up < kNeurons || down >= 0) {
        if (up < kNeurons) {
            const int32_t* entry = colourMap[up];
            int32_t distance = entry[1] - green;
            if (distance >= bestDistance) {
                up = kNeurons;
            } else {
                if (distance < 0) distance = -distance;
                int32_t part = entry[0] - blue;
                if (part < 0) part = -part;
                distance += part;
                if (distance < bestDistance) {
                    part = entry[2] - red;
                    if (part < 0) part = -part;
                    distance += part;
                    if (distance < bestDistance) {
                        bestDistance = distance;
                        best = up;
                    }
                }
                ++up;
            }
        }
        if (down >= 0) {
            const int32_t* entry = colourMap[down];
            int32_t distance = green - entry[1];
            if (distance >= bestDistance) {
                down = -1;
            } else {
                if (distance < 0) distance = -distance;
                int32_t part = entry[0] - blue;
                if (part < 0) part = -part;
                distance += part;
                if (distance < bestDistance) {
                    part = entry[2] - red;
                    if (part < 0) part = -part;
                    distance += part;
                    if (distance < bestDistance) {
                        bestDistance = distance;
                        best = down;
                    }
                }
                --down;
            }
        }
    }
    return best;
}

// ---- Built-ins ----------------------------------------------------------------------------

void F_GifOpen(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    result.AssignInt(-1);
    if (argc < 2) {
        RaiseRuntimeError("gif_open: must specify dimensions for gif");
        return;
    }
    const int32_t width = GetArgInt32(args, 0);
    const int32_t height = GetArgInt32(args, 1);
    const int32_t background =
        argc >= 3 ? FixedPaletteIndexOfPixel(static_cast<uint32_t>(GetArgInt32(args, 2))) : 0;
    // A GIF screen holds 1 to 65,535 pixels each way; no encoder is made
    // for any other size.
    if (width < 1 || width > kMaxGifDimension || height < 1 || height > kMaxGifDimension) return;

    const int32_t slot = TakeRecorderSlot();
    if (slot < 0) return;
    const int32_t bufferIndex = CreateBuffer(kOutputBufferSize, BUFFER_KIND_GROW, 1);
    int error = 0;
    GifFileType* gif =
        EGifOpen(reinterpret_cast<void*>(static_cast<intptr_t>(bufferIndex)), GifWriteToBuffer, &error);
    ColorMapObject* palette = gif != nullptr ? MakeFixedPalette() : nullptr;
    if (palette == nullptr) {
        if (gif != nullptr) EGifCloseFile(gif, nullptr);
        DeleteBufferByIndex(bufferIndex);
        return;
    }
    gif->SWidth = width;
    gif->SHeight = height;
    gif->SColorResolution = 8;
    gif->SBackGroundColor = background;
    gif->SColorMap = palette;
    gif->ExtensionBlockCount = 0;
    gif->ExtensionBlocks = nullptr;
    g_GifRecorders[slot] = gif;
    result.AssignInt(slot);
}

void F_GifAddSurface(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    result.AssignInt(-1);
    const int32_t handle = GetArgInt32(args, 0);
    const int32_t surface = LowWord(GetArgRefChecked(args, 1, kRefTypeSurface, nullptr, false, false));
    const int32_t delay = GetArgInt32(args, 2);
    int32_t offsetX = 0;
    int32_t offsetY = 0;
    if (argc >= 5) {
        offsetX = GetArgInt32(args, 3);
        offsetY = GetArgInt32(args, 4);
    }
    const bool fixedPalette = argc >= 6 && GetArgInt32(args, 5) == 0;

    GifFileType* gif = GetGifRecorder(handle);
    if (gif == nullptr || !SurfaceExists(surface)) return;
    const DeviceTexture* texture = GetTextureHandle(GetSurfaceTexture(surface));
    if (texture == nullptr) return;
    if (texture->format != kTextureFormatRGBA8) {
        DebugConsole->Output("gif_add_surface - can't add surface with format %s, must be %s\n",
                             SurfaceFormatName(GetSurfaceFormat(surface)), "surface_rgba8unorm");
        return;
    }

    const int32_t width = gif->SWidth;
    const int32_t height = gif->SHeight;
    const int64_t frameSize = static_cast<int64_t>(width) * height;
    // The learned palette keeps a word per pixel and counts them in 32 bits.
    if (!fixedPalette && frameSize > INT32_MAX / static_cast<int64_t>(sizeof(uint32_t))) return;

    FrameParts frame;
    frame.image.ImageDesc.Left = 0;
    frame.image.ImageDesc.Top = 0;
    frame.image.ImageDesc.Width = width;
    frame.image.ImageDesc.Height = height;
    frame.image.ImageDesc.Interlace = false;
    frame.image.RasterBits = static_cast<GifByteType*>(std::malloc(static_cast<size_t>(frameSize)));
    if (frame.image.RasterBits == nullptr) return;
    std::memset(frame.image.RasterBits, gif->SBackGroundColor, static_cast<size_t>(frameSize));
    if (fixedPalette) {
        frame.image.ImageDesc.ColorMap = gif->SColorMap;
    } else {
        frame.learnedMap = GifMakeMapObject(kPaletteSize, nullptr);
        if (frame.learnedMap == nullptr) return;
        frame.image.ImageDesc.ColorMap = frame.learnedMap;
    }
    if (!AddFrameBlocks(&frame.image, delay)) return;

    // The whole surface; a surface that cannot be read adds no frame.
    const int32_t surfaceWidth = GetSurfaceWidth(surface);
    const int32_t surfaceHeight = GetSurfaceHeight(surface);
    frame.surfacePixels = ReadSurfaceRegion(texture, 0, 0, surfaceWidth, surfaceHeight);
    if (frame.surfacePixels == nullptr) {
        result.AssignInt(0);
        return;
    }
    // The block has rows of the texture's width, clipped to the texture.
    const int64_t stride = texture->width;
    const int64_t readableWidth = surfaceWidth < texture->width ? surfaceWidth : texture->width;
    const int64_t readableHeight = surfaceHeight < texture->height ? surfaceHeight : texture->height;

    if (fixedPalette) {
        for (int64_t i = 0; i < height; ++i) {
            const int64_t sy = offsetY + i;
            if (sy < 0 || sy >= readableHeight) continue;
            for (int64_t j = 0; j < width; ++j) {
                const int64_t sx = offsetX + j;
                if (sx < 0 || sx >= readableWidth) continue;
                frame.image.RasterBits[i * width + j] =
                    static_cast<GifByteType>(FixedPaletteIndexOfPixel(frame.surfacePixels[sy * stride + sx]));
            }
        }
    } else {
        if (frameSize < kLearnedPaletteMinPixels) {
            RaiseRuntimeError("Gif too small");
            return;
        }
        frame.framePixels =
            static_cast<uint32_t*>(MEMORY_ALLOC_ZERO(static_cast<size_t>(frameSize) * sizeof(uint32_t)));
        if (frame.framePixels == nullptr) return;
        for (int64_t i = 0; i < height; ++i) {
            const int64_t sy = offsetY + i;
            if (sy < 0 || sy >= readableHeight) continue;
            for (int64_t j = 0; j < width; ++j) {
                const int64_t sx = offsetX + j;
                if (sx < 0 || sx >= readableWidth) continue;
                frame.framePixels[i * width + j] = frame.surfacePixels[sy * stride + sx];
            }
        }
        auto network = std::make_unique<NeuQuantNetwork>();
        network->Learn(frame.framePixels, static_cast<int32_t>(frameSize));
        network->BuildColourMap();
        for (int32_t k = 0; k < kPaletteSize; ++k) {
            frame.learnedMap->Colors[k].Red = static_cast<GifByteType>(network->colourMap[k][2]);
            frame.learnedMap->Colors[k].Green = static_cast<GifByteType>(network->colourMap[k][1]);
            frame.learnedMap->Colors[k].Blue = static_cast<GifByteType>(network->colourMap[k][0]);
        }
        for (int64_t p = 0; p < frameSize; ++p) {
            const uint32_t pixel = frame.framePixels[p];
            frame.image.RasterBits[p] = static_cast<GifByteType>(
                network->Search(static_cast<int32_t>((pixel >> 16) & 255),
                                static_cast<int32_t>((pixel >> 8) & 255), static_cast<int32_t>(pixel & 255)));
        }
    }

    // The library copies the image record, its colour map and its raster;
    // the extension blocks are handed over to the appended frame rather
    // than copied (the library's copy of them keeps no block count).
    ExtensionBlock* blocks = frame.image.ExtensionBlocks;
    const int blockCount = frame.image.ExtensionBlockCount;
    frame.image.ExtensionBlocks = nullptr;
    frame.image.ExtensionBlockCount = 0;
    SavedImage* appended = GifMakeSavedImage(gif, &frame.image);
    frame.image.ExtensionBlocks = blocks;
    frame.image.ExtensionBlockCount = blockCount;
    if (appended == nullptr) return;
    appended->ExtensionBlocks = blocks;
    appended->ExtensionBlockCount = blockCount;
    frame.image.ExtensionBlocks = nullptr;
    frame.image.ExtensionBlockCount = 0;
    result.AssignInt(0);
}

void F_GifSave(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    result.AssignInt(-1);
    const int32_t handle = GetArgInt32(args, 0);
    const char* name = GetArgString(args, 1);
    if (GetGifRecorder(handle) == nullptr) return;
    const int32_t bufferIndex = FinishRecording(handle);
    if (bufferIndex < 0) return;
    const IBuffer* buffer = GetBufferByIndex(bufferIndex);
    const bool saved = buffer != nullptr && WriteSaveAreaFile(name, buffer->GetData(), buffer->GetUsedSize());
    DeleteBufferByIndex(bufferIndex);
    if (saved) result.AssignInt(0);
}

void F_GifSaveBuffer(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    result.AssignInt(-1);
    const int32_t handle = GetArgInt32(args, 0);
    if (GetGifRecorder(handle) == nullptr) return;
    result.AssignInt(FinishRecording(handle));
}

// ---------------------------------------------------------------------------
// Registration rows.

namespace {

constexpr BuiltinRow kGifRows[] = {
    {"gif_add_surface", F_GifAddSurface, 3},
    {"gif_save", F_GifSave, 2},
    {"gif_save_buffer", F_GifSaveBuffer, 1},
    {"gif_open", F_GifOpen, -1},
};

} // namespace

constexpr BuiltinRows kGifBuiltins{kGifRows};
