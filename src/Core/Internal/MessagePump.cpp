#include "Core/Internal/MessagePump.h"

#include "Platform/PluginSlot.h"

namespace {

class NullMessagePump final : public IMessagePump {
public:
    void Pump() override {}
};

IMessagePump& GetNullMessagePump() {
    // Never destroyed: code may still pump while the process ends.
    static NullMessagePump* const pump = new NullMessagePump();
    return *pump;
}

PluginSlot<IMessagePump, &GetNullMessagePump> g_messagePump;

} // namespace

IMessagePump& GetMessagePump() {
    return g_messagePump.Get();
}

void SetMessagePump(IMessagePump* pump) {
    g_messagePump.Set(pump);
}
