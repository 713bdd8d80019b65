// The pump through which long-running script code lets the host handle its
// window messages. The script runtime declares it; the program's top
// installs the window layer's pump. The null pump (while none is installed)
// does nothing.
//
// Main thread only.
#pragma once

class IMessagePump {
public:
    virtual ~IMessagePump() = default;
    // Handles the window messages waiting now, once.
    virtual void Pump() = 0;
};

// The installed pump; the null one while none is installed.
IMessagePump& GetMessagePump();
// Installs a pump (not owned; it must outlive its use); null goes back to
// the null one.
void SetMessagePump(IMessagePump* pump);

// Runs the installed pump once.
inline void ProcessMessages() {
    GetMessagePump().Pump();
}
