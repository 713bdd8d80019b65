// The plug-in point of one subsystem interface: the back end installed at
// start-up, or the interface's null back end while none is installed.
// Interfaces are pure, so every back end (the null one included) implements
// each method; the null back end is a class of its own whose methods do
// nothing, or give the answer of "nothing there". Main thread only.
#pragma once

template <typename Interface, Interface& (*NullBackend)()>
class PluginSlot {
public:
    Interface& Get() const { return m_installed != nullptr ? *m_installed : NullBackend(); }
    // Not owned; it must outlive its use. Null goes back to the null back end.
    void Set(Interface* backend) { m_installed = backend; }

private:
    Interface* m_installed = nullptr;
};
