#include "Platform/WindowServices.h"

#include "Platform/WindowServicesNull.h"

namespace {

IWindowServices* g_windowServices = nullptr;

} // namespace

IWindowServices& GetWindowServices() {
    return g_windowServices != nullptr ? *g_windowServices : GetNullWindowServices();
}

void SetWindowServices(IWindowServices* services) {
    g_windowServices = services;
}
