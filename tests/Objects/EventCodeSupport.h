// Event code for tests: C++ event routines bound to objects through the real
// records. Each routine gets an entry of a compiled-function table, a code
// object made for that entry (as the game data's code entries are bound in
// compiled mode) and a CEvent holding it, entered in the object's event map.
#pragma once

#include "Core/Code.h"
#include "Core/CompiledGame.h"
#include "Core/RuntimeOptions.h"
#include "Objects/ObjectClass.h"

#include <array>
#include <cstdint>
#include <string>

namespace event_test {

class EventCode {
public:
    EventCode() : m_savedCompiled(g_CompiledCode) {
        g_CompiledCode = true;
        SetCompiledFunctionTable(m_entries.data(), static_cast<int32_t>(m_entries.size()));
    }
    // Delete the records (and so their code objects) first.
    ~EventCode() {
        SetCompiledFunctionTable(nullptr, 0);
        g_CompiledCode = m_savedCompiled;
    }
    EventCode(const EventCode&) = delete;
    EventCode& operator=(const EventCode&) = delete;

    // A new event whose code runs the routine (no code for null).
    CEvent* Make(EventFunction routine) {
        CEvent* event = new CEvent();
        if (routine == nullptr) return event;
        const int32_t index = m_used++;
        m_names[index] = "qxl_Object_test_" + std::to_string(index);
        m_entries[index] = CompiledFunction{m_names[index].c_str(), routine, nullptr};
        event->m_pCode = new CCode(index, 0);
        return event;
    }
    // Enters the routine as the object's own event (type, number).
    void Give(CObjectResource* object, int32_t type, int32_t number, EventFunction routine) {
        object->AddOwnEvent(type, number, Make(routine));
    }

private:
    static constexpr size_t kCapacity = 64;
    std::array<CompiledFunction, kCapacity> m_entries{};
    std::array<std::string, kCapacity> m_names;
    int32_t m_used = 0;
    bool m_savedCompiled;
};

} // namespace event_test
