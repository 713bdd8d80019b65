// The tag built-ins over the tag store. An asset is given by name (found by
// the asset lookup, which gives its kind) or by index with an optional type
// argument (kind -1 without one); tags by one name or an array of names.
#include "Run/ResourceBuiltins.h"

#include "Core/Conversion.h"
#include "Core/Error.h"
#include "Core/Main.h"
#include "Core/ValueArray.h"
#include "GameData/TagManager.h"
#include "Platform/Console.h"
#include "Run/AssetLookup.h"

#include <optional>
#include <vector>

namespace {

using TagNames = std::vector<const char*>;

// The tag names of the argument: a string gives itself, an array its string
// items (others skipped). An array without items and any other value print
// why and give no list.
std::optional<TagNames> GetTagNameList(RValue* args, int n, const char* builtin) {
    RValue& value = args[n];
    if ((value.kind & KIND_MASK) == VALUE_STRING) return TagNames{GetArgString(args, n)};
    // The null and length tests come before the first item is read. A null or zero-length array
    // falls through to the array message below.
    if ((value.kind & KIND_MASK) == VALUE_ARRAY && value.pArray != nullptr && value.pArray->length > 0) {
        TagNames names;
        for (int32_t i = 0; i < value.pArray->length; ++i)
            if (((value.pArray->items[i]).kind & KIND_MASK) == VALUE_STRING)
                names.push_back(GetArgString(value.pArray->items, i));
        // The list may be empty here: an array such as [1, 2] has items but no strings, so it
        // gives an empty list and not nullopt, and the caller goes on with no names. The entries
        // are plain pointers, not copies of the text.
        return names;
    }
    // The message counts parameters from 1, so args[1] is reported as parameter 2.
    if ((value.kind & KIND_MASK) == VALUE_ARRAY)
        DebugConsole->Output("%s: array parameter %d invalid\n", builtin, n + 1);
    else
        DebugConsole->Output("%s: parameter %d should be string or array of strings\n", builtin, n + 1);
    return std::nullopt;
}

struct TagAsset {
    int32_t index = -1;
    int32_t kind = -1;
};

// The asset argument (argument 0) with its optional type argument at
// typeAt. A real number without a type argument is refused with the
// built-in's type-required message.
std::optional<TagAsset> GetTagAsset(int argc, RValue* args, int typeAt, const char* builtin) {
    TagAsset asset;
    if ((args[0].kind & KIND_MASK) == VALUE_STRING) {
        // The lookup fills in the kind along with the index, so a type argument passed next to a
        // name is never read.
        asset.index = AssetLookup_Find(GetArgString(args, 0), &asset.kind);
        return asset;
    }
    // typeAt is an index into args, so the type is present only when argc is greater. With typeAt
    // 2, a call of (5, "x") has argc 2 and is refused, while (5, "x", 1) passes. Only VALUE_REAL
    // is refused; other non-string values go on with kind -1.
    if ((args[0].kind & KIND_MASK) == VALUE_REAL && argc <= typeAt) {
        RaiseRuntimeError("%s() - asset type argument is required", builtin);
        return std::nullopt;
    }
    asset.index = GetArgInt32(args, 0);
    if (argc > typeAt) asset.kind = GetArgInt32(args, typeAt);
    return asset;
}

// Both bounds are inclusive. On false the error has already been raised, so callers simply return.
bool CountIs(int argc, int low, int high, const char* builtin) {
    if (argc >= low && argc <= high) return true;
    RaiseRuntimeError("%s() - wrong number of arguments", builtin);
    return false;
}

using TagOperation = bool (*)(const TagAsset& asset, TagNames names);

// The built-ins of (asset, tags, [type]) with a number result.
void AssetTagsCall(RValue& result, int argc, RValue* args, const char* builtin, TagOperation operation) {
    // Set before any check, so each early return below leaves 0 as the result.
    SetReal(result, 0.0);
    if (!CountIs(argc, 2, 3, builtin)) return;
    // The asset is resolved before the tags, so a refused asset returns before the tag argument is
    // looked at or any message about it is printed.
    const std::optional<TagAsset> asset = GetTagAsset(argc, args, 2, builtin);
    if (!asset) return;
    std::optional<TagNames> names = GetTagNameList(args, 1, builtin);
    if (!names) return;
    SetReal(result, operation(*asset, std::move(*names)) ? 1.0 : 0.0);
}

void F_AssetAddTags(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    // The lambda must stay without captures, since TagOperation is a plain function pointer.
    AssetTagsCall(result, argc, args, "asset_add_tags", [](const TagAsset& a, TagNames names) {
        return TagManager::AddTags(a.index, a.kind, std::move(names));
    });
}

void F_AssetRemoveTags(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    AssetTagsCall(result, argc, args, "asset_remove_tags", [](const TagAsset& a, TagNames names) {
        return TagManager::RemoveTags(a.index, a.kind, std::move(names));
    });
}

// Both ask under the one name "asset_has_tag".
void F_AssetHasTags(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    AssetTagsCall(result, argc, args, "asset_has_tag", [](const TagAsset& a, TagNames names) {
        return TagManager::HasTags(a.index, a.kind, std::move(names), true);
    });
}

// The store call differs from the one for asset_has_tags only in its last argument, false here.
void F_AssetHasAnyTag(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    AssetTagsCall(result, argc, args, "asset_has_any_tag", [](const TagAsset& a, TagNames names) {
        return TagManager::HasTags(a.index, a.kind, std::move(names), false);
    });
}

void F_AssetClearTags(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    SetReal(result, 0.0);
    if (!CountIs(argc, 1, 2, "asset_clear_tags")) return;
    // There is no tags argument, so the optional type sits at index 1 and not 2.
    const std::optional<TagAsset> asset = GetTagAsset(argc, args, 1, "asset_clear_tags");
    if (asset) SetReal(result, TagManager::ClearTags(asset->index, asset->kind) ? 1.0 : 0.0);
}

void F_AssetGetTags(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    // The result becomes an array before the checks, so a script gets an array even when the call
    // fails or the asset has no tag list.
    ValueArray* array = MakeArrayResult(result);
    if (!CountIs(argc, 1, 2, "asset_get_tags")) return;
    const std::optional<TagAsset> asset = GetTagAsset(argc, args, 1, "asset_get_tags");
    if (!asset) return;
    const AssetTagList* list = TagManager::FindAssetTags(asset->index, asset->kind);
    if (list == nullptr) return;
    ResizeArray(array, static_cast<int>(list->tags.size()));
    for (size_t i = 0; i < list->tags.size(); ++i)
        SetStringValue(&array->items[i], list->tags[i]);
}

void F_TagGetAssets(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    ValueArray* array = MakeArrayResult(result);
    if (!CountIs(argc, 1, 1, "tag_get_assets")) return;
    std::optional<TagNames> names = GetTagNameList(args, 0, "tag_get_assets");
    std::vector<int32_t> keys;
    // The names are tested first, so the optional is never dereferenced when it is empty.
    if (!names || !TagManager::GetAssetKeysWithTags(std::move(*names), -1, &keys)) return;
    std::vector<const char*> found;
    for (int32_t key : keys) {
        // A key packs the kind in its top 8 bits and the index in the low 24: 0x03000005 is kind
        // 3, index 5. The shift is done unsigned so that a kind of 128 or more does not come out
        // negative.
        const char* name =
            AssetLookup_Name(key & 0xFFFFFF, static_cast<int32_t>(static_cast<uint32_t>(key) >> 24));
        if (name != nullptr) found.push_back(name);
    }
    // Sized from the names found, not from the keys, because keys without a name were dropped.
    ResizeArray(array, static_cast<int>(found.size()));
    for (size_t i = 0; i < found.size(); ++i)
        SetStringValue(&array->items[i], found[i]);
}

void F_TagGetAssetIds(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    ValueArray* array = MakeArrayResult(result);
    if (!CountIs(argc, 2, 2, "tag_get_asset_ids")) return;
    std::optional<TagNames> names = GetTagNameList(args, 0, "tag_get_asset_ids");
    const int32_t kind = GetArgInt32(args, 1);
    std::vector<int32_t> keys;
    if (!names || !TagManager::GetAssetKeysWithTags(std::move(*names), kind, &keys)) return;
    ResizeArray(array, static_cast<int>(keys.size()));
    for (size_t i = 0; i < keys.size(); ++i) {
        // Every kind (-1): each reference carries the kind of its own key.
        const int32_t refKind =
            kind != -1 ? kind : static_cast<int32_t>(static_cast<uint32_t>(keys[i]) >> 24);
        SetReference(array->items[i], AssetRefType(refKind), keys[i] & 0xFFFFFF);
    }
}

// The number in each row equals the lowest argument count its function accepts through CountIs;
// keep the two in step.
constexpr BuiltinRow kTagRows[] = {
    {"tag_get_asset_ids", F_TagGetAssetIds, 2},  {"tag_get_assets", F_TagGetAssets, 1},
    {"asset_get_tags", F_AssetGetTags, 1},       {"asset_add_tags", F_AssetAddTags, 2},
    {"asset_remove_tags", F_AssetRemoveTags, 2}, {"asset_has_tags", F_AssetHasTags, 2},
    {"asset_has_any_tag", F_AssetHasAnyTag, 2},  {"asset_clear_tags", F_AssetClearTags, 1},
};

} // namespace

constexpr BuiltinRows kTagBuiltins{kTagRows};
