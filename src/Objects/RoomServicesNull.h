// The null back end of the room services (Objects/RoomServices.h): Run_Room points at a
// placeholder record (never dereferenced) while set-up code has switched the
// room on, persistent when set-up code says so; the active list is a singly
// linked list through CInstance::m_pNextActive with a tail pointer. The
// placeholder has no views or cameras. Test doubles derive from the class
// and override what they answer. Main thread only.
#pragma once

#include "Core/RunState.h"
#include "Objects/Instance.h"
#include "Objects/RoomServices.h"

#include <cstddef>

class NullRoomServices : public IRoomServices {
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
    bool ActiveCameraIsPlain2D() override { return true; }
    bool ViewsEnabled() override { return false; }
    int32_t GetViewCamera(int32_t) override { return -1; }
    // The placeholder room has no name and keeps no deactivated list.
    const char* GetName() override { return ""; }
    CInstance* DeactivatedListHead() override { return nullptr; }
    // Nothing to keep up beyond the active list.
    void UpdateLayerScrolling() override {}
    void RemoveDestroyedInstances(bool /*includeNextFrame*/) override {}
    bool ApplyActivationChanges() override { return false; }
    void ApplyInstanceLayerChange(CInstance* /*instance*/) override {}

private:
    CInstance* m_head = nullptr;
    CInstance* m_tail = nullptr;
    bool m_persistent = false;
    // What Run_Room points at while the room is on; never dereferenced.
    alignas(std::max_align_t) unsigned char m_placeholder[16] = {};
};

// The null back end (what GetRoomServices gives while none is installed).
IRoomServices& GetNullRoomServices();
