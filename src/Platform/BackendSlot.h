// The plug-in point of one subsystem interface: the back end installed at
// start-up, or the interface's null back end while none is installed.
// Main thread only.
#pragma once

template <typename Interface, Interface& (*NullBackend)()>
class BackendSlot {
public:
    Interface& Get() const { return m_installed != nullptr ? *m_installed : NullBackend(); }
    // Not owned; it must outlive its use. Null goes back to the null back end.
    void Set(Interface* backend) { m_installed = backend; }

private:
    Interface* m_installed = nullptr;
};
