// The one asset lookup: the kinds in their fixed order, names by kind and
// index, and the ids of a kind as asset_get_ids gives them.
#include "Run/AssetLookup.h"
#include "../Core/RuntimeTestSupport.h"
#include "../Objects/ObjectTestSupport.h"

#include "Core/Function.h"
#include "Core/ValueArray.h"
#include "Objects/Instance.h"
#include "Platform/MainThread.h"
#include "Platform/MemoryManager.h"
#include "Room/RoomMain.h"
#include "Room/RoomTable.h"
#include "Run/ResourceBuiltins.h"
#include "Sprites/SpriteClass.h"
#include "Sprites/SpriteMain.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

class AssetLookupTest : public testing::Test {
protected:
    void SetUp() override {
        MarkMainThread();
        MemoryManager_InitLock();
        InitObjectTable();
        object_test::MakeObject(0, "obj_a", -1);
        object_test::MakeObject(1, "shared", -1);
        AddInternalObject(2);
        // Two sprites and an empty slot after them.
        Sprite_SetEntry(0, new CSprite(), "shared");
        Sprite_SetEntry(1, new CSprite(), "spr_only");
        Sprite_SetEntry(2, nullptr);
        AppendRoom(new CRoom(), "spr_only");
        m_registry.Install();
        RegisterBuiltinRows(kAssetBuiltins);
    }
    void TearDown() override {
        m_registry.Remove();
        ClearRoomTable();
        InitSprites();
        DestroyAllInstances();
        FreeObjectTable();
    }

    // asset_get_ids(kind) through its registered routine.
    std::vector<int64_t> Ids(int32_t kind) {
        int32_t id = -1;
        EXPECT_TRUE(FindFunctionId("asset_get_ids", &id));
        RValue argument;
        argument.kind = VALUE_REAL;
        argument.val = kind;
        RValueHolder result;
        GetBuiltinEntryById(id)->routine(result, nullptr, nullptr, 1, &argument);
        std::vector<int64_t> out;
        EXPECT_EQ(result.kind & KIND_MASK, VALUE_ARRAY);
        for (int32_t i = 0; i < result.pArray->length; ++i) {
            EXPECT_EQ(result.pArray->items[i].kind, VALUE_REF);
            out.push_back(result.pArray->items[i].v64);
        }
        return out;
    }

    runtime_test::EmptyBuiltinRegistry m_registry;
};

TEST_F(AssetLookupTest, TheKindsAreTriedInTheirFixedOrder) {
    struct Case {
        const char* name;
        int32_t index;
        int32_t kind;
    };
    const Case cases[] = {
        {"shared", 1, kAssetObject},   // an object and a sprite: the object
        {"spr_only", 1, kAssetSprite}, // a sprite and a room: the sprite
        {"obj_a", 0, kAssetObject},
        {"Obj_a", -1, -1}, // case-sensitive
        {"", -1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int32_t kind = -1;
        EXPECT_EQ(AssetLookup_Find(c.name, &kind), c.index);
        EXPECT_EQ(kind, c.kind);
    }
    EXPECT_STREQ(AssetLookup_Name(1, kAssetSprite), "spr_only");
    EXPECT_EQ(AssetLookup_Name(2, kAssetSprite), nullptr); // the empty slot
    EXPECT_STREQ(AssetLookup_Name(0, kAssetRoom), "spr_only");
    EXPECT_EQ(AssetLookup_Name(0, kAssetTilemap), nullptr);
    EXPECT_EQ(AssetLookup_Name(0, 14), nullptr);
    EXPECT_EQ(AssetLookup_Name(9, kAssetObject), nullptr);
}

TEST_F(AssetLookupTest, AssetGetIdsListsReferencesOfTheKind) {
    const auto ref = [](uint32_t kind, int32_t index) {
        return static_cast<int64_t>((uint64_t{AssetRefType(static_cast<int32_t>(kind))} << 32) |
                                    static_cast<uint32_t>(index));
    };
    // The internal object is left out.
    EXPECT_EQ(Ids(kAssetObject), (std::vector<int64_t>{ref(0, 0), ref(0, 1)}));
    EXPECT_EQ(Ids(kAssetSprite), (std::vector<int64_t>{ref(1, 0), ref(1, 1)}));
    EXPECT_EQ(Ids(kAssetRoom), (std::vector<int64_t>{ref(3, 0)}));
    // Kinds without assets, without a table or unknown give [].
    for (int32_t kind : {int32_t{kAssetSound}, int32_t{kAssetTilemap}, 14, -1})
        EXPECT_TRUE(Ids(kind).empty()) << kind;
}

} // namespace
