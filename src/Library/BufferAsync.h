// Asynchronous buffer saves and loads, and the buffer groups that gather
// several of them into one request. This is the interface the buffer
// built-ins and the zip code queue their file work through.
//
// A request is a list of items, all saves or all loads, listed as an open
// request of the asynchronous request list (Objects/Events.h). The
// dispatcher's first walk after it was made runs its progress step on the
// main thread, which does all its file work and marks it done; its result
// (an Other event 72 with a map of "id", "status" and "error" by default)
// follows in the same walk. What must always hold:
// - every buffer of a listed load request has its in-use count raised by
//   one for the item, so buffer_delete refuses it until the result has run
//   (the default result lowers the counts again; callers with their own
//   result lower them with ReleaseAsyncLoadBuffers);
// - save items copy their bytes when they are queued, so a save never reads
//   a buffer later and raises no in-use count;
// - a group holds items of one direction only, and an open group's items
//   belong to no request until buffer_async_group_end makes one of them.
// Items are kept in list order: the last queued first (the order the file
// work and the "LOAD: checking file" lines follow). Main thread only.
#pragma once

#include "Core/Function.h"
#include "Platform/RunStateRow.h"

#include <cstdint>
#include <string>
#include <vector>

struct AsyncSaveLoadItem {
    int32_t buffer = -1;
    std::string fileName;
    std::vector<uint8_t> data; // a save's copy of its bytes
    int32_t size = 0;          // save: bytes copied; load: bytes to take from the file (-1 all)
    int32_t offset = 0;        // save: where the range began; load: where the file's bytes go
    void* userData = nullptr;  // the caller's, for its own result
    bool skip = false;         // a load item passed over
};

struct AsyncSaveLoadRequest;
// A request's result (main thread, once): writes the ds_map to publish (or
// leaves -1) and returns the event subtype (below 60 raises none).
using AsyncSaveLoadResultFn = int32_t (*)(AsyncSaveLoadRequest& request, int32_t* mapIndex);

struct AsyncSaveLoadRequest {
    int32_t id = -1;
    std::vector<AsyncSaveLoadItem> items; // list order
    std::string groupName;
    bool isSave = false;
    int32_t resultStatus = 1; // 0 once any item failed
    int32_t error = 0;
    bool dialog = false;
    bool noGroupFolder = false; // file names are used without the group folder
    void* userValue = nullptr;
    AsyncSaveLoadResultFn result = nullptr;
    bool processed = false;
};

// Queues a load of the named file into the buffer at offset (size bytes of
// the file, -1 all). In group: the item joins the open group (-1 while one
// is open); a save in the open group is "mixing async save and loads in the
// same group". Not in group: a request of its own under groupName (null:
// "default"; "": the name as it is). The request id, or -1. result null:
// AsyncSaveLoadResult.
int32_t QueueAsyncBufferLoad(int32_t buffer, const char* fileName, int32_t offset, int32_t size,
                             AsyncSaveLoadResultFn result, void* userData, void* userValue, bool inGroup,
                             const char* groupName);
// Queues a save of the buffer's used bytes from offset (size -1: all) into
// the named file; the same group rules and result.
int32_t QueueAsyncBufferSave(int32_t buffer, const char* fileName, int32_t offset, int32_t size,
                             AsyncSaveLoadResultFn result, void* userData, void* userValue, bool inGroup,
                             const char* groupName);
// True while a buffer group is open.
bool IsInBufferGroup();

// The default result: a load's buffers are released (ReleaseAsyncLoadBuffers)
// and the map {"id", "status", "error"} goes with event 72.
int32_t AsyncSaveLoadResult(AsyncSaveLoadRequest& request, int32_t* mapIndex);
// Lowers the in-use count of every item's buffer of a load request (console
// lines for a buffer that is gone and for a count below zero).
void ReleaseAsyncLoadBuffers(const AsyncSaveLoadRequest& request);
// Lowers one buffer's in-use count with the same console lines.
void ReleaseBufferInUse(int32_t buffer);

// The group state and the group options go back to their start values; the
// in-use counts of a group's pending loads are released.
void BufferAsync_ResetState();
extern const RunStateRow kAsyncBufferGroupsRunState;

// The built-ins (their rows are among the buffer built-ins'): buffer_save_async,
// buffer_load_async, buffer_async_group_begin, buffer_async_group_end,
// buffer_async_group_option.
void F_BufferSaveAsync(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_BufferLoadAsync(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_BufferAsyncGroupBegin(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_BufferAsyncGroupEnd(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_BufferAsyncGroupOption(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
