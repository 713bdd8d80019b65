/*
 * Ties a sprite's nine-slice settings to the collector: marking the rooted proxy marks whatever
 * settings the sprite holds at that moment.
 */
#include "Sprites/SpriteGCProxy.h"

#include "Core/GC.h"
#include "Core/VVObjectKinds.h"
#include "Sprites/SpriteClass.h"

Sprite_GCProxy::Sprite_GCProxy(CSprite* sprite) : VVObjectBase(0, VALUE_UNSET), m_pSprite(sprite) {
    RegisterWithCollector();
    m_kind = OBJECT_KIND_CONTAINER;
    AddToRootContainer(this);
}

Sprite_GCProxy::~Sprite_GCProxy() = default;

bool Sprite_GCProxy::GCMark(uint32_t* bits, int bitCount) {
    const bool newlyMarked = MarkBase(bits, bitCount);
    // A detached proxy has no sprite to read, and a sprite may hold no settings.
    if (newlyMarked && m_pSprite != nullptr && m_pSprite->nine_slice != nullptr)
        GCMarkObject(m_pSprite->nine_slice, false, this);
    return newlyMarked;
}

void Sprite_GCProxy::Free(bool flag) {
    FreeProperties(flag, nullptr);
    delete this;
}

void Sprite_GCProxy::FreeOnThread(bool flag, GCDeferralList* list) {
    FreeProperties(flag, list);
    delete this;
}

void ReleaseSpriteProxy(Sprite_GCProxy* proxy) {
    if (proxy == nullptr) return;
    // The proxy lives on until it is collected, so later marking must not reach the sprite.
    proxy->m_pSprite = nullptr;
    RemoveFromRootContainer(proxy);
}
