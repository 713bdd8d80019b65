// The sequence module as the room, the step and the layer built-ins reach
// it (Sprites/Sequences.h), and the binding of the sequences' event
// functions at game start.
#include "Sequences/SequencePlayback.h"

#include "Core/Function.h"
#include "Core/GC.h"
#include "Core/Method.h"
#include "Core/RunState.h"
#include "Core/VVObjectKinds.h"
#include "Objects/Instance.h"
#include "Sequences/SequenceChunk.h"
#include "Sequences/SequenceDraw.h"

#include <cstdlib>

#include <memory>

namespace {

// A sequence as the sprite and layer code read it: its settings, refreshed
// each time the module hands it out.
class SequenceAssetView final : public CSequence {
public:
    // Keeps a plain pointer back to the sequence. The sequence owns the view through assetView, so
    // the pointer holds for as long as the view does.
    explicit SequenceAssetView(CSequenceObject* owner) : owner_(owner) {}
    CSequenceObject* Owner() const { return owner_; }
    // Copies these three settings, so a view pointer that a caller keeps shows later changes to
    // them only after the next ViewOf. The methods below read the owner directly instead.
    void Refresh() {
        m_playbackSpeed = owner_->playbackSpeed;
        m_playbackSpeedType = owner_->playbackSpeedType;
        m_length = owner_->length;
    }
    bool HasFramesTrack() const override { return FramesTrack() != nullptr; }
    int32_t GetKeyframeCount() const override {
        const auto* track = FramesTrack();
        // OwnStore is a checked cast that gives null when the store is no longer of the track's
        // key class, so both a missing track and a replaced store count as 0 keyframes.
        const auto* store = track != nullptr ? track->OwnStore() : nullptr;
        return store != nullptr ? store->count : 0;
    }
    void GetKey(int32_t k, float* start, float* length) const override {
        const auto* track = FramesTrack();
        const auto* store = track != nullptr ? track->OwnStore() : nullptr;
        // An index outside 0 to count - 1 gives a zero start and length, so both outputs are set
        // on every path.
        if (store == nullptr || k < 0 || k >= store->count) {
            *start = *length = 0.0f;
            return;
        }
        *start = store->keys[k]->frame;
        *length = store->keys[k]->length;
    }
    float EvaluateFrameIndex(float head) const override {
        const auto* track = FramesTrack();
        return track != nullptr ? track->EvaluateFrameIndex(head) : -1.0f;
    }
    // Hands head and direction on by pointer and returns only whether the head wrapped. The
    // finished flag is required by the call but dropped here, so callers learn nothing of it.
    bool ApplyLoopMode(float* head, float* direction) const override {
        bool finished = false;
        bool wrapped = false;
        ApplySequenceLoopMode(*owner_, head, direction, &finished, &wrapped);
        return wrapped;
    }
    bool HasMessageKeys() const override {
        return owner_->messageEventKeyframes != nullptr && owner_->messageEventKeyframes->count > 0;
    }
    // The direction comes from the order of the two positions: from 2 to 5 gives 1.0, from 5 to 2
    // gives -1.0, and equal positions count as forward. The speed argument stays at 1.0.
    void GatherKeyframeEvents(int32_t instanceId, float from, float to) override {
        SequenceManager::GatherSequenceKeyframeEvents(owner_, instanceId, g_GameClock.GetFPS(), 1.0f,
                                                      to >= from ? 1.0f : -1.0f, from, to);
    }

private:
    // Looks at the first track of the list only; a sprite-frames track further down is not found.
    // The type test is what makes the static_cast valid.
    const CSequenceSpriteFramesTrack* FramesTrack() const {
        const CSequenceBaseTrack* first = owner_->tracks;
        return first != nullptr && first->type == kTrackSpriteFrames
                   ? static_cast<const CSequenceSpriteFramesTrack*>(first)
                   : nullptr;
    }
    CSequenceObject* owner_;
};

// One view per sequence object, made on first use and freed with it.
SequenceAssetView* ViewOf(CSequenceObject* sequence) {
    if (sequence == nullptr) return nullptr;
    // The unique_ptr in the sequence owns the view, so callers must not delete what they get. The
    // static_cast below relies on this being the one place here that fills assetView.
    if (sequence->assetView == nullptr) sequence->assetView = std::make_unique<SequenceAssetView>(sequence);
    auto* view = static_cast<SequenceAssetView*>(sequence->assetView.get());
    view->Refresh();
    return view;
}

// Releases what the result held before overwriting it, since a counted value would otherwise lose
// its reference. No count is taken on the new object.
void SetObjectResult(RValue& result, VVObjectBase* object) {
    result.ReleaseIfCounted();
    result.pObject = object;
    result.flags = 0;
    result.kind = VALUE_OBJECT;
}

class SequenceModuleServices final : public ISequenceServices {
public:
    void BroadcastEvent(CRoom* room, int32_t type, int32_t subtype) override {
        SequenceManager::BroadcastEvent(room, type, subtype);
    }
    void UpdateRoomSequences(CRoom* room) override { SequenceManager::UpdateRoomSequences(room); }
    void DispatchSpriteBroadcastMessages() override { SequenceManager::DispatchSpriteBroadcastMessages(); }
    void ClearSpriteBroadcastMessages() override { SequenceManager::ClearSpriteBroadcastMessages(); }
    // Turns a script argument, either a sequence object or a number, into a sequence index, with
    // -1 for anything that names no current sequence.
    int32_t SequenceFromArgument(const RValue* args, int n) override {
        const RValue& value = args[n];
        if ((value.kind & KIND_MASK) == VALUE_OBJECT) {
            VVObjectBase* object = value.pObject;
            if (object == nullptr || object->m_kind != kObjectKindSequence) return -1;
            auto* sequence = static_cast<CSequenceObject*>(object);
            // The object must still be the one the manager holds at its index. If slot 4 is empty
            // or holds another sequence, an object with index 4 gives -1.
            return SequenceManager::GetSequence(sequence->index) == sequence ? sequence->index : -1;
        }
        // A value that is not an object is read as a number: 7 stays 7 when the manager has a
        // sequence there, and becomes -1 when it has none.
        const int32_t index = RValueToInt32(&value);
        return SequenceManager::GetSequence(index) != nullptr ? index : -1;
    }
    CSequence* GetSequence(int32_t index) override { return ViewOf(SequenceManager::GetSequence(index)); }
    CSequenceInstance* GetInstance(int32_t index) override { return SequenceManager::GetInstance(index); }
    void InvokeInstanceEvent(CSequenceInstance* instance, int32_t kind, int32_t subKind) override {
        SequenceManager::InvokeInstanceEvent(dynamic_cast<CSequenceInstanceObject*>(instance), kind, subKind);
    }
    bool InstanceValue(CSequenceInstance* instance, RValue& result) override {
        auto* object = dynamic_cast<CSequenceInstanceObject*>(instance);
        // On false the result is left untouched, so the caller's previous value is still in it.
        if (object == nullptr) return false;
        SetObjectResult(result, object);
        return true;
    }
    bool SequenceValue(CSequence* sequence, RValue& result) override {
        // Scripts are given the sequence object behind the view, never the view itself, which is
        // not a VVObjectBase the result could hold.
        auto* view = dynamic_cast<SequenceAssetView*>(sequence);
        if (view == nullptr) return false;
        SetObjectResult(result, view->Owner());
        return true;
    }
    CSequence* LoadSpriteSequence(GameDataCursor& block, uint64_t record) override {
        auto* sequence = new CSequenceObject();
        // The record follows the block's first word (not read).
        if (!LoadSequenceFromChunk(sequence, block, record)) return nullptr;
        // Added to the root container only after the load has succeeded. ViewOf then makes the
        // view and fills it with the loaded settings.
        AddToRootContainer(sequence);
        return ViewOf(sequence);
    }
    void CreateRoomSequenceElements(CRoom* room, const int32_t* indices, int32_t count) override {
        SequenceManager::CreateRoomSequenceElements(room, indices, count);
    }
    bool CreateElementInstance(CRoom* room, CLayerSequenceElement* element) override {
        return SequenceManager::CreateElementInstance(room, element);
    }
    void ReleaseElementInstance(CRoom* room, CLayerSequenceElement* element) override {
        SequenceManager::ReleaseElementInstance(room, element);
    }
    // The cull rectangle is ignored, so nothing is skipped here for lying outside it. The leading
    // :: is needed because the bare name would find this method instead of the free function.
    void DrawSequenceElement(const float* /*cullRect*/, CLayer* layer,
                             CLayerSequenceElement* element) override {
        ::DrawSequenceElement(layer, element);
    }
};

} // namespace

// Gives null for a null argument as well as for a CSequence that is not one of this module's
// views.
CSequenceObject* SequenceObjectOf(CSequence* sequence) {
    auto* view = dynamic_cast<SequenceAssetView*>(sequence);
    return view != nullptr ? view->Owner() : nullptr;
}

// The one services object is built on the first call and shared by all later ones.
ISequenceServices& GetSequenceModuleServices() {
    static SequenceModuleServices services;
    return services;
}

// Turns function ids and names stored in the sequences into method values that scripts can read as
// properties. It returns true whatever was found, so a function that cannot be bound does not make
// it fail.
bool PrepareSequenceEventFunctions() {
    for (int32_t i = 0; i < SequenceManager::Capacity(); ++i) {
        CSequenceObject* sequence = SequenceManager::GetSequence(i);
        if (sequence == nullptr) continue;
        for (auto& entry : sequence->eventFunctions) {
            // The key indexes kSequenceEventNames below, so one outside the table must be passed
            // over.
            if (entry.key < 0 || entry.key >= kSequenceEventCount) continue;
            RValue method{};
            // Starts as unset so that the kind test after the call shows whether a method was
            // really made; otherwise no property is added.
            method.kind = VALUE_UNSET;
            MakeMethodFromFunctionId(method, entry.value, nullptr);
            if ((method.kind & KIND_MASK) == VALUE_OBJECT)
                sequence->AddValue(kSequenceEventNames[entry.key], &method, PROPERTY_DEFAULT);
            method.ReleaseIfCounted();
        }
        CKeyFrameStore<CMomentEventKey*>* moments = sequence->momentKeyframes;
        // The null test sits in the loop condition, so a sequence without moment keyframes simply
        // runs no rounds.
        for (int32_t k = 0; moments != nullptr && k < moments->count; ++k) {
            // Only the first key of each keyframe is bound; a keyframe without one is passed over.
            CMomentEventKey* key = moments->keys[k]->FirstKey();
            if (key == nullptr) continue;
            int32_t id = -1;
            if (key->event != nullptr && FindFunctionId(key->event, &id)) {
                // Sets the property to -1 first, so it already has a value if no method comes out
                // of the id. A method that is made then takes its place.
                key->AddReal("event", -1.0, PROPERTY_DEFAULT);
                RValue method{};
                method.kind = VALUE_UNSET;
                MakeMethodFromFunctionId(method, id, nullptr);
                if ((method.kind & KIND_MASK) == VALUE_OBJECT) {
                    key->AddValue("event", &method, PROPERTY_DEFAULT);
                    // The collector is told that the key now refers to the method object.
                    GCWriteBarrier(key, method.pObject);
                }
                method.ReleaseIfCounted();
            }
            // The name is dropped whether or not a function was found. With the pointer null, a
            // second run skips the lookup and leaves the bound property alone.
            std::free(key->event);
            key->event = nullptr;
        }
    }
    return true;
}
