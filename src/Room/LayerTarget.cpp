/*
 * Resolves a script's layer argument by name or id and checks argument counts.
 */
#include "Room/LayerTarget.h"

#include "Core/Conversion.h"
#include "Core/Error.h"
#include "Room/LayerMain.h"
#include "Room/RoomMain.h"

CLayer* GetLayerArgument(CRoom* room, const RValue* args, int n) {
    // The mask drops the kind's other bits, so a flagged string still counts as a name.
    if ((args[n].kind & KIND_MASK) == VALUE_STRING)
        return room != nullptr ? room->FindLayerByName(GetArgString(args, n)) : nullptr;
    // Converted before the room test, so the conversion runs even without a room.
    const int32_t id = GetArgRefIndex(args, n, kRefTypeLayer, -1, nullptr, true, false);
    return room != nullptr ? room->FindLayer(id) : nullptr;
}

bool CheckLayerArgumentCount(int argc, int expected, const char* name) {
    if (argc == expected) return true;
    RaiseRuntimeError("%s() - wrong number of arguments", name);
    return false;
}
