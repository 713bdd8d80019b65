// Code objects: the runtime's handle on one piece of game code (a script, an
// object event, creation code or a timeline moment). In compiled mode a code
// object names an entry of the compiled-function table; in bytecode mode it
// owns a VMBuffer over the entry's instruction stream. Every code object is
// linked into one global list.
#pragma once

#include "Core/RValue.h"
#include "Platform/MemoryManager.h"

#include <cstdint>

struct CompiledFunction;
struct VMExec;
struct VMTranslation;
class VVObjectBase;

// An interpreter handler: (instruction word, stack pointer, operand words,
// context) -> new stack pointer.
using VMHandler = uint8_t* (*)(uint32_t instruction, uint8_t* stack, uint8_t* operand, VMExec* exec);

// An instruction stream with the tables the interpreter runs it from: one
// handler per instruction (plus a null entry) and, per 32-bit word, the
// number of the instruction starting there (-1 for operand words, plus a
// trailing 0). Buffers over the same stream share one set of tables, which
// lives until the last of them lets go. The plain loop runs a pre-decoded
// form of the stream (m_pTranslation), one operation per instruction, that
// calls the same handlers; branches and handlers still use the word map.
class VMBuffer : public MemoryManaged {
public:
    VMBuffer() = default;
    // Lets go of the tables; frees the stream unless it lies inside the
    // loaded game data.
    virtual ~VMBuffer();
    VMBuffer(const VMBuffer&) = delete;
    VMBuffer& operator=(const VMBuffer&) = delete;

    // Builds the handler and word index tables (once; shared by buffers over
    // the same stream).
    void Prepare();
    // Frees the tables when this buffer is the one that built them (both
    // pointers become null). Buffers that took them over keep using them until
    // they are destroyed.
    void FreeDebugTables();

    int32_t m_size = 0;
    int32_t m_localsCount = 0;
    int32_t m_flags = 0;
    uint8_t* m_pCode = nullptr;
    VMHandler* m_pHandlers = nullptr;
    int32_t* m_pWordIndex = nullptr;
    // The plain loop's pre-decoded form of the stream (Internal/VMFast.cpp), made on
    // the first run and rebuilt when the code words change.
    VMTranslation* m_pTranslation = nullptr;
};

class CCode : public MemoryManaged {
public:
    // Bit 31 of index is a flag kept in the kind bits. Compiled mode: name and
    // routine from the compiled-function table; bytecode mode: a VMBuffer over
    // the code entry's record of the game data. Put at the head of the list.
    CCode(int32_t index, int32_t kind);
    // Unlinks the object unless detached, destroys the bytecode buffer and the
    // debug buffer (whose words belong to the debug information) and releases
    // the value slot.
    virtual ~CCode();
    CCode(const CCode&) = delete;
    CCode& operator=(const CCode&) = delete;

    CCode* m_pNext = nullptr;
    int32_t m_kind = 0; // the kind given at construction plus one
    bool m_flag = true;
    const char* m_pSource = "";
    // Filled by the interpreter and the debugger link.
    uintptr_t m_runtimeFields[4] = {};
    RValue m_value;
    VMBuffer* m_pVM = nullptr;
    VMBuffer* m_pVMDebug = nullptr;
    const char* m_pSource2 = "";
    const char* m_pName = nullptr;
    int32_t m_index = 0;
    CompiledFunction* m_pFunction = nullptr;
    bool m_detached = false;
    int32_t m_scriptFlag = 0;
    int32_t m_localsCount = 0;
    int32_t m_argumentCount = 0;
    int32_t m_kindBits = 0;
    VVObjectBase* m_pStaticStruct = nullptr;
};

// The global code list: newest first.
extern CCode* g_pFirstCode;
extern int32_t g_TotalCodeBlocks;

// The number of instructions of a stream (a word, plus its operand when bit 30
// is set); trailing bytes that cannot hold a word are not counted.
int32_t CountVMInstructions(const uint8_t* code, int32_t size);
