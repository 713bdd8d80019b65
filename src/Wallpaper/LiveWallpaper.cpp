// The live-wallpaper configuration and subscriptions. wallpaper_set_config
// builds the configuration struct from a definition (value items and
// sections of items, any depth), keeps the definition and the initial
// configuration as JSON texts, and sends both to the host in live-wallpaper
// mode; the host replaces the configuration as a whole, resets it to the
// initial one, and sends subscription data.
#include "Wallpaper/LiveWallpaper.h"

#include "Base/WallpaperMode.h"
#include "Core/Conversion.h"
#include "Core/Error.h"
#include "Core/GC.h"
#include "Core/VVObject.h"
#include "Core/ValueArray.h"
#include "Data/DSJSON.h"
#include "Graphics/GraphicsWindow.h"
#include "Objects/Events.h"
#include "Wallpaper/NetworkManager.h"

#include <json-c/json.h>

#include <cstring>
#include <string>

namespace {

constexpr int32_t kEventOther = 7;
constexpr int32_t kConfigChangedEvent = 79;
constexpr int32_t kSubscriptionDataEvent = 81;

// The texts outlive the values they were made from, so a message can be sent again after the host
// reconnects without keeping the game's own arguments. The flags tell "set by the game" from "not
// set yet".
struct WallpaperState {
    // {"type": "config", "value": the configuration}; a collector root.
    VVObjectBase* configHolder = nullptr;
    // {"type": "subscription_data", "value": the data}; a collector root.
    VVObjectBase* subscriptionHolder = nullptr;
    // The complete message with its "type" and "value", ready to send as it stands.
    std::string definitionText;
    // The bare configuration without a message wrapper, because a reset parses it and hands it on
    // as the new "value".
    std::string initialConfigText;
    std::string subscriptionsText;
    bool hasDefinition = false;
    bool hasInitialConfig = false;
    bool hasSubscriptions = false;
};

WallpaperState& State() {
    static WallpaperState state;
    return state;
}

// Takes null, so a lookup result can be passed straight in. The object kind is checked too, since
// VALUE_OBJECT alone does not say that the object is a struct.
bool IsStruct(const RValue* value) {
    return value != nullptr && (value->kind & KIND_MASK) == VALUE_OBJECT && value->pObject != nullptr &&
           value->pObject->m_kind == OBJECT_KIND_STRUCT;
}

bool IsArray(const RValue* value) {
    return value != nullptr && (value->kind & KIND_MASK) == VALUE_ARRAY && value->pArray != nullptr;
}

bool IsSetValue(const RValue* value) {
    return value != nullptr && (value->kind & KIND_MASK) != VALUE_UNSET;
}

// A new plain struct.
VVObjectBase* NewStruct() {
    VVObjectBase* object = VVObjectBase::Alloc(static_cast<uint32_t>(g_MaxVariableCount), VALUE_UNSET,
                                               OBJECT_KIND_STRUCT, false);
    SetPlainStructPrototype(object);
    object->m_class = "___struct___";
    return object;
}

RValue ObjectValue(VVObjectBase* object) {
    RValue value;
    value.kind = VALUE_OBJECT;
    value.flags = 0;
    value.pObject = object;
    return value;
}

void SetText(VVObjectBase* object, const char* name, const char* text) {
    RValueHolder value;
    CreateStringValue(&value, text);
    object->AddValue(name, &value, PROPERTY_DEFAULT);
}

void SetObject(VVObjectBase* object, const char* name, VVObjectBase* member) {
    const RValue value = ObjectValue(member);
    object->AddValue(name, &value, PROPERTY_DEFAULT);
}

// A holder {"type": type, "value": value}, held as a collector root.
VVObjectBase* NewHolder(const char* type, const RValue* value) {
    VVObjectBase* holder = NewStruct();
    // The root is taken before the members are added, because making the string and the members
    // can allocate while nothing else refers to the holder yet. DropHolder gives the root back.
    GCHoldPendingRoot(holder);
    SetText(holder, "type", type);
    holder->AddValue("value", value, PROPERTY_DEFAULT);
    return holder;
}

// Takes the pointer by reference and clears it, so a second call does nothing. It must run before
// a holder pointer is overwritten, or the old holder would stay a root for good.
void DropHolder(VVObjectBase*& holder) {
    if (holder != nullptr) GCReleasePendingRoot(holder);
    holder = nullptr;
}

// The JSON text of a value, as json_stringify writes it.
std::string Stringify(const RValue* value) {
    // The tree belongs to this function, and the text json-c returns belongs to the tree. It is
    // therefore copied into the string before the tree is released.
    json_object* tree = ValueToJSONObject(nullptr, value);
    std::string text = json_object_to_json_string_ext(tree, JSON_C_TO_STRING_PLAIN);
    json_object_put(tree);
    return text;
}

void SendText(const std::string& text) {
    NetworkManager* manager = NetworkManager_Get();
    // Text that cannot go out now is dropped, not queued. Nothing is lost by that: the state stays
    // stored, and the host's "connected" message has all of it sent again.
    if (!WallpaperMode || manager == nullptr) return;
    manager->Send(text.data(), static_cast<int32_t>(text.size()));
}

// Fills target from the item array; false when an item is malformed (its
// error raised first).
bool ParseConfigSection(VVObjectBase* target, const RValue* items) {
    // The caller must have checked that items is an array. As an example, [{type: "section", name:
    // "audio", children: [{name: "volume", value: 1}]}] fills target with {audio: {volume: 1}}:
    // the section recurses into a struct of its own, and the inner item is stored in that.
    const ValueArray* array = items->pArray;
    for (int32_t i = 0; i < array->length; ++i) {
        const RValue* element = &array->items[i];
        if (!IsStruct(element)) {
            RaiseRuntimeError("Error in LiveWallpaper config definition. Array members should be objects.");
            return false;
        }
        VVObjectBase* item = element->pObject;
        // A struct without members is skipped, not treated as malformed.
        if (item->m_propertyMap == nullptr || item->m_propertyMap->GetCount() == 0) continue;
        const RValue* type = item->FindProperty("type");
        const RValue* nameValue = item->FindProperty("name");
        const RValue* value = item->FindProperty("value");
        const RValue* children = item->FindProperty("children");
        // A member that exists but is unset counts as missing from here on, so the tests below
        // only need to look for null.
        if (!IsSetValue(value)) value = nullptr;
        if (!IsSetValue(children)) children = nullptr;
        const bool section = type != nullptr && (type->kind & KIND_MASK) == VALUE_STRING &&
                             std::strcmp(RValueGetCString(type), "section") == 0;
        const bool named = nameValue != nullptr && (nameValue->kind & KIND_MASK) == VALUE_STRING;
        const std::string name = named ? RValueGetCString(nameValue) : std::string();
        // A section without children is not an error. It falls through to the value path and is
        // stored like a plain item if it has a name and a value.
        if (section && children != nullptr) {
            if (!IsArray(children)) {
                RaiseRuntimeError("Error in LiveWallpaper config definition. Expected array in children "
                                  "property in section.");
                return false;
            }
            VVObjectBase* child = NewStruct();
            // The child hangs on nothing until SetObject below, so it is rooted while the
            // recursion allocates.
            GCRootScope protect(child);
            // The failure passes up through every level with the error already raised. Children
            // are parsed even when the section has no name, so mistakes inside it are still
            // reported.
            if (!ParseConfigSection(child, children)) return false;
            // A section without a name has no place to go.
            if (named) SetObject(target, name.c_str(), child);
            continue;
        }
        // Items that lack a name or a value, such as pure labels, add no setting and raise no
        // error.
        if (!named || value == nullptr) continue;
        RValueHolder stored;
        // Only scalars can be settings. Nesting comes from sections alone, so a struct or an array
        // as a value ends up in the default case.
        switch (value->kind & KIND_MASK) {
        case VALUE_REAL:
        case VALUE_INT32:
        case VALUE_INT64:
        case VALUE_STRING:
            stored.AssignFrom(*value);
            break;
        case VALUE_BOOL:
            // A bool is stored as a real: true becomes 1.0 and false 0.0.
            stored.val = value->val != 0.0 ? 1.0 : 0.0;
            stored.flags = 0;
            stored.kind = VALUE_REAL;
            break;
        default:
            RaiseRuntimeError(
                "Error in LiveWallpaper config definition. Unsupported value of property '%s' of "
                "kind '%i'.",
                name.c_str(), static_cast<int32_t>(value->kind & KIND_MASK));
            return false;
        }
        target->AddValue(name.c_str(), &stored, PROPERTY_DEFAULT);
    }
    return true;
}

// Replaces the holder's "value" by the struct; raises the event.
void ReplaceHolderValue(VVObjectBase* holder, const RValue* value, int32_t event) {
    RValue* current = holder->FindProperty("value");
    // Without a struct in place nothing is replaced and no event is raised.
    if (!IsStruct(current)) return;
    {
        GCRootScope protect(holder);
        // The struct is swapped, not merged: with {a: 1, b: 2} in place, an update of {a: 3}
        // leaves {a: 3}, and b is gone.
        holder->AddValue("value", value, PROPERTY_DEFAULT);
    }
    // Raised after the swap, so event code that reads the variable sees the new value.
    PerformEventAll(kEventOther, event);
}

void ApplyConfigUpdate(const std::string* text) {
    RValueHolder parsed;
    // With a null text the value stays undefined. That happens only before a configuration was
    // set, when there is no holder either, so LiveWallpaper_UpdateConfig returns before it checks
    // the value.
    parsed.kind = VALUE_UNDEFINED;
    if (text != nullptr && !JSONParseToValue(&parsed, text->c_str())) {
        RaiseRuntimeError("JSON parse error of LiveWallpaper config update.");
        return;
    }
    LiveWallpaper_UpdateConfig(&parsed);
}

void F_WallpaperSetConfig(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    if (argc < 1 || !IsArray(&args[0])) {
        RaiseRuntimeError("Error in LiveWallpaper config definition. Expected array.");
        return;
    }
    VVObjectBase* config = NewStruct();
    {
        GCRootScope protect(config);
        // The struct is built aside and the stored state is touched only after this succeeds, so a
        // malformed definition leaves the earlier configuration, texts and holder as they were.
        // The specific error comes first, this general one after it.
        if (!ParseConfigSection(config, &args[0])) {
            RaiseRuntimeError("Error parsing LiveWallpaper initial config.");
            return;
        }
    }
    WallpaperState& s = State();
    // Gives up the root of the configuration set by an earlier call before the pointer is replaced
    // below.
    DropHolder(s.configHolder);
    // {"type": "config_definition", "value": the definition}.
    VVObjectBase* message = NewStruct();
    {
        GCRootScope protect(message);
        SetText(message, "type", "config_definition");
        // The definition goes in as the game wrote it, including items the parser skipped, so the
        // host gets members that the configuration struct leaves out.
        message->AddValue("value", &args[0], PROPERTY_DEFAULT);
        const RValue messageValue = ObjectValue(message);
        s.definitionText = Stringify(&messageValue);
        s.hasDefinition = true;
    }
    const RValue configValue = ObjectValue(config);
    s.configHolder = NewHolder("config", &configValue);
    // Taken before the event is raised, so whatever event code does to the configuration cannot
    // become the state a reset returns to.
    s.initialConfigText = Stringify(&configValue);
    s.hasInitialConfig = true;
    PerformEventAll(kEventOther, kConfigChangedEvent);
    if (WallpaperMode) {
        // The definition goes out before the values that belong to it. LiveWallpaper_SendConfig
        // writes the holder afresh, so it includes changes made during the event above.
        LiveWallpaper_SendConfigDefinition();
        LiveWallpaper_SendConfig();
    }
}

void F_WallpaperSetSubscriptions(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    // Outside live-wallpaper mode the call does nothing at all: the argument is not checked and no
    // holder is made, so the data variable has no value to give.
    if (!WallpaperMode) return;
    if (argc < 1 || !IsArray(&args[0])) {
        RaiseRuntimeError("Error in LiveWallpaper subscriptions definition. Expected array.");
        return;
    }
    const ValueArray* names = args[0].pArray;
    RValueHolder copies;
    // The names are gathered in an array of their own, which is then put in the message in place
    // of the game's array.
    ValueArray* array = MakeArrayResult(copies);
    ResizeArray(array, names->length);
    bool mouse = false;
    for (int32_t i = 0; i < names->length; ++i) {
        const RValue* name = &names->items[i];
        if ((name->kind & KIND_MASK) != VALUE_STRING) {
            RaiseRuntimeError(
                "Error in LiveWallpaper subscriptions definition. Array members should be strings.");
            return;
        }
        array->items[i].AssignFrom(*name);
        // This one name also decides how frames are driven: a list with "desktop_mouse" turns
        // timer-driven frames on, and a later list without it turns them off again below.
        if (std::strcmp(RValueGetCString(name), "desktop_mouse") == 0) {
            mouse = true;
            SetTimerDrivenFrames(true);
        }
    }
    if (!mouse) SetTimerDrivenFrames(false);
    WallpaperState& s = State();
    VVObjectBase* message = NewStruct();
    {
        GCRootScope protect(message);
        SetText(message, "type", "subscriptions");
        VVObjectBase* value = NewStruct();
        // Attached to the rooted message right after it is made, so the value struct is reachable
        // during the allocations that follow.
        SetObject(message, "value", value);
        SetText(value, "subscriber", "win_runner");
        value->AddValue("subscriptions", &copies, PROPERTY_DEFAULT);
        DropHolder(s.subscriptionHolder);
        const RValue messageValue = ObjectValue(message);
        s.subscriptionsText = Stringify(&messageValue);
        s.hasSubscriptions = true;
    }
    const RValue empty = ObjectValue(NewStruct());
    // New subscriptions start with an empty struct, so data received for the earlier list is no
    // longer shown. No event is raised for this.
    s.subscriptionHolder = NewHolder("subscription_data", &empty);
    LiveWallpaper_SendSubscriptions();
}

// The holder's "value"; no value without a holder.
bool GetHolderValue(VVObjectBase* holder, RValue* out) {
    if (holder == nullptr) return false;
    const RValue* value = holder->FindProperty("value");
    if (value == nullptr) return false;
    out->AssignFrom(*value);
    return true;
}

bool GetWallpaperConfig(CInstance*, int32_t, RValue* out) {
    return GetHolderValue(State().configHolder, out);
}

bool GetWallpaperSubscriptionData(CInstance*, int32_t, RValue* out) {
    return GetHolderValue(State().subscriptionHolder, out);
}

constexpr BuiltinRow kWallpaperRows[] = {
    {"wallpaper_set_config", F_WallpaperSetConfig, 1},
    {"wallpaper_set_subscriptions", F_WallpaperSetSubscriptions, 1},
};

// No setter is given for either row, which keeps the variables read-only for the game.
constexpr BuiltinVariableRow kWallpaperVariableRows[] = {
    {"wallpaper_config", GetWallpaperConfig, nullptr},
    {"wallpaper_subscription_data", GetWallpaperSubscriptionData, nullptr},
};

} // namespace

void LiveWallpaper_RegisterFunctions() {
    RegisterBuiltinRows(kWallpaperRows);
}

void LiveWallpaper_RegisterVariables() {
    RegisterBuiltinVariableRows(kWallpaperVariableRows);
}

// Ignored without an error until the game has set a configuration. After that a null or non-struct
// value raises an error and leaves the current configuration in place.
void LiveWallpaper_UpdateConfig(const RValue* value) {
    WallpaperState& s = State();
    if (s.configHolder == nullptr) return;
    if (!IsStruct(value)) {
        RaiseRuntimeError("Error in LiveWallpaper config update. Expected object as argument.");
        return;
    }
    ReplaceHolderValue(s.configHolder, value, kConfigChangedEvent);
}

// Works like LiveWallpaper_UpdateConfig, but on the subscription holder, which exists only once
// wallpaper_set_subscriptions has succeeded.
void LiveWallpaper_UpdateSubscriptionData(const RValue* value) {
    WallpaperState& s = State();
    if (s.subscriptionHolder == nullptr) return;
    if (!IsStruct(value)) {
        RaiseRuntimeError("Error in LiveWallpaper subscription data update. Expected object as argument.");
        return;
    }
    ReplaceHolderValue(s.subscriptionHolder, value, kSubscriptionDataEvent);
}

// Goes through the same path as a host update, so event 79 is raised. Unlike an update, the result
// is then sent back, since the host did not supply these values itself.
void LiveWallpaper_ResetConfig() {
    const WallpaperState& s = State();
    ApplyConfigUpdate(s.hasInitialConfig ? &s.initialConfigText : nullptr);
    LiveWallpaper_SendConfig();
}

void LiveWallpaper_SendConfigDefinition() {
    const WallpaperState& s = State();
    if (s.hasDefinition) SendText(s.definitionText);
}

void LiveWallpaper_SendConfig() {
    const WallpaperState& s = State();
    if (s.configHolder == nullptr) return;
    // The holder already has the shape of a message, {"type": "config", "value": ...}, and is
    // written out at each send. That way the current values go out, not the initial ones.
    const RValue holder = ObjectValue(s.configHolder);
    SendText(Stringify(&holder));
}

void LiveWallpaper_SendSubscriptions() {
    const WallpaperState& s = State();
    if (s.hasSubscriptions) SendText(s.subscriptionsText);
}

void LiveWallpaper_ResetState() {
    WallpaperState& s = State();
    // Both roots must be released before the assignment below, which would otherwise clear the
    // only pointers to the holders.
    DropHolder(s.configHolder);
    DropHolder(s.subscriptionHolder);
    s = WallpaperState{};
}
