// Effect instances over a filter host without a shader: the defaults of a
// definition become host properties (float a number, int and bool int32,
// a sampler the index of the sprite of that name, several values an array),
// only the definition's parameters are read and written by name, the
// parameter struct copies what the host holds, and the collector keeps the
// host while the instance lives.
#include "Room/Effects/EffectObjects.h"

#include "../../Core/RuntimeTestSupport.h"
#include "Core/GC.h"
#include "Core/ValueArray.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The element count follows the number of defaults, which decides the shape of the host value: the
// three floats of g_Vec become an array of length 3, while a single default becomes a plain value.
EffectParameter Parameter(const char* name, int32_t type, std::vector<EffectValue> defaults) {
    EffectParameter p;
    p.name = name;
    p.type = type;
    p.elements = static_cast<int32_t>(defaults.size());
    p.hasDefaults = true;
    p.defaults = std::move(defaults);
    return p;
}

EffectValue Float(float f) {
    EffectValue v;
    v.f = f;
    return v;
}

class EffectObjectsTest : public ::testing::Test {
protected:
    void SetUp() override {
        runtime_test::BeginRuntimeTest();
        EffectValue three, yes, sprite;
        three.i = 3;
        yes.b = true;
        sprite.text = "spr_none";
        m_definition.name = "fx";
        m_definition.kind = kEffectFilter;
        m_definition.parameters = {Parameter("g_Float", kEffectParamFloat, {Float(0.5f)}),
                                   Parameter("g_Int", kEffectParamInt, {three}),
                                   Parameter("g_Bool", kEffectParamBool, {yes}),
                                   Parameter("g_Vec", kEffectParamFloat, {Float(1), Float(2), Float(3)}),
                                   Parameter("g_Tex", kEffectParamSampler, {sprite})};
        // Host and instance both take the address of m_definition, so the definition must be
        // filled in first and must outlive them; as a fixture member it is still there when
        // TearDown ends the runtime.
        m_host = new FilterHost(nullptr, &m_definition);
        // Until the instance refers to it, the host is held only by a raw member, so it is rooted
        // here while the instance is allocated.
        GCRootScope protect(m_host);
        m_instance = new EffectInstance(m_host, &m_definition);
        // Only the instance becomes a lasting root. The collection test depends on this: the host
        // has to be reached through the instance.
        AddToRootContainer(m_instance);
        m_instance->ApplyDefaults();
    }
    void TearDown() override { runtime_test::EndRuntimeTest(); }

    EffectDefinition m_definition;
    FilterHost* m_host = nullptr;
    EffectInstance* m_instance = nullptr;
};

TEST_F(EffectObjectsTest, DefaultsBecomeHostValuesOfTheParameterType) {
    struct Case {
        const char* name;
        uint32_t kind;
        // No sprites are loaded here, so the name spr_none finds nothing and g_Tex becomes index
        // -1.
        double value;
    } cases[] = {{"g_Float", VALUE_REAL, 0.5},
                 {"g_Int", VALUE_INT32, 3},
                 {"g_Bool", VALUE_INT32, 1},
                 {"g_Tex", VALUE_INT32, -1}};
    for (const Case& c : cases) {
        const RValue* value = m_instance->GetParameter(c.name);
        ASSERT_NE(value, nullptr) << c.name;
        EXPECT_EQ(value->kind & KIND_MASK, c.kind) << c.name;
        // The conditional turns v32 into a double, so one comparison serves both kinds; which
        // field is read has to follow the kind.
        EXPECT_EQ(c.kind == VALUE_REAL ? value->val : value->v32, c.value) << c.name;
    }
    const RValue* vec = m_instance->GetParameter("g_Vec");
    ASSERT_EQ(vec->kind & KIND_MASK, VALUE_ARRAY);
    ASSERT_EQ(vec->pArray->length, 3);
    EXPECT_EQ(vec->pArray->items[2].val, 3.0);
}

TEST_F(EffectObjectsTest, OnlyTheDefinitionsParametersAreReadAndWrittenByName) {
    RValue value;
    value.val = 9;
    value.flags = 0;
    value.kind = VALUE_REAL;
    EXPECT_FALSE(m_instance->SetParameter("g_Other", &value));
    EXPECT_EQ(m_instance->GetParameter("g_Other"), nullptr);
    EXPECT_TRUE(m_instance->SetParameter("g_Int", &value));
    // The definition says int, but the written real is stored as it is: the read goes through val,
    // not v32.
    EXPECT_EQ(m_instance->GetParameter("g_Int")->val, 9.0);

    RValueHolder names;
    m_instance->GetParameterNames(&names);
    ASSERT_EQ(names.kind & KIND_MASK, VALUE_ARRAY);
    // g_Vec counts as one name, however many elements it has.
    EXPECT_EQ(names.pArray->length, 5);

    RValueHolder copy;
    // Taken after the write above, so the struct must show 9 and not the default 3.
    ASSERT_TRUE(m_instance->GetParameters(&copy));
    ASSERT_EQ(copy.kind & KIND_MASK, VALUE_OBJECT);
    EXPECT_STREQ(copy.pObject->m_class, "EffectParameterObject");
    const RValue* copied = copy.pObject->FindProperty("g_Int");
    ASSERT_NE(copied, nullptr);
    EXPECT_EQ(copied->val, 9.0);
}

TEST_F(EffectObjectsTest, TheInstanceKeepsItsHostThroughACollection) {
    // The weak reference does not keep the host alive, and its target becomes null once the host
    // is collected.
    CWeakRef* watch = runtime_test::WatchObject(m_host);
    GCCollectAll();
    EXPECT_EQ(watch->m_pTarget, m_host);
    // With its root gone the instance is unreachable, and the host goes with it. From the next
    // collection on, m_host dangles, so only the watch may be asked.
    RemoveFromRootContainer(m_instance);
    GCCollectAll();
    EXPECT_EQ(watch->m_pTarget, nullptr);
}

} // namespace
