// Decode jobs: one job per image on the job workers, so the main thread
// only makes the device texture from ready pixels. The record is freed by
// the job after its callback returns; a job that fails calls back with null
// and -1, -1. Nothing here raises a script error (the readers fail quietly
// off the main thread).
#include "Base/IJobManager.h"
#include "Graphics/ImageDecoders.h"
#include "Graphics/ImageSupport.h"
#include "Platform/MemoryManager.h"

namespace {

struct DecodeJob;
// A kind's decode: the block and its size, or null.
using JobDecode = uint8_t* (*)(const DecodeJob& job, int32_t* width, int32_t* height);

struct DecodeJob {
    const void* blob;
    uint32_t size;
    bool flag;
    ImageDecodeCallback callback;
    uint64_t userData;
    JobDecode decode;
};

// The size from the header, then the image into a block of that size.
uint8_t* DecodePNGJob(const DecodeJob& job, int32_t* width, int32_t* height) {
    PNGDecoder header;
    header.blob = static_cast<const uint8_t*>(job.blob);
    header.size = job.size;
    const bool known = ReadPNGHeader(&header);
    DestroyPNGDecoder(&header);
    if (!known) return nullptr;
    uint8_t* pixels = AllocDecodedPixels(header.width, header.height);
    if (pixels == nullptr) return nullptr;
    PNGDecoder decoder;
    decoder.blob = header.blob;
    decoder.size = header.size;
    decoder.pixels = pixels;
    const bool read = ReadPNG(&decoder) && decoder.width == header.width && decoder.height == header.height;
    DestroyPNGDecoder(&decoder);
    if (!read) {
        FreeDecodedPixels(pixels);
        return nullptr;
    }
    *width = static_cast<int32_t>(header.width);
    *height = static_cast<int32_t>(header.height);
    if (job.flag) ReducePixelsByTextureScale(pixels, width, height);
    return pixels;
}

uint8_t* DecodeFioqJob(const DecodeJob& job, int32_t* width, int32_t* height) {
    return DecodeFioqImage(job.blob, job.size, width, height);
}

uint8_t* DecodeGIFJob(const DecodeJob& job, int32_t* width, int32_t* height) {
    return ReadGIF(job.blob, job.size, width, height, false, true);
}

uint8_t* DecodeJPEGJob(const DecodeJob& job, int32_t* width, int32_t* height) {
    return ReadJPEG(job.blob, job.size, width, height);
}

// The job body: decodes, calls back with the block (or null and -1, -1)
// and frees the record.
void RunDecodeJob(void* data) {
    auto* job = static_cast<DecodeJob*>(data);
    int32_t width = -1, height = -1;
    uint8_t* pixels = job->decode(*job, &width, &height);
    if (pixels == nullptr) width = height = -1;
    job->callback(pixels, width, height, job->userData, job->flag);
    MEMORY_FREE(job);
}

bool Queue(JobDecode decode, const void* blob, uint32_t size, ImageDecodeCallback callback, uint64_t userData,
           int32_t taskToken, bool flag) {
    if (blob == nullptr || size == 0 || callback == nullptr) return false;
    auto* job = static_cast<DecodeJob*>(MEMORY_ALLOC(sizeof(DecodeJob)));
    if (job == nullptr) return false;
    *job = DecodeJob{blob, size, flag, callback, userData, decode};
    if (GetJobManager().AddJob(RunDecodeJob, job, taskToken, nullptr, 0, false) >= 0) return true;
    MEMORY_FREE(job);
    return false;
}

} // namespace

bool QueuePNGDecodeJob(const void* blob, uint32_t size, ImageDecodeCallback callback, uint64_t userData,
                       int32_t taskToken, bool reduce) {
    return Queue(DecodePNGJob, blob, size, callback, userData, taskToken, reduce);
}

bool QueueFioqDecodeJob(const void* blob, uint32_t size, ImageDecodeCallback callback, uint64_t userData,
                        int32_t taskToken, bool flag) {
    return Queue(DecodeFioqJob, blob, size, callback, userData, taskToken, flag);
}

bool QueueGIFDecodeJob(const void* blob, uint32_t size, ImageDecodeCallback callback, uint64_t userData,
                       int32_t taskToken, bool flag) {
    return Queue(DecodeGIFJob, blob, size, callback, userData, taskToken, flag);
}

bool QueueJPEGDecodeJob(const void* blob, uint32_t size, ImageDecodeCallback callback, uint64_t userData,
                        int32_t taskToken, bool flag) {
    return Queue(DecodeJPEGJob, blob, size, callback, userData, taskToken, flag);
}
