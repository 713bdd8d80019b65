/*
 * Gives scripts a tree of layout nodes: a script holds a node as a numeric reference, and a table
 * turns that number back into the node. A record hung on each node's context carries its id, name
 * and data struct. Definitions arrive as structs or JSON text, are matched key by key against a
 * fixed key table and written into the node's style, and can be written back out as a struct. The
 * key slots must be resolved before a struct is applied, and the reset deletes the nodes before it
 * frees the table.
 */
#include "FlexPanels/FlexPanelBuiltins.h"

#include "Core/Conversion.h"
#include "Core/Error.h"
#include "Core/GC.h"
#include "Core/Main.h"
#include "Core/Method.h"
#include "Core/Prototype.h"
#include "Core/Text.h"
#include "Core/VVObject.h"
#include "Core/VVObjectKinds.h"
#include "Core/ValueArray.h"
#include "Core/Variable.h"
#include "Data/DSJSON.h"
#include "Platform/Console.h"
#include "Platform/MemoryManager.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstring>
#include <new>
#include <string>
#include <type_traits>

#include <json-c/json.h>

namespace {

using flex::Node;
using flex::Style;
using flex::Value;

// ---------------------------------------------------------------------------
// Node records and the node table.

struct FlexPanelNodeInfo : MemoryManaged {
    // Null until a name is set, and then a block the record owns. FlexPanel_NodeToStruct leaves
    // the name out while this is null, and F_GetName gives undefined.
    char* name = nullptr;
    // The script struct attached to the node. It is kept in the collector's root container while
    // it is stored here, because the node is not a script object and nothing else need refer to
    // the struct.
    VVObjectBase* data = nullptr;
    // The variable slot id of the name, not a hash computed from its characters. It stays 0 until
    // SetName runs, and the search by hash compares against it.
    int32_t nameHash = 0;
    // The index of the node in g_table.nodes and the number inside the script's reference. It does
    // not change during the record's life.
    int32_t id = 0;

    explicit FlexPanelNodeInfo(int32_t nodeId) : id(nodeId) {}
    ~FlexPanelNodeInfo() {
        // Takes the struct out of the root container; otherwise it would stay a root after the
        // node is gone.
        SetData(nullptr);
        FreeMemoryBlock(name);
    }
    FlexPanelNodeInfo(const FlexPanelNodeInfo&) = delete;
    FlexPanelNodeInfo& operator=(const FlexPanelNodeInfo&) = delete;

    // Null is stored as an empty string, so after this call the node counts as named. The old
    // block is freed before the text is copied, so text must not point into the current name. The
    // slot lookup must follow the copy so that name and nameHash agree.
    void SetName(const char* text) {
        FreeMemoryBlock(name);
        name = DuplicateString(text != nullptr ? text : "");
        nameHash = FindOrAddVariableSlot(name);
    }
    // The single place that changes data, so each struct put into the root container is taken out
    // once. The old one is removed before the new one is added, which also keeps the balance right
    // when both are the same object; null only removes.
    void SetData(VVObjectBase* object) {
        if (data != nullptr) RemoveFromRootContainer(data);
        data = object;
        if (data != nullptr) AddToRootContainer(data);
    }
};

// Nodes by id. Slots from 0 to nextId - 1 have been handed out, and a slot is null once its node
// was deleted. Ids are not reused before a reset, so a reference to a deleted node finds null and
// not some newer node.
struct NodeTable {
    Node** nodes = nullptr;
    int32_t capacity = 0;
    int32_t nextId = 0;
};
NodeTable g_table;

// Gives null once ReleaseRecord has run. Most callers use the result unchecked, which relies on
// FlexPanel_CreateNode giving each node it returns a record.
FlexPanelNodeInfo* InfoOf(const Node* node) {
    return static_cast<FlexPanelNodeInfo*>(node->context);
}

// Frees the node's record and clears its table slot (not the node).
void ReleaseRecord(Node* node) {
    // Passed to DeleteRecursive as the callback for the nodes of a subtree, and called directly
    // for a single delete. It reads the node's context, so it has to run while the node still
    // exists. A second call finds a null context and does nothing.
    FlexPanelNodeInfo* info = InfoOf(node);
    if (info == nullptr) return;
    if (info->id >= 0 && info->id < g_table.nextId) g_table.nodes[info->id] = nullptr;
    node->context = nullptr;
    delete info;
}

// ---------------------------------------------------------------------------
// Style keys and the names of enumeration values.

enum class KeyKind : uint8_t {
    // The kind picks the case in ApplyKey, and the row's second number picks the field inside that
    // case. Margin, Padding, Position and Border share the edge numbers: 0 left, 1 top, 2 right, 3
    // bottom, 4 start, 5 end, 6 horizontal, 7 vertical, 8 all.
    AlignContent,
    AlignItems,
    AlignSelf,
    Display,
    FlexDirection,
    FlexWrap,
    Justify,
    Direction,
    PositionType,
    Number, // which: 0 aspect ratio, 1 flex, 2 grow, 3 shrink
    Length, // which: 0 basis, 1 width, 2 height (these take auto), 3..6 min/max width/height
    Gap,    // which: the gutter
    Margin, // which: the edge
    MarginInline,
    Padding,
    Position,
    Border,
    Nodes,
    Name,
    Data,
    Unknown,
};

// One accepted key. The meaning of which depends on kind, and it is used as an array index without
// a range check, so a new row must stay inside the array its case in ApplyKey indexes.
struct KeyRow {
    const char* name;
    KeyKind kind;
    int8_t which;
};

// Several names may lead to one field: "gapRow" and "rowGap" both write gap[1], and "border" and
// "borderWidth" both write border[8]. "position" names the position type, not an edge. The last
// three rows have the kind Unknown, so they are reported just like a key that is not in the table.
constexpr KeyRow kKeys[] = {
    {"alignContent", KeyKind::AlignContent, 0},
    {"alignItems", KeyKind::AlignItems, 0},
    {"alignSelf", KeyKind::AlignSelf, 0},
    {"aspectRatio", KeyKind::Number, 0},
    {"display", KeyKind::Display, 0},
    {"flex", KeyKind::Number, 1},
    {"flexGrow", KeyKind::Number, 2},
    {"flexBasis", KeyKind::Length, 0},
    {"flexShrink", KeyKind::Number, 3},
    {"flexDirection", KeyKind::FlexDirection, 0},
    {"flexWrap", KeyKind::FlexWrap, 0},
    {"gapColumn", KeyKind::Gap, 0},
    {"gapRow", KeyKind::Gap, 1},
    {"rowGap", KeyKind::Gap, 1},
    {"gap", KeyKind::Gap, 2},
    {"justifyContent", KeyKind::Justify, 0},
    {"direction", KeyKind::Direction, 0},
    {"marginLeft", KeyKind::Margin, 0},
    {"marginRight", KeyKind::Margin, 2},
    {"marginTop", KeyKind::Margin, 1},
    {"marginBottom", KeyKind::Margin, 3},
    {"marginStart", KeyKind::Margin, 4},
    {"marginEnd", KeyKind::Margin, 5},
    {"marginHorizontal", KeyKind::Margin, 6},
    {"marginVertical", KeyKind::Margin, 7},
    {"margin", KeyKind::Margin, 8},
    {"marginInline", KeyKind::MarginInline, 0},
    {"paddingLeft", KeyKind::Padding, 0},
    {"paddingRight", KeyKind::Padding, 2},
    {"paddingTop", KeyKind::Padding, 1},
    {"paddingBottom", KeyKind::Padding, 3},
    {"paddingStart", KeyKind::Padding, 4},
    {"paddingEnd", KeyKind::Padding, 5},
    {"paddingHorizontal", KeyKind::Padding, 6},
    {"paddingVertical", KeyKind::Padding, 7},
    {"padding", KeyKind::Padding, 8},
    {"borderLeft", KeyKind::Border, 0},
    {"borderRight", KeyKind::Border, 2},
    {"borderTop", KeyKind::Border, 1},
    {"borderBottom", KeyKind::Border, 3},
    {"borderStart", KeyKind::Border, 4},
    {"borderEnd", KeyKind::Border, 5},
    {"borderHorizontal", KeyKind::Border, 6},
    {"borderVertical", KeyKind::Border, 7},
    {"border", KeyKind::Border, 8},
    {"borderWidth", KeyKind::Border, 8},
    {"left", KeyKind::Position, 0},
    {"right", KeyKind::Position, 2},
    {"top", KeyKind::Position, 1},
    {"bottom", KeyKind::Position, 3},
    {"start", KeyKind::Position, 4},
    {"end", KeyKind::Position, 5},
    {"horizontal", KeyKind::Position, 6},
    {"vertical", KeyKind::Position, 7},
    {"position", KeyKind::PositionType, 0},
    {"positionType", KeyKind::PositionType, 0},
    {"minWidth", KeyKind::Length, 3},
    {"maxWidth", KeyKind::Length, 4},
    {"minHeight", KeyKind::Length, 5},
    {"maxHeight", KeyKind::Length, 6},
    {"width", KeyKind::Length, 1},
    {"height", KeyKind::Length, 2},
    {"nodes", KeyKind::Nodes, 0},
    {"name", KeyKind::Name, 0},
    {"data", KeyKind::Data, 0},
    {"hadOverflow", KeyKind::Unknown, 0},
    {"value", KeyKind::Unknown, 0},
    {"unit", KeyKind::Unknown, 0},
};
constexpr int kKeyCount = static_cast<int>(sizeof kKeys / sizeof kKeys[0]);

// The slot ids of the keys, looked up at the first node creation.
int32_t g_keySlots[kKeyCount];
// Cleared by FlexPanel_ResetState, so that the next node creation or struct looks the slots up
// again and does not trust numbers from before the reset.
bool g_keysResolved = false;

// Holds the message for the last unknown key only; each further one replaces it. F_CreateNode
// raises this text once the whole definition has been walked.
std::string g_lastStyleError;

// Fills g_keySlots in step with kKeys: entry i of one belongs to row i of the other. Calls after
// the first cost one test until a reset.
void InitStyleKeys() {
    if (g_keysResolved) return;
    for (int i = 0; i < kKeyCount; ++i)
        g_keySlots[i] = FindOrAddVariableSlot(kKeys[i].name);
    g_keysResolved = true;
}

// Compares slot numbers rather than strings, since property maps are keyed by slot. It scans the
// table from the start and gives null for a key without a row, which ApplyObject reports as
// unknown.
const KeyRow* KeyOfSlot(int32_t slot) {
    for (int i = 0; i < kKeyCount; ++i)
        if (g_keySlots[i] == slot) return &kKeys[i];
    return nullptr;
}

// The names of an enumeration's numbers ("" for a number without a name).
struct EnumNames {
    // The word used for the value in the range error of CheckEnumArg.
    const char* what;
    const char* const* names;
    int count;
    int initial; // the number "initial" reads as, -1 when it is no name
};
// A name's position is its enumeration number, so the order must follow the layout engine's:
// "flex-start" is 1 and "stretch" is 4. Number 5 has no name, and the empty text keeps its place
// so that "space-between" stays 6.
constexpr const char* kAlignNames[] = {"auto", "flex-start",    "center",       "flex-end",    "stretch",
                                       "",     "space-between", "space-around", "space-evenly"};
constexpr const char* kDisplayNames[] = {"flex", "none"};
constexpr const char* kFlexDirectionNames[] = {"column", "column-reverse", "row", "row-reverse"};
constexpr const char* kWrapNames[] = {"no-wrap", "wrap", "wrap-reverse"};
constexpr const char* kJustifyNames[] = {"flex-start",    "center",       "flex-end",
                                         "space-between", "space-around", "space-evenly"};
constexpr const char* kDirectionNames[] = {"inherit", "ltr", "rtl"};
constexpr const char* kPositionTypeNames[] = {"static", "relative", "absolute"};

// For the align keys "initial" reads as 4, that is "stretch"; for flex wrap below it reads as 0,
// "no-wrap". The counts come from the layout engine, and each name array needs at least that many
// entries because the lookups index up to the count.
constexpr EnumNames kAlign{"align", kAlignNames, flex::kAlignCount, 4};
constexpr EnumNames kDisplay{"display", kDisplayNames, flex::kDisplayCount, -1};
constexpr EnumNames kFlexDirection{"flex direction", kFlexDirectionNames, flex::kFlexDirectionCount, -1};
constexpr EnumNames kWrap{"flex wrap", kWrapNames, flex::kWrapCount, 0};
constexpr EnumNames kJustify{"justify", kJustifyNames, flex::kJustifyCount, -1};
constexpr EnumNames kDirection{"direction", kDirectionNames, flex::kDirectionCount, -1};
constexpr EnumNames kPositionType{"position type", kPositionTypeNames, flex::kPositionTypeCount, -1};
// Edges and gutters have no names, only a range. This row and the next serve CheckEnumArg alone;
// LookUpName and AddEnumName would read through the null names pointer.
constexpr EnumNames kEdge{"edge", nullptr, flex::kEdgeCount, -1};
constexpr EnumNames kGutter{"gutter", nullptr, flex::kGutterCount, -1};

// The number of a name, -1 when none.
int LookUpName(const EnumNames& names, const char* text) {
    // Empty names are skipped, so an empty text matches no number. The comparison is exact and
    // case-sensitive. "initial" is tried only after the real names and only where the row allows
    // it.
    for (int i = 0; i < names.count; ++i)
        if (names.names[i][0] != '\0' && std::strcmp(names.names[i], text) == 0) return i;
    if (names.initial >= 0 && std::strcmp(text, "initial") == 0) return names.initial;
    return -1;
}

// The layout engine defines nothing for numbers outside an enumeration, so
// they are refused here.
bool CheckEnumArg(const EnumNames& names, int32_t number, int n) {
    // Arguments count from 0 in the code and from 1 in the message, so n = 1 is reported as
    // argument 2. Raising the error may return, so a caller must give up when this is false and
    // must not cast the number.
    if (number >= 0 && number < names.count) return true;
    RaiseRuntimeError("%s argument %d: %d is not a %s value (0 to %d)", CurrentBuiltinName(), n + 1, number,
                      names.what, names.count - 1);
    return false;
}

// The value's text: strings as they are, anything else formatted as the
// string argument reader formats it.
const char* TextOf(const RValue* value) {
    return GetArgString(value, 0);
}

bool IsStringValue(const RValue* value) {
    return (value->kind & KIND_MASK) == VALUE_STRING;
}

// A length from a script value: a text beginning with "auto" is auto (where
// allowed); otherwise the longest decimal number the text begins with (0 when
// none) in points, or in percent when "%" follows it at once. Other values
// are points.
Value LengthFromValue(const RValue* value, bool allowAuto) {
    // Numbers and other non-text values are taken as points and never as percent or auto.
    if (!IsStringValue(value)) return Value::Points(static_cast<float>(RValueToReal(value)));
    const char* text = RValueGetCString(value);
    if (text == nullptr) text = "";
    // Tested before blanks are skipped and on four characters only, so "automatic" is auto while "
    // auto" falls through and reads as 0 points. Where auto is not allowed, the text also ends as
    // 0 points.
    if (allowAuto && std::strncmp(text, "auto", 4) == 0) return Value::AutoValue();
    const char* p = text;
    while (*p != '\0' && std::isspace(static_cast<unsigned char>(*p)) != 0)
        ++p;
    // Remembers where the sign would be. The digits are converted without it, because
    // std::from_chars does not accept a leading plus; a minus is applied afterwards.
    const char* start = p;
    if (*p == '+' || *p == '-') ++p;
    const char* digits = p;
    while (std::isdigit(static_cast<unsigned char>(*p)) != 0)
        ++p;
    // Digits on either side of the point are enough: "5." and ".5" are numbers, while "." or "-"
    // alone gives 0 points.
    bool any = p > digits;
    if (*p == '.') {
        const char* fraction = ++p;
        while (std::isdigit(static_cast<unsigned char>(*p)) != 0)
            ++p;
        any = any || p > fraction;
    }
    if (!any) return Value::Points(0);
    // The exponent is taken only when a digit follows it. In "2em" the scan stays at the "e", so
    // the number is 2 and the unit points; "2e1%" is read to the end and gives 20 percent.
    if (*p == 'e' || *p == 'E') {
        const char* exponent = p + 1;
        if (*exponent == '+' || *exponent == '-') ++exponent;
        if (std::isdigit(static_cast<unsigned char>(*exponent)) != 0) {
            p = exponent;
            while (std::isdigit(static_cast<unsigned char>(*p)) != 0)
                ++p;
        }
    }
    // Stays 0 when the conversion reports a value out of range, since std::from_chars then leaves
    // its target unchanged.
    double number = 0;
    std::from_chars(digits, p, number);
    // For "-12.5%" the scan runs from the "1" to the "%", giving 12.5, which is negated here and
    // becomes -12.5 percent. With "50 %" the scan stops at the blank, so that is 50 points.
    if (*start == '-') number = -number;
    const auto narrowed = static_cast<float>(number);
    return *p == '%' ? Value::Percent(narrowed) : Value::Points(narrowed);
}

float NumberOf(const RValue* value) {
    return static_cast<float>(RValueToReal(value));
}

// The null test matters because callers go straight on to use pObject.
bool IsStructValue(const RValue* value) {
    return (value->kind & KIND_MASK) == VALUE_OBJECT && value->pObject != nullptr;
}

// The order of the array is the numbering used by the Length rows of kKeys: 0 to 2 are basis,
// width and height, which accept auto, and 3 to 6 are the limits. Reordering one without the other
// would write the wrong field.
Value* LengthField(Style& style, int which) {
    Value* const fields[] = {&style.flexBasis, &style.width,     &style.height,   &style.minWidth,
                             &style.maxWidth,  &style.minHeight, &style.maxHeight};
    return fields[which];
}

// Same arrangement for the Number rows of kKeys: 0 aspect ratio, 1 flex, 2 grow, 3 shrink.
float* NumberField(Style& style, int which) {
    float* const fields[] = {&style.aspectRatio, &style.flex, &style.flexGrow, &style.flexShrink};
    return fields[which];
}

template <typename E>
void SetEnumFromName(E* field, const EnumNames& names, const RValue* value) {
    // A text that names nothing leaves the field as it was, with no error and no change to the
    // unknown-key result.
    const int number = LookUpName(names, TextOf(value));
    if (number >= 0) *field = static_cast<E>(number);
}

// How applying a struct went.
enum class Applied { AllKnown, UnknownKey, Stopped };

// Declared ahead because ApplyObject and ApplyKey call each other: a "nodes" key holds structs
// that are applied to child nodes in turn.
bool ApplyKey(Node* node, const KeyRow& key, const RValue* value, bool* known);

// Walks the struct's properties in the order of its map and writes each into the node. An unknown
// key is noted and the walk goes on, so the known keys beside it still take effect; only a raised
// error that returned ends it early. Keys that are absent leave the style as it is.
Applied ApplyObject(Node* node, VVObjectBase* object) {
    bool known = true;
    if (object->m_propertyMap == nullptr) return Applied::AllKnown;
    // Turning a value into text can run script code, which may let the collector run; the struct
    // being walked has to survive that.
    GCRootScope protect(object);
    for (PropertyMap::Entry& entry : *object->m_propertyMap) {
        const RValue* value = entry.value;
        // An unset entry counts as absent, so it is passed over before the key lookup and is not
        // reported even when its key is unknown.
        if ((value->kind & KIND_MASK) == VALUE_UNSET) continue;
        const KeyRow* key = KeyOfSlot(entry.key);
        if (key == nullptr || key->kind == KeyKind::Unknown) {
            const char* name = GetVariableSlotName(entry.key);
            g_lastStyleError = std::string("unknown flexpanel style key ") + (name != nullptr ? name : "");
            OutputConsole->Output("%s\n", g_lastStyleError.c_str());
            known = false;
            continue;
        }
        if (!ApplyKey(node, *key, value, &known)) return Applied::Stopped;
    }
    return known ? Applied::AllKnown : Applied::UnknownKey;
}

// One key; false when the walk must stop (a raised error returned).
bool ApplyKey(Node* node, const KeyRow& key, const RValue* value, bool* known) {
    // A reference into the node, so the cases below change the live style directly; there is no
    // copy to store back at the end.
    Style& style = node->GetStyle();
    const int which = key.which;
    switch (key.kind) {
    case KeyKind::AlignContent:
        SetEnumFromName(&style.alignContent, kAlign, value);
        break;
    case KeyKind::AlignItems:
        SetEnumFromName(&style.alignItems, kAlign, value);
        break;
    case KeyKind::AlignSelf:
        SetEnumFromName(&style.alignSelf, kAlign, value);
        break;
    case KeyKind::Display:
        SetEnumFromName(&style.display, kDisplay, value);
        break;
    case KeyKind::FlexDirection:
        SetEnumFromName(&style.flexDirection, kFlexDirection, value);
        break;
    case KeyKind::FlexWrap:
        SetEnumFromName(&style.flexWrap, kWrap, value);
        break;
    case KeyKind::Justify:
        SetEnumFromName(&style.justifyContent, kJustify, value);
        break;
    case KeyKind::Direction:
        SetEnumFromName(&style.direction, kDirection, value);
        break;
    case KeyKind::PositionType:
        SetEnumFromName(&style.positionType, kPositionType, value);
        break;
    case KeyKind::Number:
        *NumberField(style, which) = NumberOf(value);
        break;
    case KeyKind::Length: {
        // Auto is allowed for basis, width and height (0 to 2) and not for the minimum and maximum
        // sizes (3 to 6), where the text "auto" reads as 0 points.
        const Value length = LengthFromValue(value, which < 3);
        *LengthField(style, which) = length;
        break;
    }
    case KeyKind::Gap:
        // Gaps, like borders, are plain numbers: a text such as "10%" is not split into number and
        // unit here as it is for margins and padding.
        style.gap[which] = NumberOf(value);
        break;
    case KeyKind::Margin:
        style.margin[which] = LengthFromValue(value, false);
        break;
    case KeyKind::MarginInline:
        style.margin[static_cast<int>(flex::Edge::Left)] = LengthFromValue(value, false);
        // Copies the length just read to the other side, so the value is converted only once.
        style.margin[static_cast<int>(flex::Edge::Right)] = style.margin[static_cast<int>(flex::Edge::Left)];
        break;
    case KeyKind::Padding:
        style.padding[which] = LengthFromValue(value, false);
        break;
    case KeyKind::Position:
        style.position[which] = LengthFromValue(value, false);
        break;
    case KeyKind::Border:
        style.border[which] = NumberOf(value);
        break;
    case KeyKind::Nodes: {
        // Anything but an array is ignored and keeps the present children. An array, even an empty
        // one, replaces them instead of adding to them.
        if ((value->kind & KIND_MASK) != VALUE_ARRAY) break;
        node->RemoveAllChildren();
        // Formatting a value as text may run script code (a struct's
        // toString), so the array is read again for each element.
        for (int32_t i = 0; value->pArray != nullptr && i < value->pArray->length; ++i) {
            Node* child = FlexPanel_CreateNode();
            if (child == nullptr) continue;
            // The child joins the tree before its own struct is applied. If that walk stops on an
            // error, the child is already owned by the node and goes when the tree is deleted.
            node->InsertChild(child, node->ChildCount());
            const RValue* element = &value->pArray->items[i];
            // An element that is not a struct still yields a child, with the default style, so the
            // number of children matches the length of the array.
            if (!IsStructValue(element)) continue;
            const Applied applied = ApplyObject(child, element->pObject);
            if (applied == Applied::Stopped) return false;
            // Passes the finding of a nested struct upwards, so an unknown key at any depth makes
            // the outermost call report it.
            if (applied == Applied::UnknownKey) *known = false;
        }
        break;
    }
    case KeyKind::Name:
        InfoOf(node)->SetName(TextOf(value));
        break;
    case KeyKind::Data:
        // Raises here, whereas F_SetData silently ignores a value that is not a struct.
        if (!IsStructValue(value)) {
            RaiseRuntimeError("flexpanel data must be a struct");
            return false;
        }
        InfoOf(node)->SetData(value->pObject);
        break;
    case KeyKind::Unknown:
        break;
    }
    return true;
}

// ---------------------------------------------------------------------------
// Node to struct.

void AddLength(VVObjectBase* object, const char* name, const Value& length) {
    // Unset lengths and those whose value is not a number are left out, so the struct carries only
    // lengths that have a figure.
    if (!length.IsSet() || std::isnan(length.value)) return;
    if (length.unit == flex::Unit::Point) {
        object->AddReal(name, length.value, 0);
        return;
    }
    CFormatBuffer text(16);
    // Percentages are written as text, 50 percent as "50%", which LengthFromValue reads back as
    // percent. Points are written as plain numbers above.
    const RValue number = MakeRealValue(length.value);
    text.Append(&number);
    text.Append("%");
    object->AddString(name, text.Text(), 0);
}

// Indexes the names without a check, so number must lie in the enumeration. It does for styles set
// here, since names are looked up and script numbers pass CheckEnumArg first. The omitted number
// is the one a reader may take for granted.
void AddEnumName(VVObjectBase* object, const char* key, const EnumNames& names, int number, int omitted) {
    if (number != omitted) object->AddString(key, names.names[number], 0);
}

void AddNumber(VVObjectBase* object, const char* key, float number, bool omitZero) {
    // An unset number is NaN and is left out. Zero is left out only on request, as for grow and
    // shrink; for the others a written 0 differs from an unset value.
    if (!std::isnan(number) && !(omitZero && number == 0)) object->AddReal(key, number, 0);
}

// The edge order of the struct form: left, right, bottom, top, start, end,
// horizontal, vertical, all.
constexpr int kStructEdgeOrder[] = {0, 2, 3, 1, 4, 5, 6, 7, 8};

// Pairs name i with the edge at kStructEdgeOrder[i], so the names must be listed in that order:
// names[2] is the bottom name and goes with edge 3, names[3] is the top name and goes with edge 1.
void WriteEdgeLengths(VVObjectBase* object, const Value* edges, const char* const names[9]) {
    for (int i = 0; i < 9; ++i)
        AddLength(object, names[i], edges[kStructEdgeOrder[i]]);
}

int EnumNumber(auto value) {
    return static_cast<int>(value);
}

} // namespace

// ---------------------------------------------------------------------------
// Internal operations.

Node* FlexPanel_CreateNode() {
    // Done here so that the slots are ready before any definition can be applied to the new node.
    InitStyleKeys();
    Node* node = new (std::nothrow) Node();
    // Callers treat null as out of memory: F_CreateNode gives undefined, and the "nodes" key skips
    // that child.
    if (node == nullptr) return nullptr;
    if (g_table.nextId >= g_table.capacity) {
        // Grows by half, starting at 10, so the capacity goes 10, 15, 22, 33. The minimum is
        // needed for the first growth, as half of nothing would stay 0.
        const int32_t capacity = std::max(10, g_table.capacity * 3 / 2);
        auto* grown =
            static_cast<Node**>(RuntimeRealloc(g_table.nodes, static_cast<size_t>(capacity) * sizeof(Node*)));
        // A null slot means "no such node" to the checks, and reallocated memory has undefined
        // contents beyond the old size.
        for (int32_t i = g_table.capacity; i < capacity; ++i)
            grown[i] = nullptr;
        g_table.nodes = grown;
        g_table.capacity = capacity;
    }
    // The counter only moves forward until a reset. Deleted nodes leave empty slots behind, so the
    // table grows with the number of nodes ever created, not with those alive.
    const int32_t id = g_table.nextId++;
    g_table.nodes[id] = node;
    node->context = new FlexPanelNodeInfo(id);
    return node;
}

bool FlexPanel_ApplyStruct(Node* node, const RValue* value) {
    // A missing node or a value that is not a struct counts as success, as there is no key to
    // object to.
    if (node == nullptr || !IsStructValue(value)) return true;
    InitStyleKeys();
    // False covers both an unknown key and a walk stopped by an error; keys applied before that
    // stay applied.
    return ApplyObject(node, value->pObject) == Applied::AllKnown;
}

const char* FlexPanel_LastStyleError() {
    return g_lastStyleError.c_str();
}

void FlexPanel_NodeToStruct(Node* node, RValue* out) {
    // Overwrites out without releasing what it held, so a caller with an old value in it releases
    // that first, as F_GetStruct does.
    CreateStructValue(out);
    SetPlainStructPrototype(out);
    VVObjectBase* object = out->pObject;
    const FlexPanelNodeInfo* info = InfoOf(node);
    const Style& style = node->GetStyle();
    if (info->name != nullptr) object->AddString("name", info->name, 0);
    if (info->data != nullptr) object->AddObject("data", info->data, 0);
    // The last argument is the number left out of the struct: 1 for align content ("flex-start"),
    // 4 for align items ("stretch"), 0 for align self ("auto") and 1 for the position type
    // ("relative").
    AddEnumName(object, "alignContent", kAlign, EnumNumber(style.alignContent), 1);
    AddEnumName(object, "alignItems", kAlign, EnumNumber(style.alignItems), 4);
    AddEnumName(object, "alignSelf", kAlign, EnumNumber(style.alignSelf), 0);
    AddNumber(object, "aspectRatio", style.aspectRatio, false);
    AddEnumName(object, "display", kDisplay, EnumNumber(style.display), 0);
    AddNumber(object, "flex", style.flex, false);
    AddNumber(object, "flexGrow", style.flexGrow, true);
    AddNumber(object, "flexShrink", style.flexShrink, true);
    AddLength(object, "flexBasis", style.flexBasis);
    AddEnumName(object, "flexDirection", kFlexDirection, EnumNumber(style.flexDirection), 0);
    AddEnumName(object, "flexWrap", kWrap, EnumNumber(style.flexWrap), 0);
    AddNumber(object, "gapColumn", style.gap[0], false);
    AddNumber(object, "gapRow", style.gap[1], false);
    AddNumber(object, "gap", style.gap[2], false);
    AddEnumName(object, "justifyContent", kJustify, EnumNumber(style.justifyContent), 0);
    AddEnumName(object, "direction", kDirection, EnumNumber(style.direction), 0);
    static constexpr const char* kMargins[] = {"marginLeft",       "marginRight",    "marginBottom",
                                               "marginTop",        "marginStart",    "marginEnd",
                                               "marginHorizontal", "marginVertical", "margin"};
    static constexpr const char* kPaddings[] = {"paddingLeft",       "paddingRight",    "paddingBottom",
                                                "paddingTop",        "paddingStart",    "paddingEnd",
                                                "paddingHorizontal", "paddingVertical", "padding"};
    static constexpr const char* kPositions[] = {"left", "right",      "bottom",   "top",     "start",
                                                 "end",  "horizontal", "vertical", "position"};
    static constexpr const char* kBorders[] = {"borderLeft",       "borderRight",    "borderBottom",
                                               "borderTop",        "borderStart",    "borderEnd",
                                               "borderHorizontal", "borderVertical", "border"};
    WriteEdgeLengths(object, style.margin, kMargins);
    WriteEdgeLengths(object, style.padding, kPaddings);
    WriteEdgeLengths(object, style.position, kPositions);
    for (int i = 0; i < 9; ++i)
        AddNumber(object, kBorders[i], style.border[kStructEdgeOrder[i]], false);
    AddEnumName(object, "positionType", kPositionType, EnumNumber(style.positionType), 1);
    AddLength(object, "minWidth", style.minWidth);
    AddLength(object, "maxWidth", style.maxWidth);
    AddLength(object, "minHeight", style.minHeight);
    AddLength(object, "maxHeight", style.maxHeight);
    AddLength(object, "width", style.width);
    AddLength(object, "height", style.height);
    if (node->ChildCount() > 0) {
        // The allocations below may let the collector run, and the struct may not be reachable
        // from anywhere else yet. Each level of the recursion protects its own struct.
        GCRootScope protect(object);
        // Adds the property as a number first to get its value cell, then turns that cell into an
        // array. The children's structs are built inside the array's elements, so they hang from
        // the protected struct.
        ValueArray* nodes = MakeArrayResult(*object->AddReal("nodes", 0.0, 0));
        const auto count = static_cast<int32_t>(node->ChildCount());
        ResizeArray(nodes, count);
        for (int32_t i = 0; i < count; ++i)
            FlexPanel_NodeToStruct(node->Child(static_cast<size_t>(i)), &nodes->items[i]);
    }
}

// Depth first, with the node itself tested before its children, so a search can return the very
// node it started from. A name is compared as text; with a null name the slot id in hash decides.
// With equal names the first in that order wins.
Node* FlexPanel_FindNode(Node* node, const char* name, int32_t hash) {
    const FlexPanelNodeInfo* info = InfoOf(node);
    const bool match = name != nullptr ? (info->name != nullptr && std::strcmp(info->name, name) == 0)
                                       : info->nameHash == hash;
    if (match) return node;
    for (size_t i = 0; i < node->ChildCount(); ++i)
        if (Node* found = FlexPanel_FindNode(node->Child(i), name, hash)) return found;
    return nullptr;
}

namespace {
// Not part of g_table, so it survives the reset. Code that keeps node pointers can compare it with
// an earlier value to learn that they are no longer good.
uint32_t g_resetCount = 0;
}

uint32_t FlexPanel_ResetCount() {
    return g_resetCount;
}

void FlexPanel_ResetState() {
    // Roots first: deleting a root deletes its subtree and clears its slots.
    for (int32_t id = 0; id < g_table.nextId; ++id) {
        Node* node = g_table.nodes[id];
        // Children are passed over because their root takes them along. DeleteRecursive clears the
        // slots through ReleaseRecord, so later turns of the loop meet null instead of freed
        // nodes.
        if (node == nullptr || node->Owner() != nullptr) continue;
        Node::DeleteRecursive(node, ReleaseRecord);
    }
    // Must come after the loop, since ReleaseRecord still writes into the table. Ids start at 0
    // again afterwards.
    RuntimeFree(g_table.nodes);
    g_table = NodeTable();
    g_keysResolved = false;
    g_lastStyleError.clear();
    ++g_resetCount;
}

// Hands the reset to the run-state machinery; ids, key slots and the last error text all start
// afresh through it.
const RunStateRow kFlexPanelsRunState{"flex panels", nullptr, &FlexPanel_ResetState};

// ---------------------------------------------------------------------------
// Built-ins.

namespace {

// The node argument n; null (after the raised error returned) when it names
// no live node.
Node* NodeArg(const RValue* args, int n) {
    // The range and slot are tested again below, because the call may hand back an id that names
    // no live node. A null slot means the node was deleted while the script kept its reference.
    const int32_t id = GetArgRefIndex(args, n, static_cast<int32_t>(kRefTypeFlexPanel), g_table.nextId,
                                      reinterpret_cast<void* const*>(g_table.nodes), false, false);
    if (id < 0 || id >= g_table.nextId || g_table.nodes[id] == nullptr) {
        RaiseRuntimeError("invalid flexpanel node at argument %d", n);
        return nullptr;
    }
    return g_table.nodes[id];
}

void SetNodeResult(RValue& result, const Node* node) {
    if (node == nullptr) {
        SetUndefined(result);
        return;
    }
    // The result carries the id and not the address, so a reference kept after the node's deletion
    // is found out by NodeArg.
    SetReference(result, kRefTypeFlexPanel, InfoOf(node)->id);
}

void SetStructResult(RValue& result, VVObjectBase* object) {
    // The old value is released before its fields are overwritten. The object needs another owner
    // at this moment; in F_GetData that is the node's record, which keeps it rooted.
    result.ReleaseIfCounted();
    result.pObject = object;
    result.flags = 0;
    result.kind = VALUE_OBJECT;
}

bool IsDefinedArg(int argc, const RValue* args, int n) {
    // The count is tested first, so an argument that was not passed is never read. An explicit
    // undefined counts as left out.
    return n < argc && (args[n].kind & KIND_MASK) != VALUE_UNDEFINED &&
           (args[n].kind & KIND_MASK) != VALUE_UNSET;
}

void F_CreateNode(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    Node* node = FlexPanel_CreateNode();
    if (node == nullptr) {
        SetUndefined(result);
        return;
    }
    // The result is set before the definition is read, so the node exists even if the definition
    // is faulty, and an error that returns still leaves the script with its reference.
    SetNodeResult(result, node);
    if (!IsDefinedArg(argc, args, 0)) return;
    bool known = true;
    if (IsStructValue(&args[0])) {
        known = FlexPanel_ApplyStruct(node, &args[0]);
    } else {
        bool parsed = false;
        // Any defined argument that is not a struct is turned into text and parsed as JSON.
        json_object* tree = JSONParseTree(TextOf(&args[0]), &parsed);
        if (!parsed) {
            RaiseRuntimeError("json parsing error - %s", JSONGetLastError());
            return;
        }
        JSONTreeOwner release(tree);
        // json-c represents a JSON null by a null pointer, so parsing can succeed without a tree;
        // the node then keeps its default style.
        if (tree == nullptr) return;
        RValueHolder definition;
        JSONToValue(&definition, "", tree);
        known = FlexPanel_ApplyStruct(node, &definition);
    }
    // Raised only after the whole definition was applied, so the keys that were known are in
    // effect even when the error is caught.
    if (!known) RaiseRuntimeError("%s", g_lastStyleError.c_str());
}

void F_DeleteNode(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    // Passes no node table and tests the slot here, so that a second delete of the same node gives
    // its own message.
    const int32_t id = GetArgRefIndex(args, 0, static_cast<int32_t>(kRefTypeFlexPanel), g_table.nextId,
                                      nullptr, true, false);
    if (id < 0 || id >= g_table.nextId || g_table.nodes[id] == nullptr) {
        RaiseRuntimeError("Flexpanel node has already been deleted");
        return;
    }
    Node* node = g_table.nodes[id];
    if (argc > 1 && GetArgBool(args, 1)) {
        // Every node of the subtree goes, with its record and table slot, so
        // that no handle reaches a freed node.
        Node::DeleteRecursive(node, ReleaseRecord);
        return;
    }
    // Only this node's record is released, not those of its children. The order is fixed: the
    // record is found through the node, so it goes first.
    ReleaseRecord(node);
    delete node;
}

// Refusals come in order: a child that already has a parent, an index out of range, and a child
// that is the node itself or one of its ancestors. With 3 children the indices 0 to 3 are
// accepted, 3 appending at the end, and 4 is refused. Nothing is changed before all tests have
// passed.
void F_InsertChild(RValue&, CInstance*, CInstance*, int, RValue* args) {
    Node* node = NodeArg(args, 0);
    if (node == nullptr) return;
    Node* child = NodeArg(args, 1);
    if (child == nullptr) return;
    const int32_t index = GetArgInt32(args, 2);
    if (child->Owner() != nullptr) {
        RaiseRuntimeError("cannot insert child that is already added to another flexpanel node");
        return;
    }
    const auto count = static_cast<int32_t>(node->ChildCount());
    if (index < 0 || index > count) {
        RaiseRuntimeError("cannot insert child at index %d, only %d children in this node", index, count);
        return;
    }
    // A node inside its own subtree would make the tree a loop.
    for (const Node* up = node; up != nullptr; up = up->Owner())
        if (up == child) {
            RaiseRuntimeError("cannot insert a flexpanel node into its own subtree");
            return;
        }
    node->InsertChild(child, static_cast<size_t>(index));
}

void F_RemoveChild(RValue&, CInstance*, CInstance*, int, RValue* args) {
    Node* node = NodeArg(args, 0);
    if (node == nullptr) return;
    Node* child = NodeArg(args, 1);
    // Only detaches: the record and table slot are not released here, so the child's reference can
    // be used to insert it elsewhere.
    if (child != nullptr) node->RemoveChild(child);
}

void F_RemoveAllChildren(RValue&, CInstance*, CInstance*, int, RValue* args) {
    if (Node* node = NodeArg(args, 0)) node->RemoveAllChildren();
}

void F_GetNumChildren(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    if (Node* node = NodeArg(args, 0)) SetReal(result, static_cast<double>(node->ChildCount()));
}

// A text argument searches by name, anything else is an index (byHash:
// a name hash).
void GetChild(RValue& result, RValue* args, bool byHash) {
    Node* node = NodeArg(args, 0);
    if (node == nullptr) return;
    // A name search covers the node itself and its whole subtree, whereas an index counts direct
    // children only. A search that finds nothing gives undefined.
    if (IsStringValue(&args[1])) {
        SetNodeResult(result, FlexPanel_FindNode(node, TextOf(&args[1]), 0));
    } else if (byHash) {
        SetNodeResult(result, FlexPanel_FindNode(node, nullptr, GetArgInt32(args, 1)));
    } else {
        const int32_t index = GetArgInt32(args, 1);
        // Negative indices are caught before the cast, which would turn -1 into a huge unsigned
        // number.
        SetNodeResult(result, index >= 0 ? node->Child(static_cast<size_t>(index)) : nullptr);
    }
}

void F_GetChild(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    GetChild(result, args, false);
}

void F_GetChildHash(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    GetChild(result, args, true);
}

void F_GetStruct(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    Node* node = NodeArg(args, 0);
    if (node == nullptr) return;
    // Needed because FlexPanel_NodeToStruct writes over the value without releasing it.
    result.ReleaseIfCounted();
    FlexPanel_NodeToStruct(node, &result);
}

void F_GetParent(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    if (Node* node = NodeArg(args, 0)) SetNodeResult(result, node->Owner());
}

void F_GetName(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    Node* node = NodeArg(args, 0);
    if (node == nullptr) return;
    const char* name = InfoOf(node)->name;
    if (name == nullptr)
        SetUndefined(result);
    else
        SetStringValue(&result, name);
}

void F_SetName(RValue&, CInstance*, CInstance*, int, RValue* args) {
    if (Node* node = NodeArg(args, 0)) InfoOf(node)->SetName(TextOf(&args[1]));
}

void F_GetData(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    Node* node = NodeArg(args, 0);
    if (node == nullptr) return;
    FlexPanelNodeInfo* info = InfoOf(node);
    // The first read creates an empty struct and keeps it in the record, so later calls return the
    // same one and fields a script writes into it persist. From then on the node's struct form has
    // a "data" entry too.
    if (info->data == nullptr) {
        RValueHolder made;
        CreateStructValue(&made);
        SetPlainStructPrototype(&made);
        info->SetData(made.pObject);
    }
    SetStructResult(result, info->data);
}

void F_SetData(RValue&, CInstance*, CInstance*, int, RValue* args) {
    Node* node = NodeArg(args, 0);
    if (node != nullptr && IsStructValue(&args[1])) InfoOf(node)->SetData(args[1].pObject);
}

float SizeArg(const RValue* args, int n) {
    // An undefined size is passed on as the layout engine's own "no size given" value instead of
    // being converted to a number.
    if ((args[n].kind & KIND_MASK) == VALUE_UNDEFINED) return flex::kUndefined;
    return static_cast<float>(GetArgReal(args, n));
}

void F_CalculateLayout(RValue&, CInstance*, CInstance*, int, RValue* args) {
    Node* node = NodeArg(args, 0);
    if (node == nullptr) return;
    const float width = SizeArg(args, 1);
    const float height = SizeArg(args, 2);
    const int32_t direction = GetArgInt32(args, 3);
    // The number comes from a script, and the cast below would accept any value.
    if (!CheckEnumArg(kDirection, direction, 3)) return;
    flex::CalculateLayout(node, width, height, static_cast<flex::Direction>(direction));
}

void F_LayoutGetPosition(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    Node* node = NodeArg(args, 0);
    if (node == nullptr) return;
    // Relative to the parent is the default; only a second argument that is given and false asks
    // for positions summed over the ancestors.
    const bool relative = !(IsDefinedArg(argc, args, 1) && !GetArgBool(args, 1));
    float x = 0;
    float y = 0;
    if (!relative)
        for (const Node* up = node->Owner(); up != nullptr; up = up->Owner()) {
            // Starts at the parent, since the node's own offset is added below. A node at left 5
            // in a parent at left 10 under a root at left 20 gets x = 30 and reports left 35.
            x += up->GetLayout().left;
            y += up->GetLayout().top;
        }
    const flex::Layout& layout = node->GetLayout();
    result.ReleaseIfCounted();
    CreateStructValue(&result);
    SetPlainStructPrototype(&result);
    VVObjectBase* object = result.pObject;
    object->AddReal("left", layout.left + x, 0);
    object->AddReal("top", layout.top + y, 0);
    object->AddReal("width", layout.width, 0);
    object->AddReal("height", layout.height, 0);
    object->AddReal("bottom", layout.bottom + y, 0);
    object->AddReal("right", layout.right + x, 0);
    object->AddBool("hadOverflow", layout.hadOverflow ? 1 : 0, 0);
    object->AddReal("direction", static_cast<int>(layout.direction), 0);
    // Padding and margin are indexed left 0, top 1, right 2, bottom 3, so the right side is entry
    // 2 and the top entry 1.
    object->AddReal("paddingLeft", layout.padding[0], 0);
    object->AddReal("paddingRight", layout.padding[2], 0);
    object->AddReal("paddingTop", layout.padding[1], 0);
    object->AddReal("paddingBottom", layout.padding[3], 0);
    object->AddReal("marginLeft", layout.margin[0], 0);
    object->AddReal("marginRight", layout.margin[2], 0);
    object->AddReal("marginTop", layout.margin[1], 0);
    object->AddReal("marginBottom", layout.margin[3], 0);
}

// ---------------------------------------------------------------------------
// Style getters and setters, by family.

template <auto Member, const EnumNames& Names>
void F_GetEnum(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    if (Node* node = NodeArg(args, 0)) SetReal(result, static_cast<int>(node->GetStyle().*Member));
}

template <auto Member, const EnumNames& Names>
void F_SetEnum(RValue&, CInstance*, CInstance*, int, RValue* args) {
    Node* node = NodeArg(args, 0);
    if (node == nullptr) return;
    const int32_t number = GetArgInt32(args, 1);
    // Any number in range is accepted, including an align number without a name; a number outside
    // raises an error and leaves the style alone.
    if (!CheckEnumArg(Names, number, 1)) return;
    using Field = std::remove_reference_t<decltype(node->GetStyle().*Member)>;
    node->GetStyle().*Member = static_cast<Field>(number);
}

// unsetValue: what an unset number reads as (NaN or 0).
template <float Style::*Member, int UnsetZero>
void F_GetNumber(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    Node* node = NodeArg(args, 0);
    if (node == nullptr) return;
    const float number = node->GetStyle().*Member;
    // Unset grow and shrink read as 0 (UnsetZero 1 in the table of built-ins), while an unset
    // aspect ratio or flex is passed on as NaN so that a script can tell it from a real 0.
    SetReal(result, std::isnan(number) && UnsetZero != 0 ? 0.0 : number);
}

template <float Style::*Member>
void F_SetNumber(RValue&, CInstance*, CInstance*, int, RValue* args) {
    if (Node* node = NodeArg(args, 0)) node->GetStyle().*Member = GetArgFloat(args, 1);
}

// Border edges (Count 9) and gap gutters (Count 3).
template <auto Member, const EnumNames& Names>
void F_GetEdgeNumber(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    Node* node = NodeArg(args, 0);
    if (node == nullptr) return;
    const int32_t edge = GetArgInt32(args, 1);
    if (CheckEnumArg(Names, edge, 1)) SetReal(result, (node->GetStyle().*Member)[edge]);
}

template <auto Member, const EnumNames& Names>
void F_SetEdgeNumber(RValue&, CInstance*, CInstance*, int, RValue* args) {
    Node* node = NodeArg(args, 0);
    if (node == nullptr) return;
    const int32_t edge = GetArgInt32(args, 1);
    // The value argument is read only when the edge or gutter is in range, because the number
    // indexes a fixed array directly.
    if (CheckEnumArg(Names, edge, 1)) (node->GetStyle().*Member)[edge] = GetArgFloat(args, 2);
}

void SetLengthResult(RValue& result, const Value& length) {
    result.ReleaseIfCounted();
    CreateStructValue(&result);
    SetPlainStructPrototype(&result);
    // An unset length reports the layout engine's undefined value rather than whatever number the
    // field holds; the unit number beside it is reported unchanged.
    result.pObject->AddReal("value", length.IsSet() ? length.value : flex::kUndefined, 0);
    result.pObject->AddReal("unit", static_cast<int>(length.unit), 0);
}

template <Value Style::*Member>
void F_GetLength(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    if (Node* node = NodeArg(args, 0)) SetLengthResult(result, node->GetStyle().*Member);
}

template <Value (Style::*Member)[flex::kEdgeCount]>
void F_GetEdgeLength(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    Node* node = NodeArg(args, 0);
    if (node == nullptr) return;
    const int32_t edge = GetArgInt32(args, 1);
    if (CheckEnumArg(kEdge, edge, 1)) SetLengthResult(result, (node->GetStyle().*Member)[edge]);
}

template <Value (Style::*Member)[flex::kEdgeCount]>
void F_SetEdgePoints(RValue&, CInstance*, CInstance*, int, RValue* args) {
    Node* node = NodeArg(args, 0);
    if (node == nullptr) return;
    const int32_t edge = GetArgInt32(args, 1);
    // Margins and padding set by number are always points, as these built-ins take no unit
    // argument. Percentages for them come in through a struct or JSON definition.
    if (CheckEnumArg(kEdge, edge, 1)) (node->GetStyle().*Member)[edge] = Value::Points(GetArgFloat(args, 2));
}

// What a unit other than points (1) and percent (2) does.
enum class OtherUnit { Auto3, Auto, Nothing };

// The length of value and unit arguments n and n + 1; false when nothing is
// to change.
bool LengthArgs(const RValue* args, int n, OtherUnit other, Value* length) {
    // Both arguments are read before the unit is looked at. The pair (50, 2) gives 50 percent and
    // (50, 1) gives 50 points; for auto the number is dropped.
    const float number = GetArgFloat(args, n);
    const int32_t unit = GetArgInt32(args, n + 1);
    if (unit == 1) {
        *length = Value::Points(number);
    } else if (unit == 2) {
        *length = Value::Percent(number);
    } else if (other == OtherUnit::Auto || (other == OtherUnit::Auto3 && unit == 3)) {
        *length = Value::AutoValue();
    } else {
        return false;
    }
    return true;
}

template <Value Style::*Member, OtherUnit Other>
void F_SetLength(RValue&, CInstance*, CInstance*, int, RValue* args) {
    Node* node = NodeArg(args, 0);
    if (node == nullptr) return;
    Value length;
    // The style is written only on true, so a unit that is not accepted keeps the earlier length
    // instead of storing the empty one above.
    if (LengthArgs(args, 1, Other, &length)) node->GetStyle().*Member = length;
}

void F_SetPosition(RValue&, CInstance*, CInstance*, int, RValue* args) {
    Node* node = NodeArg(args, 0);
    if (node == nullptr) return;
    const int32_t edge = GetArgInt32(args, 1);
    if (!CheckEnumArg(kEdge, edge, 1)) return;
    Value length;
    // Here the value and unit are arguments 2 and 3, as the edge comes between them and the node.
    // Units other than points and percent leave the edge unchanged.
    if (LengthArgs(args, 2, OtherUnit::Nothing, &length)) node->GetStyle().position[edge] = length;
}

#define FLEX_STYLE_GET "flexpanel_node_style_get_"
#define FLEX_STYLE_SET "flexpanel_node_style_set_"

// The last number of a row is its argument count. The rows with -1 are those whose functions look
// at argc themselves; the others read their arguments without a count check and so depend on the
// number given here.
constexpr BuiltinRow kFlexPanelRows[] = {
    {"flexpanel_create_node", F_CreateNode, -1},
    {"flexpanel_delete_node", F_DeleteNode, -1},
    {"flexpanel_node_insert_child", F_InsertChild, 3},
    {"flexpanel_node_remove_child", F_RemoveChild, 2},
    {"flexpanel_node_remove_all_children", F_RemoveAllChildren, 1},
    {"flexpanel_node_get_num_children", F_GetNumChildren, 1},
    {"flexpanel_node_get_child", F_GetChild, 2},
    {"flexpanel_node_get_child_hash", F_GetChildHash, 2},
    {"flexpanel_node_get_struct", F_GetStruct, 1},
    {"flexpanel_node_get_parent", F_GetParent, 1},
    {"flexpanel_node_get_name", F_GetName, 1},
    {"flexpanel_node_set_name", F_SetName, 2},
    {"flexpanel_node_get_data", F_GetData, 1},
    {"flexpanel_node_set_data", F_SetData, 2},
    {"flexpanel_calculate_layout", F_CalculateLayout, 4},
    {"flexpanel_node_layout_get_position", F_LayoutGetPosition, -1},
    {FLEX_STYLE_GET "align_content", F_GetEnum<&Style::alignContent, kAlign>, 1},
    {FLEX_STYLE_GET "align_items", F_GetEnum<&Style::alignItems, kAlign>, 1},
    {FLEX_STYLE_GET "align_self", F_GetEnum<&Style::alignSelf, kAlign>, 1},
    {FLEX_STYLE_GET "direction", F_GetEnum<&Style::direction, kDirection>, 1},
    {FLEX_STYLE_GET "display", F_GetEnum<&Style::display, kDisplay>, 1},
    {FLEX_STYLE_GET "flex_direction", F_GetEnum<&Style::flexDirection, kFlexDirection>, 1},
    {FLEX_STYLE_GET "flex_wrap", F_GetEnum<&Style::flexWrap, kWrap>, 1},
    {FLEX_STYLE_GET "justify_content", F_GetEnum<&Style::justifyContent, kJustify>, 1},
    {FLEX_STYLE_GET "position_type", F_GetEnum<&Style::positionType, kPositionType>, 1},
    {FLEX_STYLE_GET "aspect_ratio", F_GetNumber<&Style::aspectRatio, 0>, 1},
    {FLEX_STYLE_GET "flex", F_GetNumber<&Style::flex, 0>, 1},
    {FLEX_STYLE_GET "flex_grow", F_GetNumber<&Style::flexGrow, 1>, 1},
    {FLEX_STYLE_GET "flex_shrink", F_GetNumber<&Style::flexShrink, 1>, 1},
    {FLEX_STYLE_GET "border", F_GetEdgeNumber<&Style::border, kEdge>, 2},
    {FLEX_STYLE_GET "gap", F_GetEdgeNumber<&Style::gap, kGutter>, 2},
    {FLEX_STYLE_GET "flex_basis", F_GetLength<&Style::flexBasis>, 1},
    {FLEX_STYLE_GET "width", F_GetLength<&Style::width>, 1},
    {FLEX_STYLE_GET "height", F_GetLength<&Style::height>, 1},
    {FLEX_STYLE_GET "min_width", F_GetLength<&Style::minWidth>, 1},
    {FLEX_STYLE_GET "max_width", F_GetLength<&Style::maxWidth>, 1},
    {FLEX_STYLE_GET "min_height", F_GetLength<&Style::minHeight>, 1},
    {FLEX_STYLE_GET "max_height", F_GetLength<&Style::maxHeight>, 1},
    {FLEX_STYLE_GET "margin", F_GetEdgeLength<&Style::margin>, 2},
    {FLEX_STYLE_GET "padding", F_GetEdgeLength<&Style::padding>, 2},
    {FLEX_STYLE_GET "position", F_GetEdgeLength<&Style::position>, 2},
    {FLEX_STYLE_SET "align_content", F_SetEnum<&Style::alignContent, kAlign>, 2},
    {FLEX_STYLE_SET "align_items", F_SetEnum<&Style::alignItems, kAlign>, 2},
    {FLEX_STYLE_SET "align_self", F_SetEnum<&Style::alignSelf, kAlign>, 2},
    {FLEX_STYLE_SET "direction", F_SetEnum<&Style::direction, kDirection>, 2},
    {FLEX_STYLE_SET "display", F_SetEnum<&Style::display, kDisplay>, 2},
    {FLEX_STYLE_SET "flex_direction", F_SetEnum<&Style::flexDirection, kFlexDirection>, 2},
    {FLEX_STYLE_SET "flex_wrap", F_SetEnum<&Style::flexWrap, kWrap>, 2},
    {FLEX_STYLE_SET "justify_content", F_SetEnum<&Style::justifyContent, kJustify>, 2},
    {FLEX_STYLE_SET "position_type", F_SetEnum<&Style::positionType, kPositionType>, 2},
    {FLEX_STYLE_SET "aspect_ratio", F_SetNumber<&Style::aspectRatio>, 2},
    {FLEX_STYLE_SET "flex", F_SetNumber<&Style::flex>, 2},
    {FLEX_STYLE_SET "flex_grow", F_SetNumber<&Style::flexGrow>, 2},
    {FLEX_STYLE_SET "flex_shrink", F_SetNumber<&Style::flexShrink>, 2},
    {FLEX_STYLE_SET "border", F_SetEdgeNumber<&Style::border, kEdge>, 3},
    {FLEX_STYLE_SET "gap", F_SetEdgeNumber<&Style::gap, kGutter>, 3},
    {FLEX_STYLE_SET "margin", F_SetEdgePoints<&Style::margin>, 3},
    {FLEX_STYLE_SET "padding", F_SetEdgePoints<&Style::padding>, 3},
    {FLEX_STYLE_SET "flex_basis", F_SetLength<&Style::flexBasis, OtherUnit::Auto3>, 3},
    {FLEX_STYLE_SET "width", F_SetLength<&Style::width, OtherUnit::Auto>, 3},
    {FLEX_STYLE_SET "height", F_SetLength<&Style::height, OtherUnit::Auto>, 3},
    {FLEX_STYLE_SET "min_width", F_SetLength<&Style::minWidth, OtherUnit::Nothing>, 3},
    {FLEX_STYLE_SET "max_width", F_SetLength<&Style::maxWidth, OtherUnit::Nothing>, 3},
    {FLEX_STYLE_SET "min_height", F_SetLength<&Style::minHeight, OtherUnit::Nothing>, 3},
    {FLEX_STYLE_SET "max_height", F_SetLength<&Style::maxHeight, OtherUnit::Nothing>, 3},
    {FLEX_STYLE_SET "position", F_SetPosition, 4},
};
// Adding or removing a row means changing this count as well, which catches a row lost by accident
// at build time.
static_assert(sizeof kFlexPanelRows / sizeof kFlexPanelRows[0] == 66, "the flex panel built-ins");

#undef FLEX_STYLE_GET
#undef FLEX_STYLE_SET

} // namespace

// The table itself is local to this source; other code reaches the built-ins through this object.
const BuiltinRows kFlexPanelBuiltins{kFlexPanelRows};
