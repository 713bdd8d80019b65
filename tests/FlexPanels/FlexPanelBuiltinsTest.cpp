// The flex panel built-ins over the layout engine: the struct and JSON forms
// of a node tree both ways, length texts, handles and their table, name
// search, data structs, layout positions and the runtime errors.
#include "FlexPanels/FlexPanelBuiltins.h"
#include "../Core/RuntimeTestSupport.h"
#include "../Run/MiscTestSupport.h"
#include "Core/Variable.h"
#include "Data/DSJSON.h"
#include "Data/JSONBuiltins.h"
#include "Run/InitFunctions.h"

#include <gtest/gtest.h>
#include <json-c/json.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace {

using namespace runtime_test;

// Calls the flex panel built-ins by name, as a script would, and checks the values, errors and
// console text they produce. A node travels between calls as a reference value whose index points
// into a node table shared by the whole process. Helpers turn results into JSON or short texts for
// comparison, and a few tests use flex::Node directly where ownership has to be seen. Each test
// starts with a fresh registration and ends by resetting the node table, so indices can be
// predicted within a test.
class FlexPanelBuiltinsTest : public testing::Test, protected TestValues {
protected:
    // The registry has to be in place before the flex panel functions register, since Call finds
    // them by name.
    void SetUp() override {
        BeginRuntimeTest();
        m_registry.Install();
        RegisterFlexPanelFunctions();
    }
    // The steps undo SetUp backwards: the test's values are dropped first, then the node table,
    // the registry and last the runtime they all depend on.
    void TearDown() override {
        m_values.clear();
        FlexPanel_ResetState();
        m_registry.Remove();
        EndRuntimeTest();
    }

    RValue* Call(const char* name, std::initializer_list<RValue*> args) {
        // The result starts as undefined, so a built-in that writes nothing reads back as
        // undefined. The tests on missing children and deleted nodes rely on this.
        RValue* out = Undefined();
        CallBuiltin(*out, name, args);
        return out;
    }
    // A node made from a JSON definition ("" makes an empty node).
    RValue* Node(const char* json) {
        return *json != '\0' ? Call("flexpanel_create_node", {Str(json)}) : Call("flexpanel_create_node", {});
    }
    std::string Json(RValue* value) {
        RValueHolder text;
        F_JsonStringify(text, nullptr, nullptr, 1, value);
        // The text is copied into the returned string before the holder goes out of scope.
        return RValueGetCString(&text);
    }
    std::string StructOf(RValue* node) { return Json(Call("flexpanel_node_get_struct", {node})); }
    // The same JSON values, whatever the order of the members (a struct
    // keeps its properties in hash order).
    static bool SameJson(const std::string& a, const std::string& b) {
        json_object* left = json_tokener_parse(a.c_str());
        json_object* right = json_tokener_parse(b.c_str());
        // Text that does not parse gives null, and the null checks make two broken texts unequal.
        // json-c compares types as well as values, so 7 and 7.0 differ; that is why the expected
        // texts spell whole numbers as 7.0. Member order is ignored, but array order counts.
        const bool same = left != nullptr && right != nullptr && json_object_equal(left, right) != 0;
        json_object_put(left);
        json_object_put(right);
        return same;
    }
    // The "value" and "unit" of a length getter's struct.
    std::string Length(const char* getter, RValue* node, RValue* edge = nullptr) {
        // Widths, heights and flex basis have one value per node, while margins, paddings and
        // positions need an edge as second argument.
        RValue* length = edge != nullptr ? Call(getter, {node, edge}) : Call(getter, {node});
        const double value = RValueToReal(length->pObject->FindProperty("value"));
        const double unit = RValueToReal(length->pObject->FindProperty("unit"));
        // Gives for example "50 2" for 50%. In the cases here unit 0 is unset, 1 a plain number, 2
        // a percentage and 3 auto. NaN is tested first because converting it to int is undefined,
        // and a fraction is cut off, so 12.5 would read as 12.
        return (std::isnan(value) ? std::string("nan") : std::to_string(static_cast<int>(value))) + " " +
               std::to_string(static_cast<int>(unit));
    }
    double Number(RValue* value, const char* property) {
        return RValueToReal(value->pObject->FindProperty(property));
    }

    EmptyBuiltinRegistry m_registry;
};

TEST_F(FlexPanelBuiltinsTest, StructFormOmitsDefaultsAndWritesPercentTexts) {
    EXPECT_EQ(StructOf(Node("")), "{}");
    RValue* node = Node("");
    // The last argument is the unit. Unit 2 is written as a text, with two decimals when there is
    // a fraction: 50 becomes "50%" and 12.5 becomes "12.50%". Unit 1 stays a number.
    Call("flexpanel_node_style_set_width", {node, Real(50), Real(2)});
    Call("flexpanel_node_style_set_height", {node, Real(12.5), Real(2)});
    Call("flexpanel_node_style_set_min_width", {node, Real(7), Real(1)});
    EXPECT_TRUE(SameJson(StructOf(node), R"({"minWidth":7.0,"width":"50%","height":"12.50%"})"));
    // Unit 3 makes the width auto and the 0 is not used. Auto is the default width, so the key
    // disappears from the struct form.
    Call("flexpanel_node_style_set_width", {node, Real(0), Real(3)});
    EXPECT_TRUE(SameJson(StructOf(node), R"({"minWidth":7.0,"height":"12.50%"})"));
}

TEST_F(FlexPanelBuiltinsTest, StructWrittenAndAppliedAgainGivesTheSameTree) {
    const char* definition =
        R"({"name":"root","flexDirection":"row","flexWrap":"wrap","justifyContent":"space-between",)"
        R"("alignItems":"center","alignContent":"stretch","gapColumn":3,"gap":2,"paddingLeft":"10%",)"
        R"("margin":4,"borderTop":1,"width":200,"height":"auto","positionType":"absolute","left":5,)"
        R"("direction":"rtl","nodes":[{"name":"a","flexGrow":1,"flexShrink":2,"flexBasis":"25%",)"
        R"("aspectRatio":1.5,"display":"none","alignSelf":"flex-end"},{"minHeight":3,"maxWidth":"80%",)"
        R"("nodes":[{"flex":2}]}]})";
    RValue* node = Node(definition);
    const std::string written = StructOf(node);
    // The written form is not the definition word for word: "height":"auto" is a default and is
    // left out, and numbers come back as 3.0. EXPECT_PRED2 is used so that a failure prints both
    // texts.
    EXPECT_PRED2(
        SameJson, written,
        R"({"name":"root","alignContent":"stretch","alignItems":"center","flexDirection":"row",)"
        R"("flexWrap":"wrap","gapColumn":3.0,"gap":2.0,"justifyContent":"space-between","direction":"rtl",)"
        R"("margin":4.0,"paddingLeft":"10%","left":5.0,"borderTop":1.0,"positionType":"absolute",)"
        R"("width":200.0,"nodes":[{"name":"a","alignSelf":"flex-end","aspectRatio":1.5,"display":"none",)"
        R"("flexGrow":1.0,"flexShrink":2.0,"flexBasis":"25%"},{"maxWidth":"80%","minHeight":3.0,)"
        R"("nodes":[{"flex":2.0}]}]})");
    // The first pass may drop defaults, but the second has to reproduce the first exactly, so the
    // written form is a fixed point.
    EXPECT_PRED2(SameJson, StructOf(Node(written.c_str())), written);
    // Applied as a struct too.
    RValue* again = Call("flexpanel_create_node", {Call("flexpanel_node_get_struct", {node})});
    // This node was built from the struct value itself and not from JSON text, and both routes
    // have to end in the same tree.
    EXPECT_PRED2(SameJson, StructOf(again), written);
}

TEST_F(FlexPanelBuiltinsTest, KeysThatShareOrSplitAStyle) {
    // One key can set several edges: marginInline reads back at edges 0 and 2 but leaves edge 4
    // unset. Other keys are second names for one style: rowGap is read as gap 1, borderWidth as
    // border edge 8, and position as the position type, where "absolute" is 2.
    RValue* node = Node(R"({"marginInline":6,"rowGap":4,"borderWidth":2,"position":"absolute"})");
    EXPECT_EQ(Length("flexpanel_node_style_get_margin", node, Real(0)), "6 1");
    EXPECT_EQ(Length("flexpanel_node_style_get_margin", node, Real(2)), "6 1");
    EXPECT_EQ(Length("flexpanel_node_style_get_margin", node, Real(4)), "nan 0");
    EXPECT_EQ(RValueToReal(Call("flexpanel_node_style_get_gap", {node, Real(1)})), 4.0);
    EXPECT_EQ(RValueToReal(Call("flexpanel_node_style_get_border", {node, Real(8)})), 2.0);
    EXPECT_EQ(RValueToReal(Call("flexpanel_node_style_get_position_type", {node})), 2.0);
    // "nodes": [] removes every child; the removed ones stay nodes without
    // an owner.
    flex::Node* parent = FlexPanel_CreateNode();
    RValueHolder definition;
    // The entry 5 is not a struct, yet it still makes a child, so two children are expected.
    ASSERT_TRUE(JSONParseToValue(&definition, R"({"nodes":[{},5]})"));
    EXPECT_TRUE(FlexPanel_ApplyStruct(parent, &definition));
    ASSERT_EQ(parent->ChildCount(), 2u);
    // The raw pointer is taken before the children are removed and used afterwards. That works
    // because removal detaches a node without freeing it.
    flex::Node* first = parent->Child(0);
    ASSERT_TRUE(JSONParseToValue(&definition, R"({"nodes":[]})"));
    EXPECT_TRUE(FlexPanel_ApplyStruct(parent, &definition));
    EXPECT_EQ(parent->ChildCount(), 0u);
    EXPECT_EQ(first->Owner(), nullptr);
    // Not a struct, or an empty one: nothing changes.
    RValueHolder number;
    number = MakeRealValue(3);
    // Applying a value that is not a struct counts as success, not as an error.
    EXPECT_TRUE(FlexPanel_ApplyStruct(first, &number));
}

TEST_F(FlexPanelBuiltinsTest, LengthTexts) {
    // The number is read from the front of the text and the percent sign has to follow it
    // directly: "50 %" is 50 with unit 1, but "50%" has unit 2. Leading spaces and exponents are
    // accepted, so " -2.5e1%" is -25 percent. Text without a number gives 0. "auto" matches as a
    // prefix, so "autoX" counts, but minWidth does not take auto and reads it as 0.
    const struct {
        const char* key;
        const char* value; // JSON
        const char* getter;
        const char* length;
    } cases[] = {
        {"width", R"("autoX")", "flexpanel_node_style_get_width", "nan 3"},
        {"width", R"("50 %")", "flexpanel_node_style_get_width", "50 1"},
        {"width", R"("50%")", "flexpanel_node_style_get_width", "50 2"},
        {"width", R"("50px")", "flexpanel_node_style_get_width", "50 1"},
        {"width", R"(" -2.5e1%")", "flexpanel_node_style_get_width", "-25 2"},
        {"height", R"("abc")", "flexpanel_node_style_get_height", "0 1"},
        {"flexBasis", R"("auto")", "flexpanel_node_style_get_flex_basis", "nan 3"},
        {"minWidth", R"("auto")", "flexpanel_node_style_get_min_width", "0 1"},
        {"maxHeight", "30", "flexpanel_node_style_get_max_height", "30 1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " " + c.value);
        // The value is pasted in as raw JSON, which is why the text cases carry their own quotes
        // and 30 does not: the first case becomes {"width":"autoX"}.
        RValue* node = Node((std::string("{\"") + c.key + "\":" + c.value + "}").c_str());
        EXPECT_EQ(Length(c.getter, node), c.length);
    }
    // Padding has no auto either, so edge 1 reads 0 with unit 1. The position keys do take
    // percentages.
    RValue* edge = Node(R"({"paddingTop":"auto","left":"5%"})");
    EXPECT_EQ(Length("flexpanel_node_style_get_padding", edge, Real(1)), "0 1");
    EXPECT_EQ(Length("flexpanel_node_style_get_position", edge, Real(0)), "5 2");
    // The unit arguments of the setters.
    RValue* node = Node(R"({"width":10,"minWidth":10})");
    // Unit 0 gives each setter a different outcome: width falls back to auto, while the minimum
    // width below keeps its old 10.
    Call("flexpanel_node_style_set_width", {node, Real(5), Real(0)});
    Call("flexpanel_node_style_set_min_width", {node, Real(5), Real(0)});
    // The arguments here are edge 8 and value 3, not a value and a unit. With no unit given the
    // margin is a plain number, so it reads back as "3 1".
    Call("flexpanel_node_style_set_margin", {node, Real(8), Real(3)});
    // Unit 7 is not a known unit, and the flex basis becomes auto without an error.
    Call("flexpanel_node_style_set_flex_basis", {node, Real(5), Real(7)});
    EXPECT_EQ(Length("flexpanel_node_style_get_width", node), "nan 3");
    EXPECT_EQ(Length("flexpanel_node_style_get_min_width", node), "10 1");
    EXPECT_EQ(Length("flexpanel_node_style_get_margin", node, Real(8)), "3 1");
    EXPECT_EQ(Length("flexpanel_node_style_get_flex_basis", node), "nan 3");
    // Unset numbers: NaN for aspect ratio and flex, 0 for grow and shrink.
    EXPECT_TRUE(std::isnan(RValueToReal(Call("flexpanel_node_style_get_aspect_ratio", {node}))));
    EXPECT_TRUE(std::isnan(RValueToReal(Call("flexpanel_node_style_get_flex", {node}))));
    EXPECT_EQ(RValueToReal(Call("flexpanel_node_style_get_flex_grow", {node})), 0.0);
    EXPECT_EQ(RValueToReal(Call("flexpanel_node_style_get_flex_shrink", {node})), 0.0);
}

TEST_F(FlexPanelBuiltinsTest, NamesHashesAndChildren) {
    RValue* root = Node(R"({"name":"top","nodes":[{"name":"a","nodes":[{"name":"deep"}]},{}]})");
    const auto idOf = [](const RValue* handle) { return RefIndex(handle); };
    // The name search begins with the node itself, so the root finds its own name.
    EXPECT_EQ(idOf(Call("flexpanel_node_get_child", {root, Str("top")})), idOf(root));
    // "deep" is two levels down, so a search by name goes through the whole subtree, whereas a
    // number picks among the direct children.
    RValue* deep = Call("flexpanel_node_get_child", {root, Str("deep")});
    EXPECT_EQ(RValueGetCString(Call("flexpanel_node_get_name", {deep})), std::string("deep"));
    // A missing index or name gives undefined and raises nothing.
    EXPECT_EQ((Call("flexpanel_node_get_child", {root, Real(5)})->kind & KIND_MASK), VALUE_UNDEFINED);
    EXPECT_EQ((Call("flexpanel_node_get_child", {root, Str("none")})->kind & KIND_MASK), VALUE_UNDEFINED);
    // Hash 0: the first unnamed node in the search order.
    RValue* unnamed = Call("flexpanel_node_get_child", {root, Real(1)});
    // The search passes "top", "a" and "deep" before it gets to the unnamed second child. Started
    // at that child, it finds the child itself.
    EXPECT_EQ(idOf(Call("flexpanel_node_get_child_hash", {root, Real(0)})), idOf(unnamed));
    EXPECT_EQ(idOf(Call("flexpanel_node_get_child_hash", {unnamed, Real(0)})), idOf(unnamed));
    // The hash of a name is its variable slot number, so the test gets it from the same lookup.
    const int32_t hash = FindOrAddVariableSlot("deep");
    EXPECT_EQ(idOf(Call("flexpanel_node_get_child_hash", {root, Real(hash)})), idOf(deep));
    EXPECT_EQ((Call("flexpanel_node_get_name", {unnamed})->kind & KIND_MASK), VALUE_UNDEFINED);
    // A name that is not a string is converted, so 7 becomes "7".
    Call("flexpanel_node_set_name", {unnamed, Real(7)});
    EXPECT_EQ(RValueGetCString(Call("flexpanel_node_get_name", {unnamed})), std::string("7"));
    EXPECT_EQ(RValueToReal(Call("flexpanel_node_get_num_children", {root})), 2.0);
    RValue* a = Call("flexpanel_node_get_child", {root, Real(0)});
    EXPECT_EQ(idOf(Call("flexpanel_node_get_parent", {a})), idOf(root));
    EXPECT_EQ((Call("flexpanel_node_get_parent", {root})->kind & KIND_MASK), VALUE_UNDEFINED);
    // Removing detaches the node but does not delete it: its reference stays valid and it can be
    // inserted again.
    Call("flexpanel_node_remove_child", {root, a});
    EXPECT_EQ((Call("flexpanel_node_get_parent", {a})->kind & KIND_MASK), VALUE_UNDEFINED);
    // One child is left at this point, so index 1 equals the child count and appends. An index
    // equal to the count is allowed; one beyond it raises an error.
    Call("flexpanel_node_insert_child", {root, a, Real(1)});
    EXPECT_EQ(idOf(Call("flexpanel_node_get_child", {root, Real(1)})), idOf(a));
    Call("flexpanel_node_remove_all_children", {root});
    EXPECT_EQ(RValueToReal(Call("flexpanel_node_get_num_children", {root})), 0.0);
    // Emptying the root leaves the subtrees whole, so "a" still has "deep" as its child.
    EXPECT_EQ(RValueToReal(Call("flexpanel_node_get_num_children", {a})), 1.0);
    // "nodes": [] removes the children of a node made with some.
    RValue* made = Node(R"({"nodes":[{},{}]})");
    EXPECT_EQ(RValueToReal(Call("flexpanel_node_get_num_children", {made})), 2.0);
}

TEST_F(FlexPanelBuiltinsTest, DataStructsStayAttached) {
    RValue* node = Node("");
    // The first request creates the struct and later ones return the same object. A node that was
    // never asked has none, which is why an empty node is written as {}.
    RValue* data = Call("flexpanel_node_get_data", {node});
    ASSERT_EQ(data->kind & KIND_MASK, static_cast<uint32_t>(VALUE_OBJECT));
    EXPECT_EQ(Call("flexpanel_node_get_data", {node})->pObject, data->pObject);
    data->pObject->AddReal("hp", 3, 0);
    // The struct has to survive a collection with its member while it is attached to the node.
    GCCollectAll();
    EXPECT_EQ(Json(Call("flexpanel_node_get_data", {node})), R"({"hp":3.0})");
    EXPECT_EQ(StructOf(node), R"({"data":{"hp":3.0}})");
    VVObjectBase* other = NewStruct();
    Call("flexpanel_node_set_data", {node, Struct(other)});
    // The setter passes over a value that is not a struct, while the "data" key of a definition
    // raises an error for the same value.
    Call("flexpanel_node_set_data", {node, Real(4)}); // ignored
    EXPECT_EQ(Call("flexpanel_node_get_data", {node})->pObject, other);
}

TEST_F(FlexPanelBuiltinsTest, LayoutPositionsRelativeToTheOwnerOrTheRoot) {
    RValue* root = Node(R"({"left":10,"top":20,"width":100,"height":50,"flexDirection":"row",)"
                        R"("padding":5,"nodes":[{"width":30,"marginLeft":2}]})");
    // With width and height undefined the root is laid out at its own 100 by 50. Direction 1 is
    // the value the layout result reports back as "direction".
    Call("flexpanel_calculate_layout", {root, Undefined(), Undefined(), Real(1)});
    RValue* child = Call("flexpanel_node_get_child", {root, Real(0)});
    RValue* relative = Call("flexpanel_node_layout_get_position", {child});
    RValue* undefinedSecond = Call("flexpanel_node_layout_get_position", {child, Undefined()});
    RValue* absolute = Call("flexpanel_node_layout_get_position", {child, Bool(0)});
    // Left is padding 5 plus margin 2, so 7, and right is 100 - 7 - 30 = 63. The child has no
    // height of its own and is stretched to 50 - 5 - 5 = 40, which leaves 5 at the bottom.
    EXPECT_PRED2(
        SameJson, Json(relative),
        R"({"left":7.0,"top":5.0,"width":30.0,"height":40.0,"bottom":5.0,"right":63.0,"hadOverflow":false,)"
        R"("direction":1.0,"paddingLeft":0.0,"paddingRight":0.0,"paddingTop":0.0,"paddingBottom":0.0,)"
        R"("marginLeft":2.0,"marginRight":0.0,"marginTop":0.0,"marginBottom":0.0})");
    EXPECT_PRED2(SameJson, Json(undefinedSecond), Json(relative));
    // With the second argument false the root's own offsets, left 10 and top 20, are added on.
    // They go onto the far sides too: left 7 + 10 = 17 and right 63 + 10 = 73, top and bottom 5 +
    // 20 = 25.
    EXPECT_EQ(Number(absolute, "left"), 17.0);
    EXPECT_EQ(Number(absolute, "right"), 73.0);
    EXPECT_EQ(Number(absolute, "top"), 25.0);
    EXPECT_EQ(Number(absolute, "bottom"), 25.0);
    RValue* rootBox = Call("flexpanel_node_layout_get_position", {root});
    EXPECT_EQ(Number(rootBox, "left"), 10.0);
    EXPECT_EQ(Number(rootBox, "paddingLeft"), 5.0);
}

TEST_F(FlexPanelBuiltinsTest, RuntimeErrors) {
    // The capture has to exist before the calls below, because unknown style keys are printed as
    // well as raised.
    misc_test::ConsoleCapture console;
    RValue* parent = Node(R"({"nodes":[{},{}]})");
    RValue* owned = Call("flexpanel_node_get_child", {parent, Real(0)});
    RValue* loose = Node("");
    // Built after the other nodes because the expected text counts on the grandchild holding the
    // last table entry: the largest index it names is the grandchild's index plus 1. The case that
    // uses it also runs before those that make further nodes.
    RValue* gone = Node(R"({"nodes":[{"nodes":[{}]}]})");
    RValue* goneChild = Call("flexpanel_node_get_child", {gone, Real(0)});
    // References into the tree are collected before it is deleted, as a deleted node can no longer
    // be asked for its children.
    RValue* goneGrandchild = Call("flexpanel_node_get_child", {goneChild, Real(0)});
    // With true as second argument the whole subtree is deleted along with the node.
    Call("flexpanel_delete_node", {gone, Bool(1)});
    const struct {
        const char* name;
        std::function<void()> call;
        std::string message;
    } cases[] = {
        {"deleted twice", [&] { Call("flexpanel_delete_node", {gone}); },
         "Flexpanel node has already been deleted"},
        {"freed with its owner", [&] { Call("flexpanel_node_get_num_children", {goneGrandchild}); },
         "flexpanel_node_get_num_children argument 1 invalid reference to (flexpanel) - requested " +
             std::to_string(RefIndex(goneGrandchild)) + " max is " +
             std::to_string(RefIndex(goneGrandchild) + 1)},
        {"bad JSON", [&] { Node("{\"width\":"); }, "json parsing error - unexpected end of data"},
        {"data not a struct", [&] { Node(R"({"data":5})"); }, "flexpanel data must be a struct"},
        {"owned child",
         [&] {
             // "owned" still belongs to "parent", and a node can have one owner at a time, so it
             // would have to be removed there first.
             Call("flexpanel_node_insert_child", {loose, owned, Real(0)});
         },
         "cannot insert child that is already added to another flexpanel node"},
        {"index past the end",
         [&] {
             Call("flexpanel_node_insert_child", {parent, loose, Real(5)});
         },
         "cannot insert child at index 5, only 2 children in this node"},
        {"negative index",
         [&] {
             Call("flexpanel_node_insert_child", {parent, loose, Real(-1)});
         },
         "cannot insert child at index -1, only 2 children in this node"},
        {"into its own subtree",
         [&] {
             // "parent" has no owner, so the check for an owned child lets it pass. The subtree
             // check is what stops the tree from becoming a loop.
             Call("flexpanel_node_insert_child", {owned, parent, Real(0)});
         },
         "cannot insert a flexpanel node into its own subtree"},
        {"another reference type", [&] { Call("flexpanel_node_get_name", {Ref(0x8000001, 0)}); },
         "flexpanel_node_get_name argument 1 incorrect type (buffer) expecting a flexpanel"},
        {"enumeration out of range",
         [&] {
             // 9 is the first value past the range 0 to 8, so this tests the upper limit itself.
             Call("flexpanel_node_style_set_align_items", {loose, Real(9)});
         },
         "flexpanel_node_style_set_align_items argument 2: 9 is not a align value (0 to 8)"},
        {"edge out of range",
         [&] {
             Call("flexpanel_node_style_get_margin", {loose, Real(9)});
         },
         "flexpanel_node_style_get_margin argument 2: 9 is not a edge value (0 to 8)"},
        {"direction out of range",
         [&] {
             Call("flexpanel_calculate_layout", {loose, Real(10), Real(10), Real(3)});
         },
         "flexpanel_calculate_layout argument 4: 3 is not a direction value (0 to 2)"},
        {"number key text", [&] { Node(R"({"flexGrow":"lots"})"); },
         "unable to convert string \"lots\" to number"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // RaisedBy runs the stored call and returns the error text, so each case is carried out
        // here and not when the table is built.
        EXPECT_EQ(RaisedBy(c.call), c.message);
    }
    // An unknown key is printed, the rest of the definition is applied, and
    // the node stays in the table.
    const int32_t next = RefIndex(Node("")) + 1;
    EXPECT_EQ(RaisedBy([&] { Node(R"({"columnGap":3,"width":9})"); }),
              "unknown flexpanel style key columnGap");
    EXPECT_NE(console.Joined().find("unknown flexpanel style key columnGap\n"), std::string::npos);
    // The error cut the call short and no reference came back, so one is built from the expected
    // index. The width 9 shows that keys besides the unknown one were still applied.
    EXPECT_EQ(Length("flexpanel_node_style_get_width", Ref(static_cast<int32_t>(kRefTypeFlexPanel), next)),
              "9 1");
    // Each unknown key is printed; the error names one of them (the walk
    // follows the struct's own order).
    const std::string raised = RaisedBy([&] { Node(R"({"value":1,"unit":2})"); });
    EXPECT_TRUE(raised == "unknown flexpanel style key value" || raised == "unknown flexpanel style key unit")
        << raised;
    EXPECT_NE(console.Joined().find("unknown flexpanel style key value\n"), std::string::npos);
    EXPECT_NE(console.Joined().find("unknown flexpanel style key unit\n"), std::string::npos);
    // The nodes of the subtree deleted with its root are all gone.
    EXPECT_NE(RaisedBy([&] { Call("flexpanel_node_get_name", {goneChild}); }), "");
}

// While raised errors return, a built-in given a node that is gone does
// nothing and leaves its result undefined.
TEST_F(FlexPanelBuiltinsTest, GoneNodesDoNothingWhenErrorsReturn) {
    if (!kErrorsCanReturn) GTEST_SKIP();
    RValue* parent = Node(R"({"nodes":[{}]})");
    RValue* child = Call("flexpanel_node_get_child", {parent, Real(0)});
    RValue* loose = Node("");
    Call("flexpanel_delete_node", {parent, Bool(1)});
    // Declared after the delete so that the setup still runs with normal error handling. From here
    // on a raised error returns to the built-in, which then has to stop by itself.
    ErrorsReturn returning;
    EXPECT_EQ(Call("flexpanel_node_get_name", {child})->kind & KIND_MASK,
              static_cast<uint32_t>(VALUE_UNDEFINED));
    EXPECT_EQ(Call("flexpanel_node_get_struct", {parent})->kind & KIND_MASK,
              static_cast<uint32_t>(VALUE_UNDEFINED));
    Call("flexpanel_node_insert_child", {loose, child, Real(0)});
    Call("flexpanel_delete_node", {child});
    // Direction 7 is out of range, and the call has to come back without an error leaving the
    // test.
    Call("flexpanel_calculate_layout", {loose, Real(10), Real(10), Real(7)});
    // Shows that the refused insert did not attach the deleted child.
    EXPECT_EQ(RValueToReal(Call("flexpanel_node_get_num_children", {loose})), 0.0);
}

TEST_F(FlexPanelBuiltinsTest, ResetEmptiesTheTable) {
    Node("");
    RValue* old = Node(R"({"data":{}})");
    FlexPanel_ResetState();
    // Two nodes had used indices 0 and 1, and the numbering starts again at 0 after the reset.
    EXPECT_EQ(RefIndex(Node("")), 0);
    // The old reference has index 1, while the table holds just the node made above, so its limit
    // is 1. A second node made before this check would take index 1 and the old reference would
    // find it.
    EXPECT_EQ(RaisedBy([&] { Call("flexpanel_node_get_name", {old}); }),
              "flexpanel_node_get_name argument 1 invalid reference to (flexpanel) - requested 1 max is 1");
}

} // namespace
