// Evaluation nodes and parameter evaluation without a room: node matrices,
// the image-speed area, key lengths, parameter names, parameter sub-tracks
// written into a node (creation tracks kept, text effects switched on), and
// the "SequenceEvalNode" properties as scripts read and write them.
#include "Sequences/SequenceEval.h"
#include "../Core/RuntimeTestSupport.h"
#include "Core/Error.h"
#include "Core/Exception.h"
#include "Core/GC.h"
#include "Core/ValueArray.h"
#include "Core/Variable.h"
#include "Sequences/ParameterTrack.h"
#include "Sequences/SequencePlayback.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

namespace {

using namespace runtime_test;

// Treats the point as a row vector with z 0 and w 1: x is spread by m[0] and m[1], y by m[4] and
// m[5], and the translation comes from m[12] and m[13]. A matrix laid out the other way round
// would need different indices here.
void Apply(const float* m, float x, float y, float* ox, float* oy) {
    *ox = x * m[0] + y * m[4] + m[12];
    *oy = x * m[1] + y * m[5] + m[13];
}

// Builds a parameter track whose value does not depend on the head: one keyframe at frame 0 with a
// channel per entry of values. The track is not rooted here, so the caller has to hand it to a
// parent, as PushSubTrack does below.
CSequenceRealTrack* Constant(const char* name, std::vector<float> values, bool creation = false) {
    auto* track = new CSequenceRealTrack();
    track->name = strdup(name);
    // The resolver is given nothing but the track, so the name has to be set before this call.
    ResolveParameterTrackId(track);
    track->creationTrack = creation;
    CKeyFrameStore<CRealTrackKey*>::ChannelMap map;
    map.InitIntPtrSingle();
    for (size_t c = 0; c < values.size(); ++c) {
        auto* key = new CRealTrackKey();
        key->channel = static_cast<int32_t>(c);
        key->value = values[c];
        // The channel number goes in twice, in the key and as the map's index, and the two have to
        // agree.
        map.Insert(static_cast<int32_t>(c), key);
    }
    // Length 0 with the stretch flag set: the keyframe has no successor to stop at, so it still
    // covers heads such as 1 and 2 in the tests below.
    EXPECT_TRUE(track->OwnStore()->AddKeyframe(0.0f, 0.0f, true, false, map));
    return track;
}

class SequenceEvalTest : public testing::Test {
protected:
    void SetUp() override { BeginRuntimeTest(); }
    // The held script values go first, while the runtime that made them is still up; the sequences
    // and curves follow, and the runtime itself ends last.
    void TearDown() override {
        m_values.clear();
        FreeAllSequencesAndCurves();
        EndRuntimeTest();
    }
    // Makes a node outside any sequence instance. Nothing but a local pointer in the test refers
    // to it, so it goes into the root container to outlive a collection.
    TrackEvalNode* Node(CSequenceBaseTrack* track = nullptr) {
        TrackEvalNode* node = nullptr;
        CreateEvalNode(&node, nullptr);
        AddToRootContainer(node);
        node->track = track;
        return node;
    }
    // Reads a property the way a script does, by variable slot. The result lives in m_values, and
    // a deque does not move its elements when it grows at the end, so a returned reference stays
    // good through later reads until TearDown.
    const RValueHolder& Read(VVObjectBase* object, const char* name, int32_t index = kArrayNoIndex) {
        RValueHolder& out = m_values.emplace_back();
        GetObjectVariable(object, FindOrAddVariableSlot(name), index, &out, false, false);
        return out;
    }
    double Number(VVObjectBase* object, const char* name, int32_t index = kArrayNoIndex) {
        return RValueToReal(&Read(object, name, index));
    }
    // A value that is not an array gives an empty vector, so a comparison with the wanted numbers
    // fails without touching pArray.
    std::vector<double> Numbers(VVObjectBase* object, const char* name) {
        const RValueHolder& value = Read(object, name);
        std::vector<double> out;
        if ((value.kind & KIND_MASK) != VALUE_ARRAY) return out;
        for (int32_t i = 0; i < value.pArray->length; ++i)
            out.push_back(RValueToReal(&value.pArray->items[i]));
        return out;
    }
    static void Write(VVObjectBase* object, const char* name, const RValue& value,
                      int32_t index = kArrayNoIndex) {
        SetObjectVariable(object, FindOrAddVariableSlot(name), index, &value);
    }
    static RValue Real(double v) {
        RValue value{};
        value.val = v;
        value.kind = VALUE_REAL;
        return value;
    }
    // The holder stays behind in m_values and keeps the array alive while the test passes the
    // returned value on to Write.
    RValue Array(std::vector<double> items) {
        RValueHolder& value = m_values.emplace_back();
        ValueArray* array = MakeArrayResult(value);
        ResizeArray(array, static_cast<int>(items.size()));
        for (size_t i = 0; i < items.size(); ++i) {
            array->items[i].val = items[i];
            array->items[i].kind = VALUE_REAL;
        }
        return value;
    }
    std::deque<RValueHolder> m_values;
};

TEST_F(SequenceEvalTest, NodeMatricesMoveTheOriginScaleRotateAndPlace) {
    const struct {
        const char* what;
        float posx, posy, scalex, scaley, rotation, xorigin, yorigin;
        float x, y, wantX, wantY;
    } cases[] = {
        {"a quarter turn is up on the screen", 10, 0, 1, 1, 90, 0, 0, 1, 0, 10, -1},
        {"the origin point goes to (0, 0)", 0, 0, 1, 1, 0, 8, 8, 8, 8, 0, 0},
        {"scale about the origin, then place", 5, 5, 2, 3, 0, 1, 1, 2, 2, 7, 8},
    };
    // Worked through: (1, 0) turned by 90 is (0, -1) with y pointing down, and adding (10, 0)
    // gives (10, -1). In the last row the origin is taken off before scaling: (2 - 1) * 2 + 5 = 7
    // and (2 - 1) * 3 + 5 = 8.
    for (const auto& c : cases) {
        float m[16];
        SetIdentityMatrix(m);
        BuildNodeMatrix(m, c.posx, c.posy, c.scalex, c.scaley, c.rotation, c.xorigin, c.yorigin);
        float x, y;
        Apply(m, c.x, c.y, &x, &y);
        EXPECT_NEAR(x, c.wantX, 1e-5) << c.what;
        EXPECT_NEAR(y, c.wantY, 1e-5) << c.what;
    }
}

TEST_F(SequenceEvalTest, TheImageSpeedAreaFollowsTheRowsInterpolation) {
    // Makes a rooted one-channel track from (frame, value) pairs; an empty list leaves the store
    // without keyframes.
    const auto track = [](int32_t interpolation, std::vector<std::pair<float, float>> samples) {
        auto* t = new CSequenceRealTrack();
        AddToRootContainer(t);
        t->interpolation = interpolation;
        for (const auto& [frame, value] : samples) {
            CKeyFrameStore<CRealTrackKey*>::ChannelMap map;
            map.InitIntPtrSingle();
            auto* key = new CRealTrackKey();
            key->channel = 0;
            key->value = value;
            map.Insert(0, key);
            t->OwnStore()->AddKeyframe(frame, 1.0f, false, false, map);
        }
        return t;
    };
    const struct {
        int32_t interpolation;
        std::vector<std::pair<float, float>> samples;
        float a, b, want;
    } cases[] = {
        {1, {{0, 2}, {10, 2}}, 3, 7, 8},   {1, {{0, 0}, {10, 10}}, 0, 10, 50},
        {0, {{0, 0}, {10, 10}}, 0, 10, 0}, {1, {{0, 2}}, 3, 7, 8},
        {1, {{0, 1}, {10, 1}}, 7, 3, 0},   {0, {{2, 3}, {4, 5}}, 0, 6, 22},
    };
    // Interpolation 1 is linear, so 0 to 10 over ten frames has area 50; interpolation 0 holds the
    // earlier value, so the same samples give 0. The first value also reaches back before its
    // frame: 3 over frames 0 to 4 plus 5 over 4 to 6 is 12 + 10 = 22. A range running from 7 down
    // to 3 gives 0.
    for (const auto& c : cases) {
        // Two rows want 0, so the start value of -1 shows that the result was really written.
        float out = -1.0f;
        ASSERT_TRUE(IntegrateChannel(track(c.interpolation, c.samples), 0, c.a, c.b, 100.0f, &out));
        EXPECT_FLOAT_EQ(out, c.want) << c.a << ".." << c.b;
    }
    float out = 0.0f;
    // Without a keyframe there is nothing to integrate, and the call reports that by returning
    // false.
    EXPECT_FALSE(IntegrateChannel(track(1, {}), 0, 0, 1, 100.0f, &out));
}

TEST_F(SequenceEvalTest, AStretchKeysLengthStopsOneFrameBeforeTheNext) {
    // The store belongs to no track here, so it is rooted by itself.
    auto& store = *new CKeyFrameStore<CGraphicTrackKey*>();
    AddToRootContainer(&store);
    for (float frame : {4.0f, 10.0f}) {
        CKeyFrameStore<CGraphicTrackKey*>::ChannelMap map;
        map.InitIntPtrSingle();
        store.AddKeyframe(frame, 3.0f, frame == 4.0f, false, map);
    }
    // The stretched key at 4 ends one frame short of the key at 10: 10 - 4 - 1 = 5, whatever its
    // own length of 3. The second key is not stretched and keeps its 3, and index 2 is past the
    // last key, which gives 0.
    EXPECT_EQ(GetKeyLength(store, 0, 60.0f), 5.0f);
    EXPECT_EQ(GetKeyLength(store, 1, 60.0f), 3.0f);
    EXPECT_EQ(GetKeyLength(store, 2, 60.0f), 0.0f);
}

TEST_F(SequenceEvalTest, ParameterNamesIgnoreCase) {
    const struct {
        const char* name;
        int32_t id;
    } cases[] = {
        {"IMAGE_BLEND", 10},         {"blend", 0}, {"frame_size", 20}, {"textEffect_shadowColour", 33},
        {"audioeffect_reverb1", 44}, {nullptr, 0}, {"image_angle", 8}};
    // Id 0 answers both for a name that is not known, such as "blend" without its prefix, and for
    // a null pointer.
    for (const auto& c : cases)
        EXPECT_EQ(ParameterIdFromName(c.name), c.id) << (c.name != nullptr ? c.name : "(null)");
}

// One creation track and two ordinary ones feed the same node values, so the flags and the
// retained mask can be told apart.
TEST_F(SequenceEvalTest, ParameterSubTracksWriteTheirNodeAndCreationOnesAreKept) {
    auto* graphic = new CSequenceGraphicTrack();
    AddToRootContainer(graphic);
    graphic->PushSubTrack(Constant("position", {3, 4}, true));
    graphic->PushSubTrack(Constant("image_blend", {0}));
    graphic->PushSubTrack(Constant("paragraphSpacing", {7}));
    TrackEvalValues values;
    TextEffectParams effects;
    // The effects are lent from the stack; the pointer has to be taken back before the test ends.
    values.textEffects = &effects;
    EvaluateParameterTracks(graphic, 1.0f, 60.0f, values, 0xFFFFFFFFu);
    EXPECT_EQ(values.posx, 3.0f);
    EXPECT_EQ(values.posy, 4.0f);
    EXPECT_EQ(values.paragraphSpacing, 7.0f);
    // Each of the three parameters raises its own bit, but the retained mask takes in the creation
    // track's bit alone.
    EXPECT_EQ(values.setFlags, kParamPosition | kParamBlendMultiply | kParamParagraphSpacing);
    EXPECT_EQ(values.retainedMask, kParamPosition);
    // Evaluated once: the next head keeps the values and sets no flag.
    values.posx = 9.0f;
    // posx was overwritten by hand, so a second evaluation of the position track would show as 3
    // again.
    EvaluateParameterTracks(graphic, 2.0f, 60.0f, values, 0xFFFFFFFFu);
    EXPECT_EQ(values.posx, 9.0f);
    EXPECT_EQ(values.setFlags & kParamPosition, 0u);
    // effects is declared after values and is destroyed first, so without this values would be
    // destroyed holding a dangling pointer.
    values.textEffects = nullptr;
}

TEST_F(SequenceEvalTest, ANewNodeReadsItsDefaults) {
    TrackEvalNode* node = Node();
    const struct {
        const char* property;
        double value;
    } cases[] = {{"posx", 0},           {"scalex", 1},     {"gain", 1},         {"falloffRef", 100},
                 {"falloffMax", 10000}, {"imagespeed", 1}, {"spriteIndex", -1}, {"instanceID", -4},
                 {"sequence", -1},      {"parent", -1}};
    for (const auto& c : cases)
        EXPECT_EQ(Number(node, c.property), c.value) << c.property;
    EXPECT_EQ(Numbers(node, "colormultiply"), (std::vector<double>{1, 1, 1, 1}));
    EXPECT_EQ(Numbers(node, "coloradd"), (std::vector<double>{0, 0, 0, 0}));
    auto* text = new CSequenceTextTrack();
    AddToRootContainer(text);
    // The text default is read from a second node, one that has a text track; the first node has
    // no track at all.
    EXPECT_EQ(Number(Node(text), "glowEnd"), 32.0);
}

TEST_F(SequenceEvalTest, ColourAndMatrixPropertiesCheckWhatTheyAreGiven) {
    TrackEvalNode* node = Node();
    Write(node, "colormultiply", Real(static_cast<double>(0x00FF0000)));
    // The packed colour is spread from its top byte down, each byte scaled to 0..1: 00, FF, 00, 00
    // becomes 0, 1, 0, 0.
    EXPECT_EQ(Numbers(node, "colormultiply"), (std::vector<double>{0, 1, 0, 0}));
    EXPECT_EQ(node->values.setFlags, kParamBlendMultiply);
    // Cleared so that the next check sees what the indexed write does by itself.
    node->values.setFlags = 0;
    Write(node, "colormultiply", Real(0.5), 0);
    // The property's element 0 is stored in slot 3, so script order and stored order differ.
    // Writing one element raises no flag, unlike writing the whole colour.
    EXPECT_EQ(node->values.colourMultiply[3], 0.5f);
    EXPECT_EQ(node->values.setFlags, 0u);
    // Four refusals with their exact texts: an array of the wrong length, an index one past the
    // end, an index into an empty list, and an index on a plain number.
    EXPECT_EQ(RaisedBy([&] {
                  Write(node, "matrix", Array({1, 2, 3}));
              }),
              "Invalid array passed to matrix property");
    EXPECT_EQ(RaisedBy([&] { Write(node, "matrix", Real(1), 16); }),
              "Trying to access index 16 from an array with 16 elements");
    EXPECT_EQ(RaisedBy([&] { Read(node, "activeTracks", 0); }),
              "trying to access index 0 from an array with 0 elements");
    EXPECT_EQ(RaisedBy([&] { Read(node, "posx", 1); }), "trying to index a property which is not an array");
    // The position setters rebuild the matrix.
    Write(node, "posx", Real(12));
    // With scale 1, no rotation and the origin at 0, the x translation in slot 12 is posx itself.
    EXPECT_EQ(Number(node, "matrix", 12), 12.0);
    EXPECT_EQ(node->values.setFlags, kParamPosition);
    // Text properties of another node's track change nothing.
    auto* graphic = new CSequenceGraphicTrack();
    AddToRootContainer(graphic);
    TrackEvalNode* graphicNode = Node(graphic);
    Write(graphicNode, "coreColour", Real(1));
    EXPECT_EQ(Numbers(graphicNode, "coreColour"), (std::vector<double>{0, 0, 0, 0}));
    EXPECT_EQ(graphicNode->values.setFlags, 0u);
}

} // namespace
