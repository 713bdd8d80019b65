// The null back end of the sequence services (Sequences.h): no sprite has a
// sequence, a room has no sequence element to broadcast to or advance, and
// no message is ever gathered. Main thread only.
#pragma once

#include "Sprites/Sequences.h"

class NullSequenceServices : public ISequenceServices {
public:
    void BroadcastEvent(CRoom* /*room*/, int32_t /*type*/, int32_t /*subtype*/) override {}
    void UpdateRoomSequences(CRoom* /*room*/) override {}
    void DispatchSpriteBroadcastMessages() override {}
    void ClearSpriteBroadcastMessages() override {}
    int32_t SequenceFromArgument(const RValue* /*args*/, int /*n*/) override { return -1; }
    CSequence* GetSequence(int32_t /*index*/) override { return nullptr; }
    CSequenceInstance* GetInstance(int32_t /*index*/) override { return nullptr; }
    void InvokeInstanceEvent(CSequenceInstance* /*instance*/, int32_t /*kind*/,
                             int32_t /*subKind*/) override {}
    bool InstanceValue(CSequenceInstance* /*instance*/, RValue& /*result*/) override { return false; }
    bool SequenceValue(CSequence* /*sequence*/, RValue& /*result*/) override { return false; }
    CSequence* LoadSpriteSequence(GameDataCursor& /*block*/, uint64_t /*record*/) override { return nullptr; }
    void CreateRoomSequenceElements(CRoom* /*room*/, const int32_t* /*indices*/, int32_t /*count*/) override {
    }
    bool CreateElementInstance(CRoom* /*room*/, CLayerSequenceElement* /*element*/) override { return false; }
    void ReleaseElementInstance(CRoom* /*room*/, CLayerSequenceElement* /*element*/) override {}
    void DrawSequenceElement(const float* /*cullRect*/, CLayer* /*layer*/,
                             CLayerSequenceElement* /*element*/) override {}
};

// The null back end (what GetSequenceServices gives while none is installed).
ISequenceServices& GetNullSequenceServices();
