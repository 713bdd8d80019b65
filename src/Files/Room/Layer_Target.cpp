/*
 * Resolves a script's layer argument to a layer of the given room, by name for a string and by id
 * otherwise, and raises a runtime error for wrong argument counts.
 */
#include "Files/Room/Layer_Target.h"

#include "Files/Code/Code_Conversion.h"
#include "Files/Code/Code_Error.h"
#include "Files/Room/Layer_Main.h"
#include "Files/Room/Room_Main.h"

CLayer* GetLayerArgument(CRoom* room, const RValue* args, int n) {
    if ((args[n].kind & KIND_MASK) == VALUE_STRING)
        return room != nullptr ? room->FindLayerByName(GetArgString(args, n)) : nullptr;
    // The id is read even without a room; only the lookup depends on one.
    const int32_t id = GetArgRefIndex(args, n, kRefTypeLayer, -1, nullptr, true, false);
    return room != nullptr ? room->FindLayer(id) : nullptr;
}

bool CheckLayerArgumentCount(int argc, int expected, const char* name) {
    if (argc == expected) return true;
    RaiseRuntimeError("%s() - wrong number of arguments", name);
    return false;
}
