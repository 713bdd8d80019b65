// The collector proxy of a sprite: keeps the sprite's nine-slice settings
// alive.
//
// A sprite is no collector object, yet its nine-slice settings are. The
// first time a sprite is given settings it gets a proxy: an object in the
// root container whose marking marks the sprite's current settings. Taking
// the settings away or clearing the sprite detaches the proxy; the collector
// frees it, and the settings once nothing else holds them. Main thread only.
#pragma once

#include "Core/VVObject.h"

class CSprite;

class Sprite_GCProxy : public VVObjectBase {
public:
    // Registered with the collector and put in the root container.
    explicit Sprite_GCProxy(CSprite* sprite);
    ~Sprite_GCProxy() override;

    bool GCMark(uint32_t* bits, int bitCount) override;
    void Free(bool flag) override;
    void FreeOnThread(bool flag, GCDeferralList* list) override;

    // Null once detached.
    CSprite* m_pSprite;
};

// Detaches the proxy from its sprite and takes it out of the root container.
void ReleaseSpriteProxy(Sprite_GCProxy* proxy);
