// The console's listener for tests, made from a plain function: one object
// per function, never destroyed (any thread that prints may read it while the
// process runs).
#pragma once

#include "Platform/Console.h"

template <void (*Function)(const char* text)>
IConsoleListener* ConsoleListenerOf() {
    class Listener final : public IConsoleListener {
    public:
        void Line(const char* text) override { Function(text); }
    };
    static constinit Listener listener;
    return &listener;
}
