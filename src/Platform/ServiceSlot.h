// The installed back end of one interface: the interface's own class serves
// as its null back end (its methods do nothing) until a real back end is
// installed, and installing null goes back to it. One slot per interface
// for the whole program; the back end is not owned. Main thread only.
#pragma once

template <class Interface>
class ServiceSlot {
public:
    static Interface& Get() { return *Current(); }
    static void Set(Interface* backEnd) { Current() = backEnd != nullptr ? backEnd : &Null(); }

private:
    static Interface& Null() {
        static Interface null;
        return null;
    }
    static Interface*& Current() {
        static Interface* current = &Null();
        return current;
    }
};
