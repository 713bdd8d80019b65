// variable_clone: depth, cycles and sharing kept, self-bound methods
// re-bound to the copy, and the values it refuses or copies shallowly.
#include "../Platform/ConsoleListenerSupport.h"
#include "VariableTestSupport.h"

#include "Platform/Console.h"

#include <string>
#include <vector>

namespace {

using namespace variable_test;

// Leaves the result as it was handed in; only its address matters, since the cyclic test checks
// that a cloned method still points at this very function.
RValue& Noop(CInstance*, CInstance*, RValue& result, int, RValue**) {
    return result;
}

// The listener is made from a plain function with no context argument, so the lines it hears have
// to go to a namespace-level vector. A test clears the vector before it installs the listener.
std::vector<std::string> g_lines;
void CollectLine(const char* text) {
    g_lines.emplace_back(text);
}

// The helpers answer null for a wrong kind or an absent property instead of failing, so they can
// be nested, as in ObjectOf(Field(copy, "left")). Two nulls compare equal, though, so a test
// asserts that the expected object is not null before it compares others with it.
class VariableCloneTest : public VariableBuiltinsTest {
protected:
    // The struct value's property, null when absent.
    static const RValue* Field(const RValue& value, const char* name) {
        if (value.kind != VALUE_OBJECT || value.pObject == nullptr) return nullptr;
        return Own(value.pObject, name);
    }
    static VVObjectBase* ObjectOf(const RValue* value) {
        return value != nullptr && value->kind == VALUE_OBJECT ? value->pObject : nullptr;
    }
    // The object's kind is checked before the cast, because only a script reference has
    // m_boundSelf. Null stands for "not a method" as well as for "bound to no object".
    static VVObjectBase* BoundSelf(const RValue* method) {
        const VVObjectBase* object = ObjectOf(method);
        if (object == nullptr || object->m_kind != OBJECT_KIND_SCRIPTREF) return nullptr;
        const RValue& bound = static_cast<const CScriptRef*>(object)->m_boundSelf;
        return bound.kind == VALUE_OBJECT ? bound.pObject : nullptr;
    }
};

TEST_F(VariableCloneTest, ScalarsAreCopiedAndStructsKeepPrototypeAndClass) {
    EXPECT_TRUE(IsReal(Call("variable_clone", {Real(2.5)}), 2.5));
    EXPECT_STREQ(RValueGetCString(&Call("variable_clone", {Str("text")})), "text");
    EXPECT_TRUE(IsUndefined(Call("variable_clone", {Undefined()})));

    VVObjectBase* prototype = RootedStruct();
    VVObjectBase* source = PlainStruct();
    // Replaces the prototype that PlainStruct has just set. With a prototype of its own, the check
    // below would fail for a clone that gave the copy the plain struct prototype.
    source->m_prototype = prototype;
    source->m_class = "Custom";
    Assign(source, "n", Real(1));
    Assign(source, "s", Str("kept"));
    // The reference names an element of m_results. That is a deque which grows only at its end, so
    // the reference stays valid through later calls in the same test.
    const RValue& copy = Call("variable_clone", {Struct(source)});
    ASSERT_NE(ObjectOf(&copy), nullptr);
    EXPECT_NE(copy.pObject, source);
    // The same pointer is expected: the prototype is shared with the source, not cloned along with
    // it.
    EXPECT_EQ(copy.pObject->m_prototype, prototype);
    EXPECT_STREQ(copy.pObject->m_class, "Custom");
    EXPECT_TRUE(IsReal(*Field(copy, "n"), 1));
    EXPECT_STREQ(RValueGetCString(Field(copy, "s")), "kept");
    // The copy is independent of the source.
    Assign(copy.pObject, "n", Real(2));
    EXPECT_TRUE(IsReal(*Own(source, "n"), 1));
}

TEST_F(VariableCloneTest, AnArrayThatHoldsItselfStaysACycle) {
    RValue* array = Array();
    SetArrayElement(array, Real(7), nullptr, 0);
    // The array becomes its own second element, so a clone that followed elements without
    // remembering what it had already copied would not end.
    SetArrayElement(array, array, nullptr, 1);
    const RValue& copy = Call("variable_clone", {array});
    ASSERT_EQ(copy.kind, static_cast<uint32_t>(VALUE_ARRAY));
    EXPECT_NE(copy.pArray, array->pArray);
    ASSERT_EQ(copy.pArray->length, 2);
    EXPECT_TRUE(IsReal(copy.pArray->items[0], 7));
    ASSERT_EQ(copy.pArray->items[1].kind, static_cast<uint32_t>(VALUE_ARRAY));
    // The inner reference has to lead to the new outer array. The source's array here would mean a
    // shallow element, and a third array would mean that the cycle was unrolled by one level.
    EXPECT_EQ(copy.pArray->items[1].pArray, copy.pArray);
    // Depth 0 (and below) gives the value itself.
    for (double depth : {0.0, -3.0})
        EXPECT_EQ(Call("variable_clone", {array, Real(depth)}).pArray, array->pArray) << depth;
}

TEST_F(VariableCloneTest, ACyclicSharedGraphWithSelfBoundMethodsKeepsItsShape) {
    // root = { left: node, right: node, me: root, list: [node, root],
    //          f: method bound to root, g: method bound to node }
    VVObjectBase* root = PlainStruct();
    // The node is reached by several paths: left, right, the list and the method bound to it. One
    // copy of it must serve them all.
    VVObjectBase* node = PlainStruct();
    Assign(node, "v", Real(3));
    RValue* list = Array();
    SetArrayElement(list, Struct(node), nullptr, 0);
    SetArrayElement(list, Struct(root), nullptr, 1);
    Assign(root, "left", Struct(node));
    Assign(root, "right", Struct(node));
    Assign(root, "me", Struct(root));
    Assign(root, "list", list);
    Assign(root, "f", Method(Noop, root));
    Assign(node, "g", Method(Noop, node));
    RValue* source = Struct(root);

    const RValue& copy = Call("variable_clone", {source});
    VVObjectBase* newRoot = ObjectOf(&copy);
    ASSERT_NE(newRoot, nullptr);
    ASSERT_NE(newRoot, root);
    // The copy found through "left" is the yardstick; "right", the list's first element and the
    // bound self of "g" are all compared with it.
    VVObjectBase* newNode = ObjectOf(Field(copy, "left"));
    ASSERT_NE(newNode, nullptr);
    EXPECT_NE(newNode, node);
    EXPECT_EQ(ObjectOf(Field(copy, "right")), newNode);
    EXPECT_EQ(ObjectOf(Field(copy, "me")), newRoot);
    const RValue* newList = Field(copy, "list");
    ASSERT_NE(newList, nullptr);
    ASSERT_EQ(newList->kind, static_cast<uint32_t>(VALUE_ARRAY));
    EXPECT_NE(newList->pArray, list->pArray);
    EXPECT_EQ(ObjectOf(&newList->pArray->items[0]), newNode);
    EXPECT_EQ(ObjectOf(&newList->pArray->items[1]), newRoot);
    EXPECT_TRUE(IsReal(*Own(newNode, "v"), 3));

    // The methods are new objects bound to the copies; the source's stay put.
    const RValue* f = Field(copy, "f");
    const RValue* g = Own(newNode, "g");
    // Both method values must be new objects. Re-binding the source's own method object would make
    // the original struct's method act on the copy.
    EXPECT_NE(ObjectOf(f), ObjectOf(Own(root, "f")));
    EXPECT_NE(ObjectOf(g), ObjectOf(Own(node, "g")));
    EXPECT_EQ(BoundSelf(f), newRoot);
    EXPECT_EQ(BoundSelf(g), newNode);
    EXPECT_EQ(BoundSelf(Own(root, "f")), root);
    EXPECT_EQ(BoundSelf(Own(node, "g")), node);
    const CScriptRef* newF = static_cast<const CScriptRef*>(ObjectOf(f));
    // Only the binding changes: the cloned method runs the same compiled function as the source's.
    EXPECT_EQ(newF->m_compiledFunction, &Noop);

    // The visited map is emptied after every clone: a second clone is new.
    EXPECT_NE(Call("variable_clone", {source}).pObject, newRoot);
}

// Counterpart of the full clone above: when the depth ends before the method is copied, the method
// object is shared, and re-binding it would alter the source.
TEST_F(VariableCloneTest, AMethodCopiedOnlyShallowlyStaysBoundToTheSource) {
    VVObjectBase* root = PlainStruct();
    Assign(root, "f", Method(Noop, root));
    const RValue& copy = Call("variable_clone", {Struct(root), Real(1)});
    ASSERT_NE(ObjectOf(&copy), root);
    // Depth 1 copies the struct; its method is the source's own object.
    EXPECT_EQ(ObjectOf(Field(copy, "f")), ObjectOf(Own(root, "f")));
    EXPECT_EQ(BoundSelf(Own(root, "f")), root);
}

TEST_F(VariableCloneTest, RefusedAndShallowValues) {
    EXPECT_EQ(RaisedBy([&] { Call("variable_clone", {Unset()}); }), "variable_clone :: argument is unset");
    // The prototype shared by structs counts as static and is refused, while an ordinary struct
    // that merely has a prototype is cloned.
    VVObjectBase* shared = GetStructPrototype();
    EXPECT_EQ(RaisedBy([&] { Call("variable_clone", {Struct(shared)}); }),
              "variable_clone(): Unable to clone a static structure");
    // A value of object kind with a null pointer raises an error, unlike undefined, which the
    // first test clones without complaint.
    RValue* nullObject = Make(VALUE_OBJECT, 0);
    EXPECT_EQ(RaisedBy([&] { Call("variable_clone", {nullObject}); }),
              "variable_clone(): Trying to clone variable of object type but object pointer is null");

    g_lines.clear();
    SetConsoleListener(ConsoleListenerOf<&CollectLine>());
    CInstance* instance = CreateInstance(kThing);
    VVObjectBase* holder = PlainStruct();
    // The instance is a property of a plain struct, so the clone meets it while copying the
    // holder: the holder is new, but the property keeps pointing at the same instance.
    Assign(holder, "who", Struct(AsObject(instance)));
    const RValue& copy = Call("variable_clone", {Struct(holder)});
    // Taken off before the checks, because a failing ASSERT leaves the test at once and would
    // leave the listener installed for later tests.
    SetConsoleListener(nullptr);
    EXPECT_EQ(ObjectOf(Field(copy, "who")), AsObject(instance));
    ASSERT_EQ(g_lines.size(), 1u);
    EXPECT_EQ(
        g_lines[0],
        "variable_clone(): Trying to clone unsupported object type - object will only be shallow copied\n");
}

} // namespace
