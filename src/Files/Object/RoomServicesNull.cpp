#include "Files/Object/RoomServicesNull.h"

#include "Files/Code/Code_RunState.h"
#include "Files/Object/Instance.h"

#include <cstddef>

namespace {

class NullRoomServices final : public IRoomServices {
public:
    bool IsCurrent() override { return Run_Room != nullptr; }
    void SetCurrent(bool current) override {
        Run_Room = current ? reinterpret_cast<CRoom*>(m_placeholder) : nullptr;
        m_persistent = false;
    }
    bool IsPersistent() override { return Run_Room != nullptr && m_persistent; }
    void SetPersistent(bool persistent) override { m_persistent = persistent; }
    // The placeholder room has no size of its own.
    void GetSize(int32_t& width, int32_t& height) override {
        width = 1;
        height = 1;
    }
    CInstance* ActiveListHead() override { return m_head; }
    void AddActive(CInstance* instance) override {
        RemoveActive(instance);
        instance->m_pNextActive = nullptr;
        if (m_tail != nullptr)
            m_tail->m_pNextActive = instance;
        else
            m_head = instance;
        m_tail = instance;
    }
    void RemoveActive(CInstance* instance) override {
        CInstance* previous = nullptr;
        for (CInstance* current = m_head; current != nullptr; current = current->m_pNextActive) {
            if (current != instance) {
                previous = current;
                continue;
            }
            if (previous != nullptr)
                previous->m_pNextActive = current->m_pNextActive;
            else
                m_head = current->m_pNextActive;
            if (m_tail == current) m_tail = previous;
            current->m_pNextActive = nullptr;
            return;
        }
    }
    // The placeholder room has no views and no cameras.
    bool GetView(int32_t, bool*, int32_t*) override { return false; }
    bool GetCameraMatrices(int32_t, bool, float*, float*) override { return false; }

private:
    CInstance* m_head = nullptr;
    CInstance* m_tail = nullptr;
    bool m_persistent = false;
    // What Run_Room points at while the room is on; never dereferenced.
    alignas(std::max_align_t) unsigned char m_placeholder[16] = {};
};

} // namespace

IRoomServices& GetNullRoomServices() {
    // Never destroyed: instances and values may still reach it while the
    // process ends.
    static NullRoomServices* const services = new NullRoomServices();
    return *services;
}
