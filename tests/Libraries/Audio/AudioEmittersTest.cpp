// Emitters (create, free, reuse, settings, buses), the listener and its
// hand-over to the mixing context at the tick, the global listener mask and
// the falloff model.
#include <array>
#include <cmath>

#include "AudioTestSupport.h"

using audiotest::AudioLibraryTest;

namespace {

// Gathers the three engine counters so that one comparison covers them all. From the values
// expected below, the first is the highest emitter id (-1 when there is none), the second the
// number of slots ever made and the third the number in use. The -9 start values occur in no
// expected triple, so a counter the call left unwritten would fail the comparison.
std::array<int32_t, 3> Counts() {
    std::array<int32_t, 3> c = {-9, -9, -9};
    EXPECT_EQ(VVAL_EngineGetNumEmitters(&c[0], &c[1], &c[2]), VVAL_OK);
    return c;
}

// Takes slot 0 through create, change, free and create again, while emitter 1 stays alive and
// keeps the highest id at 1 throughout.
TEST_F(AudioLibraryTest, EmittersAreReusedWithTheirDefaults) {
    EXPECT_EQ(Counts(), (std::array<int32_t, 3>{-1, 0, 0}));
    int32_t a = -1, b = -1, c = -1;
    ASSERT_EQ(VVAL_EmitterCreate(&a), VVAL_OK);
    EXPECT_EQ(Counts(), (std::array<int32_t, 3>{0, 1, 1}));
    ASSERT_EQ(VVAL_EmitterCreate(&b), VVAL_OK);
    EXPECT_EQ(a, 0);
    EXPECT_EQ(b, 1);
    EXPECT_EQ(Counts(), (std::array<int32_t, 3>{1, 2, 2}));

    // The values set here differ from the defaults checked after reuse, for example gain 0.25
    // against 1 and mask 4 against 1. A setting left over from the slot's first life would
    // therefore show.
    EXPECT_EQ(VVAL_EmitterSetGain(0, 0.25), VVAL_OK);
    EXPECT_EQ(VVAL_EmitterSetPitch(0, 3.0), VVAL_OK);
    EXPECT_EQ(VVAL_EmitterSetPosition(0, 1, 2, 3), VVAL_OK);
    EXPECT_EQ(VVAL_EmitterSetFalloff(0, 5, 50, 2), VVAL_OK);
    EXPECT_EQ(VVAL_EmitterSetListenerMask(0, 4), VVAL_OK);
    EXPECT_EQ(VVAL_EmitterFree(0), VVAL_OK);
    // Freeing keeps the slot: the highest id and the slot total stay at 1 and 2, and just the
    // in-use count drops from 2 to 1.
    EXPECT_EQ(Counts(), (std::array<int32_t, 3>{1, 2, 1}));

    // Starts as true so that the false below must have been written by the call. Asking whether a
    // freed id exists is a valid question and returns VVAL_OK, while getters, setters and a second
    // free of the same id return VVAL_UNKNOWN_ID.
    bool exists = true;
    EXPECT_EQ(VVAL_EmitterExists(0, &exists), VVAL_OK);
    EXPECT_FALSE(exists);
    float gain = 0;
    EXPECT_EQ(VVAL_EmitterGetGain(0, &gain), VVAL_UNKNOWN_ID);
    EXPECT_STREQ(VVAL_GetLastError(), "Index did not map to an existing audio emitter\n");
    EXPECT_EQ(VVAL_EmitterFree(0), VVAL_UNKNOWN_ID);

    // The free slot 0 is taken before a new one is made, so the id is 0 and not 2, and the slot
    // total below stays at 2.
    ASSERT_EQ(VVAL_EmitterCreate(&c), VVAL_OK);
    EXPECT_EQ(c, 0);
    const AudioEmitter* e = FindEmitter(0);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->gain, 1.0f);
    EXPECT_EQ(e->pitch, 1.0f);
    EXPECT_EQ(e->position[0], 0.0f);
    EXPECT_EQ(e->referenceDistance, 100.0f);
    EXPECT_EQ(e->maxDistance, 100000.0f);
    EXPECT_EQ(e->falloffFactor, 1.0f);
    EXPECT_EQ(e->listenerMask, 1);
    EXPECT_EQ(Counts(), (std::array<int32_t, 3>{1, 2, 2}));

    // With slots 0 and 1 in existence, -1 and 2 are the nearest ids outside the range, and 1000
    // lies far past it.
    for (int32_t bad : {-1, 2, 1000}) {
        EXPECT_EQ(VVAL_EmitterExists(bad, &exists), VVAL_OK);
        EXPECT_FALSE(exists) << bad;
        EXPECT_EQ(VVAL_EmitterSetGain(bad, 1.0), VVAL_UNKNOWN_ID) << bad;
    }
    EXPECT_EQ(VVAL_EmitterCreate(nullptr), VVAL_NULL_ARGUMENT);
    EXPECT_EQ(VVAL_EngineGetNumEmitters(nullptr, &a, &b), VVAL_NULL_ARGUMENT);
    EXPECT_EQ(VVAL_EmitterGetPosition(0, nullptr), VVAL_NULL_ARGUMENT);
}

TEST_F(AudioLibraryTest, EmitterSettingsAreClampedAndStored) {
    int32_t id = 0;
    ASSERT_EQ(VVAL_EmitterCreate(&id), VVAL_OK);
    // Gains below 0 are raised to 0, and NaN also ends as 0 instead of being stored, so it cannot
    // spread into later arithmetic through this field.
    const struct {
        double given;
        float stored;
    } gains[] = {{-3.0, 0.0f}, {0.0, 0.0f}, {0.5, 0.5f}, {std::nan(""), 0.0f}};
    for (const auto& c : gains) {
        float got = -1;
        EXPECT_EQ(VVAL_EmitterSetGain(id, c.given), VVAL_OK);
        EXPECT_EQ(VVAL_EmitterGetGain(id, &got), VVAL_OK);
        EXPECT_EQ(got, c.stored) << c.given;
    }
    // A pitch at or below the smallest normal double is stored as that value,
    // which is 0 as a float.
    const struct {
        double given;
        float stored;
    } pitches[] = {{-1.0, 0.0f}, {0.0, 0.0f}, {1e-300, 0.0f}, {2.0, 2.0f}};
    // 1e-300 is above the smallest normal double, about 2.2e-308, so the lower limit does not
    // touch it. It still reads back as 0 because it is far below what a float can hold.
    for (const auto& c : pitches) {
        float got = -1;
        EXPECT_EQ(VVAL_EmitterSetPitch(id, c.given), VVAL_OK);
        EXPECT_EQ(VVAL_EmitterGetPitch(id, &got), VVAL_OK);
        EXPECT_EQ(got, c.stored) << c.given;
    }
    float xyz[3] = {};
    EXPECT_EQ(VVAL_EmitterSetPosition(id, 1.5, -2, 3), VVAL_OK);
    EXPECT_EQ(VVAL_EmitterGetPosition(id, xyz), VVAL_OK);
    // Three different values are compared as one array, so swapped axes would fail. They are
    // exactly representable as floats, which allows comparison without a tolerance.
    EXPECT_EQ((std::array<float, 3>{xyz[0], xyz[1], xyz[2]}), (std::array<float, 3>{1.5f, -2.0f, 3.0f}));
    EXPECT_EQ(VVAL_EmitterSetVelocity(id, 4, 5, 6), VVAL_OK);
    EXPECT_EQ(VVAL_EmitterGetVelocity(id, xyz), VVAL_OK);
    EXPECT_EQ((std::array<float, 3>{xyz[0], xyz[1], xyz[2]}), (std::array<float, 3>{4.0f, 5.0f, 6.0f}));

    // The global mask reaches emitters made (or reused) afterwards only.
    int32_t mask = 0;
    EXPECT_EQ(VVAL_ListenerSetGlobalMask(6), VVAL_OK);
    EXPECT_EQ(VVAL_ListenerGetGlobalMask(&mask), VVAL_OK);
    EXPECT_EQ(mask, 6);
    EXPECT_EQ(VVAL_EmitterGetListenerMask(id, &mask), VVAL_OK);
    // The emitter made before the change keeps mask 1: the global mask is copied into an emitter
    // at creation and not looked up later.
    EXPECT_EQ(mask, 1);
    int32_t later = 0;
    ASSERT_EQ(VVAL_EmitterCreate(&later), VVAL_OK);
    EXPECT_EQ(VVAL_EmitterGetListenerMask(later, &mask), VVAL_OK);
    EXPECT_EQ(mask, 6);
    // Puts back the mask that EmittersAreReusedWithTheirDefaults expects a fresh emitter to
    // receive.
    VVAL_ListenerSetGlobalMask(1);
}

// Checks both sides of the routing after each move: the bus the emitter reports, and the
// emitterCount held by the bus objects. A change to routing has to keep the two in step.
TEST_F(AudioLibraryTest, EmittersMoveBetweenBusesAndBusesCountThem) {
    AudioMixer* mixer = VVAL_GetMixer();
    int32_t emitter = 0, handle = 0, bus = -1;
    ASSERT_EQ(VVAL_EmitterCreate(&emitter), VVAL_OK);
    ASSERT_EQ(VVAL_BusCreate(&handle), VVAL_OK);
    EXPECT_EQ(VVAL_EmitterGetBus(emitter, &bus), VVAL_OK);
    EXPECT_EQ(bus, 0);
    EXPECT_EQ(mixer->mainBus->emitterCount, 1);

    // An unknown bus is reported before an unknown emitter.
    EXPECT_EQ(VVAL_EmitterSetBus(42, 999), VVAL_UNKNOWN_ID);
    EXPECT_STREQ(VVAL_GetLastError(), "Handle did not map to an existing audio bus\n");
    EXPECT_EQ(VVAL_EmitterSetBus(42, handle), VVAL_UNKNOWN_ID);
    EXPECT_STREQ(VVAL_GetLastError(), "Index did not map to an existing audio emitter\n");

    ASSERT_EQ(VVAL_EmitterSetBus(emitter, handle), VVAL_OK);
    EXPECT_EQ(VVAL_EmitterGetBus(emitter, &bus), VVAL_OK);
    EXPECT_EQ(bus, handle);
    // Routing must add to the new bus and also take away from the old one, giving 1 here and 0 on
    // the main bus.
    EXPECT_EQ(mixer->FindBus(handle)->emitterCount, 1);
    EXPECT_EQ(mixer->mainBus->emitterCount, 0);

    // A destroyed bus hands its emitters to the main bus.
    ASSERT_EQ(VVAL_BusDestroy(handle), VVAL_OK);
    EXPECT_EQ(VVAL_EmitterGetBus(emitter, &bus), VVAL_OK);
    EXPECT_EQ(bus, 0);
    EXPECT_EQ(mixer->mainBus->emitterCount, 1);

    // Freeing takes the emitter off its bus; reuse puts it on the main bus.
    int32_t other = 0;
    ASSERT_EQ(VVAL_BusCreate(&other), VVAL_OK);
    ASSERT_EQ(VVAL_EmitterSetBus(emitter, other), VVAL_OK);
    ASSERT_EQ(VVAL_EmitterFree(emitter), VVAL_OK);
    // A freed emitter is counted by no bus, neither the one it was routed to nor the main bus. If
    // the free skipped this step, reuse would count the slot twice.
    EXPECT_EQ(mixer->FindBus(other)->emitterCount, 0);
    EXPECT_EQ(mixer->mainBus->emitterCount, 0);
    ASSERT_EQ(VVAL_EmitterCreate(&emitter), VVAL_OK);
    EXPECT_EQ(VVAL_EmitterGetBus(emitter, &bus), VVAL_OK);
    EXPECT_EQ(bus, 0);
    EXPECT_EQ(mixer->mainBus->emitterCount, 1);
}

TEST_F(AudioLibraryTest, BusEmitterQueriesListAndClear) {
    int32_t a = 0, b = 0, handle = 0, count = -1;
    ASSERT_EQ(VVAL_EmitterCreate(&a), VVAL_OK);
    ASSERT_EQ(VVAL_EmitterCreate(&b), VVAL_OK);
    ASSERT_EQ(VVAL_BusCreate(&handle), VVAL_OK);
    // Routes b before a on purpose, so the id order expected further down cannot come about from
    // the order of routing.
    ASSERT_EQ(VVAL_EmitterSetBus(b, handle), VVAL_OK);
    ASSERT_EQ(VVAL_EmitterSetBus(a, handle), VVAL_OK);

    EXPECT_EQ(VVAL_BusGetNumEmitters(handle, nullptr), VVAL_NULL_ARGUMENT);
    EXPECT_EQ(VVAL_BusGetEmitterIds(handle, nullptr), VVAL_NULL_ARGUMENT);
    // Both calls run while the list is built, before the loop body starts. The text can be read in
    // both rounds because reading it does not clear it.
    for (const auto status : {VVAL_BusGetNumEmitters(999, &count), VVAL_BusClearEmitters(999)}) {
        EXPECT_EQ(status, VVAL_UNKNOWN_ID);
        EXPECT_STREQ(VVAL_GetLastError(), "Handle did not map to an existing audio bus\n");
    }
    // Handle 0 is the main bus, which is where cleared emitters go, so clearing the main bus
    // itself is refused.
    EXPECT_EQ(VVAL_BusClearEmitters(0), VVAL_NOT_ALLOWED);
    EXPECT_STREQ(VVAL_GetLastError(), "Cannot clear emitters on the main audio bus\n");

    // In id order, whatever order they were routed in.
    ASSERT_EQ(VVAL_BusGetNumEmitters(handle, &count), VVAL_OK);
    // This has to be an ASSERT: VVAL_BusGetEmitterIds is given no array size, so a count above 2
    // would make it write past the end of ids. Callers must ask for the count first and size the
    // array by it.
    ASSERT_EQ(count, 2);
    int32_t ids[2] = {-1, -1};
    ASSERT_EQ(VVAL_BusGetEmitterIds(handle, ids), VVAL_OK);
    EXPECT_EQ(ids[0], a);
    EXPECT_EQ(ids[1], b);

    // A destroyed bus's emitters are the main bus's.
    ASSERT_EQ(VVAL_BusDestroy(handle), VVAL_OK);
    ASSERT_EQ(VVAL_BusGetNumEmitters(0, &count), VVAL_OK);
    EXPECT_EQ(count, 2);

    // Clearing moves them to the main bus and its count.
    ASSERT_EQ(VVAL_BusCreate(&handle), VVAL_OK);
    ASSERT_EQ(VVAL_EmitterSetBus(a, handle), VVAL_OK);
    ASSERT_EQ(VVAL_BusClearEmitters(handle), VVAL_OK);
    ASSERT_EQ(VVAL_BusGetNumEmitters(handle, &count), VVAL_OK);
    EXPECT_EQ(count, 0);
    int32_t bus = -1;
    EXPECT_EQ(VVAL_EmitterGetBus(a, &bus), VVAL_OK);
    EXPECT_EQ(bus, 0);
    // One of the two is b, which came back when the first bus was destroyed, and the other is a,
    // just moved by the clear.
    EXPECT_EQ(VVAL_GetMixer()->mainBus->emitterCount, 2);
}

TEST_F(AudioLibraryTest, ListenerReachesTheContextAtTheTick) {
    const ALContext* context = ALContext_GetCurrent();
    int32_t count = 0;
    EXPECT_EQ(VVAL_ListenerGetCount(&count), VVAL_OK);
    EXPECT_EQ(count, 1);
    VVALListenerInfo info = {};
    EXPECT_EQ(VVAL_ListenerGetInfo(0, &info), VVAL_OK);
    EXPECT_STREQ(info.name, "default");
    EXPECT_EQ(info.mask, 1);
    EXPECT_EQ(VVAL_ListenerGetInfo(1, &info), VVAL_UNKNOWN_ID);

    // The checks below show the layout: position in 0 to 2, velocity in 3 to 5, facing in 6 to 8
    // and up in 9 to 11. So data[8] is the z of the facing vector and data[10] the y of the up
    // vector.
    float data[12] = {};
    EXPECT_EQ(VVAL_ListenerGetData(0, data), VVAL_OK);
    EXPECT_EQ(data[8], 1.0f); // faces +z
    EXPECT_EQ(data[10], 1.0f);
    EXPECT_EQ(VVAL_ListenerGetData(1, data), VVAL_UNKNOWN_ID);
    EXPECT_STREQ(VVAL_GetLastError(), "Index did not map to an existing audio listener\n");

    EXPECT_EQ(VVAL_ListenerSetPosition(0, 10, 20, 30), VVAL_OK);
    EXPECT_EQ(VVAL_ListenerSetVelocity(0, 1, 2, 3), VVAL_OK);
    // The facing vector (1, 0, 0) comes first and the up vector (0, 0, 1) second, which is why the
    // context shows 1 in listenerAt[0] and in listenerUp[2].
    EXPECT_EQ(VVAL_ListenerSetOrientation(0, 1, 0, 0, 0, 0, 1), VVAL_OK);
    EXPECT_EQ(context->listenerPosition[0], 0.0f); // not before the tick
    ASSERT_EQ(VVAL_Tick(), VVAL_OK);
    EXPECT_EQ(context->listenerPosition[2], 30.0f);
    EXPECT_EQ(context->listenerVelocity[1], 2.0f);
    EXPECT_EQ(context->listenerAt[0], 1.0f);
    EXPECT_EQ(context->listenerUp[2], 1.0f);
    EXPECT_EQ(VVAL_ListenerGetData(0, data), VVAL_OK);
    EXPECT_EQ(data[0], 10.0f);
    EXPECT_EQ(data[5], 3.0f);

    // Gain reaches the context at once; negative gains become 0.
    float gain = -1;
    EXPECT_EQ(VVAL_ListenerSetGain(0, 0.5f), VVAL_OK);
    EXPECT_EQ(context->listenerGain, 0.5f);
    EXPECT_EQ(VVAL_ListenerSetGain(0, -2.0f), VVAL_OK);
    EXPECT_EQ(VVAL_ListenerGetGain(0, &gain), VVAL_OK);
    EXPECT_EQ(gain, 0.0f);
    EXPECT_EQ(context->listenerGain, 0.0f);
    EXPECT_EQ(VVAL_ListenerSetGain(3, 1.0f), VVAL_UNKNOWN_ID);

    // No listener outside VVAL_Init .. VVAL_Quit: that is reported first.
    VVAL_Quit();
    // Listener 1 is unknown even while the library runs, as shown above, so this answer proves
    // that the initialisation check comes before the index check.
    EXPECT_EQ(VVAL_ListenerGetData(1, data), VVAL_NOT_INITIALISED);
    EXPECT_STREQ(VVAL_GetLastError(), "Audio listener has not been initialised\n");
    EXPECT_EQ(VVAL_ListenerSetPosition(0, 1, 1, 1), VVAL_NOT_INITIALISED);
    // Starts the library again so that the fixture's teardown finds it running, as it does after
    // tests that never quit.
    StartLibrary(0x10011);
}

TEST_F(AudioLibraryTest, ContextListenerSettersCheckTheirValues) {
    const ALContext* context = ALContext_GetCurrent();
    // The context refuses a negative gain and keeps its 1.0, whereas VVAL_ListenerSetGain turns
    // the same kind of value into 0 before it gets here.
    vvalListenerf(AL_GAIN, -1.0f);
    EXPECT_EQ(vvalGetError(), AL_INVALID_VALUE);
    vvalListenerf(AL_GAIN, std::nanf(""));
    EXPECT_EQ(vvalGetError(), AL_INVALID_VALUE);
    EXPECT_EQ(context->listenerGain, 1.0f);
    // The setters are tied to the number of values a property takes. Position needs three, so the
    // single-value call refuses it, and orientation needs six, so the three-value call refuses
    // that. Here the velocity set directly arrives without a tick.
    vvalListenerf(AL_POSITION, 1.0f);
    EXPECT_EQ(vvalGetError(), AL_INVALID_ENUM);
    vvalListener3f(AL_ORIENTATION, 1, 2, 3);
    EXPECT_EQ(vvalGetError(), AL_INVALID_ENUM);
    vvalListener3f(AL_VELOCITY, 1, 2, 3);
    EXPECT_EQ(vvalGetError(), AL_NO_ERROR);
    EXPECT_EQ(context->listenerVelocity[2], 3.0f);
    // Facing vector first, then up: six[2] is what arrives in listenerAt[2].
    const float six[6] = {0, 0, 1, 0, 1, 0};
    vvalListenerfv(AL_ORIENTATION, six);
    EXPECT_EQ(context->listenerAt[2], 1.0f);
    vvalListenerfv(AL_PITCH, six);
    EXPECT_EQ(vvalGetError(), AL_INVALID_ENUM);
}

TEST_F(AudioLibraryTest, FalloffModelsSetTheContextModel) {
    // 9 and -1 are the nearest values outside the accepted range 0 to 8, and the check after them
    // shows that a refused value leaves the setting alone.
    EXPECT_EQ(VVAL_EngineSetFalloffModel(9), VVAL_OUT_OF_RANGE);
    EXPECT_STREQ(VVAL_GetLastError(), "Value does not map to an audio falloff model\n");
    EXPECT_EQ(VVAL_EngineSetFalloffModel(-1), VVAL_OUT_OF_RANGE);
    EXPECT_EQ(VVAL_FalloffModel(), 0);
    // After initialisation the context uses inverse distance while the
    // setting is still 0.
    EXPECT_EQ(ALContext_GetCurrent()->distanceModel, AL_INVERSE_DISTANCE);
    for (int32_t model = 0; model <= 8; ++model) {
        EXPECT_EQ(VVAL_EngineSetFalloffModel(model), VVAL_OK);
        // Model 0 maps to 0 and the others to 0xD000 plus their number, so model 3 gives 0xD003.
        EXPECT_EQ(ALContext_GetCurrent()->distanceModel, model == 0 ? 0 : 0xD000 + model) << model;
        EXPECT_EQ(VVAL_FalloffModel(), model);
    }
    // The setting survives a restart of the library.
    EXPECT_EQ(VVAL_EngineSetFalloffModel(3), VVAL_OK);
    VVAL_Quit();
    StartLibrary(0x10011);
    EXPECT_EQ(VVAL_FalloffModel(), 3);
    // As the setting outlives VVAL_Quit, leaving 3 here would reach later tests, and this test
    // itself expects to start from 0.
    EXPECT_EQ(VVAL_EngineSetFalloffModel(0), VVAL_OK);
}

} // namespace
