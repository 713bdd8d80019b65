// The script side of effects and buses: audio_effect_create and
// audio_bus_create on a running library, the structs' properties as scripts
// reach them, their library effects and buses, and what a collection does.
#include "../Core/RuntimeTestSupport.h"
#include "../Libraries/Audio/AudioTestSupport.h"

#include "Core/Variable.h"
#include "Libraries/Audio/VVALEffects.h"
#include "Sound/AudioInterface.h"
#include "Sound/AudioStructs.h"
#include "Sound/SoundBuiltins.h"

#include <deque>
#include <functional>

namespace {

// Runs the script built-ins on a live runtime and a live audio library together. The helpers build
// arguments, call the built-ins by name and reach properties through variable slots as scripts do.
// Structs they make are rooted, so a collection frees one only after the test has taken it out of
// the root container.
class AudioStructsTest : public audiotest::AudioLibraryTest {
protected:
    // The runtime comes first and ends last, so script objects can exist for as long as the
    // library runs.
    void SetUp() override {
        runtime_test::BeginRuntimeTest();
        AudioLibraryTest::SetUp();
    }
    void TearDown() override {
        // The held values go before anything else, while the runtime that owns what they refer to
        // is still there. The main bus is forgotten before the runtime ends, so no pointer to it
        // is carried into the next test.
        m_values.clear();
        AudioLibraryTest::TearDown();
        ForgetMainAudioBus();
        runtime_test::EndRuntimeTest();
    }
    // audio_effect_create (kind[, init]) as a script calls it.
    VVObjectBase* Effect(int32_t kind, VVObjectBase* init = nullptr) {
        RValue kindValue{};
        kindValue.val = kind;
        kindValue.kind = VALUE_REAL;
        RValue initValue{};
        initValue.pObject = init;
        initValue.kind = VALUE_OBJECT;
        std::vector<RValue*> args = {&kindValue};
        // Without an init struct the call gets one argument, not a second empty one. The
        // difference matters: an EQ made with an empty struct has other band gains than one made
        // with none.
        if (init != nullptr) {
            args.push_back(&initValue);
        }
        const RValue result = runtime_test::CallRowByName(kSoundStructBuiltins, "audio_effect_create", args);
        // The mask strips the flag bits that may be set beside the kind. A refused kind gives
        // null, so callers can test for it.
        return (result.kind & KIND_MASK) == VALUE_OBJECT ? Rooted(result.pObject) : nullptr;
    }
    // Needs a running library, since the built-in returns undefined without one. A failed check
    // here doesn't stop the cast that follows.
    AudioBusStruct* Bus() {
        const RValue result = runtime_test::CallRowByName(kSoundStructBuiltins, "audio_bus_create", {});
        EXPECT_EQ(result.kind & KIND_MASK, static_cast<uint32_t>(VALUE_OBJECT));
        return static_cast<AudioBusStruct*>(Rooted(result.pObject));
    }
    // Keeps the object alive through collections until RemoveFromRootContainer is called on it.
    static VVObjectBase* Rooted(VVObjectBase* object) {
        AddToRootContainer(object);
        return object;
    }
    // Makes a struct with the given number members, in the form a script would pass as the init
    // argument.
    static VVObjectBase* Init(std::initializer_list<std::pair<const char*, double>> members) {
        RValue value{};
        CreateStructValue(&value);
        for (const auto& [name, number] : members) {
            value.pObject->AddReal(name, number, PROPERTY_DEFAULT);
        }
        return Rooted(value.pObject);
    }
    // The value stays held until the test ends.
    const RValueHolder& Read(VVObjectBase* object, const char* name, int32_t index = kArrayNoIndex) {
        // Every read gets a holder of its own, so an earlier result stays unchanged when the same
        // property is read again.
        RValueHolder& out = m_values.emplace_back();
        GetObjectVariable(object, FindOrAddVariableSlot(name), index, &out, false, false);
        return out;
    }
    double Number(VVObjectBase* object, const char* name) {
        const RValueHolder& out = Read(object, name);
        return RValueToReal(&out);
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
    static RValue Object(VVObjectBase* object) {
        RValue value{};
        value.pObject = object;
        value.kind = VALUE_OBJECT;
        return value;
    }
    // Reads the gain from the library's effect and not from the struct, so it shows whether a
    // property write got through. An effect of another class throws std::bad_cast.
    static double LibraryGain(int32_t effectId) {
        return dynamic_cast<GainEffect&>(*VVAL_GetMixer()->effects.at(effectId)).TargetGain();
    }
    // A deque because adding at its end leaves references to earlier elements valid. A vector
    // would move them, and the references that Read has returned would dangle.
    std::deque<RValueHolder> m_values;
};

TEST_F(AudioStructsTest, EffectParametersAreClampedAndFlooredAsTheyAreStored) {
    // Each row names an effect kind, a member, the value given and the value read back. For kind
    // 0, a factor of 7.9 is floored to 7 and 500 is cut to the upper bound of 100. A gain that is
    // not a number reads as 0, and the last row passes through unchanged.
    const struct {
        int32_t kind;
        const char* member;
        double given;
        double reads;
    } cases[] = {
        {0, "factor", 7.9, 7},        {0, "factor", 500, 100}, {0, "mix", -1, 0},
        {0, "resolution", 1, 2},      {4, "q", 0.5, 1},        {4, "cutoff", 40000, 21600},
        {3, "cutoff", 5, 10},         {6, "shape", 3.7, 3},    {11, "threshold", 0, 0.001},
        {11, "ratio", 0.5, 1},        {1, "time", 9, 5},       {7, "gain", 0, 0.000001},
        {2, "gain", std::nan(""), 0}, {5, "size", 0.25, 0.25},
    };
    for (const auto& c : cases) {
        // At creation from an init struct, and by a property write.
        VVObjectBase* effect = Effect(c.kind, Init({{c.member, c.given}}));
        ASSERT_NE(effect, nullptr);
        EXPECT_DOUBLE_EQ(Number(effect, c.member), c.reads) << c.kind << " " << c.member << " " << c.given;
        // A plain 1.0 goes in first, so the value left from creation can't make the second check
        // pass.
        Write(effect, c.member, Real(1.0));
        Write(effect, c.member, Real(c.given));
        EXPECT_DOUBLE_EQ(Number(effect, c.member), c.reads) << c.kind << " " << c.member << " write";
    }
    VVObjectBase* crusher = Effect(0);
    EXPECT_EQ(Number(crusher, "factor"), 20);
    // The default is kept as a float, and 0.8 as a float differs from 0.8 as a double, so the
    // expected value needs the same cast.
    EXPECT_EQ(Number(crusher, "mix"), static_cast<float>(0.8));
    const RValueHolder& type = Read(crusher, "type");
    EXPECT_EQ(type.kind & KIND_MASK, static_cast<uint32_t>(VALUE_INT32));
    EXPECT_EQ(type.v32, 0);
    // bypass takes the value as a bool, and the library effect follows.
    AudioBusStruct* bus = Bus();
    // A struct has a library effect only once it is placed in a bus; without this write, at(0)
    // below would have nothing to return.
    Write(bus, "effects", Object(crusher), 0);
    const int32_t id = static_cast<AudioEffectStruct*>(crusher)->LibraryEffects().at(0);
    // 0.25 counts as false although it isn't zero, so bypass follows the runtime's rule for bools
    // and not C++'s. The struct's value and the library effect are both checked after each write.
    for (const auto& [given, on] : {std::pair{0.75, true}, std::pair{0.25, false}, std::pair{2.0, true}}) {
        Write(crusher, "bypass", Real(given));
        const RValueHolder& bypass = Read(crusher, "bypass");
        EXPECT_EQ(bypass.kind & KIND_MASK, static_cast<uint32_t>(VALUE_BOOL));
        EXPECT_EQ(bypass.val, on ? 1.0 : 0.0) << given;
        EXPECT_EQ(VVAL_GetMixer()->effects.at(id)->Bypassed(), on) << given;
    }
    // Numbers just outside the known kinds make no struct.
    EXPECT_EQ(Effect(12), nullptr);
    EXPECT_EQ(Effect(-1), nullptr);
    EXPECT_EQ(runtime_test::RaisedBy(
                  [] { runtime_test::CallRowByName(kSoundStructBuiltins, "audio_effect_create", {}); }),
              "audio_effect_create requires at least 1 argument");
    // A 44.1 kHz device bounds a filter's cutoff lower.
    TearDown();
    // Starts over with a fresh runtime, then replaces only the library, because the bound depends
    // on the device it was started with. The structs made above belong to the runtime that has
    // ended and must not be used from here on.
    SetUp();
    AudioLibraryTest::TearDown();
    audiotest::g_deviceFormat = 0x10011;
    VVAL_SetClock(audiotest::TestClock);
    VVAL_SetDeviceFactory([] {
        ALCdevice* device = audiotest::MakeManualDevice();
        device->frequency = 44100;
        return device;
    });
    ASSERT_EQ(VVAL_Init(), VVAL_OK);
    Audio_SetInitialised(true);
    // The bound is 0.45 of the sample rate: 44100 × 0.45 = 19845, just as the 21600 in the table
    // above is 0.45 of 48000.
    EXPECT_DOUBLE_EQ(Number(Effect(4, Init({{"cutoff", 40000}})), "cutoff"), 19845);
}

TEST_F(AudioStructsTest, AnEQStructMakesItsEightBands) {
    // The four tables run in parallel, one entry for each band from lowest to highest: its member
    // name, its effect type, its frequency, and its gain in decibels when the EQ is made without
    // an init struct.
    const char* const bands[] = {"locut", "loshelf", "eq1", "eq2", "eq3", "eq4", "hishelf", "hicut"};
    const int32_t types[] = {3, 9, 7, 7, 7, 7, 8, 4};
    const double frequencies[] = {10, 200, 500, 1000, 2000, 3000, 5000, 21600};
    const double shapedDb[] = {0, 12, -24, 0, 0, 0, 18, 0};
    VVObjectBase* shaped = Effect(10);
    // An empty init struct is not the same as none: all bands of this EQ stay at 0 dB, while the
    // one above gets the shaped gains.
    VVObjectBase* flat = Effect(10, Init({}));
    RValue five = Real(5);
    VVObjectBase* withNumber = Init({});
    withNumber->AddValue("locut", &five, PROPERTY_DEFAULT);
    VVObjectBase* numberLocut = Effect(10, withNumber);
    for (int band = 0; band < 8; ++band) {
        SCOPED_TRACE(bands[band]);
        for (VVObjectBase* eq : {shaped, flat}) {
            const RValueHolder& value = Read(eq, bands[band]);
            ASSERT_EQ(value.kind & KIND_MASK, static_cast<uint32_t>(VALUE_OBJECT));
            VVObjectBase* sub = value.pObject;
            EXPECT_EQ(static_cast<AudioEffectStruct*>(sub)->Type(), types[band]);
            // Types 3 and 4 call their frequency cutoff, and the shelf and peak types call it
            // freq.
            const char* frequency = types[band] == 3 || types[band] == 4 ? "cutoff" : "freq";
            EXPECT_DOUBLE_EQ(Number(sub, frequency), frequencies[band]);
            // The first and last bands are cut filters, for which only the cutoff and q are
            // checked; the six between them have a gain too.
            if (band == 0 || band == 7) {
                EXPECT_EQ(Number(sub, "q"), 1.0);
            } else {
                const double db = eq == shaped ? shapedDb[band] : 0.0;
                // The struct holds a linear gain, so decibels are converted: 12 dB is about 3.98,
                // -24 dB about 0.063 and 0 dB exactly 1. The tolerance allows for rounding in pow.
                EXPECT_NEAR(Number(sub, "gain"), std::pow(10.0, db / 20.0), 1e-12);
                EXPECT_EQ(Number(sub, "q"), 1.0);
            }
        }
    }
    // A number is no init struct: the low cut gets its own settings.
    VVObjectBase* locut = Read(numberLocut, "locut").pObject;
    EXPECT_EQ(Number(locut, "cutoff"), 10.0);
    EXPECT_EQ(Number(locut, "q"), 1.0);
    // A band given by an init struct keeps its descriptor defaults.
    VVObjectBase* peakInit = Init({{"freq", 700}});
    VVObjectBase* eqInit = Init({});
    RValue peak = Object(peakInit);
    eqInit->AddValue("eq2", &peak, PROPERTY_DEFAULT);
    VVObjectBase* eq2 = Read(Effect(10, eqInit), "eq2").pObject;
    EXPECT_EQ(Number(eq2, "freq"), 700.0);
    // A band the EQ makes itself would have gain 1.0 at 0 dB. Here the init struct gave only freq,
    // so the gain comes from the peak effect's own default of 0.01.
    EXPECT_EQ(Number(eq2, "gain"), static_cast<float>(0.01));
}

TEST_F(AudioStructsTest, BusEffectsRefuseWhatIsNotAnEffectOrAnIndex) {
    AudioBusStruct* bus = Bus();
    VVObjectBase* effect = Effect(2);
    // The array has eight elements, so 8 is the first index refused, for reads and writes alike.
    // Each action is wrapped in a function so that the error it raises can be caught and compared
    // in full.
    const struct {
        const char* name;
        std::function<void()> write;
        const char* error;
    } cases[] = {
        {"element 8", [&] { Write(bus, "effects", Object(effect), 8); },
         "Invalid index 8 for array of size 8."},
        {"reading element 9", [&] { Read(bus, "effects", 9); }, "Invalid index 9 for array of size 8."},
        {"the whole array", [&] { Write(bus, "effects", Real(0)); },
         "Cannot overwrite Struct.AudioBus.effects - access elements by index."},
        {"a number", [&] { Write(bus, "effects", Real(5), 0); },
         "Elements in AudioBus.effects must be either of type Struct.AudioEffect or undefined."},
        {"a bus", [&] { Write(bus, "effects", Object(bus), 0); },
         "Elements in AudioBus.effects must be either of type Struct.AudioEffect or undefined."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(runtime_test::RaisedBy(c.write), c.error) << c.name;
    }
    // Negative indices raise nothing, unlike those past the end: a read gives undefined and a
    // write is dropped, which leaves element 0 empty.
    EXPECT_EQ(Read(bus, "effects", -1).kind & KIND_MASK, static_cast<uint32_t>(VALUE_UNDEFINED));
    Write(bus, "effects", Object(effect), -1); // nothing
    EXPECT_EQ(bus->GetEffect(0), nullptr);
    // Writing undefined to an empty element asks the library nothing.
    runtime_test::CaptureConsole console;
    RValue undefined{};
    undefined.kind = VALUE_UNDEFINED;
    // Had the bus tried to remove an effect that isn't there, the library's complaint would show
    // on the console.
    Write(bus, "effects", undefined, 3);
    EXPECT_EQ(console.text, "");
    // gain and bypass come back from the library, clamped.
    Write(bus, "gain", Real(-2));
    EXPECT_EQ(Number(bus, "gain"), 0.0);
    Write(bus, "gain", Real(0.5));
    EXPECT_EQ(Number(bus, "gain"), 0.5);
    Write(bus, "bypass", Real(2));
    const RValueHolder& bypass = Read(bus, "bypass");
    EXPECT_EQ(bypass.kind & KIND_MASK, static_cast<uint32_t>(VALUE_BOOL));
    EXPECT_EQ(bypass.val, 1.0);
    double libraryBypass = 0;
    // Asks the library directly, where bypass is parameter 0, to show that the write didn't stop
    // at the struct.
    ASSERT_EQ(VVAL_BusGetParameter(bus->Handle(), 0, &libraryBypass), VVAL_OK);
    EXPECT_EQ(libraryBypass, 1.0);
}

TEST_F(AudioStructsTest, EachPlacementMakesALibraryEffectThatPropertyWritesReach) {
    AudioBusStruct* one = Bus();
    AudioBusStruct* two = Bus();
    EXPECT_NE(one->Handle(), two->Handle());
    auto* gain = static_cast<AudioEffectStruct*>(Effect(2, Init({{"gain", 0.25}})));
    Write(one, "effects", Object(gain), 2);
    Write(two, "effects", Object(gain), 0);
    // One struct can sit in several buses. Each placement adds its own library effect to the end
    // of this list, so index 0 is the one in bus one and index 1 the one in bus two.
    ASSERT_EQ(gain->LibraryEffects().size(), 2u);
    int32_t inOne = -1;
    int32_t inTwo = -1;
    ASSERT_EQ(VVAL_BusGetEffect(one->Handle(), 2, &inOne), VVAL_OK);
    ASSERT_EQ(VVAL_BusGetEffect(two->Handle(), 0, &inTwo), VVAL_OK);
    EXPECT_EQ(inOne, gain->LibraryEffects()[0]);
    EXPECT_EQ(inTwo, gain->LibraryEffects()[1]);
    EXPECT_EQ(LibraryGain(inOne), 0.25);
    Write(gain, "gain", Real(0.75));
    EXPECT_EQ(LibraryGain(inOne), 0.75);
    EXPECT_EQ(LibraryGain(inTwo), 0.75);
    // Reading the whole array twice gives two arrays with the same elements.
    const RValueHolder& first = Read(one, "effects");
    const RValueHolder& second = Read(one, "effects");
    ASSERT_EQ(first.kind & KIND_MASK, static_cast<uint32_t>(VALUE_ARRAY));
    // Both holders are still alive, so the two arrays can't share an address by reuse. Each read
    // of the property builds a new array.
    EXPECT_NE(first.pArray, second.pArray);
    EXPECT_EQ(first.pArray->length, 8);
    EXPECT_EQ(first.pArray->items[2].pObject, gain);
    EXPECT_EQ(second.pArray->items[2].pObject, gain);
    EXPECT_EQ(first.pArray->items[0].kind & KIND_MASK, static_cast<uint32_t>(VALUE_UNDEFINED));
    // Writing the struct again replaces its library effect with a new one.
    const size_t registered = VVAL_GetMixer()->effects.size();
    Write(one, "effects", Object(gain), 2);
    ASSERT_EQ(VVAL_BusGetEffect(one->Handle(), 2, &inOne), VVAL_OK);
    EXPECT_EQ(VVAL_GetMixer()->effects.size(), registered);
    // The old effect left the front of the list and the new one joined the end, so bus two's
    // effect is now at 0 and the new one at 1. One removed and one added leaves the total the
    // same.
    EXPECT_EQ(inOne, gain->LibraryEffects()[1]);
    // Undefined empties the slot and destroys that placement's effect.
    RValue undefined{};
    undefined.kind = VALUE_UNDEFINED;
    Write(one, "effects", undefined, 2);
    ASSERT_EQ(VVAL_BusGetEffect(one->Handle(), 2, &inOne), VVAL_OK);
    EXPECT_EQ(inOne, -1);
    EXPECT_EQ(gain->LibraryEffects().size(), 1u);
    EXPECT_EQ(VVAL_GetMixer()->effects.size(), registered - 1);
    // An EQ placement makes the EQ and its eight bands, and takes them away
    // again.
    Write(one, "effects", Object(Effect(10)), 4);
    // One effect fewer than the starting count, plus the EQ and its eight bands: registered - 1 +
    // 9 = registered + 8.
    EXPECT_EQ(VVAL_GetMixer()->effects.size(), registered + 8);
    Write(one, "effects", undefined, 4);
    EXPECT_EQ(VVAL_GetMixer()->effects.size(), registered - 1);
}

TEST_F(AudioStructsTest, ACollectedBusSendsItsEmittersToTheMainBusAndReleasesItsEffects) {
    AudioBusStruct* bus = Bus();
    const int32_t handle = bus->Handle();
    VVObjectBase* effect = Effect(4);
    Write(bus, "effects", Object(effect), 0);
    // From here only the bus element refers to the effect, so it lives exactly as long as the bus
    // does.
    RemoveFromRootContainer(effect); // the bus keeps it alive
    int32_t emitter = -1;
    ASSERT_EQ(VVAL_EmitterCreate(&emitter), VVAL_OK);
    ASSERT_EQ(VVAL_EmitterSetBus(emitter, handle), VVAL_OK);
    EXPECT_EQ(VVAL_GetMixer()->FindBus(handle)->emitterCount, 1);
    const size_t registered = VVAL_GetMixer()->effects.size();
    runtime_test::WatchObject(effect);
    // The first collection runs while the bus is still rooted and must free neither struct.
    GCCollectAll();
    EXPECT_EQ(FindAudioBusStruct(handle), bus) << "rooted";
    EXPECT_EQ(VVAL_GetMixer()->effects.size(), registered);
    RemoveFromRootContainer(bus);
    GCCollectAll();
    // The library side is checked only after this call, which carries out the releases that the
    // collection has left waiting.
    ProcessAudioStructReleases();
    EXPECT_EQ(FindAudioBusStruct(handle), nullptr);
    EXPECT_EQ(VVAL_GetMixer()->FindBus(handle), nullptr);
    // The emitter isn't destroyed with its bus; it is counted on the main bus, whose handle is 0.
    EXPECT_EQ(VVAL_GetMixer()->mainBus->emitterCount, 1);
    int32_t on = -1;
    ASSERT_EQ(VVAL_EmitterGetBus(emitter, &on), VVAL_OK);
    EXPECT_EQ(on, 0);
    // A second collection and release pass comes before the effect is expected to be gone, because
    // the bus was what kept its struct alive.
    GCCollectAll();
    ProcessAudioStructReleases();
    EXPECT_EQ(VVAL_GetMixer()->effects.size(), registered - 1) << "the effect struct went with the bus";
}

TEST_F(AudioStructsTest, TheMainBusStructIsRootedAndStandsForHandleZero) {
    // The test doesn't root this struct itself, so surviving the collection below shows that
    // creating the main bus does.
    CreateMainAudioBus();
    AudioBusStruct* main = GetMainAudioBus();
    ASSERT_NE(main, nullptr);
    EXPECT_EQ(main->Handle(), 0);
    EXPECT_EQ(FindAudioBusStruct(0), main);
    GCCollectAll();
    Write(main, "gain", Real(0.5));
    EXPECT_EQ(Number(main, "gain"), 0.5);
    EXPECT_EQ(GetAudioBusParameterTable()[1].defaultValue, 1.0);
}

TEST_F(AudioStructsTest, WithoutTheLibraryNothingIsMade) {
    // Stops only the library and leaves the runtime up, so the built-ins can still be called.
    AudioLibraryTest::TearDown();
    EXPECT_FALSE(Audio_IsInitialised());
    const RValue bus = runtime_test::CallRowByName(kSoundStructBuiltins, "audio_bus_create", {});
    EXPECT_EQ(bus.kind & KIND_MASK, static_cast<uint32_t>(VALUE_UNDEFINED));
    EXPECT_EQ(Effect(2), nullptr);
    // The library is started again because the fixture's TearDown expects to stop a running one.
    StartLibrary(0x10011);
}

TEST(AudioStatusTest, CodesPrintOrRaiseByTheThrowFlag) {
    runtime_test::CaptureConsole console;
    EXPECT_EQ(ReportAudioStatus(VVAL_OK), VVAL_OK);
    // An empty result is handed back like success, with nothing printed.
    EXPECT_EQ(ReportAudioStatus(VVAL_EMPTY), VVAL_EMPTY);
    EXPECT_EQ(console.text, "");
    // Destroying the main bus is refused, and the refusal leaves its message behind in the
    // library. The codes below print that last message, not a text of their own, so any of them
    // will do.
    VVAL_BusDestroy(0); // "Cannot free main audio bus\n"
    for (const int32_t code : {1, 2, 3, 4, 5, 6, 7}) {
        EXPECT_EQ(ReportAudioStatus(code), code);
    }
    // A code the library doesn't know ignores the stored message and has a fixed text.
    ReportAudioStatus(42);
    std::string expected;
    // One line for each of the seven codes. The newline comes from the stored message, and the
    // Error prefix from the printing.
    for (int i = 0; i < 7; ++i) {
        expected += "Error: Cannot free main audio bus\n";
    }
    expected += "Error: Unknown vval error - please report this as a bug!\n";
    EXPECT_EQ(console.text, expected);
    Audio_SetThrowOnError(true);
    // When raised, the same message comes without the prefix.
    EXPECT_EQ(runtime_test::RaisedBy([] { ReportAudioStatus(5); }), "Cannot free main audio bus\n");
    EXPECT_EQ(runtime_test::RaisedBy([] { ReportAudioStatus(42); }),
              "Unknown vval error - please report this as a bug!\n");
    // Code 2 is printed above but raises nothing, even with the flag on.
    EXPECT_EQ(runtime_test::RaisedBy([] { ReportAudioStatus(2); }), "");
    // The flag is global and would make later tests raise where they expect printing.
    Audio_SetThrowOnError(false);
}

} // namespace

namespace {

// Bool results of the sound built-ins hold 1.0 or 0.0 as numbers do.
TEST_F(AudioStructsTest, BoolResultsHoldOneOrZero) {
    // The fixture has already started the library, so the answer is true.
    const RValue yes = runtime_test::CallRowByName(kSoundSystemBuiltins, "audio_system_is_initialised", {});
    EXPECT_EQ(yes.kind & KIND_MASK, static_cast<uint32_t>(VALUE_BOOL));
    EXPECT_EQ(yes.val, 1.0);
    RValue missing{};
    // No emitter has been made in this test, so 99 names none and the answer must be false.
    missing.val = 99;
    missing.kind = VALUE_REAL;
    const RValue no = runtime_test::CallRowByName(kSoundEmitterBuiltins, "audio_emitter_exists", {&missing});
    EXPECT_EQ(no.kind & KIND_MASK, static_cast<uint32_t>(VALUE_BOOL));
    // The kind says bool, but the result is held in val as a double, so code that reads it as a
    // number gets 0.0 or 1.0.
    EXPECT_EQ(no.val, 0.0);
}

} // namespace
