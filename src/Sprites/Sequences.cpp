#include "Sprites/Sequences.h"

#include "Platform/PluginSlot.h"
#include "Sprites/SequencesNull.h"

ISequenceServices& GetNullSequenceServices() {
    // Never destroyed: callers may still reach it while the process ends.
    static NullSequenceServices* const backend = new NullSequenceServices();
    return *backend;
}

namespace {

PluginSlot<ISequenceServices, &GetNullSequenceServices> g_sequenceServices;

} // namespace

ISequenceServices& GetSequenceServices() {
    return g_sequenceServices.Get();
}

void SetSequenceServices(ISequenceServices* services) {
    g_sequenceServices.Set(services);
}
