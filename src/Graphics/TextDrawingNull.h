// The null back end of the text drawing (TextDrawing.h): text draws
// nothing. Main thread only.
#pragma once

#include "Graphics/TextDrawing.h"

class NullTextDrawing : public ITextDrawing {
public:
    void DrawText(float /*x*/, float /*y*/, const char* /*text*/, int32_t /*separation*/,
                  int32_t /*width*/) override {}
    float MeasureTextWidth(const char* /*text*/) override { return 0.0f; }
    void DrawTextColoured(float /*x*/, float /*y*/, const char* /*text*/, int32_t /*separation*/,
                          int32_t /*width*/, const uint32_t /*colours*/[4], float /*alpha*/) override {}
    void DrawTextTransformed(float /*x*/, float /*y*/, const char* /*text*/, int32_t /*separation*/,
                             int32_t /*width*/, float /*xscale*/, float /*yscale*/,
                             float /*angle*/) override {}
    void DrawTextTransformedColoured(float /*x*/, float /*y*/, const char* /*text*/, int32_t /*separation*/,
                                     int32_t /*width*/, float /*xscale*/, float /*yscale*/, float /*angle*/,
                                     const uint32_t /*colours*/[4], float /*alpha*/) override {}
    void DrawTextElement(const char* /*text*/, int32_t /*frameWidth*/, int32_t /*frameHeight*/,
                         uint32_t /*alignment*/, bool /*wrap*/, float /*charSpacing*/, float /*lineSpacing*/,
                         float /*paragraphSpacing*/, TextElementFrame* /*frame*/) override {}
};

// The null back end (what GetTextDrawing gives while none is installed).
ITextDrawing& GetNullTextDrawing();
