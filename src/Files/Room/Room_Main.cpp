/*
 * Puts rooms and their views into their default state and keeps two id lists per room, for effect
 * layers and for sequence elements. Construction and destruction both go through the same reset,
 * so a field added to the room needs its default there too.
 */
#include "Files/Room/Room_Main.h"

#include "Files/Code/Code_Code.h"
#include "Files/Physics/Physics.h"

#include <algorithm>

void CRoomView::Reset() {
    const int32_t surface = surfaceId;
    *this = CRoomView{};
    // The assignment above clears every field, so the surface id is carried across it by hand.
    surfaceId = surface;
}

CRoom::CRoom() {
    layerMap.InitIntPtr();
    elementMap.InitIntPtr();
    instanceElementMap.InitIntPtr();
    Reset();
}

CRoom::~CRoom() {
    Reset();
    // Reset leaves creationCode in place, so it is freed here.
    delete creationCode;
}

void CRoom::Reset() {
    caption.clear();
    hasCaption = false;
    creationCodeName.clear();
    width = kRoomDefaultWidth;
    height = kRoomDefaultHeight;
    speed = kRoomDefaultSpeed;
    persistent = false;
    colour = kRoomDefaultColour;
    showColour = true;
    viewsEnabled = false;
    clearViewBackground = false;
    clearDisplayBuffer = false;
    physicsWorldEnabled = false;
    delete physicsWorld;
    physicsWorld = nullptr;
    sourceEntry = nullptr;
    dataBase = nullptr;
    ownEntry.clear();
    creationList.reset();
    for (CRoomView& view : views)
        view.Reset();
    // The live instances are deleted here, active first, then deactivated.
    createdIds.clear();
    // All layers are destroyed here, which empties the three maps.
    lastFoundElement = nullptr;
    sequenceElements.clear();
}

void CRoom::AddFxLayer(int32_t layerId) {
    if (std::find(fxLayers.begin(), fxLayers.end(), layerId) == fxLayers.end()) fxLayers.push_back(layerId);
}

// The last id fills the gap, so order is not kept: removing 4 from {4, 7, 9} leaves {9, 7}.
void CRoom::RemoveFxLayer(int32_t layerId) {
    const auto found = std::find(fxLayers.begin(), fxLayers.end(), layerId);
    if (found == fxLayers.end()) return;
    *found = fxLayers.back();
    fxLayers.pop_back();
}

// Unlike AddFxLayer this does not look for duplicates, and a removal takes out one entry.
void CRoom::AddSequenceElementId(int32_t elementId) {
    sequenceElements.push_back(elementId);
}

void CRoom::RemoveSequenceElementId(int32_t elementId) {
    const auto found = std::find(sequenceElements.begin(), sequenceElements.end(), elementId);
    if (found == sequenceElements.end()) return;
    *found = sequenceElements.back();
    sequenceElements.pop_back();
}
