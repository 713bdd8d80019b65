// What the rollback state tests share: a running room with a managed object
// whose Destroy and Clean Up events are logged, an unmanaged one, byte
// strings built field by field, and saves and loads of the room's state.
#pragma once

#include "../Core/RuntimeTestSupport.h"
#include "../Objects/EventCodeSupport.h"
#include "../Objects/RoomTestSupport.h"
#include "Base/IBuffer.h"
#include "Base/Random.h"
#include "Core/Variable.h"
#include "Events/EventNumbers.h"
#include "Multiplayer/RollbackState.h"
#include "Objects/ObjectLists.h"
#include "Sequences/AnimCurve.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace rollback_test {

using namespace runtime_test;

// Gives rollback tests a live room to save and restore. SetUp registers one managed object whose
// Destroy and Clean Up events run LogEvent, and one object without the managed flag. Tests then
// create instances, set their variables, take a snapshot with Save or SaveState, change the room
// and put the instances back with Load. The event log is shared by the whole process, so SetUp
// empties it as its last step and a test sees just the events logged after that.
inline std::vector<std::string> g_events;

// Serves both events and tells them apart by CurrentEventType, so anything but Destroy is logged
// as clean up. Id 12 destroyed gives "destroy 12".
inline void LogEvent(CInstance* self, CInstance*) {
    const char* what = CurrentEventType == kEventTypeDestroy ? "destroy" : "clean up";
    g_events.push_back(std::string(what) + " " + std::to_string(AsInstanceCore(self)->m_id));
}

// Little-endian bytes built field by field, to compare states with.
struct Bytes {
    std::vector<uint8_t> data;
    // Appends the value's own memory, so T sets the width and no padding goes between fields:
    // U8(1) then I32(2) gives five bytes, 01 02 00 00 00.
    template <typename T>
    Bytes& Put(T value) {
        const auto* p = reinterpret_cast<const uint8_t*>(&value);
        data.insert(data.end(), p, p + sizeof value);
        return *this;
    }
    Bytes& U8(uint8_t v) { return Put(v); }
    Bytes& I32(int32_t v) { return Put(v); }
    Bytes& U32(uint32_t v) { return Put(v); }
    Bytes& F32(float v) { return Put(v); }
    Bytes& F64(double v) { return Put(v); }
    Bytes& U64(uint64_t v) { return Put(v); }
    // The terminating zero is kept: "ab" adds three bytes and an empty text adds one.
    Bytes& Text(const char* text) {
        data.insert(data.end(), text, text + std::strlen(text) + 1);
        return *this;
    }
};

// The bytes a buffer holds from 0 to its position.
inline std::vector<uint8_t> Written(IBuffer& buffer) {
    return std::vector<uint8_t>(buffer.GetData(), buffer.GetData() + buffer.GetPosition());
}

class RollbackStateTest : public testing::Test {
protected:
    void SetUp() override {
        BeginRuntimeTest();
        InitObjectTable();
        SetRoomServices(&GetRoomModuleServices());
        m_player = CreateObjectResource(0, "obj_player", -1);
        m_player->m_flags |= OBJECT_RESOURCE_FLAG_MANAGED;
        m_code.Give(m_player, kEventTypeDestroy, 0, LogEvent);
        m_code.Give(m_player, kEventTypeCleanUp, 0, LogEvent);
        m_scenery = CreateObjectResource(1, "obj_scenery", -1);
        AddInternalObject(2);
        PrepareObjectEvents();
        room_test::BeginEmptyRoom(m_entryBytes);
        // A fatal failure here skips the test body, but TearDown still runs.
        ASSERT_NE(Run_Room, nullptr);
        g_events.clear();
    }
    // The room ends while its services are still set; they are cleared afterwards.
    void TearDown() override {
        room_test::EndRooms();
        SetRoomServices(nullptr);
        Events_ResetState();
        EndRuntimeTest();
    }

    CInstance* Make(int32_t objectIndex, float x = 0.0f, float y = 0.0f) {
        return Run_Room->CreateInstance(x, y, objectIndex);
    }
    // Creates the name's slot and the instance's cell when missing, so the result can be written
    // to at once. Use FindVar to test for presence.
    static RValue* Var(CInstance* instance, const char* name) {
        return AsObject(instance)->GetOrCreateSlot(FindOrAddVariableSlot(name));
    }
    // Null in three cases: the name has no slot number, the instance has no cell for it, or the
    // cell is unset.
    static RValue* FindVar(CInstance* instance, const char* name) {
        const int32_t slot = FindVariableSlot(name);
        RValue* cell = slot >= 0 ? AsObject(instance)->FindSlot(slot) : nullptr;
        return cell != nullptr && (cell->kind & KIND_MASK) != VALUE_UNSET ? cell : nullptr;
    }
    static void SetReal(RValue* cell, double value) {
        // The old value gives up its reference before it is overwritten, since afterwards nothing
        // would point to it.
        cell->ReleaseIfCounted();
        *cell = MakeRealValue(value);
        cell->flags = PROPERTY_DEFAULT;
    }
    static void SetStruct(RValue* cell, VVObjectBase* object) {
        cell->ReleaseIfCounted();
        cell->pObject = object;
        cell->flags = PROPERTY_DEFAULT;
        cell->kind = VALUE_OBJECT;
    }
    static VVObjectBase* NewStruct() {
        RValueHolder value;
        CreateStructValue(&value);
        return value.pObject;
    }
    static void SetInstanceRef(RValue* cell, int32_t id) {
        cell->ReleaseIfCounted();
        cell->v64 = ReferenceBits(kRefTypeInstance, id);
        cell->flags = PROPERTY_DEFAULT;
        cell->kind = VALUE_REF;
    }

    // Saves the running room's instances; the instance bytes and the id list.
    std::vector<uint8_t> Save(std::vector<int32_t>* ids) {
        Buffer_Standard buffer(16, BUFFER_KIND_GROW, 1);
        int32_t count = -1;
        EXPECT_TRUE(SerializeInstances(&buffer, ids, &count));
        // The id list holds one entry more than the reported count: three instances give four
        // entries.
        EXPECT_EQ(count, static_cast<int32_t>(ids->size()) - 1);
        return Written(buffer);
    }
    // A whole state as the session writes it: frame, room, the instances,
    // an input block of inputBytes and the random state.
    std::vector<uint8_t> SaveState(uint64_t frame, std::vector<int32_t>* ids, int32_t inputBytes = 8) {
        Buffer_Standard buffer(16, BUFFER_KIND_GROW, 1);
        const int32_t room = 0;
        // Frame and room take 8 + 4 = 12 bytes, so the instance bytes start at offset 12.
        buffer.WriteBlock(BUFFER_U8, &frame, sizeof frame);
        buffer.WriteBlock(BUFFER_U8, &room, sizeof room);
        int32_t count = 0;
        EXPECT_TRUE(SerializeInstances(&buffer, ids, &count));
        const std::vector<uint8_t> input(static_cast<size_t>(inputBytes), 0x5A);
        buffer.WriteBlock(BUFFER_U8, input.data(), inputBytes);
        RandomState random;
        SaveRandomState(random);
        buffer.WriteBlock(BUFFER_U8, &random, sizeof random);
        return Written(buffer);
    }
    // Expects bytes from Save; those from SaveState begin with the frame and room, which are not
    // instances.
    static void Load(const std::vector<uint8_t>& bytes, const std::vector<int32_t>* ids) {
        Buffer_Standard buffer(static_cast<int32_t>(bytes.size()), BUFFER_KIND_FIXED, 1);
        std::memcpy(buffer.GetData(), bytes.data(), bytes.size());
        ASSERT_TRUE(DeserializeInstances(&buffer, ids));
        // Loading must use up exactly what was saved; a leftover byte means the two sides disagree
        // on the layout.
        EXPECT_EQ(buffer.GetPosition(), static_cast<int32_t>(bytes.size()));
    }
    // Destroyed instances can still be linked in the active list, so they are filtered by flag.
    // The ids keep list order.
    static std::vector<int32_t> LiveIds() {
        std::vector<int32_t> ids;
        for (CInstance* i = Room_GetFirstActive(); i != nullptr; i = i->m_pNextActive)
            if ((i->m_flags & INSTANCE_FLAG_DESTROYED) == 0) ids.push_back(i->m_id);
        return ids;
    }

    CObjectResource* m_player = nullptr;
    CObjectResource* m_scenery = nullptr;
    event_test::EventCode m_code;
    uint8_t m_entryBytes[16] = {};
};

} // namespace rollback_test
