#include "Graphics/SpriteServicesNull.h"

ISpriteServices& GetNullSpriteServices() {
    // Never destroyed: callers may still reach it while the process ends.
    static NullSpriteServices* const services = new NullSpriteServices();
    return *services;
}
