/*
 * Stores event handlers in an ordered map and serves them through IEventTable. The setters write
 * to the same single table that GetNullEventTable returns, so a change shows at the next lookup.
 */
#include "Files/Object/EventsNull.h"

#include <map>
#include <tuple>

namespace {

class NullEventTable final : public IEventTable {
public:
    EventFunction FindOwnHandler(int32_t objectIndex, int32_t type, int32_t subtype) override {
        // Exact match only; climbing to the parents is left to PerformEvent.
        const auto found = m_handlers.find(Key{objectIndex, type, subtype});
        return found != m_handlers.end() ? found->second : nullptr;
    }

    using Key = std::tuple<int32_t, int32_t, int32_t>;
    std::map<Key, EventFunction> m_handlers;
};

NullEventTable& NullTable() {
    // Never destroyed: instances and values may still reach it while the
    // process ends.
    static NullEventTable* const table = new NullEventTable();
    return *table;
}

} // namespace

IEventTable& GetNullEventTable() {
    return NullTable();
}

void Event_SetHandler(int32_t objectIndex, int32_t type, int32_t subtype, EventFunction handler) {
    const NullEventTable::Key key{objectIndex, type, subtype};
    // Erasing an absent key does nothing, and setting a key twice keeps the later handler.
    if (handler == nullptr)
        NullTable().m_handlers.erase(key);
    else
        NullTable().m_handlers[key] = handler;
}

void Event_ClearHandlers() {
    NullTable().m_handlers.clear();
}
