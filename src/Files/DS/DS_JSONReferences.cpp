#include "Files/DS/DS_JSONReferences.h"

namespace {

constinit IJSONReferenceHost g_nullHost;
constinit IJSONReferenceHost* g_host = &g_nullHost;

} // namespace

IJSONReferenceHost& GetJSONReferenceHost() {
    return *g_host;
}

void SetJSONReferenceHost(IJSONReferenceHost* host) {
    g_host = host != nullptr ? host : &g_nullHost;
}
