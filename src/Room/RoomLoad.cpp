// Reading the room chunk: the table of room records and each record with its
// views, creation list and physics settings. Every count, offset and size is
// checked against the data before it is used; a record that does not fit
// refuses the chunk.
#include "Core/Code.h"
#include "Core/Conversion.h"
#include "Core/Entries.h"
#include "Objects/Physics.h"
#include "Platform/GameDataCursor.h"
#include "Room/CameraManager.h"
#include "Room/LayerLoad.h"
#include "Room/RoomMain.h"
#include "Room/RoomTable.h"

namespace {

// Field offsets of a room record.
constexpr uint64_t kNameWord = 0;
constexpr uint64_t kCaptionWord = 4;
constexpr uint64_t kWidthWord = 8;
constexpr uint64_t kHeightWord = 12;
constexpr uint64_t kSpeedWord = 16;
constexpr uint64_t kPersistentWord = 20;
constexpr uint64_t kColourWord = 24;
constexpr uint64_t kShowColourWord = 28;
constexpr uint64_t kCreationCodeWord = 32;
constexpr uint64_t kFlagsHalf = 36;
constexpr uint64_t kLayerFormatHalf = 38;
constexpr uint64_t kBackgroundsWord = 40;
constexpr uint64_t kViewsWord = 44;
constexpr uint64_t kInstancesWord = 48;
constexpr uint64_t kTilesWord = 52;
constexpr uint64_t kPhysicsEnabledWord = 56;
constexpr uint64_t kGravityXWord = 76;
constexpr uint64_t kGravityYWord = 80;
constexpr uint64_t kPixelsToMetresWord = 84;
constexpr uint64_t kLayersWord = 88;
constexpr uint64_t kSequencesWord = 92;

// The record's length: up to the legacy tile list, then the physics block
// (format version 6 and above) and the layer and sequence lists (layer
// formats 2 and 3 and above).
constexpr uint64_t kBaseRecordSize = 56;
// Each size is the offset of the last word plus 4: pixels to metres at 84 gives 88, the layer list
// at 88 gives 92, the sequence list at 92 gives 96.
constexpr uint64_t kPhysicsRecordSize = 88;
constexpr uint64_t kLayerRecordSize = 92;
constexpr uint64_t kSequenceRecordSize = 96;
constexpr int32_t kFirstPhysicsVersion = 6;

constexpr uint16_t kFlagViewsEnabled = 0x1;
constexpr uint16_t kFlagClearViewBackground = 0x2;
constexpr uint16_t kFlagKeepDisplayBuffer = 0x4;

// A view entry: fourteen words.
constexpr uint64_t kViewEntrySize = 56;
// Instance entry words rewritten at load.
constexpr uint64_t kInstanceCreationCodeWord = 16;
constexpr uint64_t kInstancePreCreateCodeWord = 44;

// Fills in the error when the caller passed one and returns false, so a failing check is a single
// return. malformed is false where a list fits the data but holds entries this loader does not
// take. The text is kept as a pointer and has to outlive the error, as the literals passed here
// do.
bool Refuse(RoomChunkError* error, bool malformed, const char* text) {
    if (error != nullptr) {
        error->malformed = malformed;
        error->text = text;
    }
    return false;
}

// The count of the list at offset (0: no list, count 0), checked to have its
// offsets inside the block.
bool ReadList(GameDataCursor& block, uint32_t offset, uint32_t* count) {
    *count = 0;
    // Offset 0 succeeds without a read. Otherwise one offset per item follows the count word: a
    // count of 3 at offset 100 needs the 12 bytes from 104. The 64-bit product keeps a count such
    // as 0x40000000 from wrapping to 0 bytes and passing.
    if (offset == 0) return true;
    *count = block.U32(offset);
    return block.Ok() && block.Has(uint64_t{offset} + 4, uint64_t{*count} * 4);
}

// Does no range check of its own, so ReadList has to have accepted the list and i has to be below
// its count. Item 2 of a list at 100 is the word at 112.
uint32_t ListItem(GameDataCursor& block, uint32_t list, uint32_t i) {
    return block.U32(uint64_t{list} + 4 + uint64_t{i} * 4);
}

// The caller has checked the range of the entry and sets the camera id afterwards. The angle has
// no word in the entry, so it starts at 0.
void ReadView(GameDataCursor& block, uint64_t at, CRoomView* view) {
    view->visible = block.U32(at) != 0;
    view->viewX = static_cast<float>(block.S32(at + 4));
    view->viewY = static_cast<float>(block.S32(at + 8));
    view->viewWidth = static_cast<float>(block.S32(at + 12));
    view->viewHeight = static_cast<float>(block.S32(at + 16));
    view->portX = block.S32(at + 20);
    view->portY = block.S32(at + 24);
    view->portWidth = block.S32(at + 28);
    view->portHeight = block.S32(at + 32);
    view->angle = 0.0f;
    view->borderH = block.S32(at + 36);
    view->borderV = block.S32(at + 40);
    view->speedH = block.S32(at + 44);
    view->speedV = block.S32(at + 48);
    view->followObject = block.S32(at + 52);
}

// The code-list position for a code word of an instance entry.
int32_t InstanceCodePosition(int32_t codeIndex, bool keepCode) {
    return AddCodeEntry(keepCode ? codeIndex : -1, 0);
}

// Checks the range first, so an entry that does not fit adds nothing to the code list. Both code
// words are then exchanged for code-list positions, in the block as well as in the result:
// afterwards the block holds positions where it held the file's code indices.
bool ReadInstance(GameDataCursor& block, uint64_t at, bool keepCode, RoomInstanceEntry* entry) {
    if (!block.Has(at, sizeof(RoomInstanceEntry))) return false;
    const int32_t creation = InstanceCodePosition(block.S32(at + kInstanceCreationCodeWord), keepCode);
    const int32_t preCreate = InstanceCodePosition(block.S32(at + kInstancePreCreateCodeWord), keepCode);
    block.Put32(at + kInstanceCreationCodeWord, static_cast<uint32_t>(creation));
    block.Put32(at + kInstancePreCreateCodeWord, static_cast<uint32_t>(preCreate));
    entry->x = block.S32(at);
    entry->y = block.S32(at + 4);
    entry->objectIndex = block.S32(at + 8);
    entry->id = block.S32(at + 12);
    entry->creationCode = creation;
    entry->scaleX = block.F32(at + 20);
    entry->scaleY = block.F32(at + 24);
    entry->imageSpeed = block.F32(at + 28);
    entry->imageIndex = block.S32(at + 32);
    entry->colour = block.U32(at + 36);
    entry->angle = block.F32(at + 40);
    entry->preCreateCode = preCreate;
    return block.Ok();
}

} // namespace

// Stops at the first part that does not fit and leaves the room partly filled, so the caller has
// to discard it, as LoadRoomChunk does. The room keeps pointers into the block, whose memory
// therefore has to outlive their use.
bool CRoom::LoadFromChunk(GameDataCursor& block, uint64_t entry, const RoomLoadOptions& options,
                          RoomChunkError* error) {
    Reset();
    if (!block.Has(entry, kBaseRecordSize)) return Refuse(error, true, "room record outside the file");
    // The layer format lies inside the 56 bytes just checked and helps decide how many more are
    // needed. Later conditions override earlier ones: layer format 3 asks for 96 bytes whatever
    // the version, version 6 with format 1 asks for 88.
    layerFormat = static_cast<int16_t>(block.U16(entry + kLayerFormatHalf));
    uint64_t size = kBaseRecordSize;
    if (options.version >= kFirstPhysicsVersion) size = kPhysicsRecordSize;
    if (layerFormat >= 2) size = kLayerRecordSize;
    if (layerFormat >= 3) size = kSequenceRecordSize;
    if (!block.Has(entry, size)) return Refuse(error, true, "room record outside the file");

    sourceEntry = block.Data() + entry;
    dataBase = block.Data();
    const char* roomName = block.Text(block.U32(entry + kNameWord));
    const char* roomCaption = block.Text(block.U32(entry + kCaptionWord));
    if (!block.Ok()) return Refuse(error, true, "room name or caption outside the file");
    name = roomName != nullptr ? roomName : "";
    hasCaption = roomCaption != nullptr;
    caption = hasCaption ? roomCaption : "";

    width = block.S32(entry + kWidthWord);
    height = block.S32(entry + kHeightWord);
    speed = block.S32(entry + kSpeedWord);
    persistent = block.U32(entry + kPersistentWord) != 0;
    colour = block.U32(entry + kColourWord);
    showColour = block.U32(entry + kShowColourWord) != 0;

    creationCodeName.clear();
    creationCodeIndex = block.S32(entry + kCreationCodeWord);
    creationCodeKeeper.reset();
    // An index of -1 means no creation code. The keeper shares ownership because CopyRecordFrom
    // hands it to other rooms; creationCode is the plain pointer to the same object, or null when
    // no code is kept.
    if (creationCodeIndex != -1 && options.keepCode)
        creationCodeKeeper = std::shared_ptr<CCode>(new CCode(creationCodeIndex, 0));
    creationCode = creationCodeKeeper.get();

    const uint16_t flags = block.U16(entry + kFlagsHalf);
    viewsEnabled = (flags & kFlagViewsEnabled) != 0;
    clearViewBackground = (flags & kFlagClearViewBackground) != 0;
    clearDisplayBuffer = (flags & kFlagKeepDisplayBuffer) == 0;

    physicsWorldEnabled = false;
    if (options.version >= kFirstPhysicsVersion) {
        physicsWorldEnabled = block.U32(entry + kPhysicsEnabledWord) != 0;
        // The floats are reduced to int32 and reach the world as floats again, so a fraction in
        // the file's gravity is lost on the way.
        gravityX = DoubleToInt32Truncate(block.F32(entry + kGravityXWord));
        gravityY = DoubleToInt32Truncate(block.F32(entry + kGravityYWord));
        pixelsToMetres = block.F32(entry + kPixelsToMetresWord);
        if (physicsWorldEnabled)
            physicsWorld =
                GetPhysicsServices().CreateWorld(pixelsToMetres, DoubleToInt32Truncate(options.gameSpeed),
                                                 static_cast<float>(gravityX), static_cast<float>(gravityY));
    }

    uint32_t count = 0;
    if (!ReadList(block, block.U32(entry + kBackgroundsWord), &count))
        return Refuse(error, true, "room background list outside the file");
    if (count != 0) return Refuse(error, false, "Background found\n");

    const uint32_t viewList = block.U32(entry + kViewsWord);
    if (!ReadList(block, viewList, &count)) return Refuse(error, true, "room view list outside the file");
    // Entries past kRoomViewCount are ignored, and views past the count keep what Reset gave them.
    for (uint32_t i = 0; i < count && i < static_cast<uint32_t>(kRoomViewCount); ++i) {
        const uint32_t at = ListItem(block, viewList, i);
        if (!block.Has(at, kViewEntrySize)) return Refuse(error, true, "room view outside the file");
        ReadView(block, at, &views[i]);
        views[i].cameraId = GetCameraManager().CreateCameraFromView(views[i])->id;
    }

    const uint64_t instanceListWord = entry + kInstancesWord;
    const uint32_t instanceList = block.U32(instanceListWord);
    if (!ReadList(block, instanceList, &count))
        return Refuse(error, true, "room instance list outside the file");
    // No list and an empty list end up alike: the record's word becomes 0 and creationList stays
    // null from Reset.
    if (count == 0) {
        block.Put32(instanceListWord, 0);
    } else {
        auto list = std::make_shared<RoomCreationList>();
        // entries keeps one place per item of the file, null ones included, while owned holds just
        // the real entries. Offsets 200, 0, 300 give three places and two owned objects. The plain
        // pointers stay valid as owned grows, since the objects themselves are on the heap.
        list->entries.reserve(count);
        list->owned.reserve(count);
        for (uint32_t i = 0; i < count; ++i) {
            const uint32_t at = ListItem(block, instanceList, i);
            if (at == 0) {
                list->entries.push_back(nullptr);
                continue;
            }
            auto instance = std::make_unique<RoomInstanceEntry>();
            if (!ReadInstance(block, at, options.keepCode, instance.get()))
                return Refuse(error, true, "room instance outside the file");
            list->entries.push_back(instance.get());
            list->owned.push_back(std::move(instance));
        }
        creationList = std::move(list);
    }

    if (!ReadList(block, block.U32(entry + kTilesWord), &count))
        return Refuse(error, true, "room tile list outside the file");
    if (count != 0) return Refuse(error, false, "Room tiles found\n");

    layerListOffset = layerFormat >= 2 ? block.U32(entry + kLayersWord) : 0;
    sequenceListOffset = layerFormat >= 3 ? block.U32(entry + kSequencesWord) : 0;
    // This count serves the check alone; the next call overwrites it with the sequence count,
    // which the loop below relies on. For older layer formats the offset is 0 and the list counts
    // as empty.
    if (!ReadList(block, layerListOffset, &count))
        return Refuse(error, true, "room layer list outside the file");
    if (!ReadList(block, sequenceListOffset, &count))
        return Refuse(error, true, "room sequence list outside the file");
    // The sequence list holds sequence indices (the sequences are read
    // later; the room places them when it starts).
    sequenceList.clear();
    for (uint32_t i = 0; i < count; ++i)
        sequenceList.push_back(static_cast<int32_t>(ListItem(block, sequenceListOffset, i)));
    if (!block.Ok()) return Refuse(error, true, "room record outside the file");
    if (!BuildLayersFromChunk(this, block.Data(), block.Size(), layerListOffset))
        return Refuse(error, true, "room layer record malformed");
    return true;
}

// Reads the count and the record offsets from body but resolves those offsets in block. A refused
// room ends the load at once: its unique_ptr destroys it, while the slots set before it stay as
// they are.
bool LoadRoomChunk(GameDataCursor& body, GameDataCursor& block, const RoomLoadOptions& options,
                   RoomChunkError* error) {
    const uint32_t count = body.U32(0);
    if (!body.Ok() || !body.Has(4, uint64_t{count} * 4) || count > static_cast<uint32_t>(INT32_MAX))
        return Refuse(error, true, "room count past the chunk");
    SetRoomCount(static_cast<int32_t>(count));
    for (uint32_t i = 0; i < count; ++i) {
        const int32_t index = static_cast<int32_t>(i);
        const uint32_t entry = body.U32(4 + uint64_t{i} * 4);
        // A zero offset still takes up a slot, so the rooms after it keep their indices.
        if (entry == 0) {
            SetRoomSlot(index, nullptr, nullptr);
            continue;
        }
        auto room = std::make_unique<CRoom>();
        if (!room->LoadFromChunk(block, entry, options, error)) return false;
        // Copied out first because the order in which arguments are evaluated is not fixed:
        // room->name inside the call could be read after release had emptied the pointer.
        const std::string name = room->name;
        SetRoomSlot(index, room.release(), name.c_str());
    }
    // Cameras made from now on lie above the room resources' cameras.
    GetCameraManager().FreezeFreeHint();
    return true;
}
