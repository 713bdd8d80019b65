// The game description of the remote debugger (command 2): the code
// objects, the objects with their event code, the scripts, the built-in
// functions and variable names, the rooms with their creation code and the
// time lines, each section opened by its four-character tag. Byte-code
// addresses are those of the code objects' streams (0 for code compiled to
// native functions); the debugger hands them back to place breakpoints.
#include "Core/Code.h"
#include "Core/Function.h"
#include "Core/ScriptMain.h"
#include "Core/Variable.h"
#include "Debug/DebugLink.h"
#include "Debug/DebugWire.h"
#include "Motion/TimeLineMain.h"
#include "Objects/ObjectClass.h"
#include "Objects/ObjectMain.h"
#include "Objects/TimeLine.h"
#include "Platform/Console.h"
#include "Room/RoomMain.h"
#include "Room/RoomTable.h"

namespace {

// The four characters are packed with the first one in the highest byte: 0x56, 0x45, 0x52, 0x5F
// spell VER_.
constexpr uint32_t kTagVersion = 0x5645525F;   // VER_
constexpr uint32_t kTagCode = 0x434F4445;      // CODE
constexpr uint32_t kTagObjects = 0x4F424A5F;   // OBJ_
constexpr uint32_t kTagScripts = 0x53435254;   // SCRT
constexpr uint32_t kTagFunctions = 0x46554E43; // FUNC
constexpr uint32_t kTagRooms = 0x43434F44;     // CCOD
constexpr uint32_t kTagTimeLines = 0x544D4C4E; // TMLN
constexpr uint32_t kDescriptionVersion = 18;
// Each object writes exactly this many event lists, for types 0 to 14. An event whose type lies
// outside that range matches no pass and is not written.
constexpr int32_t kEventTypes = 15;
// Variable i goes out as 100000 + i, and the limit kept in the link state is counted from the same
// base.
constexpr int32_t kVariableNameBase = 100000;

// Accepts null, so callers can pass on the result of a failed lookup. Null and code without a
// stream both give 0.
uint64_t ByteCodeAddress(const CCode* code) {
    if (code == nullptr || code->m_pVM == nullptr) return 0;
    return reinterpret_cast<uint64_t>(code->m_pVM->m_pCode);
}

// A linear walk of the code list that returns null when no object has the index. WriteRooms calls
// it once for each instance that names creation code.
CCode* FindCodeByIndex(int32_t index) {
    for (CCode* code = g_pFirstCode; code != nullptr; code = code->m_pNext)
        if (code->m_index == index) return code;
    return nullptr;
}

// The list's length is known only after the walk, so a count word is reserved first and patched
// once the records are out.
void WriteCodeObjects(DebugWriter& out) {
    const size_t count = out.Placeholder();
    uint32_t written = 0;
    for (const CCode* code = g_pFirstCode; code != nullptr; code = code->m_pNext) {
        out.U32(static_cast<uint32_t>(code->m_index));
        Debug_WriteString(out, code->m_pName);
        ++written;
    }
    out.Patch(count, written);
    DebugConsole->Output("%d code buffers added (%d)\n", static_cast<int32_t>(written),
                         static_cast<int32_t>(out.Size()));
}

void WriteObjects(DebugWriter& out) {
    const size_t count = out.Placeholder();
    uint32_t written = 0;
    for (const CObjectResource* object : ObjectsInTableOrder()) {
        out.U32(static_cast<uint32_t>(object->m_index));
        out.U32(object->m_flags);
        // Signed indices go out with their bits unchanged, so -1 arrives as 0xFFFFFFFF. The same
        // holds for the mask, the depth and the parent.
        out.U32(static_cast<uint32_t>(object->m_spriteIndex));
        out.U32(static_cast<uint32_t>(object->m_maskIndex));
        out.U32(static_cast<uint32_t>(object->m_depth));
        out.U32(static_cast<uint32_t>(object->m_parentIndex));
        Debug_WriteString(out, object->m_pName);
        // The whole event map is walked once per type. That groups the events by type, and a type
        // without events still writes a count of 0, so the reader can tell the types apart by
        // position alone.
        for (int32_t type = 0; type < kEventTypes; ++type) {
            const size_t events = out.Placeholder();
            uint32_t eventCount = 0;
            for (const CEventMap::Entry& entry : object->m_events) {
                // Every test comes before the first write of a record, so a skipped entry leaves
                // no partial record and eventCount matches what was written.
                if (EventKeyType(entry.key) != type || entry.value == nullptr) continue;
                const CCode* code = entry.value->m_pCode;
                if (code == nullptr) continue;
                out.U32(static_cast<uint32_t>(EventKeyNumber(entry.key)));
                out.U32(static_cast<uint32_t>(code->m_index));
                out.U64(ByteCodeAddress(code));
                Debug_WriteString(out, code->m_pName);
                ++eventCount;
            }
            out.Patch(events, eventCount);
        }
        ++written;
    }
    out.Patch(count, written);
}

void WriteScripts(DebugWriter& out) {
    const int32_t scripts = Script_Count();
    out.U32(static_cast<uint32_t>(scripts > 0 ? scripts : 0));
    for (int32_t i = 0; i < scripts; ++i) {
        const CScript* script = Script_GetScript(i);
        const CCode* code = script != nullptr ? script->m_pCode : nullptr;
        if (code == nullptr) {
            // This one word stands in place of the index and both addresses, so the reader must
            // test for it before it reads any address. The name follows in either case.
            out.U32(kDebugNone);
        } else {
            // The top bit of the index is cleared: 0x80000005 would go out as 5.
            out.U32(static_cast<uint32_t>(code->m_index) & 0x7FFFFFFFu);
            const uint64_t address = ByteCodeAddress(code);
            out.U64(address);
            // The stream of a script starts at its entry.
            out.U64(address);
        }
        // A missing script still writes its name field, which keeps the n-th record in step with
        // script index n.
        Debug_WriteString(out, script != nullptr ? script->m_pName : nullptr);
    }
}

// Functions carry no id: the position in the list is the id, so each one is written, named or not.
// Variables without a name are left out, so each written variable carries its id and the count is
// patched afterwards.
void WriteFunctions(DebugWriter& out) {
    const int32_t functions = GetBuiltinFunctionCount();
    out.U32(static_cast<uint32_t>(functions));
    for (int32_t id = 0; id < functions; ++id) {
        const char* name = nullptr;
        GetBuiltinFunctionEntry(id, &name, nullptr, nullptr);
        Debug_WriteString(out, name);
    }
    const size_t count = out.Placeholder();
    int32_t written = 0;
    const int32_t names = GetGlobalVariableCount();
    for (int32_t i = 0; i < names; ++i) {
        const char* name = GetGlobalVariableName(i);
        if (name == nullptr) continue;
        out.S32(kVariableNameBase + i);
        Debug_WriteString(out, name);
        ++written;
    }
    out.Patch(count, static_cast<uint32_t>(written));
    // One past the highest id that can occur, with unnamed variables counted too: 300 names give
    // 100300. Writing the description thus also updates the link state.
    GetDebugLinkState().variableNameLimit = names + kVariableNameBase;
}

void WriteRooms(DebugWriter& out) {
    int32_t instancesWritten = 0;
    const int32_t rooms = GetRoomCount();
    out.U32(static_cast<uint32_t>(rooms > 0 ? rooms : 0));
    for (int32_t index = 0; index < rooms; ++index) {
        const CRoom* room = GetRoomByIndex(index);
        Debug_WriteString(out, GetRoomName(index));
        const CCode* creation = room != nullptr ? room->creationCode : nullptr;
        if (creation != nullptr) {
            out.U32(static_cast<uint32_t>(creation->m_index));
            out.U64(ByteCodeAddress(creation));
        } else {
            // A room without creation code writes only this word, with no address after it.
            out.U32(kDebugNone);
        }
        const size_t count = out.Placeholder();
        uint32_t written = 0;
        if (room != nullptr && room->creationList != nullptr) {
            for (const RoomInstanceEntry* entry : room->creationList->entries) {
                // Entries dropped here or by the failed lookup below must not advance
                // instancesWritten, or later instances would take the wrong names. With the first
                // and third entries written and the second dropped, the third takes name 1.
                if (entry == nullptr || entry->id < 0 || entry->creationCode < 0) continue;
                const CCode* code = FindCodeByIndex(entry->creationCode);
                if (code == nullptr) continue;
                out.U32(static_cast<uint32_t>(code->m_index));
                out.U64(ByteCodeAddress(code));
                // The n-th instance written, counted over all rooms, takes
                // the n-th name of the debug-information file.
                Debug_WriteString(out, DebugLink_DebugInstanceName(instancesWritten++));
                out.U32(static_cast<uint32_t>(entry->id));
                ++written;
            }
        }
        out.Patch(count, written);
    }
}

// Walks table slots, not just existing time lines, so that a record's position is the time line's
// index.
void WriteTimeLines(DebugWriter& out) {
    int32_t highest = -1;
    int32_t slots = 0;
    TimeLine_CountTable(&highest, &slots);
    out.U32(static_cast<uint32_t>(slots > 0 ? slots : 0));
    for (int32_t index = 0; index < slots; ++index) {
        const CTimeLine* timeLine = TimeLine_Get(index);
        if (timeLine == nullptr) {
            Debug_WriteString(out, "<undefined>");
            out.U32(0);
            continue;
        }
        Debug_WriteString(out, timeLine->GetName());
        const int32_t moments = timeLine->GetMomentCount();
        out.U32(static_cast<uint32_t>(moments));
        for (int32_t m = 0; m < moments; ++m) {
            out.U32(static_cast<uint32_t>(timeLine->GetMomentTime(m)));
            // The word is followed as a CEvent pointer only when it is non-zero and its lowest bit
            // is clear. Any other word is reported as having no code.
            const uintptr_t word = timeLine->GetEvent(m);
            const CCode* code =
                word != 0 && (word & 1) == 0 ? reinterpret_cast<const CEvent*>(word)->m_pCode : nullptr;
            out.U32(code != nullptr ? static_cast<uint32_t>(code->m_index) : kDebugNone);
            // Unlike in the script and room records, the address is written even without code, as
            // 0, so moment records have one fixed layout.
            out.U64(ByteCodeAddress(code));
        }
    }
}

} // namespace

// Writes the version header and then the sections in a fixed order. Each tag goes out just before
// its section, and the section writers themselves write no tag.
void Debug_WriteGameDescription(DebugWriter& out) {
    out.U32(kTagVersion);
    out.U32(kDescriptionVersion);
    out.U32(0);
    out.U32(kTagCode);
    WriteCodeObjects(out);
    out.U32(kTagObjects);
    WriteObjects(out);
    out.U32(kTagScripts);
    WriteScripts(out);
    out.U32(kTagFunctions);
    WriteFunctions(out);
    out.U32(kTagRooms);
    WriteRooms(out);
    out.U32(kTagTimeLines);
    WriteTimeLines(out);
}
