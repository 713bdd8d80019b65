#include "BareRuntime.h"

#include "Core/Code.h"
#include "Core/Entries.h"
#include "Core/Exception.h"
#include "Core/Function.h"
#include "Core/GC.h"
#include "Core/Internal/LoadedGameData.h"
#include "Core/Prototype.h"
#include "Core/RuntimeOptions.h"
#include "Core/ScriptMain.h"
#include "Core/Text.h"
#include "Core/VVObjectKinds.h"
#include "Core/Variable.h"
#include "Events/DataStructureReferences.h"
#include "Events/ReferencesNull.h"
#include "Platform/Clock.h"
#include "Platform/MainThread.h"
#include "Platform/MemoryManager.h"
#include "Run/GameFile.h"
#include "Run/InitFunctions.h"
#include "Run/RunServices.h"
#include "Storage/SaveArea.h"

#include <charconv>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace qxasm {

namespace {

bool g_initialised = false;

// qxasm_exact(v): a string naming v's kind and its exact value, so tests can
// tell a number from an int64 or a string holding the same digits: numbers in
// their shortest round-trip form, strings in quotes, anything else as the
// value printer writes it.
void F_QxasmExact(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    std::string text;
    if (argc < 1) {
        text = "unset";
    } else {
        const RValue& value = args[0];
        text = GetKindName(&value);
        text += ' ';
        const uint32_t kind = value.kind & 0xFFFFFFu;
        if (kind == VALUE_REAL) {
            char digits[64];
            const std::to_chars_result end = std::to_chars(digits, digits + sizeof(digits), value.val);
            text.append(digits, end.ptr);
        } else if (kind == VALUE_INT64) {
            text += std::to_string(value.v64);
        } else if (kind == VALUE_INT32) {
            text += std::to_string(value.v32);
        } else if (kind == VALUE_BOOL) {
            text += value.val != 0 ? "true" : "false";
        } else if (kind == VALUE_STRING) {
            const char* chars = value.pString != nullptr ? value.pString->text : nullptr;
            text += '"';
            text += chars != nullptr ? chars : "";
            text += '"';
        } else if (kind == VALUE_UNDEFINED) {
            text.pop_back();
        } else {
            CFormatBuffer printed(256);
            printed.Append(&value);
            text += printed.Text() != nullptr ? printed.Text() : "";
        }
    }
    CreateStringValue(&result, text.c_str());
}

// qxasm_undefined(): undefined, for passing it as an argument.
void F_QxasmUndefined(RValue&, CInstance*, CInstance*, int, RValue*) {}

// The game data block the program's code objects read: strings, code
// records and instruction streams, laid out as the game data file has them.
class ImageBuilder {
public:
    uint32_t Put32(uint32_t value) {
        const uint32_t at = static_cast<uint32_t>(m_bytes.size());
        for (int i = 0; i < 4; ++i)
            m_bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
        return at;
    }
    void Put16(uint16_t value) {
        m_bytes.push_back(static_cast<uint8_t>(value));
        m_bytes.push_back(static_cast<uint8_t>(value >> 8));
    }
    // A counted, zero-terminated text; returns the offset of its length word.
    uint32_t PutText(const std::string& text) {
        const uint32_t at = Put32(static_cast<uint32_t>(text.size()));
        m_bytes.insert(m_bytes.end(), text.begin(), text.end());
        m_bytes.push_back(0);
        while (m_bytes.size() % 4 != 0)
            m_bytes.push_back(0);
        return at;
    }
    uint32_t PutBytes(const std::vector<uint8_t>& bytes) {
        const uint32_t at = static_cast<uint32_t>(m_bytes.size());
        m_bytes.insert(m_bytes.end(), bytes.begin(), bytes.end());
        return at;
    }
    void Patch32(uint32_t at, uint32_t value) {
        for (int i = 0; i < 4; ++i)
            m_bytes[at + static_cast<uint32_t>(i)] = static_cast<uint8_t>(value >> (8 * i));
    }
    uint32_t Size() const { return static_cast<uint32_t>(m_bytes.size()); }
    std::vector<uint8_t>& Bytes() { return m_bytes; }

private:
    std::vector<uint8_t> m_bytes;
};

// Kept for the whole run: the code objects point into them.
std::vector<uint8_t>* g_image = nullptr;
std::vector<uint32_t>* g_stringOffsets = nullptr;
std::vector<uint32_t>* g_recordOffsets = nullptr;

void InstallImage(const Program& program) {
    ImageBuilder image;
    image.Put32(0); // offset 0 means "none"
    g_stringOffsets = new std::vector<uint32_t>();
    for (const std::string& text : program.strings)
        g_stringOffsets->push_back(image.PutText(text));
    std::vector<uint32_t> nameOffsets;
    for (const Body& body : program.bodies)
        nameOffsets.push_back(image.PutText(body.name) + 4);
    g_recordOffsets = new std::vector<uint32_t>();
    std::vector<uint32_t> codeFields;
    for (size_t i = 0; i < program.bodies.size(); ++i) {
        const Body& body = program.bodies[i];
        const uint32_t record = image.Put32(nameOffsets[i]);
        g_recordOffsets->push_back(record);
        image.Put32(static_cast<uint32_t>(body.code.size()));
        image.Put16(static_cast<uint16_t>(body.locals));
        image.Put16(static_cast<uint16_t>((body.args & 0x1FFF) | (body.flags << 13)));
        codeFields.push_back(image.Put32(0));
        image.Put32(0);
    }
    for (size_t i = 0; i < program.bodies.size(); ++i) {
        const uint32_t code = image.PutBytes(program.bodies[i].code);
        image.Patch32(codeFields[i], code - codeFields[i]);
    }
    g_image = new std::vector<uint8_t>(std::move(image.Bytes()));
    GameData_SetBlock(g_image->data(), g_image->size());
    GameData_SetStringTable(g_stringOffsets->data(), static_cast<int32_t>(g_stringOffsets->size()));
    GameData_SetCodeEntries(g_recordOffsets->data(), static_cast<int32_t>(g_recordOffsets->size()));
}

} // namespace

void UnloadProgram() {
    Script_Clear();
    while (g_pFirstCode != nullptr)
        delete g_pFirstCode;
    GameData_Reset();
    delete g_image;
    delete g_stringOffsets;
    delete g_recordOffsets;
    g_image = nullptr;
    g_stringOffsets = nullptr;
    g_recordOffsets = nullptr;
}

int32_t RuntimeResolver::Variable(const std::string& name, int32_t scope) {
    (void)scope;
    const int32_t builtin = FindBuiltinVariable(name.c_str());
    if (builtin >= 0) return builtin;
    return FindOrAddVariableSlot(name.c_str());
}

int32_t RuntimeResolver::Function(const std::string& name) {
    int32_t id = -1;
    FindFunctionId(name.c_str(), &id);
    return id;
}

int32_t RuntimeResolver::Script(int32_t n) {
    // The program's scripts are appended after those already in the table.
    return 100000 + Script_Count() + n;
}

void InitBareRuntime() {
    if (g_initialised) return;
    g_initialised = true;
    // As the runner's start-up: small blocks come from the size-class pools.
    MemoryManager_InitLock();
    MarkMainThread();
    Timing_Init();
    SetRunnerLocales();
    g_CompiledCode = false;
    g_VariableNewLayout = true;
    InitQXLFunctions();
    RegisterBuiltinFunction("qxasm_exact", F_QxasmExact, 1);
    RegisterBuiltinFunction("qxasm_undefined", F_QxasmUndefined, 0);
    InitVariableTables(0, 0);
    // References to data structures name the live ones, as in the runner;
    // nothing else the runner's reference services know is here.
    SetReferenceServices(&GetDataStructureReferenceServices(GetNullReferenceServices()));
    // The bare runtime is a game of its own: its files go to the save area
    // named after the tool.
    SetSaveAreaGameName("qxasm");

    // The global object, the global scope and the root container, as loading
    // the game data makes them.
    SetNewObjectGeneration(4);
    MakeGlobalObject();
    g_pGlobalScope = VVObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
    AddToRootContainer(g_pGlobalScope);
    SetNewObjectGeneration(0);
    g_GCGenerations[4].Remember(g_pGlobalObject);
}

CCode* LoadProgram(const Program& program) {
    InstallImage(program);
    const int32_t first = Script_Count();
    for (size_t i = 0; i < program.bodies.size(); ++i) {
        const Body& body = program.bodies[i];
        const int32_t index = static_cast<int32_t>(i);
        CScript* script = new CScript(nullptr, index);
        const uint32_t constructorBit = body.constructor ? 0x80000000u : 0u;
        script->m_pCode = new CCode(static_cast<int32_t>(static_cast<uint32_t>(index) | constructorBit), 0);
        script->m_pName = script->m_pCode->m_pName;
        if (body.constructor) script->m_flags = INT32_MIN;
        Script_Add(script);
    }
    return Script_GetScript(first)->m_pCode;
}

int RunProgram(const Program& program) {
    CCode* main = LoadProgram(program);
    // The report of an uncaught exception ends the process with the program
    // loaded; it is unloaded on the way out (a second unload does nothing).
    std::atexit([] { UnloadProgram(); });
    CInstance* global = AsInstance(g_pGlobalObject);
    RValueHolder result;
    // A body that ends without returning a value (exit.e) gives undefined.
    result.kind = VALUE_UNDEFINED;
    try {
        ExecuteCode(global, global, main, &result, 0);
    } catch (const VVQXLException& exception) {
        std::fflush(stdout);
        // Reported while the program is still loaded: the unhandled-exception
        // handler may be one of its scripts. The report ends the process.
        ReportUnhandledException(exception);
    }
    {
        CFormatBuffer text(256);
        text.Append(&result);
        std::printf("%s\n", text.Text() != nullptr ? text.Text() : "");
        std::fflush(stdout);
    }
    UnloadProgram();
    return 0;
}

} // namespace qxasm
