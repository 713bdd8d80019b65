/*
 * Queues buffer saves and loads as items and turns them into asynchronous requests, either one
 * item at a time or gathered between a group's begin and end. QueueAsyncBufferItem is the shared
 * entry: it validates the buffer, copies a save's bytes or raises a load's in-use count, then puts
 * the item in g_group or hands it to StartAsyncSaveLoadRequest. The request list later calls back
 * for the file work, then the result, and at last the release that deletes the request. A raised
 * count must be lowered exactly once, so the code that drops, refuses or finishes a load also
 * releases its buffer.
 */
#include "Library/BufferAsync.h"

#include "Base/BufferTable.h"
#include "Base/IBuffer.h"
#include "Core/Conversion.h"
#include "Core/Error.h"
#include "Core/Main.h"
#include "Data/DSMap.h"
#include "Events/AsyncRequests.h"
#include "Platform/MemoryManager.h"
#include "Storage/AllowList.h"
#include "Storage/GameBundle.h"
#include "Storage/GameFiles.h"
#include "Storage/SaveArea.h"

#include <cstring>
#include <optional>
#include <utility>

namespace {

constexpr int32_t kAsyncSaveLoadSubtype = 72;
constexpr char kMixingMessage[] = "mixing async save and loads in the same group";

// The open group and its items (list order: the last queued first).
struct GroupState {
    // Set while a group is open. An optional is used because an empty string is also an accepted
    // group name.
    std::optional<std::string> name;
    // At most one of the two lists holds items at a time, since queueing refuses the other
    // direction. The group's end relies on this to tell a save from a load.
    std::vector<AsyncSaveLoadItem> saves;
    std::vector<AsyncSaveLoadItem> loads;
};
// The lists fill only while the name is set, and both places that unset the name empty them first.
// With no group open they are therefore empty, and the mixing check cannot fire.
GroupState g_group;

// The values of buffer_async_group_option. Nothing else reads them: they
// are kept for the platforms whose save dialogs use them.
struct GroupOptions {
    std::string subtitle;
    std::string slotTitle;
    // Indexed in step with kTitleKeys in F_BufferAsyncGroupOption, so the two orders must change
    // together.
    std::string titleIds[4]; // ps4_titleid, ps4_fingerprint, ps5_titleid, ps5_fingerprint
    bool showDialog = false;
    int32_t savePadIndex = 0;
    int32_t saveSlotSize = 0;
    int32_t outOfSpaceMessage = 0;
    // The one option that the end of a group puts back to its start value; the others stay until
    // BufferAsync_ResetState.
    int32_t accountIndex = -1;
    int32_t createBackup = 0;
    bool noSpaceDialog = false;
    bool retryWhenNoSpace = false;
};
GroupOptions g_options;

// Queueing a, b and c in a group leaves c, b, a in the list.
void PushFront(std::vector<AsyncSaveLoadItem>& list, AsyncSaveLoadItem item) {
    list.insert(list.begin(), std::move(item));
}

// Empties the group lists. Pending group loads hand their in-use counts
// back unless they move on into a request (keepCounts).
void ClearGroupLists(bool keepCounts) {
    // Only loads are walked, because a queued save never raised a count.
    if (!keepCounts)
        for (const AsyncSaveLoadItem& item : g_group.loads)
            ReleaseBufferInUse(item.buffer);
    // Clearing also settles a list whose items were just moved out, as the group's end does,
    // because a moved-from vector has no promised content.
    g_group.saves.clear();
    g_group.loads.clear();
}

// The file name as the request uses it: as given when it is absolute, when
// the base is empty or the request has no group folder, else base + "/".
std::string ItemPath(const std::string& base, const std::string& name, bool noGroupFolder) {
    const char* text = name.c_str();
    // The size test comes first so that text[1] and text[2] are real characters; a name of two
    // characters or fewer counts as relative. With base "slot", "a.bin" becomes "slot/a.bin",
    // while "C:/a.bin" is returned unchanged.
    const bool absolute =
        name.size() > 2 && ((text[1] == ':' && (text[2] == '\\' || text[2] == '/')) || text[0] == '\\' ||
                            text[0] == '/' || std::strncmp(text, "\\\\?\\", 4) == 0);
    if (absolute || base.empty() || noGroupFolder) return name;
    return base + "/" + name;
}

// The file for a load: the save area first, then the bundle.
uint8_t* LoadFromEitherArea(const char* path, int32_t* size) {
    // A file in the save area hides a bundle file of the same name. The bundle is not tried when
    // the save area's file exists but its load fails.
    return SaveAreaFileExists(path) ? LoadSaveAreaFile(path, size) : LoadBundleFile(path, size);
}

void ProcessSave(AsyncSaveLoadRequest& request) {
    // The group is a folder of the save area. A group name that resolves to
    // no save-area path fails its items rather than writing them elsewhere.
    const std::string base =
        request.noGroupFolder ? std::string() : SaveAreaPathOf(request.groupName.c_str());
    // Kept as a separate flag because ItemPath reads an empty base as "no folder" and would return
    // the plain file name.
    const bool baseMissing = !request.noGroupFolder && base.empty();
    for (const AsyncSaveLoadItem& item : request.items) {
        const std::string path = ItemPath(base, item.fileName, request.noGroupFolder);
        // A failed item does not stop the ones after it, so a request with status 0 may still have
        // written some of its files. The size equals the length of the item's data, as the range
        // was clamped when the save was queued.
        if (baseMissing || !WriteSaveAreaFile(path.c_str(), item.data.data(), item.size))
            request.resultStatus = 0;
    }
}

void ProcessLoad(AsyncSaveLoadRequest& request) {
    for (const AsyncSaveLoadItem& item : request.items) {
        // A skipped item leaves the status alone, but its buffer is still released with the others
        // by ReleaseAsyncLoadBuffers.
        if (item.skip) continue;
        // Unlike a save, the group name is not resolved to a save-area path first, because the
        // same relative path is tried in the bundle too.
        const std::string path = ItemPath(request.groupName, item.fileName, request.noGroupFolder);
        int32_t length = 0;
        uint8_t* data = LoadFromEitherArea(path.c_str(), &length);
        // The second try drops the group folder. For "a.bin" in group "default" the order is
        // default/a.bin in the save area, default/a.bin in the bundle, then a.bin in the save area
        // and a.bin in the bundle.
        if (data == nullptr) data = LoadFromEitherArea(item.fileName.c_str(), &length);
        if (data == nullptr) {
            request.resultStatus = 0;
            continue;
        }
        // The buffer is looked up again by index because only the index was kept since queueing.
        // If it is gone, the bytes are dropped and the status is not changed.
        if (IBuffer* buffer = GetBufferByIndex(item.buffer))
            CopyMemoryToBuffer(buffer, data, length, 0, item.size, item.offset, true, false, false);
        // The loaded block belongs to this loop and is freed whether or not a buffer took the
        // bytes.
        MEMORY_FREE(data);
    }
}

// The progress step of a request: all its file work, at its first call.
void ProcessAsyncSaveLoadRequest(int32_t id, void* user) {
    auto* request = static_cast<AsyncSaveLoadRequest*>(user);
    if (request->processed) return;
    // Set before the work, so that a further call, even one made during the work, returns at once.
    request->processed = true;
    if (request->isSave)
        ProcessSave(*request);
    else
        ProcessLoad(*request);
    // Reached for failed items too: a failure travels in resultStatus and does not keep the
    // request open.
    CompleteAsyncRequest(id);
}

int32_t RequestResult(int32_t id, void* user, int32_t* mapIndex) {
    auto* request = static_cast<AsyncSaveLoadRequest*>(user);
    request->id = id;
    // The pointer is never null here, since StartAsyncSaveLoadRequest puts the default result in
    // place of a null one.
    return request->result(*request, mapIndex);
}

// The request list holds the request as an untyped pointer, so the cast back is needed for the
// destructor to free the items and their copied bytes.
void DeleteRequest(void* user) {
    delete static_cast<AsyncSaveLoadRequest*>(user);
}

// Makes the request of the items; -1 when a load of several items mixes
// files of the bundle with others (their in-use counts are handed back).
int32_t StartAsyncSaveLoadRequest(bool isSave, std::vector<AsyncSaveLoadItem> items, const char* groupName,
                                  bool dialog, AsyncSaveLoadResultFn result, void* userValue,
                                  bool clearGroupLists) {
    // Done before the bundle check, so the lists end up empty even when the load is refused. The
    // counts are kept because they now belong to the items passed in.
    if (clearGroupLists) ClearGroupLists(true);
    const int32_t count = static_cast<int32_t>(items.size());
    if (!isSave) {
        // A single load may name a bundle file; only loads of two or more items are checked.
        if (count > 1) {
            for (const AsyncSaveLoadItem& item : items) {
                ConsolePrintf("LOAD: checking file %s\n", item.fileName.c_str());
                // The plain file name is tested, without the group folder. The first name found in
                // the bundle refuses the whole load.
                if (!BundleFileExists(item.fileName.c_str())) continue;
                ConsolePrintf("LOAD: numFiles %d, numBundleFiles %d\n", count, 1);
                // Every item is released, including those not yet checked, because each raised its
                // count when queued and no request will exist to lower it.
                for (const AsyncSaveLoadItem& refused : items)
                    ReleaseBufferInUse(refused.buffer);
                RaiseRuntimeError("Do not mix buffer loads from bundle and savedata in one group.");
                return -1;
            }
        }
        ConsolePrintf("LOAD: numFiles %d, numBundleFiles %d\n", count, 0);
    }
    // Ownership goes to the request list with OpenAsyncRequest; DeleteRequest is the matching
    // delete.
    auto* request = new AsyncSaveLoadRequest();
    request->items = std::move(items);
    request->groupName = groupName != nullptr ? groupName : "";
    request->isSave = isSave;
    request->dialog = dialog;
    // True for a group opened with an empty name as well. The queue functions turn a null name
    // into "default" beforehand, so from them only "" leads here.
    request->noGroupFolder = groupName == nullptr || groupName[0] == '\0';
    request->userValue = userValue;
    request->result = result != nullptr ? result : &AsyncSaveLoadResult;
    AsyncRequestCallbacks callbacks;
    callbacks.result = &RequestResult;
    callbacks.progress = &ProcessAsyncSaveLoadRequest;
    callbacks.release = &DeleteRequest;
    request->id = OpenAsyncRequest(callbacks, request);
    return request->id;
}

// An empty name passes, and the group's files are then used without a folder.
bool IsIllegalGroupName(const char* name) {
    return std::strpbrk(name, " \t\r\n\\/") != nullptr;
}

} // namespace

void ReleaseBufferInUse(int32_t index) {
    if (index < 0 || index >= BufferTableSize) {
        ConsolePrintf("Attempting to dec buffer ref count on buffer with invalid index %d\n", index);
        return;
    }
    // The range was checked first, so the lookup gets only indexes inside the table.
    IBuffer* buffer = GetBufferByIndex(index);
    if (buffer == nullptr) {
        ConsolePrintf("Attempting to dec buffer ref count on buffer that doesn't exist index: %d\n", index);
        return;
    }
    // The count is lowered even when this takes it below zero; the console line only reports it.
    if (--buffer->m_inUseCount < 0) ConsolePrintf("Decrementing buffer ref count to less than zero\n");
}

void ReleaseAsyncLoadBuffers(const AsyncSaveLoadRequest& request) {
    if (request.isSave) return;
    for (const AsyncSaveLoadItem& item : request.items)
        ReleaseBufferInUse(item.buffer);
}

int32_t AsyncSaveLoadResult(AsyncSaveLoadRequest& request, int32_t* mapIndex) {
    ReleaseAsyncLoadBuffers(request);
    // A request whose items all worked reports status 1. A failed item shows as status 0, while
    // the file work above leaves error as it was.
    const DsMapPair pairs[] = {
        {"id", static_cast<double>(request.id), nullptr},
        {"status", static_cast<double>(request.resultStatus), nullptr},
        {"error", static_cast<double>(request.error), nullptr},
    };
    *mapIndex = CreateDsMapFromPairs(3, pairs);
    return kAsyncSaveLoadSubtype;
}

namespace {

// One save or load item queued: into the open group (in group with a group
// open; -1), or as a request of its own.
int32_t QueueAsyncBufferItem(bool isSave, int32_t index, const char* fileName, int32_t offset, int32_t size,
                             AsyncSaveLoadResultFn result, void* userData, void* userValue, bool inGroup,
                             const char* groupName) {
    // Checked before anything is copied or counted, so a refused item leaves the group and the
    // buffer as they were.
    if (inGroup && !(isSave ? g_group.loads : g_group.saves).empty()) {
        RaiseRuntimeError(kMixingMessage);
        return -1;
    }
    IBuffer* buffer = GetBufferByIndex(index);
    if (buffer == nullptr) {
        RaiseRuntimeError("Illegal Buffer Index %d", index);
        return -1;
    }
    AsyncSaveLoadItem item;
    item.buffer = index;
    item.fileName = fileName != nullptr ? fileName : "";
    item.userData = userData;
    if (isSave) {
        // The range comes from the used bytes, copied now.
        const int32_t used = buffer->GetUsedSize();
        // With 100 used bytes, offset 90 and size 50 give 10 bytes, offset 150 gives an empty save
        // at 100, and offset -5 starts at 0. Comparing size with used - offset avoids the sum
        // offset + size, which could overflow.
        if (offset < 0) offset = 0;
        if (offset > used) offset = used;
        if (size < 0 || size > used - offset) size = used - offset;
        item.data.assign(buffer->GetData() + offset, buffer->GetData() + offset + size);
    } else {
        // From here the count must come back on every path: through the request's result, the
        // refusal in StartAsyncSaveLoadRequest, or ClearGroupLists when a group is dropped.
        ++buffer->m_inUseCount;
    }
    // A load keeps both values as given, so -1 reaches ProcessLoad unchanged; a save stores the
    // clamped ones.
    item.size = size;
    item.offset = offset;
    if (inGroup && g_group.name.has_value()) {
        PushFront(isSave ? g_group.saves : g_group.loads, std::move(item));
        // Here -1 means that no request exists yet, not that queueing failed.
        return -1;
    }
    // Saves empty the group lists here, loads when their request is made.
    if (inGroup && isSave) ClearGroupLists(false);
    std::vector<AsyncSaveLoadItem> items;
    items.push_back(std::move(item));
    return StartAsyncSaveLoadRequest(isSave, std::move(items), groupName != nullptr ? groupName : "default",
                                     false, result, userValue, inGroup && !isSave);
}

} // namespace

int32_t QueueAsyncBufferSave(int32_t index, const char* fileName, int32_t offset, int32_t size,
                             AsyncSaveLoadResultFn result, void* userData, void* userValue, bool inGroup,
                             const char* groupName) {
    return QueueAsyncBufferItem(true, index, fileName, offset, size, result, userData, userValue, inGroup,
                                groupName);
}

int32_t QueueAsyncBufferLoad(int32_t index, const char* fileName, int32_t offset, int32_t size,
                             AsyncSaveLoadResultFn result, void* userData, void* userValue, bool inGroup,
                             const char* groupName) {
    return QueueAsyncBufferItem(false, index, fileName, offset, size, result, userData, userValue, inGroup,
                                groupName);
}

bool IsInBufferGroup() {
    return g_group.name.has_value();
}

void BufferAsync_ResetState() {
    // Runs while the items still name their buffers. A buffer that is already gone by then costs
    // only a console line. Requests already made are not touched.
    ClearGroupLists(false);
    g_group.name.reset();
    g_options = GroupOptions();
}

const RunStateRow kAsyncBufferGroupsRunState{"async buffer groups", nullptr, &BufferAsync_ResetState};

// --- Built-ins --------------------------------------------------------------

namespace {

int32_t BufferIndexArg(const RValue* args, int n) {
    return GetArgRefIndex(args, n, static_cast<int32_t>(kRefTypeBuffer), BufferTableSize, nullptr, false,
                          false);
}

} // namespace

void F_BufferSaveAsync(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    SetReal(result, -1.0);
    // Read into a local first, because C++ does not fix the order in which a call's arguments are
    // evaluated.
    const int32_t index = BufferIndexArg(args, 0);
    // Joins the open group if there is one; otherwise the null group name makes a request of its
    // own under "default".
    SetReal(result, QueueAsyncBufferSave(index, GetArgString(args, 1), GetArgInt32(args, 2),
                                         GetArgInt32(args, 3), nullptr, nullptr, nullptr, true, nullptr));
}

void F_BufferLoadAsync(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    SetReal(result, -1.0);
    const int32_t index = BufferIndexArg(args, 0);
    SetReal(result, QueueAsyncBufferLoad(index, GetArgString(args, 1), GetArgInt32(args, 2),
                                         GetArgInt32(args, 3), nullptr, nullptr, nullptr, true, nullptr));
}

void F_BufferAsyncGroupBegin(RValue&, CInstance*, CInstance*, int, RValue* args) {
    // Groups do not nest, and the group already open keeps its name and items after this error.
    if (g_group.name.has_value()) {
        RaiseRuntimeError("only one buffer group at a time");
        return;
    }
    const char* name = GetArgString(args, 0);
    if (name == nullptr) name = "";
    if (IsIllegalGroupName(name)) {
        RaiseRuntimeError("Group name should not contain whitespace or slash characters.");
        return;
    }
    g_group.name = name;
}

void F_BufferAsyncGroupEnd(RValue& result, CInstance*, CInstance*, int, RValue*) {
    SetReal(result, -1.0);
    if (!g_group.name.has_value()) {
        RaiseRuntimeError("no matching buffer_group_begin");
        return;
    }
    // The name is not unset on this path, so the group stays open after the error.
    if (g_group.loads.empty() && g_group.saves.empty()) {
        RaiseRuntimeError("no content in group to save");
        return;
    }
    // The group closes before its request is made, so a refused load group
    // (an error) leaves no group open either.
    const std::string name = *g_group.name;
    const bool isSave = g_group.loads.empty();
    std::vector<AsyncSaveLoadItem> items = std::move(isSave ? g_group.saves : g_group.loads);
    // The counts travel with the moved items, so nothing is released here. The call below passes
    // false for clearing, as it is already done.
    ClearGroupLists(true);
    g_options.accountIndex = -1;
    g_group.name.reset();
    SetReal(result,
            StartAsyncSaveLoadRequest(isSave, std::move(items), name.c_str(), true, nullptr, nullptr, false));
}

void F_BufferAsyncGroupOption(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    // Title ids, the two texts and "showdialog" turn this into 1. The numeric options and
    // "temprloc" leave it 0, as an unknown key does.
    SetReal(result, 0.0);
    if ((args[0].kind & KIND_MASK) != VALUE_STRING || args[0].pString == nullptr) return;
    const std::string key = GetArgString(args, 0);
    static const char* const kTitleKeys[] = {"ps4_titleid", "ps4_fingerprint", "ps5_titleid",
                                             "ps5_fingerprint"};
    for (int i = 0; i < 4; ++i) {
        if (key != kTitleKeys[i]) continue;
        const char* value = GetArgString(args, 1);
        // An empty value keeps the earlier title id, whereas an empty subtitle or slot title
        // overwrites the old text.
        if (value != nullptr && value[0] != '\0') g_options.titleIds[i] = value;
        SetReal(result, 1.0);
        return;
    }
    if (key == "subtitle" || key == "slottitle") {
        const char* value = GetArgString(args, 1);
        (key == "subtitle" ? g_options.subtitle : g_options.slotTitle) = value != nullptr ? value : "";
        SetReal(result, 1.0);
    } else if (key == "showdialog") {
        g_options.showDialog = GetArgBool(args, 1);
        SetReal(result, 1.0);
    } else if (key == "temprloc") {
        // Only a folder inside the save area joins the write list: the
        // option never opens a way for writes out of the sandbox.
        const std::string path = SaveAreaPathOf(GetArgString(args, 1));
        const std::string folder = GetSaveAreaFolder();
        // The character after the prefix must end the path or be a slash. With the folder
        // "/save/app", "/save/app/tmp" is accepted and "/save/app2" is not.
        if (!path.empty() && !folder.empty() && path.compare(0, folder.size(), folder) == 0 &&
            (path.size() == folder.size() || path[folder.size()] == '/'))
            AddAllowedPath(AllowListKind::Write, path.c_str(), true);
    } else if (key == "savepadindex") {
        g_options.savePadIndex = GetArgInt32(args, 1);
    } else if (key == "saveslotsize") {
        g_options.saveSlotSize = GetArgInt32(args, 1);
    } else if (key == "vita_outofspace_msg") {
        g_options.outOfSpaceMessage = GetArgInt32(args, 1);
    } else if (key == "accountindex") {
        g_options.accountIndex = GetArgInt32(args, 1);
    } else if (key == "ps_create_backup") {
        g_options.createBackup = GetArgInt32(args, 1);
    } else if (key == "ps5_nospace_dialog") {
        g_options.noSpaceDialog = GetArgInt32(args, 1) != 0;
    } else if (key == "ps5_retrysavewhennospace") {
        g_options.retryWhenNoSpace = GetArgInt32(args, 1) != 0;
    } else {
        ConsolePrintf("unknown option %s passed to F_BUFFER_Async_Group_Option\n", key.c_str());
    }
}
