// The room's layer list and its elements: creation, look-ups, order rules,
// depth moves and merges, removal, instances on layers, the room-start
// preparation and the per-step scrolling.
#include "Room/LayerRoom.h"

#include "Core/Conversion.h"
#include "Core/Error.h"
#include "Core/Main.h"
#include "Core/RunState.h"
#include "Objects/Instance.h"
#include "Room/Background.h"
#include "Room/LayerGCProxy.h"
#include "Room/LayerLoad.h"
#include "Room/LayerMain.h"
#include "Room/Particles.h"
#include "Room/RoomMain.h"
#include "Room/RoomTable.h"
#include "Sprites/Sequences.h"
#include "Sprites/SpriteClass.h"
#include "Sprites/SpriteMain.h"

#include <cmath>
#include <cstring>
#include <strings.h>
#include <vector>

namespace {

// What destroys the instances of a removed instance element.
struct InstanceDestroyer {
    // With no routine set, removing an instance element leaves its instance alive, just taken off
    // the layer; RemoveElementFromLayer checks for null before it calls.
    LayerInstanceDestroyer routine = nullptr;
    void* context = nullptr;
};
InstanceDestroyer g_instanceDestroyer;
// The value -1 means that no target is set, and GetLayerTargetRoom then answers with the running
// room.
int32_t g_layerTargetRoom = -1;

// These flags describe layer membership as a group, so leaving a layer clears them together and no
// collision space of the old layer stays behind.
constexpr uint32_t kLayerFlags =
    INSTANCE_FLAG_ON_LAYER | INSTANCE_FLAG_COLLISION_SPACE_1 | INSTANCE_FLAG_COLLISION_SPACE_2;

// The instance is on no layer.
void ClearInstanceLayer(CInstance* instance) {
    // Only the instance's own marks change here. The element, its list links and the map entries
    // are the caller's to remove, otherwise a look-up by instance id still finds the element.
    instance->m_layerId = -1;
    instance->m_flags &= ~kLayerFlags;
}

// The instance is on the layer: its flags, layer id and collision space.
void SetInstanceLayer(CInstance* instance, const CLayer* layer) {
    instance->m_flags |= INSTANCE_FLAG_ON_LAYER;
    instance->m_layerId = layer->id;
    // The pass picks the two space flags: the room pass clears both, the GUI pass sets both, and
    // any other pass sets the first and clears the second. Both flags are written each time, so
    // nothing carries over from the layer before.
    if (layer->pass == kLayerPassRoom)
        instance->m_flags &= ~INSTANCE_FLAG_COLLISION_SPACE_1;
    else
        instance->m_flags |= INSTANCE_FLAG_COLLISION_SPACE_1;
    if (layer->pass == kLayerPassGui)
        instance->m_flags |= INSTANCE_FLAG_COLLISION_SPACE_2;
    else
        instance->m_flags &= ~INSTANCE_FLAG_COLLISION_SPACE_2;
}

// A checked downcast that gives null for a null element as well as for another kind, so callers
// can pass a list pointer without testing it first.
CLayerInstanceElement* AsInstanceElement(CLayerElement* element) {
    return element != nullptr && element->kind == kLayerElementInstance
               ? static_cast<CLayerInstanceElement*>(element)
               : nullptr;
}

// An instance element whose instance is deactivated.
bool IsDeactivatedInstanceElement(CLayerElement* element) {
    const CLayerInstanceElement* instanceElement = AsInstanceElement(element);
    // An element whose instance is null does not count as deactivated. It therefore stays in the
    // leading group until an instance is bound to it or the element is removed.
    return instanceElement != nullptr && instanceElement->instance != nullptr &&
           (instanceElement->instance->m_flags & INSTANCE_FLAG_DEACTIVATED) != 0;
}

// An element of the leading group: an instance element whose instance is
// null or not deactivated.
bool IsActiveInstanceElement(CLayerElement* element) {
    return AsInstanceElement(element) != nullptr && !IsDeactivatedInstanceElement(element);
}

// The first element of the layer that is not of the leading group.
CLayerElement* FirstAfterActiveInstances(const CLayer* layer) {
    // This is the place where a new element that is not an instance goes in. With active instances
    // A and B, then sprite S, the answer is S; null means that the whole list is leading group and
    // the new element goes to the tail.
    CLayerElement* element = layer->firstElement;
    while (element != nullptr && IsActiveInstanceElement(element))
        element = element->next;
    return element;
}

CLayerElement* FirstDeactivatedInstance(const CLayer* layer) {
    // Null when the layer has no deactivated instance. Given to LinkElementBefore as the place,
    // null means the tail, which is where the first deactivated element belongs.
    CLayerElement* element = layer->firstElement;
    while (element != nullptr && !IsDeactivatedInstanceElement(element))
        element = element->next;
    return element;
}

// Fills an expanded legacy tile list's blocks from its source list.
void ExpandTileListElement(CLayerLegacyTilesElement* element) {
    // A missing source list counts as an empty one: the tile count becomes 0 and no block is
    // allocated.
    const int32_t count = element->source != nullptr ? static_cast<int32_t>(element->source->size()) : 0;
    element->tileCount = count;
    for (int32_t i = 0; i < count; ++i) {
        // A new block starts at each multiple of the block size, so tile i sits at i %
        // kLegacyTileBlockSize in the last block. This holds only when the element has no blocks
        // on entry; the runtimeCreated test in CreateLayerElementInstances keeps a second
        // expansion out.
        if (i % kLegacyTileBlockSize == 0) {
            CLegacyTileBlock* block = AllocLegacyTileBlock();
            block->prev = element->lastBlock;
            if (element->lastBlock != nullptr)
                element->lastBlock->next = block;
            else
                element->firstBlock = block;
            element->lastBlock = block;
            ++element->blockCount;
        }
        const LegacyTileRecord& record = (*element->source)[static_cast<size_t>(i)];
        CLegacyTileBlock* block = element->lastBlock;
        CLegacyTile& tile = block->tiles[i % kLegacyTileBlockSize];
        tile.x = static_cast<float>(record.x);
        tile.y = static_cast<float>(record.y);
        tile.background = record.background;
        tile.sourceX = record.sourceX;
        tile.sourceY = record.sourceY;
        tile.width = record.width;
        tile.height = record.height;
        tile.depth = static_cast<float>(record.depth);
        tile.id = record.id;
        tile.xscale = record.xscale;
        tile.yscale = record.yscale;
        // The colour packs alpha in the top byte and the blend in the lower three. For example
        // 0x80FF8040 gives blend 0xFF8040 and alpha 128 / 255, about 0.5.
        tile.blend = record.colour & 0xFFFFFFu;
        tile.alpha = static_cast<float>(record.colour >> 24) / 255.0f;
        tile.visible = true;
        ++block->used;
    }
}

void FreeTileBlocks(CLayerLegacyTilesElement* element) {
    CLegacyTileBlock* block = element->firstBlock;
    while (block != nullptr) {
        // The next pointer is read before the block is freed, since the block may not be touched
        // afterwards.
        CLegacyTileBlock* next = block->next;
        FreeLegacyTileBlock(block);
        block = next;
    }
    // Clearing the ends and the count makes a second call do nothing. RemoveElementFromLayer
    // depends on this, because ReleaseElementInstance may have freed the blocks just before it.
    element->firstBlock = nullptr;
    element->lastBlock = nullptr;
    element->blockCount = 0;
}

// Clears the layer's being-destroyed byte however its removal ends.
class DestroyingScope {
public:
    explicit DestroyingScope(CLayer* layer) : m_layer(layer) { m_layer->beingDestroyed = true; }
    ~DestroyingScope() {
        if (m_layer != nullptr) m_layer->beingDestroyed = false;
    }
    DestroyingScope(const DestroyingScope&) = delete;
    DestroyingScope& operator=(const DestroyingScope&) = delete;
    // Must be called before the layer record is freed, or the destructor would write to a record
    // that is already back with its allocator.
    void Forget() { m_layer = nullptr; }

private:
    CLayer* m_layer;
};

} // namespace

// Replaces the routine and its context together. The routine gets the context and an instance id,
// after the element of that instance is gone from its layer.
void SetLayerInstanceDestroyer(LayerInstanceDestroyer destroyer, void* context) {
    g_instanceDestroyer = InstanceDestroyer{destroyer, context};
}

// Sets the marks on the instance only. It makes no element and leaves the instance's depth alone,
// unlike AddInstanceToLayer.
void MarkInstanceOnLayer(CInstance* instance, const CLayer* layer) {
    SetInstanceLayer(instance, layer);
}

void SetLayerTargetRoom(int32_t roomIndex) {
    g_layerTargetRoom = roomIndex;
}

int32_t GetLayerTargetRoomIndex() {
    return g_layerTargetRoom;
}

CRoom* GetLayerTargetRoom() {
    // The order of choice is the running room when no target is set, then the live room if it is
    // persistent, then the room resource, and the running room again when the index finds nothing.
    // A live room that is not persistent is passed over in favour of the resource.
    if (g_layerTargetRoom == -1) return Run_Room;
    CRoom* live = GetLiveRoom(g_layerTargetRoom);
    if (live != nullptr && live->persistent) return live;
    if (CRoom* resource = GetRoomByIndex(g_layerTargetRoom)) return resource;
    return Run_Room;
}

// ---------------------------------------------------------------------------
// The layer list.

void CRoom::InsertLayerAfter(CLayer* after, CLayer* layer) {
    // A null `after` means the head of the list. Both neighbours or both list ends are repaired
    // here, so the caller must pass a layer that is not linked; the depth order is also the
    // caller's duty.
    layer->prev = after;
    layer->next = after != nullptr ? after->next : firstLayer;
    if (after != nullptr)
        after->next = layer;
    else
        firstLayer = layer;
    if (layer->next != nullptr)
        layer->next->prev = layer;
    else
        lastLayer = layer;
    ++layerCount;
}

void CRoom::InsertLayerByDepth(CLayer* layer) {
    // The walk starts at the tail and stops at the first layer that is not deeper, so equal depths
    // keep their order of arrival. With depths 0, 100 and 200, a new layer at 100 goes between the
    // old 100 and the 200.
    CLayer* after = lastLayer;
    while (after != nullptr && after->depth > layer->depth)
        after = after->prev;
    InsertLayerAfter(after, layer);
}

void CRoom::UnlinkLayer(CLayer* layer) {
    if (layer->prev != nullptr)
        layer->prev->next = layer->next;
    else
        firstLayer = layer->next;
    if (layer->next != nullptr)
        layer->next->prev = layer->prev;
    else
        lastLayer = layer->prev;
    // The links are cleared because the same record may be linked again, as SetLayerDepth does.
    // The layer keeps its map entry; a caller that frees the layer has to delete that as well.
    layer->next = nullptr;
    layer->prev = nullptr;
    --layerCount;
}

CLayer* CRoom::CreateLayer(int32_t depth, const char* layerName) {
    CLayer* layer = AllocLayer();
    // Only ids that started again from 0 can be in use already.
    do {
        layer->id = NextRuntimeLayerId();
    } while (FindLayer(layer->id) != nullptr);
    layer->depth = depth;
    // CreateLayerAtDepth passes a null name here, and FindLayerByName skips layers whose name is
    // null.
    layer->SetOwnName(layerName);
    InsertLayerByDepth(layer);
    // The map is filled after the id is settled, since the id is the key. A layer missing from the
    // map would still be in the list but could not be found by id.
    layerMap.Insert(layer->id, layer);
    return layer;
}

CLayer* CRoom::CreateLayerAtDepth(int32_t depth) {
    CLayer* layer = CreateLayer(depth, nullptr);
    // This mark lets the layer vanish by itself: it may be destroyed when its last element goes,
    // and SetLayerDepth may merge it into another layer that has the mark.
    layer->autoCreated = true;
    return layer;
}

CLayer* CRoom::FindLayer(int32_t layerId) const {
    const auto* entry = layerMap.Find(layerId);
    return entry != nullptr ? entry->value : nullptr;
}

CLayer* CRoom::FindLayerByName(const char* layerName) const {
    if (layerName == nullptr) return nullptr;
    // The comparison ignores case, and when names repeat the first in list order wins, which is
    // the one with the lowest depth.
    for (CLayer* layer = firstLayer; layer != nullptr; layer = layer->next)
        if (layer->name != nullptr && strcasecmp(layer->name, layerName) == 0) return layer;
    return nullptr;
}

CLayer* CRoom::FindLayerAtDepth(int32_t depth, bool autoCreatedOnly) const {
    // The early stop relies on the list being in ascending depth. For depth 100 in a list of 0,
    // 100, 200 the walk ends at 200 at the latest.
    for (CLayer* layer = firstLayer; layer != nullptr && layer->depth <= depth; layer = layer->next)
        if (layer->depth == depth && (!autoCreatedOnly || layer->autoCreated)) return layer;
    return nullptr;
}

namespace {

// Moves every element of `from` into `into` by the element order rule.
void MoveElementsInto(CLayer* from, CLayer* into) {
    // The target's places, taken before anything moves.
    CLayerElement* firstBefore = into->firstElement;
    CLayerElement* otherPlace = FirstAfterActiveInstances(into);
    CLayerElement* deactivatedPlace = FirstDeactivatedInstance(into);
    bool seenDeactivated = false;
    bool inLeadingGroup = true;
    while (CLayerElement* element = from->firstElement) {
        // Unlinking comes first because the links are inside the element, and because the loop
        // ends only when the source list has run empty.
        from->UnlinkElement(element);
        if (inLeadingGroup && !IsActiveInstanceElement(element)) inLeadingGroup = false;
        if (!seenDeactivated && IsDeactivatedInstanceElement(element)) seenDeactivated = true;
        CLayerElement* before = inLeadingGroup    ? firstBefore
                                : seenDeactivated ? deactivatedPlace
                                                  : otherPlace;
        into->LinkElementBefore(element, before);
        element->layer = into;
        if (CLayerInstanceElement* instanceElement = AsInstanceElement(element))
            if (instanceElement->instance != nullptr) instanceElement->instance->m_layerId = into->id;
    }
}

} // namespace

void CRoom::SetLayerDepth(CLayer* layer, int32_t depth, bool mergeIntoAutoLayer) {
    if (layer == nullptr || layer->depth == depth) return;
    // A smaller depth lies nearer the head of the list, so "up" means walking through prev.
    const bool up = depth < layer->depth;
    layer->depth = depth;
    const bool merge = mergeIntoAutoLayer && layer->autoCreated;
    // Walk away from the layer towards its new place.
    CLayer* other = up ? layer->prev : layer->next;
    while (other != nullptr) {
        if (merge && other->autoCreated && other->depth == depth) {
            // The elements are moved out before the old layer is unlinked and freed, so they
            // survive it. After a merge the caller's layer pointer is dead and must not be used
            // again.
            MoveElementsInto(layer, other);
            UnlinkLayer(layer);
            layerMap.Delete(layer->id);
            layer->FreeResources(false);
            FreeLayerRecord(layer);
            return;
        }
        // Layers of equal depth are walked past in both directions. Moving up to 200 therefore
        // lands before the 200s already there, and moving down to 200 lands after them.
        if (up ? other->depth < depth : other->depth > depth) break;
        other = up ? other->prev : other->next;
    }
    if (up) {
        // The layer already stands directly behind its new neighbour, so the changed depth field
        // is enough and the links can stay.
        if (other != nullptr && layer->prev == other) return;
        UnlinkLayer(layer);
        InsertLayerAfter(other, layer);
    } else {
        if (other != nullptr && layer->next == other) return;
        UnlinkLayer(layer);
        // The neighbour is read after the unlinking on purpose. If the layer was itself the last
        // one, an earlier read of lastLayer would give the layer itself and link it to itself.
        InsertLayerAfter(other != nullptr ? other->prev : lastLayer, layer);
    }
}

// ---------------------------------------------------------------------------
// Elements.

void CRoom::LinkElementToLayer(CLayer* layer, CLayerElement* element, bool atTail) {
    CLayerElement* before = nullptr;
    // Without atTail, an instance goes to the very head and any other kind goes right behind the
    // active instances, which keeps the leading group unbroken. With atTail the place stays null,
    // meaning the end, where deactivated instances belong.
    if (!atTail)
        before =
            element->kind == kLayerElementInstance ? layer->firstElement : FirstAfterActiveInstances(layer);
    layer->LinkElementBefore(element, before);
    element->layer = layer;
    elementMap.Insert(element->id, element);
    if (CLayerInstanceElement* instanceElement = AsInstanceElement(element))
        instanceElementMap.Insert(instanceElement->instanceId, element);
}

int32_t CRoom::AddLayerElement(CLayer* layer, CLayerElement* element, bool createRuntime) {
    if (layer == nullptr || element == nullptr) return -1;
    // The id must exist before the linking, because LinkElementToLayer uses it as the map key. On
    // a return of -1 the element was neither linked nor freed.
    element->id = NextLayerElementId();
    LinkElementToLayer(layer, element, false);
    if (createRuntime) CreateLayerElementInstances(layer, element);
    return element->id;
}

int32_t CRoom::AddLayerElementAtDepth(int32_t depth, CLayerElement* element, bool createRuntime,
                                      bool createLayer) {
    if (element == nullptr) return -1;
    // createLayer also narrows the search: when it is set, only auto-created layers match, and a
    // layer made by other means at the same depth is passed over for a new one. When it is not
    // set, any layer at the depth will do, and finding none returns -1.
    CLayer* layer = FindLayerAtDepth(depth, createLayer);
    if (layer == nullptr && createLayer) layer = CreateLayerAtDepth(depth);
    return AddLayerElement(layer, element, createRuntime);
}

CLayerElement* CRoom::FindElement(int32_t elementId, CLayer** outLayer) {
    // The last hit is kept as a cache of one element, so repeated calls for one id skip the map.
    // Code that frees an element must clear lastFoundElement if it points there, or this line
    // would read a freed record.
    CLayerElement* element = lastFoundElement;
    if (element == nullptr || element->id != elementId) {
        const auto* entry = elementMap.Find(elementId);
        if (entry == nullptr) return nullptr;
        element = entry->value;
        lastFoundElement = element;
    }
    if (outLayer != nullptr) *outLayer = element->layer;
    return element;
}

CLayerInstanceElement* CRoom::FindInstanceElement(int32_t instanceId) const {
    const auto* entry = instanceElementMap.Find(instanceId);
    return entry != nullptr ? static_cast<CLayerInstanceElement*>(entry->value) : nullptr;
}

int32_t CRoom::GetLayerIdOfInstance(int32_t instanceId) const {
    const CLayerInstanceElement* element = FindInstanceElement(instanceId);
    // The answer comes from the element and not from the instance's m_layerId, so an instance
    // without an element gives -1.
    return element != nullptr && element->layer != nullptr ? element->layer->id : -1;
}

void CRoom::CreateLayerElementInstances(CLayer* layer, CLayerElement* element) {
    // runtimeCreated makes the call repeatable: a second one does nothing, so tile blocks are not
    // appended twice and no second sequence instance is asked for.
    if (layer == nullptr || element == nullptr || element->runtimeCreated) return;
    switch (element->kind) {
    case kLayerElementInstance:
        BindInstanceElement(layer, static_cast<CLayerInstanceElement*>(element));
        break;
    case kLayerElementLegacyTiles:
        ExpandTileListElement(static_cast<CLayerLegacyTilesElement*>(element));
        break;
    case kLayerElementParticleSystem: {
        // An element naming a particle system asset gets a system made
        // from it.
        auto* particles = static_cast<CLayerParticleSystemElement*>(element);
        // A system that the element already has is kept; one is made only when there is none and
        // an asset is named.
        if (particles->systemInstance == -1 && particles->systemAsset >= 0)
            particles->systemInstance =
                GetParticleServices().CreateLayerSystem(particles->systemAsset, layer->id, particles->id);
        break;
    }
    case kLayerElementSequence:
        // The sequence module makes the element's sequence instance (the
        // null back end makes none).
        GetSequenceServices().CreateElementInstance(this, static_cast<CLayerSequenceElement*>(element));
        break;
    case kLayerElementBackground:
    case kLayerElementSprite:
    case kLayerElementTilemap:
    case kLayerElementTile:
    case kLayerElementText:
        break;
    default:
        return;
    }
    // Set even when BindInstanceElement found no instance. Such an element still has a null
    // instance, which AddInstanceToLayer may fill later or PrepareLayersAtStart removes.
    element->runtimeCreated = true;
}

void CRoom::ReleaseElementInstance(CLayerElement* element) {
    if (element == nullptr || !element->runtimeCreated) return;
    switch (element->kind) {
    case kLayerElementInstance: {
        auto* instanceElement = static_cast<CLayerInstanceElement*>(element);
        // The instance is looked up by id instead of through the stored pointer, so nothing is
        // read through that pointer if the instance can no longer be found.
        if (CInstance* instance = FindInstanceById(instanceElement->instanceId)) ClearInstanceLayer(instance);
        instanceElement->instance = nullptr;
        break;
    }
    case kLayerElementLegacyTiles:
        FreeTileBlocks(static_cast<CLayerLegacyTilesElement*>(element));
        break;
    case kLayerElementSequence:
        RemoveSequenceElementId(element->id);
        GetSequenceServices().ReleaseElementInstance(this, static_cast<CLayerSequenceElement*>(element));
        break;
    default:
        break;
    }
    // The element stays in its layer and in the maps. Clearing the mark lets
    // CreateLayerElementInstances build the runtime part again.
    element->runtimeCreated = false;
}

void CRoom::ReleaseLayerInstances() {
    for (CLayer* layer = firstLayer; layer != nullptr; layer = layer->next)
        for (CLayerElement* element = layer->firstElement; element != nullptr; element = element->next)
            ReleaseElementInstance(element);
    // The collector frees the layer script instance; the next room makes
    // its own when it needs one.
    g_pLayerScriptInstance = nullptr;
}

void CRoom::RemoveElementFromLayer(CLayer* layer, CLayerElement* element, bool destroyInstance) {
    if (layer == nullptr || element == nullptr) return;
    elementMap.Delete(element->id);
    if (lastFoundElement == element) lastFoundElement = nullptr;
    ReleaseElementInstance(element);
    // The id is copied out because the element record is freed before the destroy routine runs; -1
    // means that nothing is to be destroyed.
    int32_t destroyId = -1;
    switch (element->kind) {
    case kLayerElementBackground: {
        auto* background = static_cast<CLayerBackgroundElement*>(element);
        delete background->data;
        background->data = nullptr;
        break;
    }
    case kLayerElementInstance: {
        auto* instanceElement = static_cast<CLayerInstanceElement*>(element);
        // The entry is deleted only if it leads to this element. When another element has taken
        // over the same instance id, its entry has to stay.
        if (FindInstanceElement(instanceElement->instanceId) == instanceElement)
            instanceElementMap.Delete(instanceElement->instanceId);
        // For an element marked as created, the release above has already cleared the pointer.
        // This handles one that holds an instance without that mark.
        if (instanceElement->instance != nullptr) ClearInstanceLayer(instanceElement->instance);
        if (destroyInstance && instanceElement->instanceId != kLayerNoDestroyInstanceId)
            destroyId = instanceElement->instanceId;
        break;
    }
    case kLayerElementLegacyTiles: {
        auto* tiles = static_cast<CLayerLegacyTilesElement*>(element);
        delete tiles->source;
        tiles->source = nullptr;
        FreeTileBlocks(tiles);
        break;
    }
    case kLayerElementTilemap: {
        auto* tilemap = static_cast<CLayerTilemapElement*>(element);
        FreeTileCells(tilemap->cells);
        tilemap->cells = nullptr;
        break;
    }
    case kLayerElementText: {
        auto* text = static_cast<CLayerTextElement*>(element);
        // Text that the element does not own is only let go, since its storage belongs elsewhere.
        if (text->ownsText) delete[] text->text;
        text->text = nullptr;
        break;
    }
    case kLayerElementSprite:
    case kLayerElementParticleSystem:
    case kLayerElementTile:
    case kLayerElementSequence:
        break;
    default:
        // Unlinked first, so that a walk that removes the layer's elements
        // one by one always ends.
        layer->UnlinkElement(element);
        element->layer = nullptr;
        RaiseRuntimeError("Trying to remove layer element of unknown type: %d\n", element->kind);
        return;
    }
    layer->UnlinkElement(element);
    FreeLayerElementRecord(element);
    // Last: the instance's Destroy event may change the layers.
    if (destroyId >= 0 && g_instanceDestroyer.routine != nullptr)
        g_instanceDestroyer.routine(g_instanceDestroyer.context, destroyId);
}

void CRoom::RemoveElement(int32_t elementId, bool destroyEmptyAutoLayer, bool destroyInstance) {
    CLayer* layer = nullptr;
    CLayerElement* element = FindElement(elementId, &layer);
    if (element == nullptr || layer == nullptr) return;
    const int32_t layerId = layer->id;
    RemoveElementFromLayer(layer, element, destroyInstance);
    // The layer is looked up again by id because the destroy routine may have removed it, and the
    // old pointer would then be dangling.
    layer = FindLayer(layerId);
    if (destroyEmptyAutoLayer && layer != nullptr && layer->autoCreated && layer->elementCount == 0)
        DestroyLayer(layerId);
}

void CRoom::RemoveInstanceFromLayer(CInstance* instance) {
    if (instance == nullptr || (instance->m_flags & INSTANCE_FLAG_ON_LAYER) == 0) return;
    if (CLayer* layer = FindLayer(instance->m_layerId))
        RemoveInstanceElement(layer, instance);
    else
        ClearInstanceLayer(instance);
}

void CRoom::RemoveInstanceElement(CLayer* layer, CInstance* instance) {
    if (layer == nullptr || instance == nullptr || (instance->m_flags & INSTANCE_FLAG_ON_LAYER) == 0) return;
    CLayerInstanceElement* element = FindInstanceElement(instance->m_id);
    if (element == nullptr || element->layer == nullptr) return;
    // The instance's element has to be on the layer the caller named. Unlinking it from another
    // one would damage the ends of that layer's list, so a mismatch is printed and nothing
    // changes.
    if (element->layer != layer) {
        ConsolePrintf("Layer system integrity compromised, instance %d not on layer %d\n", instance->m_id,
                      layer->id);
        return;
    }
    elementMap.Delete(element->id);
    instanceElementMap.Delete(instance->m_id);
    if (lastFoundElement == element) lastFoundElement = nullptr;
    layer->UnlinkElement(element);
    FreeLayerElementRecord(element);
    ClearInstanceLayer(instance);
    // The layer may be freed here, so a caller must not use its pointer after this call. The
    // instance itself is not destroyed.
    if (layer->autoCreated && layer->elementCount == 0) DestroyLayer(layer->id);
}

void CRoom::DestroyLayer(int32_t layerId) {
    CLayer* layer = FindLayer(layerId);
    // Removing elements can run the destroy routine, which may ask for this same layer to be
    // destroyed again. The mark turns that inner call away; otherwise it would free the layer
    // under the loop below.
    if (layer == nullptr || layer->beingDestroyed) return;
    DestroyingScope destroying(layer);
    // The head is read afresh on each turn, because the destroy routine may add or remove elements
    // in between.
    while (layer->firstElement != nullptr)
        RemoveElementFromLayer(layer, layer->firstElement, true);
    UnlinkLayer(layer);
    layerMap.Delete(layerId);
    layer->FreeResources(false);
    destroying.Forget();
    FreeLayerRecord(layer);
}

void CRoom::DestroyAllLayers() {
    while (CLayer* layer = firstLayer) {
        // Passing false keeps the instances: they lose their layer marks but no destroy routine is
        // called.
        while (layer->firstElement != nullptr)
            RemoveElementFromLayer(layer, layer->firstElement, false);
        UnlinkLayer(layer);
        layer->FreeResources(false);
        FreeLayerRecord(layer);
    }
    // The maps are reset after the loop, since removing elements still uses the element maps. The
    // layer map was not trimmed layer by layer and would otherwise point to freed records.
    layerMap.InitIntPtr();
    elementMap.InitIntPtr();
    instanceElementMap.InitIntPtr();
    lastFoundElement = nullptr;
}

void CRoom::UpdateInstanceElementList(CInstance* instance) {
    if (instance == nullptr || (instance->m_flags & INSTANCE_FLAG_ON_LAYER) == 0) return;
    CLayerInstanceElement* element = FindInstanceElement(instance->m_id);
    if (element == nullptr || element->layer == nullptr) return;
    CLayer* layer = element->layer;
    layer->UnlinkElement(element);
    const bool deactivated = (instance->m_flags & INSTANCE_FLAG_DEACTIVATED) != 0;
    // A deactivated instance goes to the tail and an active one to the head, so the list keeps its
    // active, other, deactivated order. The record and its layer stay the same, so the maps stay
    // valid.
    layer->LinkElementBefore(element, deactivated ? nullptr : layer->firstElement);
}

// ---------------------------------------------------------------------------
// Instances on layers.

void CRoom::AddInstanceToLayer(CLayer* layer, CInstance* instance) {
    if (layer == nullptr || instance == nullptr || (instance->m_flags & INSTANCE_FLAG_ON_LAYER) != 0) return;
    const bool deactivatedList = (instance->m_flags & INSTANCE_FLAG_IN_DEACTIVATED_LIST) != 0;
    CLayerInstanceElement* element = FindInstanceElement(instance->m_id);
    if (element != nullptr) {
        // An element that already has an instance means a second add, which is refused. One with a
        // null instance was kept from before and is filled again below.
        if (element->instance != nullptr) {
            ConsolePrintf("Attempting to add instance %d multiple times to a layer\n", instance->m_id);
            return;
        }
        // A kept element stays on its own layer, which the instance then
        // names.
        if (element->layer != nullptr) layer = element->layer;
    }
    const bool reused = element != nullptr;
    if (!reused) {
        element = AllocElement<CLayerInstanceElement>();
        element->id = NextLayerElementId();
        element->instanceId = instance->m_id;
    }
    element->instance = instance;
    SetInstanceLayer(instance, layer);
    // The instance takes the layer's depth, also when a kept element led to another layer than the
    // one asked for. ApplyInstanceLayerChange would otherwise see a difference and move it.
    instance->depth = static_cast<float>(layer->depth);
    element->runtimeCreated = true;
    if (!reused) {
        LinkElementToLayer(layer, element, deactivatedList);
    } else if (deactivatedList && element->layer != nullptr) {
        element->layer->UnlinkElement(element);
        element->layer->LinkElementBefore(element, nullptr);
    }
}

void CRoom::PlaceInstanceOnLayer(CInstance* instance) {
    if (instance == nullptr || (instance->m_flags & INSTANCE_FLAG_ON_LAYER) != 0) return;
    // A layer id without the on-layer flag is a wish: it is followed if that layer exists, and
    // otherwise the depth decides.
    CLayer* layer = instance->m_layerId != -1 ? FindLayer(instance->m_layerId) : nullptr;
    if (layer == nullptr) {
        const int32_t depth = DoubleToInt32Truncate(instance->depth);
        // Only auto-created layers match here, so an instance placed by depth does not slip into a
        // layer that was made by name.
        layer = FindLayerAtDepth(depth, true);
        if (layer == nullptr) layer = CreateLayerAtDepth(depth);
    }
    AddInstanceToLayer(layer, instance);
}

void CRoom::BindInstanceElement(CLayer* layer, CLayerInstanceElement* element) {
    if (element->instanceId < 0) return;
    CInstance* instance = FindInstanceById(element->instanceId);
    if (instance == nullptr) return;
    if ((instance->m_flags & INSTANCE_FLAG_ON_LAYER) != 0 && instance->m_layerId != -1) {
        // The instance's other element goes back to its pool.
        if (CLayer* current = FindLayer(instance->m_layerId)) {
            for (CLayerElement* other = current->firstElement; other != nullptr; other = other->next) {
                CLayerInstanceElement* otherInstance = AsInstanceElement(other);
                // Only an element other than the one being bound, and holding this very instance,
                // is taken out; the instance would otherwise sit on two layers.
                if (otherInstance == nullptr || otherInstance == element ||
                    otherInstance->instance != instance)
                    continue;
                elementMap.Delete(other->id);
                if (lastFoundElement == other) lastFoundElement = nullptr;
                current->UnlinkElement(other);
                FreeLayerElementRecord(other);
                // The walk has to stop here, as the freed element's next pointer may no longer be
                // read.
                break;
            }
        }
    }
    // The instance id now leads to this element, also when the old one was on another layer. The
    // element must already be linked to the layer; only the binding happens here, and the
    // instance's depth is not changed.
    instanceElementMap.Insert(element->instanceId, element);
    element->instance = instance;
    SetInstanceLayer(instance, layer);
    element->runtimeCreated = true;
}

// ---------------------------------------------------------------------------
// Room start, steps and depth changes.

void CRoom::PrepareLayersAtStart() {
    // The record's sequence list becomes a layer of sequence elements once.
    if (!sequenceListPlaced && !sequenceList.empty())
        GetSequenceServices().CreateRoomSequenceElements(this, sequenceList.data(),
                                                         static_cast<int32_t>(sequenceList.size()));
    sequenceListPlaced = true;
    // Element ids first: binding an instance can take another element out.
    std::vector<int32_t> ids;
    for (CLayer* layer = firstLayer; layer != nullptr; layer = layer->next)
        for (CLayerElement* element = layer->firstElement; element != nullptr; element = element->next)
            ids.push_back(element->id);
    for (int32_t id : ids) {
        CLayer* layer = nullptr;
        // An id whose element was taken out by an earlier binding is no longer found and is
        // skipped.
        if (CLayerElement* element = FindElement(id, &layer)) CreateLayerElementInstances(layer, element);
    }
    // Instances bound through an element carry the on-layer flag and are passed over, so this
    // places just the ones that no element named, if need be on a new auto-created layer.
    for (CInstance* instance = firstActive; instance != nullptr;
         instance = AsInstanceCore(instance)->m_pNextActive)
        PlaceInstanceOnLayer(instance);
    for (CInstance* instance = firstDeactivated; instance != nullptr;
         instance = AsInstanceCore(instance)->m_pNextActive)
        PlaceInstanceOnLayer(instance);
    // Instance elements whose instance was not made.
    ids.clear();
    for (CLayer* layer = firstLayer; layer != nullptr; layer = layer->next)
        for (CLayerElement* element = layer->firstElement; element != nullptr; element = element->next)
            if (CLayerInstanceElement* instanceElement = AsInstanceElement(element))
                if (instanceElement->instance == nullptr) ids.push_back(element->id);
    // Removal works from collected ids because it frees elements and may destroy an emptied
    // auto-created layer, which would break the walk above.
    for (int32_t id : ids)
        RemoveElement(id, true, false);
    // Deactivated instances' elements at the tails.
    for (CLayer* layer = firstLayer; layer != nullptr; layer = layer->next) {
        CLayerElement* element = layer->lastElement;
        while (element != nullptr) {
            // The previous element is taken before the move, so each element is visited once.
            // Walking backwards while appending reverses the deactivated ones: D1, S, D2 becomes
            // S, D2, D1.
            CLayerElement* previous = element->prev;
            if (IsDeactivatedInstanceElement(element)) {
                layer->UnlinkElement(element);
                layer->LinkElementBefore(element, nullptr);
            }
            element = previous;
        }
    }
}

namespace {

// Advances an image index and wraps it by the sprite's frame count.
float AdvanceImageIndex(float index, float step, int32_t spriteIndex) {
    index += step;
    const int32_t frames = GetSpriteFrameCount(spriteIndex);
    // The frame count is added or taken off once, and without frames the index is not wrapped.
    // With 4 frames, 3.5 plus 1 gives 4.5 and wraps to 0.5, and 0.25 minus 0.5 wraps to 3.75.
    if (frames > 0) {
        if (index >= static_cast<float>(frames))
            index -= static_cast<float>(frames);
        else if (index < 0.0f)
            index += static_cast<float>(frames);
    }
    return index;
}

// A sprite element's step: its image index moves by its sprite's playback
// speed times its own image speed, per game frame or per second as the
// sprite says. A sprite whose frames come from its sequence moves the
// element's head instead; the image index follows the frames track.
void AdvanceSpriteElement(CLayerSpriteElement& element, double fps) {
    const CSprite* sprite = LookupSprite(element.spriteIndex);
    if (sprite == nullptr) return;
    if (CSequence* sequence = sprite->sequence) {
        const double perStep = sequence->m_playbackSpeedType == kSpeedPerGameFrame ? 1.0 : fps;
        if (perStep == 0.0) return;
        const float from = element.sequencePosition;
        // With a playback speed of 30 per second at 60 fps, an image speed of 2 and direction -1,
        // the head moves by 30 / 60 * -1 * 2 = -1.
        float head = from + static_cast<float>(sequence->m_playbackSpeed / perStep) *
                                element.sequenceDirection * element.imageSpeed;
        // The loop mode gets both the head and the direction by pointer, so it can change either.
        // The head is stored only afterwards, while `from` keeps the old position for the event
        // range.
        sequence->ApplyLoopMode(&head, &element.sequenceDirection);
        element.sequencePosition = head;
        if (sequence->HasFramesTrack()) element.imageIndex = sequence->EvaluateFrameIndex(head);
        if (sequence->m_playbackSpeed != 0.0f && sequence->HasMessageKeys())
            sequence->GatherKeyframeEvents(element.id, from, head);
        return;
    }
    if (fps == 0.0) return;
    const double perStep = sprite->frame_type == kSpeedPerGameFrame ? 1.0 : fps;
    element.imageIndex = AdvanceImageIndex(
        element.imageIndex, static_cast<float>(sprite->frame_speed / perStep) * element.imageSpeed,
        element.spriteIndex);
}

} // namespace

void CRoom::UpdateLayerScrolling() {
    const double fps = g_GameClock.GetFPS();
    for (CLayer* layer = firstLayer; layer != nullptr; layer = layer->next) {
        // Scrolling comes before the skip below, so layers without animated elements still move.
        layer->xOffset += layer->hSpeed;
        layer->yOffset += layer->vSpeed;
        // Instance layers of thousands of elements have nothing to animate.
        if (layer->animatedElementCount == 0) continue;
        for (CLayerElement* element = layer->firstElement; element != nullptr; element = element->next) {
            // The walk can end here because deactivated instances are kept at the tail; an
            // animated element linked behind one would stand still.
            if (IsDeactivatedInstanceElement(element)) break;
            if (element->kind == kLayerElementTilemap) {
                auto* tilemap = static_cast<CLayerTilemapElement*>(element);
                if (const CBackground* tileSet = GetBackgroundByIndex(tilemap->tileSet))
                    tilemap->frame = static_cast<float>(tileSet->AdvanceAnimationFrame(tilemap->frame, fps));
                continue;
            }
            if (element->kind == kLayerElementSprite) {
                AdvanceSpriteElement(*static_cast<CLayerSpriteElement*>(element), fps);
                continue;
            }
            if (element->kind != kLayerElementBackground) continue;
            CLayerBackgroundData* data = static_cast<CLayerBackgroundElement*>(element)->data;
            if (data == nullptr) continue;
            float step = 0.0f;
            // Speed type 1 advances by the image speed on each step; otherwise it is divided by
            // the fps, so 30 at 60 fps gives 0.5. An fps of 0 leaves the step at 0 and avoids the
            // division.
            if (data->speedType == 1)
                step = data->imageSpeed;
            else if (fps != 0.0)
                step = static_cast<float>(data->imageSpeed / fps);
            data->imageIndex = AdvanceImageIndex(data->imageIndex, step, data->spriteIndex);
        }
    }
}

void CRoom::ApplyInstanceLayerChange(CInstance* instance) {
    if (instance == nullptr || (instance->m_flags & INSTANCE_FLAG_ON_LAYER) == 0) return;
    CLayer* layer = FindLayer(instance->m_layerId);
    if (layer == nullptr) return;
    const int32_t depth = DoubleToInt32Truncate(instance->depth);
    if (depth == layer->depth) return;
    const CLayerInstanceElement* element = FindInstanceElement(instance->m_id);
    // An instance alone on an auto-created layer takes the layer with it for a small change, which
    // saves destroying one layer and making another. From 100 to 95 the layer itself moves, or
    // merges into an auto-created one at 95. From 100 to 130 the difference is too large and the
    // instance is placed anew.
    if (std::fabs(instance->depth - static_cast<float>(layer->depth)) < 20.0f && layer->autoCreated &&
        layer->elementCount == 1 && element != nullptr && layer->firstElement == element) {
        SetLayerDepth(layer, depth, true);
        return;
    }
    // This may destroy the emptied layer, so `layer` and `element` are not used after it.
    RemoveInstanceElement(layer, instance);
    // Without a layer id, PlaceInstanceOnLayer goes by the new depth instead of returning the
    // instance to its old layer.
    instance->m_layerId = -1;
    PlaceInstanceOnLayer(instance);
}
